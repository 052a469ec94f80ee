/*
 * Parses bytes into Qt's JSON classes behind the depth check of JsonText, and reads single values
 * as text through QVariant.
 */
#include "foundation/json_value_text.h"

#include "foundation/json_text.h"

#include <QVariant>

namespace JsonValueText {

QJsonDocument parseDocument(const QByteArray &bytes, QJsonParseError *error)
{
    if (JsonText::nestsTooDeep(bytes)) {
        if (error)
            *error = QJsonParseError { 0, QJsonParseError::DeepNesting };
        return {};
    }
    return QJsonDocument::fromJson(bytes, error);
}

QString text(const QJsonValue &value)
{
    // Arrays and objects become list and map variants, which have no string form, so they give the
    // empty text too.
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
