#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>

// A file that could not be read within its bounds; the message says why, in German, without the
// file's content.
class BoundedFileError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads files whose size and kind the program does not control: files others may have put in
// its folders, and files the user picked. Only a regular file is read, never a device or a pipe
// that would never end, and never more than the limit, even when the file grows while it is read.
namespace BoundedFile {

enum class Links {
    follow, // a file the user picked may be a link to the real one
    refuse, // a link planted in a folder of the program is not followed
};

// The whole content; throws BoundedFileError when the file cannot be opened, is no regular file
// (with Links::refuse: also a link), or holds more than maxBytes.
QByteArray read(const QString &path, qint64 maxBytes, Links links);

// "20 MB": the limit as the messages give it.
QString sizeText(qint64 bytes);

} // namespace BoundedFile
