/*
 * Turns typed text into a single folder entry name by replacing forbidden characters, trimming,
 * cutting by UTF-8 bytes and falling back when nothing usable is left.
 */
#include "foundation/safe_file_name.h"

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

} // namespace

QString leftUtf8Bytes(const QString &text, qsizetype maxUtf8Bytes)
{
    qsizetype bytes = 0;
    qsizetype end = 0;
    while (end < text.size()) {
        // A surrogate pair is measured as one unit of 4 bytes, so with 3 bytes left it is dropped
        // whole.
        const qsizetype length = text.at(end).isHighSurrogate() && end + 1 < text.size() ? 2 : 1;
        const qsizetype size = QStringView(text).mid(end, length).toUtf8().size();
        if (bytes + size > maxUtf8Bytes)
            break;
        bytes += size;
        end += length;
    }
    return text.left(end);
}

QString safeFileName(const QString &text, const QString &fallback, qsizetype maxUtf8Bytes)
{
    QString name = text;
    for (QChar &c : name) {
        if (isForbidden(c))
            c = u'_';
    }
    // The second trim removes a blank that the cut has left at the end.
    name = leftUtf8Bytes(name.trimmed(), maxUtf8Bytes).trimmed();
    if (name.isEmpty() || isOnlyDots(name))
        return leftUtf8Bytes(fallback, maxUtf8Bytes);
    return name;
}
