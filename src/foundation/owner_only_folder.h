#pragma once

#include <QString>

// Creates the folder and its missing parents readable by the owner only: patient data lives
// below them. The mode is given to mkdir itself, so no folder is open to others in between.
// An existing folder keeps its mode. False when the folder is not there afterwards.
bool createOwnerOnlyFolder(const QString &path);

// Takes every right of group and others from an existing file or folder (a link is left as it
// is). Run at start-up over what an older build, a copy or a restore left open to others; the
// owner's own rights stay. True when nothing is open to others afterwards, also when the path
// does not exist.
bool restrictToOwner(const QString &path);
