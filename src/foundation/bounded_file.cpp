/*
 * Reads a whole regular file into memory under a byte limit and reports each refusal as an
 * exception with a German message. The file is opened first, then its kind and size are checked on
 * the open descriptor, and the limit is enforced again while reading.
 */
#include "foundation/bounded_file.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace BoundedFile {

namespace {

// Closes the descriptor on every way out, including the exceptions thrown by fail(). It cannot be
// copied, since two owners would close the same number twice.
class Descriptor final {
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int fd() const { return m_fd; }

private:
    int m_fd;
};

[[noreturn]] void fail(const QString &message)
{
    throw BoundedFileError(message.toStdString());
}

QString tooLarge(qint64 maxBytes)
{
    return u"Die Datei ist zu groß (höchstens %1)."_s.arg(sizeText(maxBytes));
}

} // namespace

QString sizeText(qint64 bytes)
{
    constexpr qint64 megabyte = 1024 * 1024;
    if (bytes >= megabyte)
        return u"%1 MB"_s.arg(bytes / megabyte);
    // Whole division rounds down, so 1536 bytes give "1 KB"; the lower bound keeps 0 to 1023 bytes
    // from reading as "0 KB".
    return u"%1 KB"_s.arg(std::max<qint64>(1, bytes / 1024));
}

QByteArray read(const QString &path, qint64 maxBytes, Links links)
{
    // Non-blocking, so that opening a pipe planted under the name cannot wait for a writer.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    // With this flag open() fails with ELOOP when the last part of the path is a link.
    if (links == Links::refuse)
        flags |= O_NOFOLLOW;
    const Descriptor file(::open(QFile::encodeName(path).constData(), flags));
    if (file.fd() < 0) {
        if (errno == ELOOP)
            fail(u"Die Datei ist eine Verknüpfung und wird nicht gelesen."_s);
        fail(u"Die Datei kann nicht geöffnet werden (%1)."_s.arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
    struct stat status {};
    // Asking the descriptor rather than the path means the file checked is the one read below,
    // even if the name is replaced meanwhile.
    if (::fstat(file.fd(), &status) != 0 || !S_ISREG(status.st_mode))
        fail(u"Die Datei ist keine gewöhnliche Datei und wird nicht gelesen."_s);
    if (status.st_size > maxBytes)
        fail(tooLarge(maxBytes));

    QByteArray bytes(static_cast<qsizetype>(status.st_size), Qt::Uninitialized);
    qsizetype filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (filled > maxBytes)
                fail(tooLarge(maxBytes));
            // One byte past the size seen: a file that grew is noticed, one that did not ends here.
            bytes.resize(std::min<qsizetype>(filled + 65536, maxBytes + 1));
        }
        const ssize_t count = ::read(file.fd(), bytes.data() + filled, static_cast<size_t>(bytes.size() - filled));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            fail(u"Die Datei kann nicht gelesen werden (%1)."_s.arg(QString::fromLocal8Bit(std::strerror(errno))));
        }
        if (count == 0)
            break;
        filled += count;
    }
    // The buffer is usually larger than the content after the probe for growth, and its tail is
    // uninitialised.
    bytes.truncate(filled);
    return bytes;
}

} // namespace BoundedFile
