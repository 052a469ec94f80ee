#pragma once

#include <QDir>
#include <QStandardPaths>
#include <QString>

// The per-user application data folder: $HALVIX_USER_DATA_DIR (trimmed) when set and not blank,
// else "Halvix" in the platform's per-user data folder. Never creates the folder. Header-only:
// the host links no application code, yet its single-instance lock must find the same folder.
inline QString appDataFolder()
{
    const QString override = qEnvironmentVariable("HALVIX_USER_DATA_DIR").trimmed();
    if (!override.isEmpty())
        return override;
    // The generic location, not AppDataLocation: that one appends the organisation and the
    // application name and would give ".../Halvix/Halvix".
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(base.isEmpty() ? QStringLiteral(".") : base).filePath(QStringLiteral("Halvix"));
}
