#pragma once

class AppServices;
class QWidget;
struct SettingsServices;

// The control panel of the main window over the main engine's services, with its notes page,
// the overlay bridge, the settings dialog and the command search joined in.
QWidget *createControlPanel(AppServices &services);

// What the settings dialog works with, from the main engine's services.
SettingsServices settingsServices(AppServices &services);
