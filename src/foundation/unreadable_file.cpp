/*
 * Renames a file to a name made from the given time, adding "-2" up to "-100" while names are
 * taken.
 */
#include "foundation/unreadable_file.h"

#include <QFile>

using namespace Qt::StringLiterals;

namespace {

constexpr int maxAttempts = 100;

} // namespace

std::optional<QString> moveUnreadableFileAside(const QString &path, const QDateTime &now)
{
    const QString base = path + u".unreadable-"_s + now.toString(u"yyyyMMdd-HHmmss"_s);
    for (int attempt = 1; attempt <= maxAttempts; ++attempt) {
        const QString target = attempt == 1 ? base : base + u'-' + QString::number(attempt);
        if (QFile::exists(target))
            continue;
        // QFile::rename never replaces an existing file.
        if (QFile::rename(path, target))
            return target;
        // Only a taken name leads to another attempt; a failed rename ends the search.
        return std::nullopt;
    }
    return std::nullopt;
}
