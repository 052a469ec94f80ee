/*
 * Keeps the preferences as one JSON object in memory and writes the whole object on each change.
 * open() has to succeed before setValue() and remove() do anything, which protects a file that
 * could not be read or parsed from being overwritten. Stored values of a kind that fromJson() does
 * not take read as no value, but they stay in the object and are written back.
 */
#include "services/preference_store.h"

#include "utils/owner_only_folder.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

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
    case Json::value_t::number_unsigned: {
        // The parser gives non-negative whole numbers this type, so a plain 5 comes through here.
        // A number above 9223372036854775807 does not fit qint64 and reads as no value instead of
        // turning negative.
        const auto number = json.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return static_cast<qint64>(number);
    }
    case Json::value_t::array: {
        QStringList texts;
        for (const Json &element : json) {
            // One element of another type makes the whole list unreadable, not just that element.
            if (!element.is_string())
                return std::nullopt;
            texts << QString::fromStdString(element.get<std::string>());
        }
        return texts;
    }
    default:
        return std::nullopt;
    }
}

Json toJson(const PreferenceValue &value)
{
    return std::visit(
        [](const auto &typed) -> Json {
            using T = std::decay_t<decltype(typed)>;
            if constexpr (std::is_same_v<T, QString>) {
                return typed.toStdString();
            } else if constexpr (std::is_same_v<T, QStringList>) {
                // Starting from an explicit array saves an empty list as []; a default Json would
                // be saved as null and read back as no value.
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
    // A second call does not read the file again, so the values in memory are kept.
    if (m_open)
        return true;
    if (!createOwnerOnlyFolder(QFileInfo(m_path).absolutePath())) {
        qWarning() << "Preferences: cannot create the folder of" << m_path;
        return false;
    }
    QFile file(m_path);
    // A missing file is a normal first start: the store opens and the first save creates the file.
    if (!file.exists()) {
        m_open = true;
        return true;
    }
    if (QFileInfo(m_path).isDir()) {
        qWarning() << "Preferences:" << m_path << "is a folder";
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "Preferences: cannot read" << m_path << file.errorString();
        return false;
    }
    const QByteArray bytes = file.readAll();
    // With exceptions turned off, a syntax error comes back as a discarded value.
    Json stored = Json::parse(bytes.cbegin(), bytes.cend(), nullptr, false);
    if (stored.is_discarded() || !stored.is_object()) {
        qWarning() << "Preferences:" << m_path << "does not hold a JSON object; they stay unchanged this run";
        return false;
    }
    m_values = std::move(stored);
    m_open = true;
    return true;
}

bool PreferenceStore::contains(const QString &key) const
{
    return m_values.contains(key.toStdString());
}

std::optional<PreferenceValue> PreferenceStore::value(const QString &key) const
{
    const auto found = m_values.find(key.toStdString());
    // An absent key and a value of an unsupported kind both give nullopt; contains() tells them
    // apart.
    if (found == m_values.end())
        return std::nullopt;
    return fromJson(*found);
}

bool PreferenceStore::setValue(const QString &key, const PreferenceValue &value)
{
    if (!m_open)
        return false;
    // Memory changes before the save, so after a false result value() already returns the new
    // value although the disk may not hold it.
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
    QSaveFile file(m_path);
    const std::string text = m_values.dump(2, ' ', false, Json::error_handler_t::replace);
    // The steps stop at the first failure, and without commit() the previous file stays in place.
    // The permissions are narrowed before the first byte is written, so the content is not
    // readable by others in between.
    const bool written = file.open(QIODevice::WriteOnly)
        && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        && file.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size())
        && file.commit();
    if (!written)
        qWarning() << "Preferences: cannot write" << m_path << file.errorString();
    return written;
}
