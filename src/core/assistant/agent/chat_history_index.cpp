/*
 * Keeps two JSON objects keyed by conversation id: the lines read at construction and the lines
 * the current listing records. A listing asks find for each file, reads the file itself when
 * nothing comes back, passes the resulting entry to record and calls store last. Only recorded
 * lines are written, so those of deleted conversations drop out by themselves.
 */
#include "core/assistant/agent/chat_history_index.h"

#include "foundation/atomic_file.h"
#include "foundation/bounded_file.h"
#include "foundation/log_categories.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <climits>

using namespace Qt::StringLiterals;
using JsonText::Json;

namespace {

// An index with another number is ignored and rebuilt, so raise it when the layout of a line
// changes.
constexpr int indexVersion = 1;

// The file's size and times as the listing saw them: a write replaces the file, so any change
// shows in its change time, which no copy or restore can set back.
Json stampOf(const QFileInfo &file)
{
    return Json {{"size", file.size()}, {"modified", file.lastModified().toMSecsSinceEpoch()},
        {"changed", file.metadataChangeTime().toMSecsSinceEpoch()}};
}

std::optional<qint64> integerOf(const Json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer())
        return std::nullopt;
    return found->get<qint64>();
}

// Every failure ends in an empty object, for which find has no answer, so the listing reads the
// files themselves.
Json readIndex(const QString &path)
{
    if (!QFileInfo::exists(path))
        return Json::object();
    try {
        Json value = JsonText::parseOrThrow(BoundedFile::read(path, ChatHistoryIndex::maxFileBytes, BoundedFile::Links::refuse));
        if (value.is_object() && integerOf(value, "version") == indexVersion && value.contains("chats")
            && value["chats"].is_object())
            return std::move(value["chats"]);
    } catch (const std::exception &error) {
        qCDebug(lcAssistant).noquote() << u"Chatverlauf-Index wird neu aufgebaut (%1): %2"_s.arg(path, QString::fromUtf8(error.what()));
    }
    return Json::object();
}

} // namespace

ChatHistoryIndex::ChatHistoryIndex(QString directory)
    : m_path(QDir(directory).filePath(fileName))
    , m_read(readIndex(m_path))
    , m_kept(Json::object())
{
}

std::optional<ChatHistoryEntry> ChatHistoryIndex::find(const QFileInfo &file, const QString &id) const
{
    const auto line = m_read.find(JsonText::utf8(id));
    // A line without a stamp yields null here, which never equals the stamp object, so it counts
    // as outdated.
    if (line == m_read.end() || !line->is_object() || line->value("stamp", Json()) != stampOf(file))
        return std::nullopt;
    const std::optional<QString> title = JsonText::optionalText(*line, "title");
    const std::optional<qint64> updatedAt = integerOf(*line, "updatedAt");
    const std::optional<qint64> messageCount = integerOf(*line, "messageCount");
    // The upper bound protects the narrowing to int below; a line out of range is treated as
    // absent.
    if (!title || !updatedAt || !messageCount || *messageCount < 0 || *messageCount > INT_MAX)
        return std::nullopt;
    return ChatHistoryEntry {id, *title, QDateTime::fromMSecsSinceEpoch(*updatedAt), int(*messageCount),
        JsonText::optionalText(*line, "patient")};
}

void ChatHistoryIndex::record(const QFileInfo &file, const ChatHistoryEntry &entry)
{
    Json line {{"stamp", stampOf(file)}, {"title", JsonText::utf8(entry.title)},
        {"updatedAt", entry.updatedAt.toMSecsSinceEpoch()}, {"messageCount", entry.messageCount}};
    if (entry.patient)
        line["patient"] = JsonText::utf8(*entry.patient);
    m_kept[JsonText::utf8(entry.id)] = std::move(line);
}

void ChatHistoryIndex::store() const
{
    // An unchanged folder causes no write, and an empty one without an index gets none.
    if (m_kept == m_read)
        return;
    // A failed write costs only time at the next listing, so it does not spoil the current one.
    try {
        replaceFileAtomically(m_path, JsonText::compact(Json {{"version", indexVersion}, {"chats", m_kept}}));
    } catch (const std::exception &error) {
        qCWarning(lcAssistant).noquote() << "Der Chatverlauf-Index konnte nicht geschrieben werden:" << error.what();
    }
}
