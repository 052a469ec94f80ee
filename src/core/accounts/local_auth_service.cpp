/*
 * Checks passwords against salted hashes in the local_users table and keeps the signed-in user and
 * the administrator lock in memory. Sign-in and account creation refuse bad input first, then wait
 * for a hash derived on a worker thread, and only afterwards change the table or the signed-in
 * user. A successful sign-in and the creation of the first account both end in signIn, which
 * closes the administrator lock. That lock needs a signed-in user and a separate password from the
 * secret storage. Attempts on both passwords are counted in one table of time windows.
 */
#include "core/accounts/local_auth_service.h"

#include "core/platform/database_service.h"
#include "core/platform/secret_storage_service.h"
#include "foundation/app_paths.h"
#include "foundation/async_tasks.h"
#include "foundation/module_entry.h"
#include "foundation/sqlite_database.h"
#include "foundation/user_error.h"
#include "modules/password_hash_module.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>

using namespace Qt::StringLiterals;

const QString LocalAuthService::invalidName = u"INVALID_NAME"_s;
const QString LocalAuthService::invalidPassword = u"INVALID_PASSWORD"_s;
const QString LocalAuthService::passwordMismatch = u"PASSWORD_MISMATCH"_s;
const QString LocalAuthService::userExists = u"USER_EXISTS"_s;
const QString LocalAuthService::firstUserExists = u"FIRST_USER_EXISTS"_s;
const QString LocalAuthService::signInRequired = u"SIGN_IN_REQUIRED"_s;
const QString LocalAuthService::invalidCredentials = u"INVALID_CREDENTIALS"_s;
const QString LocalAuthService::rateLimited = u"RATE_LIMITED"_s;
const QString LocalAuthService::adminNotConfigured = u"ADMIN_NOT_CONFIGURED"_s;
const QString LocalAuthService::adminInvalidPassword = u"ADMIN_INVALID_PASSWORD"_s;
const QString LocalAuthService::accountsUnavailable = u"ACCOUNTS_UNAVAILABLE"_s;

namespace {

// Each new hash starts with this text and storedIterations demands it, so after a change the
// hashes already stored would no longer match.
const auto hashAlgorithm = u"pbkdf2-sha256"_s;
// Separate keys in m_attempts, so failed sign-ins do not use up the attempts on the administrator
// lock. All account names share the sign-in bucket.
const auto loginBucket = u"login"_s;
const auto adminBucket = u"admin"_s;
constexpr int saltBytes = 16;
constexpr int derivedKeyBytes = 32;

// Every position is visited, so the time taken does not tell where two texts of equal length
// first differ.
bool constantTimeEquals(QStringView a, QStringView b)
{
    // The empty stored hash that login passes for an unknown name ends here, after the derivation
    // has already taken its time.
    if (a.size() != b.size())
        return false;
    char16_t difference = 0;
    // XOR gives zero for equal characters and OR keeps every bit that differed: 'a' (0x61) against
    // 'b' (0x62) leaves 0x03, and no later position can clear it.
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= a[i].unicode() ^ b[i].unicode();
    return difference == 0;
}

QString generateSaltHex()
{
    // 16 bytes / 4 bytes per word = 4 words, which become 32 hex characters. The derivation takes
    // this hex text itself as the salt, not the bytes behind it.
    std::array<quint32, saltBytes / sizeof(quint32)> words {};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(words.data()), saltBytes).toHex());
}

// The iteration count a stored hash names, when it is in the current form.
std::optional<int> storedIterations(const QString &storedHash)
{
    // "pbkdf2-sha256$600000$<hex>" splits into three parts and yields 600000. An empty text gives
    // one part and therefore no count.
    const QStringList parts = storedHash.split(u'$');
    if (parts.size() != 3 || parts.at(0) != hashAlgorithm)
        return std::nullopt;
    bool ok = false;
    // toInt clears ok for text that is no number or does not fit an int; zero and negative counts
    // are dropped as well.
    const int iterations = parts.at(1).toInt(&ok);
    return ok && iterations > 0 ? std::optional(iterations) : std::nullopt;
}

