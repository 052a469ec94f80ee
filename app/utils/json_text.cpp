/*
 * Converts between JSON values, Qt strings and bytes. text() builds on optionalText(), which
 * treats a non-object, a missing key and null alike.
 */
#include "utils/json_text.h"

#include <QByteArray>

namespace JsonText {

QString textForm(const Json &value)
{
    // Strings go out without JSON quotes; other values keep their JSON spelling.
    if (value.is_string())
        return qtext(value.get<std::string>());
    return qtext(value.dump());
}

std::optional<QString> optionalText(const Json &object, const char *key)
{
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    return textForm(*it);
}

QString text(const Json &object, const char *key)
{
    return optionalText(object, key).value_or(QString());
}

Json parse(const QByteArray &bytes)
{
    // Invalid input yields a discarded value instead of an exception; callers test is_discarded().
    return Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
}

QByteArray compact(const Json &value)
{
    // Invalid UTF-8 is written as the replacement character, where the default handler would
    // throw.
    return QByteArray::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

} // namespace JsonText
