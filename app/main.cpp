/*
 * Starts the engines of the application and builds the widgets of the main one. appMain launches a
 * coroutine that runs the start-up steps one after another, then gives the engine a HalvixApp as
 * root widget and queues the work for after the first frame. HalvixApp applies the theme, places a
 * sign-in gate and hands it a factory for the HalvixAppRouter, which shows the onboarding or the
 * control panel. Settings, language and colour-scheme signals lead back into the methods that
 * built the first state, so those must tolerate repeated calls.
 */
#include "main.h"

#include "engine/engine.h"
#include "services/audio_recording_service.h"
#include "services/database_service.h"
#include "services/fhir_context_service.h"
#include "services/i18n_service.h"
#include "services/local_auth_service.h"
#include "services/secret_storage_service.h"
#include "stores/settings_store.h"
#include "ui/control_panel.h"
#include "ui/gates.h"
#include "ui/onboarding.h"
#include "ui/theme.h"
#include "utils/app_binding.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QStackedLayout>
#include <QTranslator>
#include <QVBoxLayout>

#include <exception>

using namespace Qt::StringLiterals;

namespace {

// Work that waits for the first frame of the main window. It must neither block nor throw.
void afterFirstFrame()
{
    qDebug("Halvix: first frame of the main window");
    // Not waited for; a failure is only logged.
    AudioRecordingService::instance().prewarmMicrophone();
}

// The function-local static makes this run once per process, however many root views are built; a
// failed attempt is not repeated either. It needs an existing application object, which becomes
// the translator's parent.
void installQtTranslations()
{
    static const bool installed = [] {
        const QLocale system = QLocale::system();
        auto translator = qtTranslatorFor(QLocale(system.uiLanguages().value(0, system.name())));
        if (!translator)
            return false;
        // installTranslator takes no ownership, so the application object becomes the parent
        // before release() gives the pointer up.
        translator->setParent(QCoreApplication::instance());
        return QCoreApplication::installTranslator(translator.release());
    }();
    Q_UNUSED(installed)
}

bool wantsDarkTheme(ThemeMode mode, bool systemPrefersDark)
{
    switch (mode) {
    case ThemeMode::dark:
        return true;
    case ThemeMode::light:
        return false;
    case ThemeMode::system:
        break;
    }
    return systemPrefersDark;
}

} // namespace

std::vector<StartupStep> appStartupSteps(halvix::Engine *engine)
{
    return {
        {u"binding"_s, [engine]() -> QCoro::Task<> {
             AppBinding::ensureInitialized(engine->messenger());
             co_return;
         }},
        {u"database"_s, []() -> QCoro::Task<> { co_await DatabaseService::instance().init(); }},
        {u"secrets"_s, []() -> QCoro::Task<> { co_await SecretStorageService::instance().init(); }},
        {u"i18n"_s, []() -> QCoro::Task<> { co_await I18nService::instance().init(); }},
        {u"settings"_s, []() -> QCoro::Task<> { co_await SettingsStore::instance().init(); }},
        {u"practice-system address"_s,
         []() -> QCoro::Task<> { co_await FhirContextService::instance().migrateConfiguredBaseUrl(); }},
    };
}

// The vector is taken by value because the lambdas must outlive the suspensions of the coroutines
// they started. A step that throws is logged and the next one still runs, so a later step can rely
// on an earlier one having been tried, not on its success.
QCoro::Task<> runStartupSteps(std::vector<StartupStep> steps)
{
    for (const StartupStep &step : steps) {
        try {
            co_await step.run();
        } catch (const std::exception &error) {
            qWarning().noquote() << "Start-up step" << step.name << "failed:" << error.what();
        } catch (...) {
            qWarning().noquote() << "Start-up step" << step.name << "failed with an unknown error";
        }
    }
}

QCoro::Task<> runAppMain(halvix::Engine *engine)
{
    // The engine may be destroyed while a step is suspended; the guarded pointer is null then, and
    // no root widget is created.
    const QPointer<halvix::Engine> alive(engine);
    co_await runStartupSteps(appStartupSteps(engine));
    if (!alive)
        co_return;
    engine->setRootWidget(new HalvixApp);
    engine->addPostFrameCallback(afterFirstFrame);
}

