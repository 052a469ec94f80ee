#pragma once

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

// The named secrets of the system: the practice system's client secret and tokens, which the
// system saves itself, and the administrator password, which only the administrator sets. A value
// in the process environment overrides everything; the secrets file "secure-keys/secrets.json"
// comes next, then ".env" in the application data folder. Only values the system saves are ever
// written, so a secret placed in ".env" or the environment never lands in the secrets file.
class SecretStorageService final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SecretStorageService)

public:
    // The value of an environment variable, empty when it is not set.
    using Environment = std::function<QString(const QString &name)>;

    static const QString fhirClientSecretName;
    static const QString fhirAccessTokenName;
    static const QString fhirRefreshTokenName;
    static const QString adminPasswordName;
    static const QString adminPasswordFallbackName;

    explicit SecretStorageService(QString appDataDir, Environment environment = processEnvironment);

    static QString processEnvironment(const QString &name);

    // Loads the secrets file and ".env" once; a file that cannot be read ends the loading quietly.
    // An unreadable secrets file is moved aside first, so that no save destroys it. Also
    // restricts the secrets folder and file to the owner and removes temporary files that a
    // killed write left.
    QCoro::Task<> init();

    // The environment's value when it is set and not empty, else the stored value, else "".
    QString getSecret(const QString &name) const;
    // Stores the trimmed value (an empty one removes the name), rewrites the secrets file and
    // notifies, also when the value is unchanged. A failed write keeps the value for this run only.
    QCoro::Task<> setSecret(const QString &name, const QString &value);

    QString getFhirClientSecret() const { return getSecret(fhirClientSecretName); }
    QString getFhirAccessToken() const { return getSecret(fhirAccessTokenName); }
    QString getFhirRefreshToken() const { return getSecret(fhirRefreshTokenName); }
    QCoro::Task<> saveFhirClientSecret(const QString &value) { return setSecret(fhirClientSecretName, value); }
    QCoro::Task<> saveFhirAccessToken(const QString &value) { return setSecret(fhirAccessTokenName, value); }
    QCoro::Task<> saveFhirRefreshToken(const QString &value) { return setSecret(fhirRefreshTokenName, value); }
    // "HALVIX_ADMIN_PASSWORD", else "ADMIN_PASSWORD"; "" when neither is set anywhere.
    QString getAdminPassword() const;

    QString secretsFilePath() const;
    QString envFilePath() const;

Q_SIGNALS:
    void changed();

private:
    // One stored secret. Seeded values came from ".env" and stay out of the secrets file until
    // the system saves a value of its own under that name.
    struct Entry {
        QString name;
        QString value;
        bool seeded = false;
    };

    bool loadSecretsFile();
    void moveUnreadableSecretsFileAside() const;
    void loadEnvFile();
    void store(const QString &name, const QString &value, bool seeded);
    qsizetype indexOf(const QString &name) const;
    void persist() const;

    QString m_appDataDir;
    Environment m_environment;
    QList<Entry> m_secrets;
    bool m_initialized = false;
};
