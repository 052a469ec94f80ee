#include "core/accounts/app_data_reset.h"

#include "core/history/audio_storage_service.h"
#include "core/history/transcription_store.h"
#include "core/platform/database_service.h"
#include "core/settings/settings_store.h"
#include "foundation/async_tasks.h"

#include <QDebug>
#include <QDir>

using namespace Qt::StringLiterals;

const QStringList AppDataReset::removedFolders {u"Chatverlauf"_s, u"eakte"_s, u"generated-pdfs"_s, u"agent-clipboard"_s};

AppDataReset::AppDataReset(QString appDataDir, DatabaseService &database, SettingsStore &settings,
                           AudioStorageService &audio, TranscriptionStore &transcriptions,
                           std::function<QCoro::Task<>()> reloadNotes)
    : m_appDataDir(std::move(appDataDir))
    , m_database(database)
    , m_settings(settings)
    , m_audio(audio)
    , m_transcriptions(transcriptions)
    , m_reloadNotes(std::move(reloadNotes))
{
}

QCoro::Task<> AppDataReset::resetAll()
{
    m_database.resetAllAppData();
    m_settings.setCustomDictionary({});
    m_settings.clearAiAgentConversation();
    co_await m_audio.deleteAllAudio();
    auto removeFolders = [dir = m_appDataDir] {
        for (const QString &name : removedFolders) {
            QDir folder(QDir(dir).filePath(name));
            if (folder.exists() && !folder.removeRecursively())
                qDebug() << "Not all of" << folder.path() << "could be deleted";
        }
    };
    co_await runOnWorker(std::move(removeFolders));
    co_await m_transcriptions.initialize();
    if (m_reloadNotes)
        co_await m_reloadNotes();
}
