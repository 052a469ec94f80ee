/*
 * Turns database rows into the plain history, note and folder values. Columns are read by name,
 * and a null becomes an unset optional, an empty text or a default, depending on the field.
 */
#include "core/platform/app_models.h"

#include "foundation/sqlite_database.h"

using namespace Qt::StringLiterals;

namespace {

std::optional<QString> optionalText(const QVariant &value)
{
    // Keeps null apart from empty text: an empty string in the column still gives a set optional.
    return value.isValid() ? std::optional<QString>(value.toString()) : std::nullopt;
}

// A flag column is set only when it holds the number 1 (or a true boolean), never the text "1".
bool isOne(const QVariant &value)
{
    const int type = value.typeId();
    return value.isValid() && type != QMetaType::QString && type != QMetaType::QByteArray && value.toDouble() == 1.0;
}

} // namespace

TranscriptionItem TranscriptionItem::fromRow(const SqliteRow &row, const QString &readAt)
{
    const QVariant timestamp = row.value(u"timestamp"_s);
    const QVariant createdAt = row.value(u"created_at"_s);
    return {
        .id = row.value(u"id"_s).toLongLong(),
        .text = row.value(u"text"_s).toString(),
        .rawText = optionalText(row.value(u"raw_text"_s)),
        .timestamp = timestamp.isValid() ? timestamp.toString() : createdAt.isValid() ? createdAt.toString() : readAt,
        .hasAudio = isOne(row.value(u"has_audio"_s)),
        .provider = optionalText(row.value(u"provider"_s)),
    };
}

NoteItem NoteItem::fromRow(const SqliteRow &row)
{
    const QVariant title = row.value(u"title"_s);
    const QVariant folderId = row.value(u"folder_id"_s);
    // The default title replaces a null only; a title stored as empty text stays empty.
    return {
        .id = row.value(u"id"_s).toLongLong(),
        .title = title.isValid() ? title.toString() : u"Untitled Note"_s,
        .content = row.value(u"content"_s).toString(),
        .enhancedContent = optionalText(row.value(u"enhanced_content"_s)),
        .enhancementPrompt = optionalText(row.value(u"enhancement_prompt"_s)),
        .folderId = folderId.isValid() ? std::optional<qint64>(folderId.toLongLong()) : std::nullopt,
    };
}

FolderItem FolderItem::fromRow(const SqliteRow &row)
{
    return {.id = row.value(u"id"_s).toLongLong(), .name = row.value(u"name"_s).toString()};
}