void appMain(halvix::Engine *engine)
{
    // The returned task is dropped: a QCoro task starts at once and keeps running without its
    // handle, so the host gets control back at the first suspension.
    runAppMain(engine);
}

// The overlay engines start no service; their screens come with the overlays.
void overlayIconMain(halvix::Engine *engine)
{
    engine->setRootWidget(new QLabel);
}

void overlayPreviewMain(halvix::Engine *engine)
{
    engine->setRootWidget(new QLabel);
}

// English needs no translator because Qt's built-in texts are English. Other languages get the
// German one, so a French system shows German Qt texts. Null also stands for a file that could not
// be loaded.
std::unique_ptr<QTranslator> qtTranslatorFor(const QLocale &systemLocale)
{
    if (systemLocale.language() == QLocale::English)
        return nullptr;
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(u"qtbase_de"_s, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        qDebug() << "Qt's German translation is missing; Qt's own texts stay English";
        return nullptr;
    }
    return translator;
}

HalvixAppRouter::HalvixAppRouter(QWidget *parent)
    : HalvixAppRouter(SettingsStore::instance(), parent)
{
}

HalvixAppRouter::HalvixAppRouter(SettingsStore &settings, QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_layout(new QStackedLayout(this))
{
    connect(&m_settings, &SettingsStore::changed, this, &HalvixAppRouter::rebuild);
    rebuild();
}

// Only a change of view replaces the view; any other settings change leaves it, and its state,
// alone. The old view goes later, since the change may come from inside it.
void HalvixAppRouter::rebuild()
{
    const bool completed = m_settings.onboardingCompleted();
    // On the first call m_current is null, so a view is built whatever the flag says. Later calls
    // go on only when the flag has flipped, as from false to true at the end of the onboarding.
    if (m_current && completed == m_showingControlPanel)
        return;
    if (m_current) {
        m_layout->removeWidget(m_current);
        m_current->deleteLater();
    }
    if (completed)
        m_current = new ControlPanel;
    else
        m_current = new OnboardingFlow(m_settings, [this] { m_settings.setOnboardingCompleted(); });
    m_showingControlPanel = completed;
    m_layout->addWidget(m_current);
    m_layout->setCurrentWidget(m_current);
}

HalvixApp::HalvixApp(QWidget *parent)
    : HalvixApp(SettingsStore::instance(), PortalColorScheme::instance(), parent)
{
}

HalvixApp::HalvixApp(SettingsStore &settings, SystemColorScheme &colorScheme, QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_colorScheme(colorScheme)
{
    installQtTranslations();
    // The theme comes first, so the gate and the views behind it are polished once, in the
    // right colours. The router is built only once a user has signed in.
    rebuild();
    m_gate = new LocalUserGate([this] { return new HalvixAppRouter(m_settings); },
                               [this] { return m_settings.lastLocalUserName(); }, LocalAuthService::instance(),
                               I18nService::instance(), this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_gate);
    connect(&m_settings, &SettingsStore::changed, this, &HalvixApp::rebuild);
    connect(&I18nService::instance(), &I18nService::changed, this, &HalvixApp::rebuild);
    connect(&m_colorScheme, &SystemColorScheme::changed, this, &HalvixApp::applyTheme);
}

// Null as long as the gate's child is not a router, so callers have to check the result.
HalvixAppRouter *HalvixApp::router() const
{
    return qobject_cast<HalvixAppRouter *>(m_gate->child());
}

void HalvixApp::rebuild()
{
    setWindowTitle(u"Halvix"_s);
    applyTheme();
}

void HalvixApp::applyTheme()
{
    const bool dark = wantsDarkTheme(m_settings.themeMode(), m_colorScheme.prefersDark());
    // A settings change that leaves the outcome alone ends here and spares the whole application a
    // new styling.
    if (m_dark == dark)
        return;
    m_dark = dark;
    (dark ? AppTheme::darkTheme() : AppTheme::lightTheme()).applyToApplication();
}
