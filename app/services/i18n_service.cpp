/*
 * Hands back the caller's own texts without looking up the key, and announces a new locale through
 * changed().
 */
#include "services/i18n_service.h"

I18nService::I18nService() = default;

I18nService &I18nService::instance()
{
    static auto *service = new I18nService;
    return *service;
}

QCoro::Task<> I18nService::init()
{
    co_return;
}

QCoro::Task<> I18nService::setLocale(const QString &code)
{
    if (m_locale != code) {
        m_locale = code;
        Q_EMIT changed();
    }
    co_return;
}

QString I18nService::t(const QString &key, const QString &defaultValue, const QVariantMap &) const
{
    // Without a default the key itself becomes the visible text, so a forgotten default shows up
    // as its key.
    return defaultValue.isEmpty() ? key : defaultValue;
}

QString I18nService::tPrompt(const QString &, const QString &fallback, const QString &) const
{
    return fallback;
}
