#include "host/system_log.h"

#include <syslog.h>

Syslog::Syslog()
{
    openlog("halvix", LOG_PID | LOG_PERROR, LOG_USER);
}

Syslog &Syslog::instance()
{
    static Syslog log;
    return log;
}

void Syslog::writeLine(const QString &line)
{
    syslog(LOG_NOTICE, "%s", line.toUtf8().constData());
}
