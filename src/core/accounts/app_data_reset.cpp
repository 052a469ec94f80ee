/*
 * Clears the stores one after another, waiting for each asynchronous step before the next. The two
 * reloads run last, so they read what is left after the database, settings, audio and folders have
 * been cleared. A step whose callback is empty is skipped.
 */
#include "core/accounts/app_data_reset.h"

#include "core/platform/database_service.h"
#include "core/settings/settings_store.h"
#include "foundation/async_tasks.h"
#include "foundation/log_categories.h"

#include <QDebug>
#include <QDir>

using namespace Qt::StringLiterals;

const QStringList AppDataReset::removedFolders {u"Chatverlauf"_s, u"eakte"_s, u"generated-pdfs"_s, u"agent-clipboard"_s};

AppDataReset::AppDataReset(QString appDataDir, DatabaseService &database, SettingsStore &settings,
                           AppDataResetSteps steps)
    : m_appDataDir(std::move(appDataDir))
    , m_database(database)
    , m_settings(settings)
    , m_steps(std::move(steps))
{
}

QCoro::Task<> AppDataReset::resetAll()
{
    m_database.resetAllAppData();
    m_settings.setCustomDictionary({});
    m_settings.clearAiAgentConversation();
    if (m_steps.deleteAllAudio)
        co_await m_steps.deleteAllAudio();
    // The path is copied into the lambda, so the worker never touches this object. A folder that
    // resists deletion is only logged, and the loop and the reloads still go on.
    auto removeFolders = [dir = m_appDataDir] {
        for (const QString &name : removedFolders) {
            QDir folder(QDir(dir).filePath(name));
            if (folder.exists() && !folder.removeRecursively())
                qCDebug(lcAccounts) << "Not all of" << folder.path() << "could be deleted";
        }
    };
    co_await runOnWorker(std::move(removeFolders));
    if (m_steps.reloadHistory)
        co_await m_steps.reloadHistory();
    if (m_steps.reloadNotes)
        co_await m_steps.reloadNotes();
}
