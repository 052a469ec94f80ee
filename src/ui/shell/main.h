#pragma once

#include "foundation/app_paths.h"
#include "ui/shell/onboarding.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AppServices;
class I18nService;
class LocalAuthService;
class LocalUserGate;
class QLocale;
class QStackedLayout;
class QTranslator;
class SettingsStore;
class SystemColorScheme;

namespace halvix {
class Engine;
}

// Entry points that the host runs by name, one engine each.
extern "C" {
Q_DECL_EXPORT void appMain(halvix::Engine *engine);
Q_DECL_EXPORT void overlayIconMain(halvix::Engine *engine);
Q_DECL_EXPORT void overlayPreviewMain(halvix::Engine *engine);
}

// One step of the main engine's start-up.
struct StartupStep {
    QString name;
    std::function<QCoro::Task<>()> run;
};

// The start-up of the main engine's services in its fixed order, before the root view is shown.
std::vector<StartupStep> appStartupSteps(halvix::Engine *engine, AppServices &services);
// Runs the steps one after the other. A step that fails anyway is reported and the start goes
// on: with files, assets or preferences unavailable the root view still comes up, with defaults.
QCoro::Task<> runStartupSteps(std::vector<StartupStep> steps);
// Builds the services of the engine on the given folders, runs the start-up steps, then shows
// the root view and schedules the work after its first frame. The services live as long as the
// engine.
QCoro::Task<> runAppMain(halvix::Engine *engine, AppFolders folders);

// Qt's own texts (standard dialogs, text-field menus) for a desktop in the given language:
// none for English, where Qt's built-in texts serve, and German for every other language.
std::unique_ptr<QTranslator> qtTranslatorFor(const QLocale &systemLocale);

// Builds the control panel each time the router shows it.
using ControlPanelFactory = std::function<QWidget *()>;

// Chooses between the first-run setup and the control panel.
class HalvixAppRouter final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HalvixAppRouter)

public:
    HalvixAppRouter(SettingsStore &settings, I18nService &i18n, ControlPanelFactory makeControlPanel,
                    OnboardingChecks checks = {}, QWidget *parent = nullptr);

    QWidget *currentView() const { return m_current; }

private:
    void rebuild();

    SettingsStore &m_settings;
    I18nService &m_i18n;
    ControlPanelFactory m_makeControlPanel;
    OnboardingChecks m_checks;
    QStackedLayout *m_layout = nullptr;
    QPointer<QWidget> m_current;
    bool m_showingControlPanel = false;
};

// The root view of the main engine: window title, theme and Qt's own texts, with the sign-in
// gate as its content and the router behind the gate. It follows the settings and the
// translations in place, so the views below keep their state.
class HalvixApp final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HalvixApp)

public:
    HalvixApp(SettingsStore &settings, SystemColorScheme &colorScheme, LocalAuthService &auth, I18nService &i18n,
              ControlPanelFactory makeControlPanel, OnboardingChecks checks = {}, QWidget *parent = nullptr);

    LocalUserGate *gate() const { return m_gate; }
    // The router while a user is signed in, else none.
    HalvixAppRouter *router() const;
    bool showsDarkTheme() const { return m_dark.value_or(false); }

private:
    void rebuild();
    void applyTheme();

    SettingsStore &m_settings;
    SystemColorScheme &m_colorScheme;
    I18nService &m_i18n;
    ControlPanelFactory m_makeControlPanel;
    OnboardingChecks m_checks;
    LocalUserGate *m_gate = nullptr;
    std::optional<bool> m_dark;
};