// Returns the code of the first broken rule, or nothing when all hold. The order decides what the
// user is told: name, then password length, then confirmation.
std::optional<QString> validateCredentials(const QString &name, const QString &password,
                                           const QString &confirmation)
{
    const QString trimmed = name.trimmed();
    // The limit applies to the name as typed: 79 letters between two spaces make 81 characters and
    // are refused, although the trimmed name would fit.
    if (name.size() > LocalAuthService::maxNameLength || trimmed.isEmpty())
        return LocalAuthService::invalidName;
    // Tabs and line breaks at the ends are already trimmed away; this refuses those inside the
    // name, with the other ASCII control characters.
    const bool hasControl = std::any_of(trimmed.cbegin(), trimmed.cend(), [](QChar c) {
        return c.unicode() <= 0x1F || c.unicode() == 0x7F;
    });
    if (hasControl)
        return LocalAuthService::invalidName;
    // Both limits are inclusive and count UTF-16 units, so an emoji outside the basic plane counts
    // as two.
    if (password.size() < LocalAuthService::minPasswordLength || password.size() > LocalAuthService::maxPasswordLength)
        return LocalAuthService::invalidPassword;
    if (password != confirmation)
        return LocalAuthService::passwordMismatch;
    return std::nullopt;
}

// The lambda holds its own copies of the texts, because the references may be gone by the time the
// worker runs.
QCoro::Task<QString> derivePasswordHashOnWorker(const QString &password, const QString &salt, int iterations)
{
    return runOnWorker([password, salt, iterations] {
        return LocalAuthService::derivePasswordHash(password, salt, iterations);
    });
}

// Only the name is taken over, so the hash and the salt do not travel on in results.
LocalUser userFromRow(const SqliteRow &row)
{
    return {row.value(u"name"_s).toString()};
}

// OpenSSL comes with the first derivation, from the module beside the program's libraries.
PasswordHashFunction passwordHashFunction()
{
    // A local static is initialised once, even when two workers arrive together. A failed load is
    // kept too, so later calls throw the same error until the program restarts.
    static const ModuleEntry loaded
        = ModuleEntry::resolve(AppPaths::libraryPath(u"libhalvix_password_hash.so"_s), passwordHashFunctionName);
    if (!loaded.function)
        throw UserError(u"Die Passwortprüfung des Programms konnte nicht geladen werden (%1)."_s.arg(loaded.failure));
    // The compiler cannot check this cast: the type must match the function the module really
    // exports.
    return reinterpret_cast<PasswordHashFunction>(loaded.function);
}

// Gives 64 characters for any input, which lets unlockAdmin compare passwords of different
// lengths.
QString sha256Hex(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

} // namespace

// The database, the secret storage and the clock are held by reference and must outlive this
// object.
LocalAuthService::LocalAuthService(DatabaseService &database, SecretStorageService &secrets,
                                   RememberUserName rememberUserName, const Clock &clock, int passwordIterations)
    : m_database(database)
    , m_secrets(secrets)
    , m_rememberUserName(std::move(rememberUserName))
    , m_clock(clock)
    , m_passwordIterations(passwordIterations)
{
}

QString LocalAuthService::derivePasswordHash(const QString &password, const QString &salt, int iterations)
{
    const QByteArray passwordBytes = password.toUtf8();
    // This local name hides the constant: a generated salt enters as the 32 bytes of its hex text,
    // not as 16.
    const QByteArray saltBytes = salt.toUtf8();
    QByteArray key(derivedKeyBytes, Qt::Uninitialized);
    if (!passwordHashFunction()(passwordBytes.constData(), static_cast<int>(passwordBytes.size()),
            reinterpret_cast<const unsigned char *>(saltBytes.constData()), static_cast<int>(saltBytes.size()),
            iterations, reinterpret_cast<unsigned char *>(key.data()), derivedKeyBytes))
        throw std::runtime_error("PBKDF2 derivation failed");
    // verifyPassword rebuilds this whole text and compares it, so separators, digit case and count
    // must stay exactly as stored.
    return QString(hashAlgorithm % u'$' % QString::number(iterations) % u'$' % QString::fromLatin1(key.toHex()));
}

bool LocalAuthService::hasUsers()
{
    return !m_database.rawDb().query(u"SELECT 1 FROM local_users LIMIT 1"_s).rows.isEmpty();
}

bool LocalAuthService::accountsAvailable() const
{
    return !m_database.isInMemoryFallback();
}

