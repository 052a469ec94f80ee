#pragma once

#include "core/assistant/agent/chat_history_service.h"
#include "foundation/json_text.h"

#include <QString>

#include <optional>

class QFileInfo;

// What the chat history list last read from each conversation file (the file's line in the list:
// title, date, message count, patient), with the file's size and times at that moment. A file
// that has not changed since is listed from here and not read again, so that the list does not
// read every conversation whole. It lives in the conversation folder as the hidden file
// ".index.json", the owner's alone; a missing, broken or oversized index only means that the
// files are read again. Used by one listing at a time, on the listing's thread.
class ChatHistoryIndex final {
public:
    static inline const QString fileName = QStringLiteral(".index.json");
    static constexpr qint64 maxFileBytes = 16 * 1024 * 1024;

    // Reads the folder's index.
    explicit ChatHistoryIndex(QString directory);

    // The line recorded for the conversation when its file is unchanged since.
    std::optional<ChatHistoryEntry> find(const QFileInfo &file, const QString &id) const;
    // Keeps the conversation's line for the next listing: every line this listing shows.
    void record(const QFileInfo &file, const ChatHistoryEntry &entry);
    // Writes the kept lines when they differ from the index read; a failed write is logged.
    void store() const;

private:
    QString m_path;
    JsonText::Json m_read;
    JsonText::Json m_kept;
};
