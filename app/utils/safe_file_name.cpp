/*
 * Makes a file name from free text: forbidden characters become underscores, then the name is
 * trimmed, cut to a byte limit and replaced by the fallback if nothing useful is left.
 */
#include "utils/safe_file_name.h"

#include <QStringView>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

bool isForbidden(QChar c)
{
    return c.unicode() < 0x20 || u"<>:\"/\\|?*"_s.contains(c);
}

bool isOnlyDots(const QString &name)
{
    return std::all_of(name.cbegin(), name.cend(), [](QChar c) { return c == u'.'; });
}

// The longest start of the name that fits, never ending inside a surrogate pair.
QString cutToUtf8Bytes(const QString &name, qsizetype maxUtf8Bytes)
{
    qsizetype bytes = 0;
    qsizetype end = 0;
    while (end < name.size()) {
        const qsizetype length = name.at(end).isHighSurrogate() && end + 1 < name.size() ? 2 : 1;
        const qsizetype size = QStringView(name).mid(end, length).toUtf8().size();
        // Whole characters only: with a limit of 5, "aä€" takes 1 + 2 bytes and stops before the 3
        // of "€".
        if (bytes + size > maxUtf8Bytes)
            break;
        bytes += size;
        end += length;
    }
    return name.left(end);
}

} // namespace

QString safeFileName(const QString &text, const QString &fallback, qsizetype maxUtf8Bytes)
{
    QString name = text;
    for (QChar &c : name) {
        if (isForbidden(c))
            c = u'_';
    }
    // The cut can end just behind a space, so the name is trimmed again.
    name = cutToUtf8Bytes(name.trimmed(), maxUtf8Bytes).trimmed();
    if (name.isEmpty() || isOnlyDots(name))
        return cutToUtf8Bytes(fallback, maxUtf8Bytes);
    return name;
}
