#pragma once

#include <QString>

// Creates the folder and its missing parents readable by the owner only: patient data lives
// below them. The mode is given to mkdir itself, so no folder is open to others in between.
// An existing folder keeps its mode. False when the folder is not there afterwards.
bool createOwnerOnlyFolder(const QString &path);
