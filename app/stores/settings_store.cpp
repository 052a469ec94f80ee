/*
 * Holds the settings in memory and emits changed() only when a value really changes.
 */
#include "stores/settings_store.h"

SettingsStore::SettingsStore() = default;

SettingsStore &SettingsStore::instance()
{
    static auto *store = new SettingsStore;
    return *store;
}

QCoro::Task<> SettingsStore::init()
{
    co_return;
}

void SettingsStore::setTheme(const QString &theme)
{
    if (m_theme == theme)
        return;
    m_theme = theme;
    Q_EMIT changed();
}

void SettingsStore::setOnboardingCompleted()
{
    // The flag only goes from false to true, so it causes at most one signal.
    if (m_onboardingCompleted)
        return;
    m_onboardingCompleted = true;
    Q_EMIT changed();
}
