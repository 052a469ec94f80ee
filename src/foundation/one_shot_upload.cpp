/*
 * Serves a byte array as a read-only sequential device. m_read only moves forward and reset() is
 * refused, so bytes once handed out cannot be read again.
 */
#include "foundation/one_shot_upload.h"

#include <algorithm>
#include <cstring>

OneShotUpload::OneShotUpload(QByteArray bytes, QObject *parent)
    : QIODevice(parent)
    , m_bytes(std::move(bytes))
{
    open(QIODevice::ReadOnly);
}

qint64 OneShotUpload::bytesAvailable() const
{
    // The base class adds what it has already buffered from readData but not yet handed out.
    return m_bytes.size() - m_read + QIODevice::bytesAvailable();
}

qint64 OneShotUpload::readData(char *data, qint64 maxSize)
{
    const qint64 count = std::min<qint64>(maxSize, m_bytes.size() - m_read);
    if (count <= 0)
        return -1; // the end
    std::memcpy(data, m_bytes.constData() + m_read, size_t(count));
    m_read += count;
    return count;
}

qint64 OneShotUpload::writeData(const char *, qint64)
{
    return -1;
}
