#include "main.h"

#include "engine/engine.h"
#include "services/database_service.h"
#include "services/i18n_service.h"
#include "stores/settings_store.h"
#include "ui/control_panel.h"
#include "ui/onboarding.h"
#include "utils/app_binding.h"

#include <QDebug>
#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

std::vector<StartupStep> appStartupSteps(halvix::Engine *engine)
{
    return {
        {u"binding"_s, [engine]() -> QCoro::Task<> {
             AppBinding::ensureInitialized(engine);
             co_return;
         }},
        {u"database"_s, []() -> QCoro::Task<> { co_await DatabaseService::instance().init(); }},
        {u"i18n"_s, []() -> QCoro::Task<> { co_await I18nService::instance().init(); }},
        {u"settings"_s, []() -> QCoro::Task<> { co_await SettingsStore::instance().init(); }},
    };
}

QCoro::Task<> runAppMain(halvix::Engine *engine)
{
    for (const StartupStep &step : appStartupSteps(engine))
        co_await step.run();
    engine->setRootWidget(new HalvixApp);
}

void appMain(halvix::Engine *engine)
{
    runAppMain(engine);
}

void overlayIconMain(halvix::Engine *engine)
{
    engine->setRootWidget(new QLabel);
}

void overlayPreviewMain(halvix::Engine *engine)
{
    engine->setRootWidget(new QLabel);
}

HalvixAppRouter::HalvixAppRouter(QWidget *parent)
    : QWidget(parent)
    , m_layout(new QStackedLayout(this))
{
    connect(&SettingsStore::instance(), &SettingsStore::changed, this, &HalvixAppRouter::rebuild);
    rebuild();
}

void HalvixAppRouter::rebuild()
{
    const bool completed = SettingsStore::instance().onboardingCompleted();
    if (m_current && completed == m_showingControlPanel)
        return;
    if (m_current)
        m_current->deleteLater();
    if (completed)
        m_current = new ControlPanel;
    else
        m_current = new OnboardingFlow([] { SettingsStore::instance().setOnboardingCompleted(); });
    m_showingControlPanel = completed;
    m_layout->addWidget(m_current);
    m_layout->setCurrentWidget(m_current);
}

HalvixApp::HalvixApp(QWidget *parent)
    : QWidget(parent)
    , m_router(new HalvixAppRouter(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_router);
    connect(&SettingsStore::instance(), &SettingsStore::changed, this, &HalvixApp::rebuild);
    connect(&I18nService::instance(), &I18nService::changed, this, &HalvixApp::rebuild);
    rebuild();
}

void HalvixApp::rebuild()
{
    setWindowTitle(u"Halvix"_s);
}
