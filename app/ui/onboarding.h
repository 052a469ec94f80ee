#pragma once

#include <QWidget>

#include <functional>

class I18nService;
class QLabel;
class SettingsStore;

// The first-run setup. Finishing it marks the setup complete, so that it is not shown again, and
// hands control back through onComplete.
class OnboardingFlow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OnboardingFlow)

public:
    OnboardingFlow(SettingsStore &settings, I18nService &i18n, std::function<void()> onComplete,
                   QWidget *parent = nullptr);

private:
    void retranslate();
    void finishOnboarding();

    SettingsStore &m_settings;
    I18nService &m_i18n;
    std::function<void()> m_onComplete;
    QLabel *m_title = nullptr;
};
