#pragma once

#include <QString>
#include <QVariantMap>

class I18nService;

// A text about a number of things, in the singular for exactly one: the translation of key +
// ".one" or key + ".other", with "{{ count }}" and params filled in.
QString countText(const I18nService &i18n, const QString &key, qint64 count, const QString &oneDefault,
                  const QString &otherDefault, QVariantMap params = {});
