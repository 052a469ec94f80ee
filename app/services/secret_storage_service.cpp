/*
 * Serves named secrets from an environment lookup, a JSON secrets file and a ".env" file, in that
 * order of precedence. init() loads both files into one list, getSecret() asks the environment on
 * each call before it looks in the list, and setSecret() changes the list, saves it and emits
 * changed(). Entries that came from ".env" are marked as seeded and left out when saving, so they
 * are not copied into the secrets file. Failures to load or save are logged and do not reach the
 * caller.
 */
#include "services/secret_storage_service.h"

#include "utils/owner_only_folder.h"
#include "services/database_service.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

using namespace Qt::StringLiterals;

const QString SecretStorageService::fhirClientSecretName = u"HALVIX_FHIR_CLIENT_SECRET"_s;
const QString SecretStorageService::fhirAccessTokenName = u"HALVIX_FHIR_ACCESS_TOKEN"_s;
const QString SecretStorageService::fhirRefreshTokenName = u"HALVIX_FHIR_REFRESH_TOKEN"_s;
const QString SecretStorageService::adminPasswordName = u"HALVIX_ADMIN_PASSWORD"_s;
const QString SecretStorageService::adminPasswordFallbackName = u"ADMIN_PASSWORD"_s;

namespace {

// Takes the reason from errno, so it has to be called right after the step that failed, before
// another call can change it.
[[noreturn]] void fail(const QString &what)
{
    throw std::runtime_error(QString(what + u": "_s + QString::fromLocal8Bit(std::strerror(errno))).toStdString());
}

void ensureOwnerOnlyFolder(const QString &path)
{
    if (!createOwnerOnlyFolder(path))
        fail(u"cannot create "_s + path);
}

// Makes a finished rename survive a power loss.
void syncFolder(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The renamed file is already in place here, so a folder that cannot be opened is not treated
    // as an error.
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// Writes the bytes to a new owner-only file beside the target, flushes it to disk and renames it
// over the target: an interrupted write leaves the previous file as it was, never a mix.
void replaceFile(const QString &path, const QByteArray &bytes)
{
    // A file in the same folder is on the same file system, which rename() needs, and the random
    // part keeps two writers from sharing one temporary file.
    const QString temporary = path + u".tmp-"_s + QUuid::createUuid().toString(QUuid::Id128);
    QFile file(temporary);
    // The permissions are given at creation, so the file has no moment with wider access, and
    // NewOnly refuses a file that already exists.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner))
        fail(u"cannot create "_s + temporary);
    // Set only once the file exists, so that each failure below removes it. It is dismissed after
    // the rename, when the temporary name is gone.
    auto removeTemporary = qScopeGuard([&file, &temporary] {
        file.close();
        QFile::remove(temporary);
    });
    // flush() passes Qt's buffer to the system and fsync() passes it on to the disk. Both come
    // before the rename, or a power loss could leave the final name on incomplete content.
    if (file.write(bytes) != bytes.size() || !file.flush() || ::fsync(file.handle()) != 0)
        fail(u"cannot write "_s + temporary);
    file.close();
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0)
        fail(u"cannot replace "_s + path);
    removeTemporary.dismiss();
    syncFolder(QFileInfo(path).path());
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QString(u"cannot read "_s + path + u": "_s + file.errorString()).toStdString());
    return file.readAll();
}

// A value in one pair of matching double or single quotes loses them; nothing else is unquoted.
QString unquote(const QString &value)
{
    // A single quote character both starts and ends with itself, so without this test it would be
    // reduced to nothing. A quoted abc has size 5 and gives mid(1, 3), the three letters.
    if (value.size() < 2)
        return value;
    for (const QChar quote : {u'"', u'\''}) {
        if (value.startsWith(quote) && value.endsWith(quote))
            return value.mid(1, value.size() - 2);
    }
    return value;
}

} // namespace

SecretStorageService::SecretStorageService(QString appDataDir, Environment environment)
    : m_appDataDir(std::move(appDataDir))
    , m_environment(std::move(environment))
{
}

SecretStorageService &SecretStorageService::instance()
{
    static auto *service = new SecretStorageService(DatabaseService::resolveAppDataDir());
    return *service;
}

QString SecretStorageService::processEnvironment(const QString &name)
{
    return qEnvironmentVariable(name.toLocal8Bit().constData());
}

QString SecretStorageService::secretsFilePath() const
{
    return QDir(m_appDataDir).filePath(u"secure-keys/secrets.json"_s);
}

