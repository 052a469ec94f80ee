#pragma once

class AppServices;
class QWidget;

// The control panel of the main window over the main engine's services, with its notes page,
// the overlay bridge, the settings dialog and the command search joined in.
QWidget *createControlPanel(AppServices &services);
