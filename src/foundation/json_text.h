#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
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

// Arrays and objects from outside may nest this deep. The JSON library copies, compares and
// prints values recursively, one call per level, so a deeper text (a few hundred kilobytes of
// brackets) would overflow the stack long after it was parsed.
inline constexpr int maxNestingDepth = 256;

// A text that is not JSON or nests deeper than maxNestingDepth. The message names the reason
// but never the text read, which may hold patient data.
class ParseError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// True when the text's arrays and objects nest deeper than maxNestingDepth. Reads the text once
// and builds nothing, so it is safe on any input.
bool nestsTooDeep(const QByteArray &bytes);

// Every JSON text from outside the process is read through one of these two.
// Without throwing: a discarded value (is_discarded()) when the text is not JSON or nests too deep.
Json parse(const QByteArray &bytes);
// Throws ParseError with the reason when the text is not JSON or nests too deep.
Json parseOrThrow(const QByteArray &bytes);

// Compact UTF-8 JSON text.
QByteArray compact(const Json &value);

} // namespace JsonText
