#pragma once

#include "core/settings/reasoning_models.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class Clock;

// One line of the chat history list.
struct ChatHistoryEntry {
    QString id;
    QString title;
    QDateTime updatedAt;
    int messageCount = 0;
    std::optional<QString> patient;

    friend bool operator==(const ChatHistoryEntry &, const ChatHistoryEntry &) = default;
};

// The agent conversations kept as one JSON file each in the folder "Chatverlauf" of the
// application data folder: it names new conversations, writes a conversation's file each time it
// changes, deletes it, lists the files and loads one back. Saves and deletes do their file work
// on the calling (UI) thread before their task first returns, so they happen in call order and a
// later list or load sees them; lists and loads read on a worker thread. A file is never
// half-written under a conversation's name. Only ids of the conversation-id form ever become a
// path, only regular files of the folder itself are read, and the folder and its files are the
// owner's alone.
class ChatHistoryService final {
    Q_DISABLE_COPY_MOVE(ChatHistoryService)

public:
    // The label of the patient selected at the moment of a save, or none.
    using PatientNameProvider = std::function<std::optional<QString>()>;

    static inline const QString folderName = QStringLiteral("Chatverlauf");
    // A conversation file larger than this is not read.
    static constexpr qint64 maxFileBytes = 20 * 1024 * 1024;

    // maxBytesPerFile replaces maxFileBytes for tests that reach the limit with small files.
    explicit ChatHistoryService(QString appDataDir, const Clock &clock, qint64 maxBytesPerFile = maxFileBytes);
    ~ChatHistoryService();

    // Creates the folder and keeps the callback; called once at start-up. A folder that cannot be
    // created leaves the history unavailable: saves and deletes do nothing, the list is empty.
    void init(PatientNameProvider patientNameProvider);
    // The conversation folder; none until init has created it.
    const std::optional<QString> &directoryPath() const { return m_directoryPath; }

    // A new conversation id from the local time now: "2025-03-02_09-05-03_" and eight
    // lower-case hexadecimal characters of a new random UUID.
    static QString newId();
    static QString newId(const QDateTime &localNow);
    // Whether the text is a conversation id: 1 to 80 characters of A-Z, a-z, 0-9, "_" and "-".
    static bool isValidId(const QString &id);
    // The first non-blank line of the user messages (cut to 80 characters), else the first
    // attachment title, else "Chat".
    static QString titleFor(const QList<ReasoningMessage> &messages);

    // Writes the conversation's file; nothing for an invalid id or no messages. The patient label
    // is asked for at the call.
    QCoro::Task<> save(QString id, QList<ReasoningMessage> messages);
    // Deletes the conversation's file; nothing for an invalid id.
    QCoro::Task<> deleteChat(QString id);
    // Every conversation file, newest first, listed on a worker thread. A file unchanged since an
    // earlier listing is listed from the folder's index, any other file is read. Unreadable files,
    // links and files over maxFileBytes are skipped.
    QCoro::Task<QList<ChatHistoryEntry>> list();
    // The messages of a conversation, its file read on a worker thread. Throws
    // std::invalid_argument for an invalid id or without a folder, the reading failure for a
    // missing, linked, oversized or broken file, and std::runtime_error
    // "Ungültige Chatverlauf-Datei: <path>" for a file of another shape.
    QCoro::Task<QList<ReasoningMessage>> load(QString id);

private:
    static QList<ChatHistoryEntry> listFolder(const QString &directory, qint64 maxBytesPerFile);
    QString filePath(const QString &id) const;
    void write(const QString &id, const QList<ReasoningMessage> &messages, const QString &label);
    void remove(const QString &id);

    QString m_appDataDir;
    const Clock &m_clock;
    qint64 m_maxBytesPerFile;
    std::optional<QString> m_directoryPath;
    PatientNameProvider m_patientNameProvider;
    // The patient label known for each conversation id; an entry holding none counts.
    QHash<QString, std::optional<QString>> m_patients;
};
