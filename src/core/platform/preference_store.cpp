/*
 * Keeps the preferences as one JSON object in memory and mirrors it to a file. open() has to
 * succeed first; until then setValue() and remove() refuse, so a file that could not be read is
 * not overwritten. Reads are answered from memory and convert one member at a time, whereas each
 * change saves the whole object. m_values is an object at all times, which the member access and
 * erase calls rely on.
 */
#include "core/platform/preference_store.h"

#include "foundation/atomic_file.h"
#include "foundation/json_text.h"
#include "foundation/log_categories.h"
#include "foundation/owner_only_folder.h"
#include "foundation/unreadable_file.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <limits>

using namespace Qt::StringLiterals;
using Json = nlohmann::ordered_json;

namespace {

std::optional<PreferenceValue> fromJson(const Json &json)
{
    switch (json.type()) {
    case Json::value_t::string:
        return QString::fromStdString(json.get<std::string>());
    case Json::value_t::boolean:
        return json.get<bool>();
    case Json::value_t::number_integer:
        return qint64 {json.get<std::int64_t>()};
    // The parser stores numbers without a minus sign as unsigned, so a saved 5 comes back through
    // this case and -5 through the one above. 9223372036854775807 still fits; one more gives none.
    case Json::value_t::number_unsigned: {
        const auto number = json.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return static_cast<qint64>(number);
    }
    // One element that is no string rejects the whole list; an empty array is a valid empty list.
    case Json::value_t::array: {
        QStringList texts;
        for (const Json &element : json) {
            if (!element.is_string())
                return std::nullopt;
            texts << QString::fromStdString(element.get<std::string>());
        }
        return texts;
    }
    // Null, fractions and objects end here. They stay in m_values and are written back with the
    // next save.
    default:
        return std::nullopt;
    }
}

Json toJson(const PreferenceValue &value)
{
    // The return type is spelled out because std::visit needs the same type from each alternative.
    return std::visit(
        [](const auto &typed) -> Json {
            using T = std::decay_t<decltype(typed)>;
            if constexpr (std::is_same_v<T, QString>) {
                return typed.toStdString();
            } else if constexpr (std::is_same_v<T, QStringList>) {
                Json texts = Json::array();
                for (const QString &text : typed)
                    texts.push_back(text.toStdString());
                return texts;
            } else {
                return typed;
            }
        },
        value);
}

} // namespace

PreferenceStore::PreferenceStore(QString path)
    : m_path(std::move(path))
{
}

bool PreferenceStore::open()
{
    if (m_open)
        return true;
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!createOwnerOnlyFolder(folder)) {
        qCWarning(lcPlatform) << "Preferences: cannot create the folder of" << m_path;
        return false;
    }
    restrictToOwner(folder);
    // Done before the early return for a missing file, so leftovers of a first write that was cut
    // off go too.
    removeStaleTemporaryFiles(folder, QFileInfo(m_path).fileName());
    QFile file(m_path);
    if (!file.exists()) {
        m_open = true;
        return true;
    }
    // QFile::exists() is also true for a folder, which must be neither read nor moved aside.
    if (QFileInfo(m_path).isDir()) {
        qCWarning(lcPlatform) << "Preferences:" << m_path << "is a folder";
        return false;
    }
    restrictToOwner(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcPlatform) << "Preferences: cannot read" << m_path << file.errorString();
        return false;
    }
    const QByteArray bytes = file.readAll();
    // Closed here because the next step may move the file.
    file.close();
    Json stored = JsonText::parse(bytes);
    if (stored.is_discarded() || !stored.is_object())
        return openInPlaceOfUnreadableFile();
    m_values = std::move(stored);
    m_open = true;
    return true;
}

// A file that holds no JSON object (empty, cut short, hand-edited) would keep every later start
// on the defaults and every change unsaved. It is kept beside its place instead, and the store
// starts empty, so that the defaults apply and changes are written from now on.
bool PreferenceStore::openInPlaceOfUnreadableFile()
{
    // On failure m_open stays false, which keeps later changes from replacing the file; on success
    // m_values is still the empty object it started as.
    const std::optional<QString> movedTo = moveUnreadableFileAside(m_path);
    if (!movedTo) {
        qCWarning(lcPlatform) << "Preferences:" << m_path << "does not hold a JSON object and cannot be moved aside;"
                   << "they stay unchanged this run";
        return false;
    }
    qCWarning(lcPlatform) << "Preferences:" << m_path << "does not hold a JSON object; it was moved to" << *movedTo
               << "and the defaults apply";
    m_open = true;
    return true;
}

// Can be true for a key whose value() is none, for instance one that holds 1.5.
bool PreferenceStore::contains(const QString &key) const
{
    return m_values.contains(key.toStdString());
}

std::optional<PreferenceValue> PreferenceStore::value(const QString &key) const
{
    const auto found = m_values.find(key.toStdString());
    if (found == m_values.end())
        return std::nullopt;
    return fromJson(*found);
}

bool PreferenceStore::setValue(const QString &key, const PreferenceValue &value)
{
    if (!m_open)
        return false;
    // The ordered object appends new keys and leaves known ones in place, so the file keeps its
    // order.
    m_values[key.toStdString()] = toJson(value);
    return save();
}

bool PreferenceStore::remove(const QString &key)
{
    if (!m_open)
        return false;
    m_values.erase(key.toStdString());
    return save();
}

bool PreferenceStore::save() const
{
    // Invalid UTF-8 is written as the replacement character. The default handler would throw here,
    // outside the try block.
    const std::string text = m_values.dump(2, ' ', false, Json::error_handler_t::replace);
    try {
        replaceFileAtomically(m_path, text);
        return true;
    } catch (const FileWriteError &error) {
        qCWarning(lcPlatform) << "Preferences: not saved, the file keeps its previous content:" << error.what();
        return false;
    }
}
