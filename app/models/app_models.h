#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

class SqliteRow;

// One row of the dictation history, as read from the database.
struct TranscriptionItem {
    qint64 id = 0;
    QString text;
    std::optional<QString> rawText;
    // The stored local timestamp text, kept as stored.
    QString timestamp;
    bool hasAudio = false;
    std::optional<QString> provider;

    // `readAt` stands in for the timestamp when the row holds neither `timestamp` nor `created_at`.
    static TranscriptionItem fromRow(const SqliteRow &row, const QString &readAt);

    friend bool operator==(const TranscriptionItem &, const TranscriptionItem &) = default;
};
