/*
 * Turns Qt JSON values into text through QVariant, so a string stays as it is and true gives
 * "true".
 */
#include "utils/json_value_text.h"

#include <QVariant>

namespace JsonValueText {

QString text(const QJsonValue &value)
{
    // An array or object gives the empty text.
    return value.toVariant().toString();
}

std::optional<QString> optionalText(const QJsonValue &value)
{
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return text(value);
}

QString text(const std::optional<QJsonObject> &object, const QString &key)
{
    return object ? text(object->value(key)) : QString();
}

} // namespace JsonValueText
