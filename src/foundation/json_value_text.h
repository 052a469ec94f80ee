#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// Qt JSON values read as text, the way peers' answers are read: a number or a boolean gives its
// text form.
namespace JsonValueText {

// Parses JSON from outside into Qt's classes with the nesting limit of JsonText::parse; a null
// document, and the reason in error, when the text is not JSON or nests too deep.
QJsonDocument parseDocument(const QByteArray &bytes, QJsonParseError *error = nullptr);

// Absent and null give the empty text.
QString text(const QJsonValue &value);
// None for absent and null.
std::optional<QString> optionalText(const QJsonValue &value);
// The member of an object that may be missing as text; no object gives the empty text.
QString text(const std::optional<QJsonObject> &object, const QString &key);

} // namespace JsonValueText
