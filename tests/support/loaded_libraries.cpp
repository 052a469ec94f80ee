/*
 * Searches the whole text of /proc/self/maps for the name; an unreadable map counts as not loaded.
 */
#include "support/loaded_libraries.h"

#include <QFile>

namespace testsupport {

bool libraryLoaded(const QByteArray &name)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(name);
}

} // namespace testsupport
