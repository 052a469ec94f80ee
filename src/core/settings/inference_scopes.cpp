/*
 * Chooses the model name to use; trimming serves the blank test alone, so " model " keeps its
 * spaces.
 */
#include "core/settings/inference_scopes.h"

using namespace Qt::StringLiterals;

ResolvedLLMConfig ResolvedLLMConfig::forConfiguredModel(const QString &configured)
{
    if (configured.trimmed().isEmpty())
        return {u"google_gemma-4-31B-it-Q4_K_M"_s};
    return {configured};
}
