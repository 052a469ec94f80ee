#pragma once

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <variant>

// One preference value: text, boolean, 64-bit integer or list of texts.
using PreferenceValue = std::variant<QString, bool, qint64, QStringList>;

// The per-user key-value store of preferences: one JSON object in one file, which keeps the four
// value types apart (an INI file would turn them all into text). Every change rewrites the whole
// file through a temporary file and a rename, in call order, so a crash or a full disk never
// leaves a half-written file and a later write is never overtaken by an earlier one. The file and
// its folder are owner-only: the file holds the current agent conversation.
class PreferenceStore final {
    Q_DISABLE_COPY_MOVE(PreferenceStore)

public:
    explicit PreferenceStore(QString path);

    // Reads the file; a missing file is an empty store. A file that holds no JSON object is moved
    // aside (see moveUnreadableFileAside) and the store starts empty. Also restricts the file and
    // its folder to the owner and removes temporary files a killed write left. False when the
    // file cannot be read or moved aside, or its folder cannot be made: nothing is then read or
    // written.
    bool open();
    bool isOpen() const { return m_open; }
    const QString &path() const { return m_path; }

    bool contains(const QString &key) const;
    // The stored value; none when the key is absent or holds a value of none of the four types.
    std::optional<PreferenceValue> value(const QString &key) const;

    // Each changes the value in memory and writes the file; false when the store is closed or the
    // write failed (the value in memory stays changed and goes out with the next write).
    bool setValue(const QString &key, const PreferenceValue &value);
    bool remove(const QString &key);

private:
    bool openInPlaceOfUnreadableFile();
    bool save() const;

    QString m_path;
    nlohmann::ordered_json m_values = nlohmann::ordered_json::object();
    bool m_open = false;
};
