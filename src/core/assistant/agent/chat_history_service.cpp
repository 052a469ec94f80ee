/*
 * Stores each conversation as a JSON file named after its id, in one folder below the
 * application's data directory. A successful init has to come first: without its folder path, save
 * and deleteChat do nothing, list is empty and load throws. Saving and deleting work directly in
 * the calling thread, while list and load read on a worker with copies of the path and size limit.
 * The patient names remembered per conversation link load and save, so a save without a current
 * name keeps the earlier one.
 */
#include "core/assistant/agent/chat_history_service.h"

#include "core/assistant/agent/chat_history_index.h"
#include "core/platform/database_service.h"
#include "foundation/async_tasks.h"
#include "foundation/atomic_file.h"
#include "foundation/bounded_file.h"
#include "foundation/clock.h"
#include "foundation/iso_timestamp.h"
#include "foundation/json_text.h"
#include "foundation/log_categories.h"
#include "foundation/owner_only_folder.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <stdexcept>

using namespace Qt::StringLiterals;
using Json = JsonText::Json;

namespace {

constexpr qsizetype titleMaxLength = 80;

// The file's text decoded; throws with the reason when it cannot be read or is no JSON. Only a
// regular file of the folder itself is read, never through a link planted there.
Json readJsonFile(const QString &path, qint64 maxBytes)
{
    const QByteArray bytes = BoundedFile::read(path, maxBytes, BoundedFile::Links::refuse);
    try {
        return JsonText::parseOrThrow(bytes);
    } catch (const JsonText::ParseError &error) {
        throw std::runtime_error("Keine gültige JSON-Datei: " + std::string(error.what()));
    }
}

std::optional<QString> patientOf(const Json &object)
{
    return JsonText::optionalText(object, "patient");
}

// The patient of an existing file; none when it is missing, unreadable or names none.
std::optional<QString> patientOfFile(const QString &path, qint64 maxBytes)
{
    if (!QFileInfo::exists(path))
        return std::nullopt;
    // Errors are swallowed because this runs during a save: a damaged old file must not block the
    // write that replaces it.
    try {
        const Json value = readJsonFile(path, maxBytes);
        return value.is_object() ? patientOf(value) : std::nullopt;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// The first message timestamp that is a date-time, in the stored form.
std::optional<QString> firstTimestamp(const QList<ReasoningMessage> &messages)
{
    // The order of the list decides, not the earliest time; messages without a readable timestamp
    // are passed over.
    for (const ReasoningMessage &message : messages) {
        if (!message.timestamp())
            continue;
        if (const std::optional<IsoTimestamp> stamp = IsoTimestamp::parse(*message.timestamp()))
            return stamp->toIsoText();
    }
    return std::nullopt;
}

std::optional<QString> firstTextLine(const QString &text)
{
    for (const QString &line : text.split(u'\n')) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    return std::nullopt;
}

// Only a value that is no object is rejected; missing parts get substitutes. An empty object in
// "a.json" is listed with the title "a", the file's modification time and 0 messages.
std::optional<ChatHistoryEntry> entryOf(const QString &id, const QFileInfo &file, const Json &value)
{
    if (!value.is_object())
        return std::nullopt;
    ChatHistoryEntry entry;
    entry.id = id;
    entry.title = JsonText::optionalText(value, "title").value_or(id);
    const std::optional<QString> updatedAt = JsonText::optionalText(value, "updatedAt");
    const std::optional<IsoTimestamp> stamp = updatedAt ? IsoTimestamp::parse(*updatedAt) : std::nullopt;
    entry.updatedAt = stamp ? stamp->toDateTime() : file.lastModified();
    const auto messages = value.find("messages");
    entry.messageCount = messages != value.end() && messages->is_array() ? static_cast<int>(messages->size()) : 0;
    entry.patient = patientOf(value);
    return entry;
}

// The file's line in the list, read from the whole file; none for a file that is no chat file.
std::optional<ChatHistoryEntry> readEntry(const QString &id, const QFileInfo &file, qint64 maxBytes)
{
    // One unreadable file is left out with a log line instead of failing the whole list.
    try {
        return entryOf(id, file, readJsonFile(file.filePath(), maxBytes));
    } catch (const std::exception &error) {
        qCDebug(lcAssistant).noquote() << u"Chatverlauf-Datei übersprungen (%1): %2"_s.arg(file.filePath(), QString::fromUtf8(error.what()));
        return std::nullopt;
    }
}

} // namespace

ChatHistoryService::ChatHistoryService(QString appDataDir, const Clock &clock, qint64 maxBytesPerFile)
    : m_appDataDir(std::move(appDataDir))
    , m_clock(clock)
    , m_maxBytesPerFile(maxBytesPerFile)
{
}

ChatHistoryService::~ChatHistoryService() = default;

void ChatHistoryService::init(PatientNameProvider patientNameProvider)
{
    const QString folder = QDir(m_appDataDir).filePath(folderName);
    m_patientNameProvider = std::move(patientNameProvider);
    m_patients.clear();
    // Path and remembered patients are cleared before the folder is prepared, so a failed init
    // leaves the history switched off rather than working on with an earlier folder.
    m_directoryPath.reset();
    // A folder an older build or a restore left open to others is closed again.
    if (!createOwnerOnlyFolder(folder) || !restrictToOwner(folder)) {
        qCWarning(lcAssistant).noquote() << u"Chatverlauf ist nicht verfügbar (%1): Ordner konnte nicht angelegt werden"_s.arg(folder);
        return;
    }
    removeStaleTemporaryFiles(folder, u"*.json"_s);
    // Set last, so the other methods see the folder only after access has been restricted.
    m_directoryPath = folder;
}

QString ChatHistoryService::newId()
{
    return newId(QDateTime::currentDateTime());
}

// Twenty characters of local time plus eight hex digits of a UUID give 28 characters, within the
// 80 that isValidId accepts. The random part tells apart conversations begun in the same second.
QString ChatHistoryService::newId(const QDateTime &localNow)
{
    const QString random = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toLower();
    return localNow.toString(u"yyyy-MM-dd_HH-mm-ss_"_s) % random;
}

// The id becomes a file name. Dots and slashes are not in the pattern, so something like "../x" is
// refused and cannot lead out of the folder.
bool ChatHistoryService::isValidId(const QString &id)
{
    // Anchored as a whole: "$" alone would also let a final line break through.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(u"[0-9A-Za-z_-]{1,80}"_s));
    return pattern.match(id).hasMatch();
}

// Tries three sources in turn: the first non-blank line of a user message, the first non-blank
// attachment title of any message, then a fixed word. A user message without text does not end the
// search; the next one is tried.
QString ChatHistoryService::titleFor(const QList<ReasoningMessage> &messages)
{
    for (const ReasoningMessage &message : messages) {
        if (message.role() != u"user")
            continue;
        if (const std::optional<QString> line = firstTextLine(message.renderableText())) {
            if (line->size() <= titleMaxLength)
                return *line;
            // The ellipsis counts towards the limit: a line of 100 characters becomes 79 plus the
            // mark, 80 in all.
            return line->left(titleMaxLength - 1) % u'…';
        }
    }
    for (const ReasoningMessage &message : messages) {
        for (const ReasoningAttachment &attachment : message.attachments()) {
            const QString title = attachment.title.trimmed();
            if (!title.isEmpty())
                return title;
        }
    }
    return u"Chat"_s;
}

// Dereferences the folder path unchecked, so callers must first have tested that it is set and
// that the id is valid.
QString ChatHistoryService::filePath(const QString &id) const
{
    return QDir(*m_directoryPath).filePath(id + u".json"_s);
}

QCoro::Task<> ChatHistoryService::save(QString id, QList<ReasoningMessage> messages)
{
    if (!m_directoryPath || !isValidId(id) || messages.isEmpty())
        co_return;
    // No provider, no name and a blank name all become an empty label, which write takes as
    // "unknown", not as an order to erase the stored patient.
    const QString label = m_patientNameProvider ? m_patientNameProvider().value_or(QString()).trimmed() : QString();
    try {
        write(id, messages, label);
    } catch (const std::exception &error) {
        qCWarning(lcAssistant).noquote() << "Chatverlauf-Dateioperation fehlgeschlagen:" << error.what();
        throw;
    }
}

void ChatHistoryService::write(const QString &id, const QList<ReasoningMessage> &messages, const QString &label)
{
    const QString path = filePath(id);
    // A current name wins. Otherwise the old file is consulted once per conversation, and even "no
    // patient" is remembered, so that later saves skip this reading.
    if (!label.isEmpty())
        m_patients.insert(id, label);
    else if (!m_patients.contains(id))
        m_patients.insert(id, patientOfFile(path, m_maxBytesPerFile));

    const QString now = DatabaseService::localIsoTimestamp(m_clock.systemNow());
    Json file = Json::object();
    file["version"] = 1;
    file["id"] = JsonText::utf8(id);
    file["title"] = JsonText::utf8(titleFor(messages));
    // Derived from the messages at each save; the present time stands in only when none has a
    // usable timestamp.
    file["createdAt"] = JsonText::utf8(firstTimestamp(messages).value_or(now));
    file["updatedAt"] = JsonText::utf8(now);
    if (const std::optional<QString> &patient = m_patients.value(id))
        file["patient"] = JsonText::utf8(*patient);
    Json list = Json::array();
    for (const ReasoningMessage &message : messages)
        list.push_back(message.toJson());
    file["messages"] = std::move(list);
    // The replacement is atomic, so a listing or load running on a worker meets either the old
    // file or the new one, not a half-written mixture.
    replaceFileAtomically(path, QByteArray::fromStdString(file.dump(2)));
}

QCoro::Task<> ChatHistoryService::deleteChat(QString id)
{
    if (!m_directoryPath || !isValidId(id))
        co_return;
    try {
        remove(id);
    } catch (const std::exception &error) {
        // Logged here and thrown on, so the caller still learns that the operation failed.
        qCWarning(lcAssistant).noquote() << "Chatverlauf-Dateioperation fehlgeschlagen:" << error.what();
        throw;
    }
}

void ChatHistoryService::remove(const QString &id)
{
    // Forgotten along with the file, or a later save under the same id could bring the old patient
    // back. A file that is already gone counts as deleted.
    m_patients.remove(id);
    QFile file(filePath(id));
    if (file.exists() && !file.remove())
        throw std::runtime_error(u"%1: %2"_s.arg(file.fileName(), file.errorString()).toStdString());
}

QCoro::Task<QList<ChatHistoryEntry>> ChatHistoryService::list()
{
    if (!m_directoryPath)
        co_return {};
    // Reading every file of the folder is work the screen need not wait for.
    auto listing = [directory = *m_directoryPath, maxBytes = m_maxBytesPerFile] { return listFolder(directory, maxBytes); };
    // The closure holds copies and not the service, so the worker does not touch members that the
    // calling thread may change.
    QCoro::Task<QList<ChatHistoryEntry>> reading = runOnWorker(std::move(listing));
    co_return co_await std::move(reading);
}

QList<ChatHistoryEntry> ChatHistoryService::listFolder(const QString &directory, qint64 maxBytesPerFile)
{
    if (!QFileInfo(directory).isDir())
        return {};
    QList<ChatHistoryEntry> entries;
    ChatHistoryIndex index(directory);
    // Links are left out already here, in line with the reading, which refuses them.
    const QFileInfoList files = QDir(directory).entryInfoList({u"*.json"_s}, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo &file : files) {
        const QString id = file.completeBaseName();
        // The name filter ignores case, so "x.JSON" gets this far, but filePath builds only
        // lower-case endings. The id test also drops the index itself: its base name ".index"
        // contains a dot.
        if (file.suffix() != u"json" || !isValidId(id))
            continue;
        std::optional<ChatHistoryEntry> entry = index.find(file, id);
        if (!entry)
            entry = readEntry(id, file, maxBytesPerFile);
        if (entry) {
            // Entries found in the index are recorded again too, because store writes only what
            // this listing recorded. This must precede the move, which empties the entry.
            index.record(file, *entry);
            entries << std::move(*entry);
        }
    }
    index.store();
    // Newest first; conversations with equal times keep the order of the folder listing.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ChatHistoryEntry &a, const ChatHistoryEntry &b) { return a.updatedAt > b.updatedAt; });
    return entries;
}

QCoro::Task<QList<ReasoningMessage>> ChatHistoryService::load(QString id)
{
    // Unlike save and deleteChat, an unusable id or missing folder is an error here, as there is
    // no conversation to return.
    if (!m_directoryPath || !isValidId(id))
        throw std::invalid_argument("Invalid argument (id): not a conversation id");
    const QString path = filePath(id);
    auto read = [path, maxBytes = m_maxBytesPerFile] { return readJsonFile(path, maxBytes); };
    QCoro::Task<Json> reading = runOnWorker(std::move(read));
    const Json value = co_await std::move(reading);
    // The lookup is made only on an object; anything else gets the end iterator and is refused
    // below.
    const auto messages = value.is_object() ? value.find("messages") : value.end();
    if (!value.is_object() || messages == value.end() || !messages->is_array())
        throw std::runtime_error(u"Ungültige Chatverlauf-Datei: %1"_s.arg(path).toStdString());
    // Remembered only once the file has proved to be a conversation, so the next save without a
    // name keeps this patient. It follows the await, so the service must still exist then.
    m_patients.insert(id, patientOf(value));
    QList<ReasoningMessage> result;
    for (const Json &element : *messages) {
        // Elements that are no objects are skipped, so the result can be shorter than the message
        // count in the list, which is the array's size.
        if (element.is_object())
            result << ReasoningMessage::fromJson(element);
    }
    co_return result;
}
