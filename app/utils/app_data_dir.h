#pragma once

#include <QString>

// The per-user application data folder that every service writes under:
// HALVIX_USER_DATA_DIR when it is set and not blank, else the platform's application data
// folder. It is only named here, never created.
QString resolveAppDataDir();
