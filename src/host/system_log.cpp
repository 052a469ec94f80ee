/*
 * Passes lines to syslog at notice level, keeping percent signs in messages literal.
 */
#include "host/system_log.h"

#include <syslog.h>

Q_LOGGING_CATEGORY(lcHost, "halvix.host")

Syslog::Syslog()
{
    openlog("halvix", LOG_PID | LOG_PERROR, LOG_USER);
}

void Syslog::writeLine(const QString &line)
{
    syslog(LOG_NOTICE, "%s", line.toUtf8().constData());
}
