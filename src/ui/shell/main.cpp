/*
 * Starts the application's three engines and holds the root views of the main one. appMain()
 * launches a coroutine that creates the services, runs the start-up steps one after another and
 * only then builds HalvixApp, which applies the theme and places the sign-in gate. Behind the gate
 * a router chooses between first-run setup and control panel, and swaps them when the setting
 * changes. The overlay entry points create only a client and a screen. Work that spans a wait
 * holds services and engine through QPointer and asks again afterwards, since either may be gone
 * by then.
 */
#include "ui/shell/main.h"

#include "core/app_services.h"
#include "core/assistant/language_model/reasoning_service.h"
#include "core/dictation/overlay_host_service.h"
#include "core/dictation/transcription_service.h"
#include "engine/engine.h"
#include "foundation/async_tasks.h"
#include "foundation/log_categories.h"
#include "ui/dictation/overlay_client.h"
#include "ui/dictation/overlay_icon_app.h"
#include "ui/dictation/overlay_preview_app.h"
#include "ui/shell/gates.h"
#include "ui/shell/main_control_panel.h"
#include "ui/shell/onboarding.h"
#include "ui/shell/theme.h"
#include "ui/widgets/widgets.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDebug>
#include <QLibraryInfo>
#include <QLocale>
#include <QStackedLayout>
#include <QTranslator>
#include <QVBoxLayout>

#include <exception>

using namespace Qt::StringLiterals;

namespace {

// Work that waits for the first frame of the main window. It must neither block nor throw.
void afterFirstFrame(AppServices &services)
{
    qDebug("Halvix: first frame of the main window");
    // Not waited for; a failure is only logged.
    runDetached(services.audioRecording().prewarmMicrophone(), "Microphone prewarm");
    services.startAudioRetention();
}

// The initializer of the function's static variable runs once per process, so a second HalvixApp
// does not install the translator again.
void installQtTranslations()
{
    static const bool installed = [] {
        const QLocale system = QLocale::system();
        // The system's first interface language decides, and the locale's name serves when that
        // list is empty. With "en-GB" first, qtTranslatorFor() returns nothing and Qt's texts stay
        // as they are.
        auto translator = qtTranslatorFor(QLocale(system.uiLanguages().value(0, system.name())));
        if (!translator)
            return false;
        // The application object becomes the owner before release() gives up the unique pointer,
        // so the translator lives as long as the application needs it.
        translator->setParent(QCoreApplication::instance());
        return QCoreApplication::installTranslator(translator.release());
    }();
    Q_UNUSED(installed)
}

// An explicit choice wins over the desktop; only the system mode looks at systemPrefersDark.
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

// The pointer is taken by value, so the coroutine has its own copy. If the services are already
// gone, the answer is an empty list.
QCoro::Task<QList<MicrophoneDeviceInfo>> findMicrophones(QPointer<AppServices> services)
{
    if (!services)
        co_return {};
    co_return co_await services->audioRecording().refreshMicrophoneDevices();
}

QCoro::Task<bool> speechServerReachable(QPointer<AppServices> services)
{
    if (!services)
        co_return false;
    co_return co_await services->transcription().checkWhisperServerConnection();
}

QCoro::Task<bool> languageModelReachable(QPointer<AppServices> services)
{
    if (!services)
        co_return false;
    // The fetch brings the connection state up to date, and isConnected() then reads it. The
    // services are checked a second time because they may be destroyed during the wait.
    co_await services->reasoning().fetchOllamaModels();
    co_return services && services->reasoning().isConnected();
}

QCoro::Task<HostKeyDescription> describeKey(QPointer<AppServices> services, quint32 keycode, quint32 state)
{
    if (!services)
        co_return HostKeyDescription {};
    co_return co_await services->overlayHost().describeKey(keycode, state);
}

// What the first-run setup looks at, from the services of this engine.
OnboardingChecks onboardingChecks(const QPointer<AppServices> &services)
{
    return {
        .installedModels = [services] { return services ? services->transcription().listWhisperModels() : QList<LocalModelStatus>(); },
        .findMicrophones = [services] { return findMicrophones(services); },
        .autoPasteAvailable = {},
        .speechServerReachable = [services] { return speechServerReachable(services); },
        .languageModelReachable = [services] { return languageModelReachable(services); },
        .describeKey = [services](quint32 keycode, quint32 state) { return describeKey(services, keycode, state); },
        .followDictationKey = [services](QObject *context, std::function<void()> onReport) {
            if (!services)
                return;
            // Asks for the registrations once now and again after each change of the dictation
            // settings. Both connections are tied to context and end when it is destroyed.
            services->overlayHost().watchHotkeyRegistrations();
            QObject::connect(&services->overlayHost(), &OverlayHostService::changed, context, onReport);
            QObject::connect(&services->settings(), &SettingsStore::dictationChanged, context, [services] {
                if (services)
                    services->overlayHost().watchHotkeyRegistrations();
            });
        },
        .dictationKeyUnavailable = [services] { return services && services->overlayHost().isDictationKeyUnavailable(); },
    };
}

} // namespace

