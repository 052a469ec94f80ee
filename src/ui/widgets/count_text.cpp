/*
 * Chooses between two translation keys by the count; 0 and negative numbers take the plural one.
 */
#include "ui/widgets/count_text.h"

#include "core/platform/i18n_service.h"

using namespace Qt::StringLiterals;

QString countText(const I18nService &i18n, const QString &key, qint64 count, const QString &oneDefault,
                  const QString &otherDefault, QVariantMap params)
{
    // Replaces a "count" the caller may have put into params.
    params.insert(u"count"_s, count);
    return count == 1 ? i18n.t(key + u".one"_s, oneDefault, params) : i18n.t(key + u".other"_s, otherDefault, params);
}
