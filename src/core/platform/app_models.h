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

// One personal note, as read from a row of the notes table.
struct NoteItem {
    qint64 id = 0;
    QString title;
    QString content;
    std::optional<QString> enhancedContent;
    std::optional<QString> enhancementPrompt;
    std::optional<qint64> folderId;

    // A null title reads as "Untitled Note", a null content as "".
    static NoteItem fromRow(const SqliteRow &row);

    friend bool operator==(const NoteItem &, const NoteItem &) = default;
};

// One note folder, as read from a row of the folders table.
struct FolderItem {
    qint64 id = 0;
    QString name;

    static FolderItem fromRow(const SqliteRow &row);

    friend bool operator==(const FolderItem &, const FolderItem &) = default;
};

// A local account, by its display name as entered, trimmed.
struct LocalUser {
    QString name;

    friend bool operator==(const LocalUser &, const LocalUser &) = default;
};

// The result of an account operation: ok, or an upper-case code such as "INVALID_CREDENTIALS".
struct LocalAuthResult {
    bool ok = false;
    std::optional<QString> code;
    std::optional<LocalUser> user;

    static LocalAuthResult success(const LocalUser &user) { return {true, std::nullopt, user}; }
    static LocalAuthResult failure(const QString &code) { return {false, code, std::nullopt}; }
};
