#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// Small settings files that hold one JSON object, written with two-space indentation.
namespace JsonObjectFile {

// None when the file is missing, unreadable or holds anything but a JSON object.
std::optional<QJsonObject> read(const QString &path);
// Creates the folder owner-only when missing and replaces the file whole, never half-written.
bool write(const QString &path, const QJsonObject &object);

} // namespace JsonObjectFile
