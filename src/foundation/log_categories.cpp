/*
 * Defines the logging categories declared in the header; the quoted strings are the names that
 * logging rules match, so renaming one silently disables existing rules for it.
 */
#include "foundation/log_categories.h"

Q_LOGGING_CATEGORY(lcFoundation, "halvix.foundation")
Q_LOGGING_CATEGORY(lcPlatform, "halvix.platform")
Q_LOGGING_CATEGORY(lcSettings, "halvix.settings")
Q_LOGGING_CATEGORY(lcAccounts, "halvix.accounts")
Q_LOGGING_CATEGORY(lcHistory, "halvix.history")
Q_LOGGING_CATEGORY(lcNotes, "halvix.notes")
Q_LOGGING_CATEGORY(lcPdf, "halvix.pdf")
Q_LOGGING_CATEGORY(lcDictation, "halvix.dictation")
Q_LOGGING_CATEGORY(lcAssistant, "halvix.assistant")
Q_LOGGING_CATEGORY(lcPractice, "halvix.practice")
Q_LOGGING_CATEGORY(lcUi, "halvix.ui")
