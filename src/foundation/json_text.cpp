/*
 * Reads members of ordered JSON as text, and parses and prints whole values. Both parse functions
 * run nestsTooDeep over the raw bytes before the library sees them, and differ only in how they
 * report failure.
 */
#include "foundation/json_text.h"

#include <QByteArray>

namespace JsonText {

QString textForm(const Json &value)
{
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

bool nestsTooDeep(const QByteArray &bytes)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : bytes) {
        if (inString) {
            // The character after a backslash is skipped unread, so an escaped quote does not end
            // the string.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            // Brackets inside strings do not count towards the depth.
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxNestingDepth)
                return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // A surplus closing bracket must not push the depth below zero, or it would hide later
            // nesting; the parser rejects such text itself.
            --depth;
        }
    }
    return false;
}

Json parse(const QByteArray &bytes)
{
    if (nestsTooDeep(bytes))
        return Json(Json::value_t::discarded);
    return Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
}

Json parseOrThrow(const QByteArray &bytes)
{
    if (nestsTooDeep(bytes))
        throw ParseError("JSON ist tiefer als " + std::to_string(maxNestingDepth) + " Ebenen verschachtelt");
    try {
        return Json::parse(bytes.constBegin(), bytes.constEnd());
    } catch (const Json::exception &error) {
        const std::string message = error.what();
        // The library quotes the input after "; last read:", so the message is cut there; without
        // that marker find gives npos and the message stays whole.
        throw ParseError(message.substr(0, message.find("; last read:")));
    }
}

QByteArray compact(const Json &value)
{
    // Invalid UTF-8 is written as the replacement character instead of making dump throw.
    return QByteArray::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

} // namespace JsonText
