#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

// Small bridges between Qt texts and ordered JSON values. Stored files and requests to peers
// keep their key order and the difference between 5 and 5.0, which Qt's JSON classes lose.
namespace JsonText {

using Json = nlohmann::ordered_json;

inline std::string utf8(const QString &text)
{
    return text.toStdString();
}

inline QString qtext(const std::string &text)
{
    return QString::fromStdString(text);
}

// The value as text: a JSON text as it is, any other value as its compact JSON form (5 gives
// "5", true gives "true").
QString textForm(const Json &value);

// The member as text when it is present and not null.
std::optional<QString> optionalText(const Json &object, const char *key);

// The member as text; the empty text when it is absent or null.
QString text(const Json &object, const char *key);

// Parses JSON without throwing; a discarded value (is_discarded()) when the text is not JSON.
Json parse(const QByteArray &bytes);

// Compact UTF-8 JSON text.
QByteArray compact(const Json &value);

} // namespace JsonText
