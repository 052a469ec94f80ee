/*
 * Looks the folder up anew at each call and caches nothing; blanks around the override are
 * dropped.
 */
#include "utils/app_data_dir.h"

#include <QStandardPaths>

QString resolveAppDataDir()
{
    const QString override = qEnvironmentVariable("HALVIX_USER_DATA_DIR").trimmed();
    if (!override.isEmpty())
        return override;
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}
