/*
 * Turns what a clipboard or drag offers into file paths or PNG bytes. For files, the raw bytes of
 * one format are split into address lines, parsed as URLs and mapped one by one to local paths, in
 * the order they came. SMB addresses are looked up below the mount folder, so their result depends
 * on what is mounted at the time of the call.
 */
#include "host/paste/clipboard_files.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QMimeData>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QString uriListFormat = u"text/uri-list"_s;
const QString gnomeFilesFormat = u"x-special/gnome-copied-files"_s;

// The address lines of the format: without blank lines, comments and the line endings.
QStringList addressLines(const QByteArray &bytes)
{
    QStringList lines;
    for (const QByteArray &line : bytes.split('\n')) {
        const QString text = QString::fromUtf8(line).trimmed();
        if (!text.isEmpty() && !text.startsWith(u'#'))
            lines << text;
    }
    return lines;
}

std::optional<QString> mountedSmbPath(const QUrl &url, const QString &mountFolder)
{
    const QStringList parts = url.path(QUrl::FullyDecoded).split(u'/', Qt::SkipEmptyParts);
    if (url.host().isEmpty() || parts.isEmpty())
        return std::nullopt;
    const QString share = u"smb-share:server=%1,share=%2"_s.arg(url.host().toLower(), parts.first().toLower());
    QStringList segments {share};
    segments += parts.mid(1);
    const QString path = QDir(mountFolder).filePath(segments.join(u'/'));
    return QFileInfo::exists(path) ? std::optional<QString>(path) : std::nullopt;
}

} // namespace

QString defaultMountFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString base = runtime.isEmpty() ? u"/run/user/%1"_s.arg(::getuid()) : runtime;
    return QDir(base).filePath(u"gvfs"_s);
}

QString localPathOf(const QUrl &url, const QString &mountFolder)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == u"file"_s && (url.host().isEmpty() || url.host() == u"localhost"_s))
        return QDir::cleanPath(url.path(QUrl::FullyDecoded));
    if (scheme == u"smb"_s) {
        if (const std::optional<QString> mounted = mountedSmbPath(url, mountFolder))
            return *mounted;
    }
    // Leaves out the password, so credentials in an address do not travel on with the text.
    return url.toString(QUrl::RemovePassword);
}

bool carriesFiles(const QMimeData &data)
{
    return data.hasFormat(uriListFormat) || data.hasFormat(gnomeFilesFormat);
}

// The first format present decides: an empty "text/uri-list" gives no paths, even when the other
// format has some.
QStringList filePathsOf(const QMimeData &data, const QString &mountFolder)
{
    QStringList addresses;
    if (data.hasFormat(uriListFormat)) {
        addresses = addressLines(data.data(uriListFormat));
    } else if (data.hasFormat(gnomeFilesFormat)) {
        addresses = addressLines(data.data(gnomeFilesFormat));
        if (!addresses.isEmpty() && (addresses.first() == u"copy"_s || addresses.first() == u"cut"_s))
            addresses.removeFirst();
    }
    QStringList paths;
    for (const QString &address : addresses) {
        const QUrl url(address);
        // A line without a scheme, such as a bare /home/a.txt, is dropped.
        if (url.isValid() && !url.scheme().isEmpty())
            paths << localPathOf(url, mountFolder);
    }
    return paths;
}

// Tries the ready-made image first, then each image/ format until one decodes; a format that fails
// leaves the image null, so the next gets its turn.
std::optional<QByteArray> pngImageOf(const QMimeData &data)
{
    QImage image;
    if (data.hasImage())
        image = qvariant_cast<QImage>(data.imageData());
    // Data of this process is not converted by the platform: read its image formats here.
    for (const QString &format : data.formats()) {
        if (!image.isNull())
            break;
        if (format.startsWith(u"image/"_s))
            image = QImage::fromData(data.data(format));
    }
    if (image.isNull())
        return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return std::nullopt;
    return bytes;
}