QString SecretStorageService::envFilePath() const
{
    return QDir(m_appDataDir).filePath(u".env"_s);
}

QCoro::Task<> SecretStorageService::init()
{
    if (m_initialized)
        co_return;
    // Set before loading, so a load that failed is not tried again by a later call.
    m_initialized = true;
    try {
        // An exception ends the loading but keeps what was stored so far: if ".env" cannot be
        // read, the entries of the secrets file remain.
        if (loadSecretsFile())
            loadEnvFile();
    } catch (const std::exception &error) {
        qDebug() << "SecretStorageService: stopped loading:" << error.what();
    }
}

// False when the file holds no JSON object: ".env" is then not read either.
bool SecretStorageService::loadSecretsFile()
{
    // A missing secrets file is no failure, so ".env" is still read.
    if (!QFileInfo::exists(secretsFilePath()))
        return true;
    const QByteArray bytes = readFile(secretsFilePath());
    const auto document = nlohmann::ordered_json::parse(bytes.cbegin(), bytes.cend());
    if (!document.is_object()) {
        qDebug() << "SecretStorageService: the secrets file holds no JSON object";
        return false;
    }
    for (const auto &[name, value] : document.items()) {
        if (value.is_string())
            store(QString::fromStdString(name), QString::fromStdString(value.get<std::string>()), false);
    }
    return true;
}

// One "name=value" per line; the secrets file and earlier lines win over later lines.
void SecretStorageService::loadEnvFile()
{
    if (!QFileInfo::exists(envFilePath()))
        return;
    const QString text = QString::fromUtf8(readFile(envFilePath()));
    for (const QString &rawLine : text.split(u'\n')) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        // The first equals sign divides the line, so the value may contain more of them: KEY="x=y"
        // gives KEY and x=y.
        const qsizetype equals = line.indexOf(u'=');
        // Skips lines without an equals sign, where the index is -1, and lines with an empty name,
        // where it is 0.
        if (equals <= 0)
            continue;
        const QString name = line.left(equals).trimmed();
        if (indexOf(name) < 0)
            store(name, unquote(line.mid(equals + 1).trimmed()), true);
    }
}

QString SecretStorageService::getSecret(const QString &name) const
{
    const QString fromEnvironment = m_environment(name);
    // An empty variable counts as unset and does not hide a stored secret.
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    const qsizetype index = indexOf(name);
    return index < 0 ? QString() : m_secrets.at(index).value;
}

QCoro::Task<> SecretStorageService::setSecret(const QString &name, const QString &value)
{
    const QString trimmed = value.trimmed();
    const qsizetype index = indexOf(name);
    // A value that is empty or only blanks removes the entry.
    if (trimmed.isEmpty()) {
        if (index >= 0)
            m_secrets.removeAt(index);
    } else {
        // Storing with seeded false means that a value first read from ".env" is saved to the
        // secrets file once it has been set here.
        store(name, trimmed, false);
    }
    persist();
    Q_EMIT changed();
    co_return;
}

QString SecretStorageService::getAdminPassword() const
{
    const QString primary = getSecret(adminPasswordName);
    // Both names go through the full lookup, so a stored primary password wins even over a
    // fallback from the environment.
    return primary.isEmpty() ? getSecret(adminPasswordFallbackName) : primary;
}

void SecretStorageService::store(const QString &name, const QString &value, bool seeded)
{
    // Replacing in place keeps each name in the list once and at its old position, which is also
    // the order in the saved file.
    const qsizetype index = indexOf(name);
    if (index < 0)
        m_secrets.append({name, value, seeded});
    else
        m_secrets[index] = {name, value, seeded};
}

qsizetype SecretStorageService::indexOf(const QString &name) const
{
    for (qsizetype i = 0; i < m_secrets.size(); ++i) {
        if (m_secrets.at(i).name == name)
            return i;
    }
    return -1;
}

void SecretStorageService::persist() const
{
    auto document = nlohmann::ordered_json::object();
    for (const Entry &entry : m_secrets) {
        if (!entry.seeded)
            document[entry.name.toStdString()] = entry.value.toStdString();
    }
    try {
        // The temporary file is created in this folder, so the folder has to exist first.
        ensureOwnerOnlyFolder(QFileInfo(secretsFilePath()).path());
        replaceFile(secretsFilePath(), QByteArray::fromStdString(document.dump(2)));
    } catch (const std::exception &error) {
        qDebug() << "SecretStorageService: the secrets stay in memory only:" << error.what();
    }
}