QCoro::Task<LocalAuthResult> LocalAuthService::login(QString name, QString password)
{
    // Counted before any other check, so malformed input uses up an attempt too, and a refused
    // attempt costs no derivation.
    if (!takeAttempt(loginBucket))
        co_return LocalAuthResult::failure(rateLimited);
    const QString trimmed = name.trimmed();
    // Creation applies the same upper limits, so no account can match such input. This early
    // answer depends on the input alone and reveals nothing about existing names.
    if (trimmed.isEmpty() || name.size() > maxNameLength || password.isEmpty() || password.size() > maxPasswordLength)
        co_return LocalAuthResult::failure(invalidCredentials);

    // Uses the form createAccount stores, so " Anna " finds the account "anna".
    const std::optional<SqliteRow> row = findUser(trimmed.toLower());
    // Without an account the derivation still runs, over a fresh salt and the default count, so a
    // missing name costs the same time as a wrong password.
    const QString salt = row ? row->value(u"password_salt"_s).toString() : generateSaltHex();
    // An empty hash makes verifyPassword use the default count and can never equal a derived text.
    const QString storedHash = row ? row->value(u"password_hash"_s).toString() : QString();
    const bool matches = co_await verifyPassword(password, salt, storedHash);
    if (!row || !matches)
        co_return LocalAuthResult::failure(invalidCredentials);

    // Success forgets the earlier failures, so the next sign-in has all five attempts again.
    m_attempts.remove(loginBucket);
    const LocalUser user = userFromRow(*row);
    signIn(user);
    co_return LocalAuthResult::success(user);
}

QCoro::Task<LocalAuthResult> LocalAuthService::createFirstUser(QString name, QString password,
                                                               QString passwordConfirmation)
{
    if (!accountsAvailable())
        co_return LocalAuthResult::failure(accountsUnavailable);
    // Answers early, before the input is validated; createAccount repeats the test before and
    // after the derivation.
    if (hasUsers())
        co_return LocalAuthResult::failure(firstUserExists);
    co_return co_await createAccount(std::move(name), std::move(password), std::move(passwordConfirmation), true);
}

QCoro::Task<LocalAuthResult> LocalAuthService::createUser(QString name, QString password, QString passwordConfirmation)
{
    if (!m_currentUser)
        co_return LocalAuthResult::failure(signInRequired);
    // With false, other accounts may exist and the signed-in user stays the same.
    co_return co_await createAccount(std::move(name), std::move(password), std::move(passwordConfirmation), false);
}

QCoro::Task<LocalAuthResult> LocalAuthService::createAccount(QString name, QString password,
                                                             QString passwordConfirmation, bool firstUser)
{
    if (const auto code = validateCredentials(name, password, passwordConfirmation))
        co_return LocalAuthResult::failure(*code);
    const QString trimmed = name.trimmed();
    // The lower-case form decides uniqueness while the trimmed spelling is kept for display:
    // "Anna" and "ANNA" collide as "anna".
    const QString normalized = trimmed.toLower();
    // A conflict known now saves the costly derivation.
    if (const auto code = creationConflict(normalized, firstUser))
        co_return LocalAuthResult::failure(*code);

    const QString salt = generateSaltHex();
    const QString hash = co_await derivePasswordHashOnWorker(password, salt, m_passwordIterations);
    // Another creation may have finished while the hash was derived.
    if (const auto code = creationConflict(normalized, firstUser))
        co_return LocalAuthResult::failure(*code);

    // Nothing suspends between the second conflict check and this insert, so no other coroutine on
    // this thread can get in between. Keep it free of co_await.
    m_database.rawDb().execute(
        u"INSERT INTO local_users (name, normalized_name, password_hash, password_salt, created_at) "
        "VALUES (?, ?, ?, ?, ?)"_s,
        {trimmed, normalized, hash, salt, m_database.nowTimestamp()});
    const LocalUser user {trimmed};
    // signIn emits changed() itself, so each branch sends the signal once.
    if (firstUser)
        signIn(user);
    else
        Q_EMIT changed();
    co_return LocalAuthResult::success(user);
}

// For the first user the table must be empty, and that is tested first: a repeated name then
// reports firstUserExists, not userExists.
std::optional<QString> LocalAuthService::creationConflict(const QString &normalizedName, bool firstUser)
{
    if (firstUser && hasUsers())
        return firstUserExists;
    if (!m_database.rawDb().query(u"SELECT 1 FROM local_users WHERE normalized_name = ?"_s, {normalizedName}).rows.isEmpty())
        return userExists;
    return std::nullopt;
}

