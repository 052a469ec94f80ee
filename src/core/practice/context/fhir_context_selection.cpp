/*
 * Holds the selected context and counts its changes, so that work begun under an older count
 * cannot select.
 */
#include "core/practice/context/fhir_context_selection.h"

#include "core/practice/fhir/fhir_error.h"

using namespace Qt::StringLiterals;

FhirContextSelection::FhirContextSelection(QObject *parent)
    : QObject(parent)
{
}

void FhirContextSelection::activate(std::shared_ptr<const FhirPatientContext> context, qint64 notedRevision)
{
    if (notedRevision != m_revision)
        throw FhirError(FhirError::Kind::state, u"Die Verbindung oder Patientenauswahl wurde geändert"_s);
    ++m_revision;
    m_selected = std::move(context);
    Q_EMIT changed();
}

void FhirContextSelection::clear()
{
    // Counts even with nothing selected, so a creation still under way fails in activate.
    ++m_revision;
    if (!m_selected)
        return;
    m_selected.reset();
    Q_EMIT changed();
}
