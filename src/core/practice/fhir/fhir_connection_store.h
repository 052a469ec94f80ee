#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <optional>

class SecretStorageService;

// The connection record in "connection.json" and the connection's secrets. The record in memory
// holds the file's keys ("fhirBaseUrl", "kontextId") and the tokens of this session; the file
// never holds a token or the client secret, which live in secret storage. Files written by older
// versions held them: they are still read, and moved to secret storage on the next write.
// Emits changed() after every save.
class FhirConnectionStore final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FhirConnectionStore)

public:
    FhirConnectionStore(QString filePath, SecretStorageService &secrets, QObject *parent = nullptr);

    // Cached after the first read of a JSON object; a missing or unreadable file gives none, and a
    // missing one is looked for again next time.
    std::optional<QJsonObject> load();
    // The record in memory, without looking at the file.
    const std::optional<QJsonObject> &cached() const { return m_record; }
    // Caches the record and writes it, or deletes the file for none.
    QCoro::Task<> save(std::optional<QJsonObject> record);

    // Storing an empty token removes it. A token with a control character is refused.
    QCoro::Task<> storeAccessToken(const QString &token);
    QCoro::Task<> storeRefreshToken(const QString &token);

    // The record's token when it holds one, else the stored one.
    QString accessToken(const std::optional<QJsonObject> &record) const;
    QString refreshToken(const std::optional<QJsonObject> &record) const;
    // The stored client secret, else the record's, trimmed.
    QString clientSecret(const std::optional<QJsonObject> &record) const;
    // The practice system's API key; empty when none is configured.
    QString apiKey() const;

Q_SIGNALS:
    void changed();

private:
    QString m_filePath;
    SecretStorageService &m_secrets;
    std::optional<QJsonObject> m_record;
};
