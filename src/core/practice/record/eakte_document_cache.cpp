/*
 * Empties page texts and practitioner labels together, for all servers.
 */
#include "core/practice/record/eakte_document_cache.h"

void EAkteDocumentCache::clear()
{
    pages.clear();
    practitionerLabels.clear();
}
