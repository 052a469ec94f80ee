#pragma once

#include <QByteArray>
#include <QIODevice>

// A request body that can be read only once. Qt's HTTP layer sends a request again on its own
// when the connection closes before an answer arrives; with this body it fails with
// ContentReSendError instead, so a request that must not reach the server twice never does.
// Needs QNetworkRequest::DoNotBufferUploadDataAttribute and the Content-Length header.
class OneShotUpload final : public QIODevice {
    Q_OBJECT

public:
    explicit OneShotUpload(QByteArray bytes, QObject *parent = nullptr);

    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    qint64 bytesAvailable() const override;
    qint64 size() const override { return m_bytes.size(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    QByteArray m_bytes;
    qint64 m_read = 0;
};
