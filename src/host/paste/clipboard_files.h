#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

class QMimeData;

// Where a network share's files appear as local files once the desktop has mounted it:
// $XDG_RUNTIME_DIR/gvfs, else /run/user/<uid>/gvfs.
QString defaultMountFolder();

// The local path of an address a file manager handed over: a local file's path; a file on an SMB
// share at its mounted place when that exists; otherwise the address as text, which the library
// reports as a file that is not available locally.
QString localPathOf(const QUrl &url, const QString &mountFolder = defaultMountFolder());

// The files a file manager put on the clipboard or into a drag: from "text/uri-list", else from
// "x-special/gnome-copied-files" (its first line says "copy" or "cut"). The paths that come along
// as plain text are not read: they would lose the difference between a file and a text.
QStringList filePathsOf(const QMimeData &data, const QString &mountFolder = defaultMountFolder());
// Whether the data carries files in one of those forms.
bool carriesFiles(const QMimeData &data);

// The image of the data as PNG bytes, whatever image format it came in; none without an image.
std::optional<QByteArray> pngImageOf(const QMimeData &data);
