#pragma once

#include "core/platform/app_models.h"
#include "foundation/clock.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class DatabaseService;
class SecretStorageService;
class SqliteRow;

// Whether the administrator lock is open for the signed-in user.
struct AdminAccessState {
    bool unlocked = false;

    friend bool operator==(const AdminAccessState &, const AdminAccessState &) = default;
};

// The outcome of an attempt to open the administrator lock.
struct AdminUnlockResult {
    AdminAccessState access;
    std::optional<QString> code;
    bool ok = false;
};

// The local accounts of this installation, the signed-in user and the administrator lock.
//
// Passwords are stored only as the iterated output of PBKDF2-HMAC-SHA256, in the text form
// "pbkdf2-sha256$<iterations>$<64 hex digits>", with a random salt of its own per account. The
// derivation runs on a worker thread, so the window stays responsive while it takes its time. A
// sign-in with a name that has no account does the same derivation as a wrong password, so the
// answer time does not tell which names exist.
class LocalAuthService final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LocalAuthService)

public:
    // Keeps the name of the user who signed in last, for the sign-in form of the next start.
    using RememberUserName = std::function<void(const QString &name)>;

    static constexpr int defaultPasswordIterations = 600000;
    static constexpr int maxNameLength = 80;
    static constexpr int minPasswordLength = 8;
    static constexpr int maxPasswordLength = 1024;
    static constexpr int maxAttemptsPerWindow = 5;
    static constexpr int attemptWindowSeconds = 30;

    static const QString invalidName;
    static const QString invalidPassword;
    static const QString passwordMismatch;
    static const QString userExists;
    static const QString firstUserExists;
    static const QString signInRequired;
    static const QString invalidCredentials;
    static const QString rateLimited;
    static const QString adminNotConfigured;
    static const QString adminInvalidPassword;
    static const QString accountsUnavailable;

    // The iteration count is lowered only by tests; stored hashes carry their own count, so
    // accounts made with another count still sign in.
    LocalAuthService(DatabaseService &database, SecretStorageService &secrets, RememberUserName rememberUserName,
                     const Clock &clock = Clock::system(), int passwordIterations = defaultPasswordIterations);

    // The stored form of a password: "pbkdf2-sha256$<iterations>$" and the 32-byte PBKDF2-HMAC-SHA256
    // output over the UTF-8 password and the UTF-8 salt text, as lower-case hex. Blocking.
    static QString derivePasswordHash(const QString &password, const QString &salt, int iterations);

    const std::optional<LocalUser> &currentUser() const { return m_currentUser; }
    bool hasUsers();
    // False while the database runs in memory: an account made then would vanish at exit, and
    // the first-account form would let anyone past the lock, so no first account is offered.
    bool accountsAvailable() const;

    QCoro::Task<LocalAuthResult> login(QString name, QString password);
    QCoro::Task<LocalAuthResult> createFirstUser(QString name, QString password, QString passwordConfirmation);
    QCoro::Task<LocalAuthResult> createUser(QString name, QString password, QString passwordConfirmation);
    // Throws UserError("SIGN_IN_REQUIRED") when nobody is signed in.
    QList<LocalUser> listUsers();
    QCoro::Task<> logout();

    AdminAccessState adminAccess() const { return {m_currentUser.has_value() && m_adminUnlocked}; }
    AdminUnlockResult unlockAdmin(const QString &password);
    AdminAccessState lockAdmin();

Q_SIGNALS:
    void changed();

private:
    struct AttemptCounter {
        int count = 0;
        QDateTime resetAt;
    };

    QCoro::Task<LocalAuthResult> createAccount(QString name, QString password, QString passwordConfirmation,
                                               bool firstUser);
    std::optional<QString> creationConflict(const QString &normalizedName, bool firstUser);
    std::optional<SqliteRow> findUser(const QString &normalizedName);
    QCoro::Task<bool> verifyPassword(QString password, QString salt, QString storedHash) const;
    bool takeAttempt(const QString &bucket);
    void signIn(const LocalUser &user);

    DatabaseService &m_database;
    SecretStorageService &m_secrets;
    RememberUserName m_rememberUserName;
    const Clock &m_clock;
    int m_passwordIterations = defaultPasswordIterations;
    std::optional<LocalUser> m_currentUser;
    bool m_adminUnlocked = false;
    QHash<QString, AttemptCounter> m_attempts;
};
