/*
 * Shows the welcome title with one button that ends the setup. The title follows the language
 * through I18nService::changed, and the button leads to finishOnboarding(). Settings and
 * translations are held by reference, so both must outlive the widget.
 */
#include "ui/onboarding.h"

#include "services/i18n_service.h"
#include "stores/settings_store.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

OnboardingFlow::OnboardingFlow(SettingsStore &settings, I18nService &i18n, std::function<void()> onComplete,
                               QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_i18n(i18n)
    , m_onComplete(std::move(onComplete))
    , m_title(new QLabel(this))
{
    auto *finish = new QPushButton(u"Einrichtung abschließen"_s, this);
    auto *layout = new QVBoxLayout(this);
    layout->addStretch();
    layout->addWidget(m_title, 0, Qt::AlignCenter);
    layout->addWidget(finish, 0, Qt::AlignCenter);
    layout->addStretch();
    connect(finish, &QPushButton::clicked, this, &OnboardingFlow::finishOnboarding);
    connect(&m_i18n, &I18nService::changed, this, &OnboardingFlow::retranslate);
    // The title label starts empty; this first call fills it without waiting for a language
    // change.
    retranslate();
}

void OnboardingFlow::retranslate()
{
    m_title->setText(m_i18n.t(u"onboarding.steps.welcome"_s, u"Willkommen"_s));
}

// The assistant's name, once the setup asks for it, is stored first: before the setup counts as
// complete.
void OnboardingFlow::finishOnboarding()
{
    m_settings.setOnboardingCompleted();
    // Runs after the setup is marked, so the callback can rely on that. It must not be empty:
    // calling an empty std::function throws.
    m_onComplete();
}
