#pragma once

#include <QImage>
#include <QPixmap>
#include <QString>

namespace testsupport {

// QImage::save's PNG quality that Qt maps to zlib's fastest level: the same picture, written in
// a fraction of the time, in a somewhat larger file.
inline constexpr int fastestPngQuality = 80;

// Saves a picture for a person to look at as PNG. The pictures are many and large, so they are
// written at the fastest level.
inline bool savePicture(const QImage &image, const QString &path)
{
    return image.save(path, "PNG", fastestPngQuality);
}

inline bool savePicture(const QPixmap &pixmap, const QString &path)
{
    return savePicture(pixmap.toImage(), path);
}

} // namespace testsupport
