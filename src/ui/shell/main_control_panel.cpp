/*
 * Builds the control panel over the services of one engine and joins the dialogs to it.
 * createControlPanel() makes the helpers first, hands them to the panel with a set of hooks, then
 * connects the panel's requests to the settings dialog and the command search. Both routes to the
 * settings, the panel's own request and the one from the search, end in openSettings(). The hooks
 * and connections hold the services by reference, so the services must outlive the panel.
 */
#include "ui/shell/main_control_panel.h"

#include "core/app_services.h"
#include "foundation/async_tasks.h"
#include "foundation/clock.h"
#include "ui/dictation/dictation_control.h"
#include "ui/notes/personal_notes_view.h"
#include "ui/settings/settings_modal.h"
#include "ui/shell/agent_page_wiring.h"
#include "ui/shell/command_search_dialog.h"
#include "ui/shell/control_panel.h"

namespace {

void openSettings(AppServices &services, SettingsSectionType section, QWidget *parent)
{
    SettingsModal::openModal(settingsServices(services), section, parent);
}

void openCommandSearch(AppServices &services, ControlPanel &panel)
{
    // The dialog lives on the stack, and exec() blocks in its own event loop until the search
    // closes.
    CommandSearchDialog search({services.notes(), services.noteSearch(), services.settings(), services.transcriptions(),
                                services.i18n()},
                               &panel);
    QObject::connect(&search, &CommandSearchDialog::navigate, &panel, &ControlPanel::setActiveView);
    // The settings open once the search has closed.
    QObject::connect(&search, &CommandSearchDialog::openSettings, &panel,
                     [&services, &panel](SettingsSectionType section) { openSettings(services, section, &panel); },
                     Qt::QueuedConnection);
    search.exec();
}

} // namespace

SettingsServices settingsServices(AppServices &services)
{
    // The values are matched by position, so their order must follow the declaration of
    // SettingsServices.
    return {services.settings(), services.i18n(), services.localAuth(), services.secrets(), services.audioRecording(),
            services.overlayHost(), services.transcription(), services.reasoning(), services.audioStorage(),
            services.transcriptions(), services.notes(), services.desktopIntegration(), services.fhirContext(),
            services.launchBridge(), services.database(), services.folders().dataDir};
}

QWidget *createControlPanel(AppServices &services)
{
    // The panel's helpers live as long as the panel.
    auto *dictation = new RecordingServiceDictationControl(services.audioRecording(), services.overlayHost());
    auto *desktop = new ServiceHistoryDesktop(services.desktopIntegration(), services.audioStorage());
    ControlPanelHooks hooks;
    hooks.personalNotesPage = [&services] {
        return new PersonalNotesView(
            {services.notes(), services.settings(), services.i18n(), services.reasoning(), services.desktopIntegration()});
    };
    hooks.aiAgentPage = [&services] { return createAiAgentPage(services); };
    // The hook returns at once; the loading goes on as a detached task.
    hooks.loadNotes = [&services] { runDetached(services.notes().initialize(), "Loading the notes"); };
    hooks.enableOverlayBridge = [&services] { services.overlayHost().enable(); };
    hooks.disableOverlayBridge = [&services] { services.overlayHost().disable(); };
    auto *panel = new ControlPanel({services.settings(), services.i18n(), services.localAuth(), services.transcriptions(),
                                    *dictation, *desktop, Clock::system()},
                                   std::move(hooks));
    // The panel takes references to both helpers, so they had to exist before it. As its children
    // they are deleted after ControlPanel's own destructor has run.
    dictation->setParent(panel);
    desktop->setParent(panel);
    QObject::connect(panel, &ControlPanel::settingsRequested, panel,
                     [&services, panel] { openSettings(services, SettingsSectionType::general, panel); });
    QObject::connect(panel, &ControlPanel::commandSearchRequested, panel,
                     [&services, panel] { openCommandSearch(services, *panel); });
    return panel;
}
