#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>

class DatabaseService;
class SettingsStore;

// What the reset asks of the subsystems that keep their own copy of the data.
struct AppDataResetSteps {
    std::function<QCoro::Task<>()> deleteAllAudio;
    std::function<QCoro::Task<>()> reloadHistory;
    std::function<QCoro::Task<>()> reloadNotes;
};

// Removes the user data of this installation: the history, the notes, the dictionary (the
// assistant's name stays in it), the agent conversation, the stored audio, the chat files and
// the files made for the agent (record exports, filled forms, pasted images). Local accounts,
// preferences, note folders and the note mirror's folder (the user's own) stay.
class AppDataReset final {
public:
    // The folders of the application data folder whose files all go.
    static const QStringList removedFolders;

    AppDataReset(QString appDataDir, DatabaseService &database, SettingsStore &settings, AppDataResetSteps steps);

    QCoro::Task<> resetAll();

private:
    QString m_appDataDir;
    DatabaseService &m_database;
    SettingsStore &m_settings;
    AppDataResetSteps m_steps;
};