std::optional<SqliteRow> LocalAuthService::findUser(const QString &normalizedName)
{
    // The name must arrive trimmed and in lower case. All columns are read because login needs the
    // hash and the salt.
    const SqliteResult result =
        m_database.rawDb().query(u"SELECT * FROM local_users WHERE normalized_name = ?"_s, {normalizedName});
    if (result.rows.isEmpty())
        return std::nullopt;
    return result.rows.first();
}

// A hash in an unknown form is still answered after a full derivation, and never matches.
QCoro::Task<bool> LocalAuthService::verifyPassword(QString password, QString salt, QString storedHash) const
{
    // An account stored with 100000 iterations is checked with 100000, even when new ones get
    // 600000.
    const int iterations = storedIterations(storedHash).value_or(m_passwordIterations);
    const QString derived = co_await derivePasswordHashOnWorker(password, salt, iterations);
    co_return constantTimeEquals(derived, storedHash);
}

QList<LocalUser> LocalAuthService::listUsers()
{
    if (!m_currentUser)
        throw UserError(signInRequired);
    QList<LocalUser> users;
    // The hash and salt columns are left out of the query.
    for (const SqliteRow &row : m_database.rawDb().query(u"SELECT id, name, created_at FROM local_users ORDER BY id"_s).rows)
        users << userFromRow(row);
    return users;
}

QCoro::Task<> LocalAuthService::logout()
{
    if (!m_currentUser)
        co_return;
    // Both fields change before the signal, so listeners never see an open lock without a user.
    // The attempt counters stay, so signing out does not renew them.
    m_adminUnlocked = false;
    m_currentUser.reset();
    Q_EMIT changed();
    co_return;
}

AdminUnlockResult LocalAuthService::unlockAdmin(const QString &password)
{
    // A refusal reports the current state and changes nothing: a wrong password does not close a
    // lock that is already open.
    const auto refuse = [this](const QString &code) { return AdminUnlockResult {adminAccess(), code, false}; };
    if (!m_currentUser)
        return refuse(signInRequired);
    const QString configured = m_secrets.getAdminPassword();
    // Tested before takeAttempt, so a missing configuration uses up no attempt.
    if (configured.isEmpty())
        return refuse(adminNotConfigured);
    if (!takeAttempt(adminBucket))
        return refuse(rateLimited);
    // Digests of equal length are compared, so neither the length nor the content of the
    // configured password shows in the time taken.
    const bool plausible = !password.isEmpty() && password.size() <= maxPasswordLength;
    // Empty or overlong input is refused without hashing, but its attempt has been counted.
    if (!plausible || !constantTimeEquals(sha256Hex(configured), sha256Hex(password)))
        return refuse(adminInvalidPassword);
    m_attempts.remove(adminBucket);
    m_adminUnlocked = true;
    Q_EMIT changed();
    return {adminAccess(), std::nullopt, true};
}

AdminAccessState LocalAuthService::lockAdmin()
{
    // A lock already closed sends no signal.
    if (!m_adminUnlocked)
        return adminAccess();
    m_adminUnlocked = false;
    Q_EMIT changed();
    return adminAccess();
}

// Five attempts per bucket in a window of thirty seconds that opens with the first attempt
// after the previous window ended; refused attempts do not extend it.
bool LocalAuthService::takeAttempt(const QString &bucket)
{
    const QDateTime now = m_clock.now();
    auto counter = m_attempts.find(bucket);
    // The end belongs to the next window: a first attempt at 12:00:00 sets 12:00:30, and one at
    // exactly 12:00:30 starts counting afresh.
    if (counter == m_attempts.end() || now >= counter->resetAt)
        counter = m_attempts.insert(bucket, {0, now.addSecs(attemptWindowSeconds)});
    // Counts 0 to 4 pass and become 1 to 5; the sixth attempt finds 5 and is refused.
    if (counter->count >= maxAttemptsPerWindow)
        return false;
    ++counter->count;
    return true;
}

void LocalAuthService::signIn(const LocalUser &user)
{
    // The next user must not inherit a lock the previous one opened. The signal comes last, when
    // the user is set and the name has been handed on.
    m_adminUnlocked = false;
    m_currentUser = user;
    if (m_rememberUserName)
        m_rememberUserName(user.name);
    Q_EMIT changed();
}