// Lists the steps without starting them; each runs when runStartupSteps() reaches it. The order of
// the list is the order of execution, so a new step belongs after those whose results it uses.
std::vector<StartupStep> appStartupSteps(halvix::Engine *engine, AppServices &services)
{
    AppServices *root = &services;
    return {
        {u"binding"_s, [engine, root]() -> QCoro::Task<> {
             root->bindTo(engine);
             co_return;
         }},
        {u"database"_s, [root]() -> QCoro::Task<> { co_await root->database().init(); }},
        {u"secrets"_s, [root]() -> QCoro::Task<> { co_await root->secrets().init(); }},
        {u"i18n"_s, [root]() -> QCoro::Task<> { co_await root->i18n().init(); }},
        {u"chat history"_s, [root]() -> QCoro::Task<> {
             // Asked at each save, so a conversation is saved with the patient selected then.
             root->chatHistory().init([root]() -> std::optional<QString> {
                 // The shared pointer keeps the selected context alive while its label is copied.
                 // With no patient selected the result is empty.
                 const std::shared_ptr<const FhirPatientContext> context = root->fhirContext().selectedContext();
                 return context ? std::optional<QString>(context->patientLabel) : std::nullopt;
             });
             co_return;
         }},
        {u"settings"_s, [root]() -> QCoro::Task<> { co_await root->initSettings(); }},
        {u"practice-system address"_s,
         [root]() -> QCoro::Task<> { co_await root->fhirContext().migrateConfiguredBaseUrl(); }},
        {u"stale writes"_s, [root]() -> QCoro::Task<> { co_await root->removeStaleWrites(); }},
    };
}

// The list is taken by value: a coroutine lambda reads its captures from the closure object, so
// the closures must stay alive in this frame until their steps have finished.
QCoro::Task<> runStartupSteps(std::vector<StartupStep> steps)
{
    for (const StartupStep &step : steps) {
        // The try block sits inside the loop, so a failed step is logged and the next one still
        // runs. A database that cannot be opened, for example, does not keep the window from
        // appearing.
        try {
            co_await step.run();
        } catch (const std::exception &error) {
            qCWarning(lcUi).noquote() << "Start-up step" << step.name << "failed:" << error.what();
        } catch (...) {
            qCWarning(lcUi).noquote() << "Start-up step" << step.name << "failed with an unknown error";
        }
    }
}

QCoro::Task<> runAppMain(halvix::Engine *engine, AppFolders folders)
{
    const QPointer<halvix::Engine> alive(engine);
    const QPointer<AppServices> services = new AppServices(std::move(folders), engine->messenger());
    co_await runStartupSteps(appStartupSteps(engine, *services));
    // The steps may suspend, and the engine or the services can disappear meanwhile; without both
    // there is nothing to attach a window to.
    if (!alive || !services)
        co_return;
    // The desktop's colour scheme lives as long as the root view that follows it.
    auto *colorScheme = new PortalColorScheme(QDBusConnection::sessionBus());
    auto *root = new HalvixApp(services->settings(), *colorScheme, services->localAuth(), services->i18n(),
                               [services] { return createControlPanel(*services); }, onboardingChecks(services));
    colorScheme->setParent(root);
    engine->setRootWidget(root);
    // The callback runs later than this coroutine, so it checks the services once more before
    // using them.
    engine->addPostFrameCallback([services] {
        if (services)
            afterFirstFrame(*services);
    });
}

void appMain(halvix::Engine *engine)
{
    // The coroutine is not waited for, so this function can return before the start-up steps are
    // done and the root widget is set.
    runDetached(runAppMain(engine, AppPaths::standard()), "Start of the main engine");
}

namespace {

// The overlay engines start no service: their screens show only what arrives on their channel.
// The client goes with the screen, before the engine's messenger.
template <typename Screen>
void runOverlay(halvix::Engine *engine, const QString &overlayName)
{
    auto *client = new OverlayClient(overlayName, engine->messenger());
    auto *screen = new Screen(*client);
    client->setParent(screen);
    engine->setRootWidget(screen);
}

} // namespace

