#pragma once

#include <QImage>
#include <QPixmap>
#include <QString>

namespace testsupport {

// Saves a picture for a person to look at as PNG. The pictures are many and large, so zlib's
// fastest level is used: the same picture in a somewhat larger file.
inline bool savePicture(const QImage &image, const QString &path)
{
    constexpr int fastestPngQuality = 80; // Qt maps 80 to zlib level 1
    return image.save(path, "PNG", fastestPngQuality);
}

inline bool savePicture(const QPixmap &pixmap, const QString &path)
{
    return savePicture(pixmap.toImage(), path);
}

} // namespace testsupport