void overlayIconMain(halvix::Engine *engine)
{
    runOverlay<OverlayIconApp>(engine, u"icon"_s);
}

void overlayPreviewMain(halvix::Engine *engine)
{
    runOverlay<OverlayPreviewApp>(engine, u"preview"_s);
}

// A null result means that no translator is to be installed: the system is English or the file
// could not be loaded. Every other language gets German, so a French system does too. The caller
// owns the result.
std::unique_ptr<QTranslator> qtTranslatorFor(const QLocale &systemLocale)
{
    if (systemLocale.language() == QLocale::English)
        return nullptr;
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(u"qtbase_de"_s, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        qCDebug(lcUi) << "Qt's German translation is missing; Qt's own texts stay English";
        return nullptr;
    }
    return translator;
}

HalvixAppRouter::HalvixAppRouter(SettingsStore &settings, I18nService &i18n, ControlPanelFactory makeControlPanel,
                                 OnboardingChecks checks, QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_i18n(i18n)
    , m_makeControlPanel(std::move(makeControlPanel))
    , m_checks(std::move(checks))
    , m_layout(new QStackedLayout(this))
{
    connect(&m_settings, &SettingsStore::onboardingChanged, this, &HalvixAppRouter::rebuild);
    rebuild();
}

// Only a change of view replaces the view; any other settings change leaves it, and its state,
// alone. The old view goes later, since the change may come from inside it.
void HalvixAppRouter::rebuild()
{
    const bool completed = m_settings.onboardingCompleted();
    // The test of m_current lets the first call, from the constructor, build a view whatever the
    // flag holds.
    if (m_current && completed == m_showingControlPanel)
        return;
    if (m_current) {
        m_layout->removeWidget(m_current);
        m_current->deleteLater();
    }
    if (completed)
        m_current = m_makeControlPanel();
    else
        m_current = new OnboardingFlow(m_settings, m_i18n, [this] { m_settings.setOnboardingCompleted(); }, m_checks);
    m_showingControlPanel = completed;
    m_layout->addWidget(m_current);
    m_layout->setCurrentWidget(m_current);
}

HalvixApp::HalvixApp(SettingsStore &settings, SystemColorScheme &colorScheme, LocalAuthService &auth,
                     I18nService &i18n, ControlPanelFactory makeControlPanel, OnboardingChecks checks, QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_colorScheme(colorScheme)
    , m_i18n(i18n)
    , m_makeControlPanel(std::move(makeControlPanel))
    , m_checks(std::move(checks))
{
    installQtTranslations();
    installWheelFocusGuard();
    // The theme comes first, so the gate and the views behind it are polished once, in the
    // right colours. The router is built only once a user has signed in.
    rebuild();
    // The gate calls this factory at every sign-in, so the control panel factory and the checks
    // are passed on as members and not moved away; the next sign-in needs them again.
    m_gate = new LocalUserGate([this] { return new HalvixAppRouter(m_settings, m_i18n, m_makeControlPanel, m_checks); },
                               [this] { return m_settings.lastLocalUserName(); }, auth, m_i18n, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_gate);
    connect(&m_settings, &SettingsStore::appearanceChanged, this, &HalvixApp::rebuild);
    connect(&m_i18n, &I18nService::changed, this, &HalvixApp::rebuild);
    connect(&m_colorScheme, &SystemColorScheme::changed, this, &HalvixApp::applyTheme);
}

// Null while nobody is signed in, because the gate then has no content and qobject_cast passes a
// null pointer through.
HalvixAppRouter *HalvixApp::router() const
{
    return qobject_cast<HalvixAppRouter *>(m_gate->child());
}

// Renews the title and the theme only; the gate and the views behind it are not built again.
void HalvixApp::rebuild()
{
    setWindowTitle(u"Halvix"_s);
    applyTheme();
}

void HalvixApp::applyTheme()
{
    const bool dark = wantsDarkTheme(m_settings.themeMode(), m_colorScheme.prefersDark());
    // Applying a theme restyles the whole application, so it happens only when the outcome
    // differs. In system mode a desktop switching to dark gets through; with a fixed light theme
    // the same signal ends here.
    if (m_dark == dark)
        return;
    m_dark = dark;
    (dark ? AppTheme::darkTheme() : AppTheme::lightTheme()).applyToApplication();
}
