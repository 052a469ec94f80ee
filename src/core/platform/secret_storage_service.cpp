/*
 * Keeps named secrets in one in-memory list and mirrors the system's own values to a JSON file.
 * init fills the list from that file first and from ".env" second, getSecret asks the environment
 * before the list, and setSecret changes the list and then has persist rewrite the whole file from
 * it. init therefore has to run before the first setSecret, or the rewrite would drop what the
 * file held. The seeded flag travels with each entry and decides whether persist writes it.
 */
#include "core/platform/secret_storage_service.h"

#include "foundation/atomic_file.h"
#include "foundation/json_text.h"
#include "foundation/log_categories.h"
#include "foundation/owner_only_folder.h"
#include "foundation/unreadable_file.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <stdexcept>

using namespace Qt::StringLiterals;

// The same names serve as environment variables, as keys in the secrets file and as names in
// ".env", so renaming one orphans the values already stored under it.
const QString SecretStorageService::fhirClientSecretName = u"HALVIX_FHIR_CLIENT_SECRET"_s;
const QString SecretStorageService::fhirAccessTokenName = u"HALVIX_FHIR_ACCESS_TOKEN"_s;
const QString SecretStorageService::fhirRefreshTokenName = u"HALVIX_FHIR_REFRESH_TOKEN"_s;
const QString SecretStorageService::adminPasswordName = u"HALVIX_ADMIN_PASSWORD"_s;
const QString SecretStorageService::adminPasswordFallbackName = u"ADMIN_PASSWORD"_s;

namespace {

// A failed open throws instead of returning empty bytes: for the secrets file that leads to moving
// it aside, for ".env" it ends the loading in init.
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
    // A lone quote character both starts and ends with itself, so without this check it would be
    // taken for a pair and lost.
    if (value.size() < 2)
        return value;
    for (const QChar quote : {u'"', u'\''}) {
        // Returning at the first match strips one layer only: "'x'" in double quotes becomes 'x'
        // with its single quotes kept, and a value with two different quotes at its ends stays
        // whole.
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
    // Set before the loading, so a second call does nothing even when the first one stopped early.
    m_initialized = true;
    const QString folder = QFileInfo(secretsFilePath()).path();
    restrictToOwner(folder);
    restrictToOwner(secretsFilePath());
    removeStaleTemporaryFiles(folder, QFileInfo(secretsFilePath()).fileName());
    // The secrets file must come first, because loadEnvFile skips the names it already finds in
    // the list.
    try {
        if (loadSecretsFile())
            loadEnvFile();
    } catch (const std::exception &error) {
        qCDebug(lcPlatform) << "SecretStorageService: stopped loading:" << error.what();
    }
}

// False when the file holds no JSON object: ".env" is then not read either.
bool SecretStorageService::loadSecretsFile()
{
    // A missing file is the normal first start and counts as success, so ".env" is still read.
    if (!QFileInfo::exists(secretsFilePath()))
        return true;
    auto document = nlohmann::ordered_json::object();
    try {
        const QByteArray bytes = readFile(secretsFilePath());
        // The document is parsed and checked as a whole before the first entry is stored, so a
        // damaged file contributes no secrets at all.
        document = JsonText::parseOrThrow(bytes);
        if (!document.is_object())
            throw std::runtime_error("the secrets file holds no JSON object");
    } catch (const std::exception &error) {
        qCDebug(lcPlatform) << "SecretStorageService: the secrets file cannot be read:" << error.what();
        moveUnreadableSecretsFileAside();
        return false;
    }
    for (const auto &[name, value] : document.items()) {
        // Members that are not strings are passed over, and since persist writes only the list,
        // they are gone from the file after the next save.
        if (value.is_string())
            store(QString::fromStdString(name), QString::fromStdString(value.get<std::string>()), false);
    }
    return true;
}

// The next save would write over a file that may still hold a secret readable by hand.
void SecretStorageService::moveUnreadableSecretsFileAside() const
{
    if (const std::optional<QString> movedTo = moveUnreadableFileAside(secretsFilePath()))
        qCWarning(lcPlatform) << "SecretStorageService: the unreadable secrets file was moved to" << *movedTo;
    else
        qCWarning(lcPlatform) << "SecretStorageService: the unreadable secrets file could not be moved aside;"
                   << "it is replaced at the next save";
}

// One "name=value" per line; the secrets file and earlier lines win over later lines.
void SecretStorageService::loadEnvFile()
{
    if (!QFileInfo::exists(envFilePath()))
        return;
    const QString text = QString::fromUtf8(readFile(envFilePath()));
    for (const QString &rawLine : text.split(u'\n')) {
        // Trimming also removes the carriage return that Windows line ends leave after the split.
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const qsizetype equals = line.indexOf(u'=');
        // -1 means there is no equals sign and 0 means the name is empty; both kinds of line are
        // ignored.
        if (equals <= 0)
            continue;
        const QString name = line.left(equals).trimmed();
        // Only the first equals sign separates, so the line KEY = "a=b" gives the name KEY and the
        // value a=b. Outer blanks go before the quotes, so blanks inside the quotes survive.
        if (indexOf(name) < 0)
            store(name, unquote(line.mid(equals + 1).trimmed()), true);
    }
}

QString SecretStorageService::getSecret(const QString &name) const
{
    // Asked anew at each call, so while the variable is set it also hides a value that setSecret
    // has just stored.
    const QString fromEnvironment = m_environment(name);
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    const qsizetype index = indexOf(name);
    return index < 0 ? QString() : m_secrets.at(index).value;
}

QCoro::Task<> SecretStorageService::setSecret(const QString &name, const QString &value)
{
    const QString trimmed = value.trimmed();
    const qsizetype index = indexOf(name);
    // Removal affects the list and the secrets file; ".env" is left as it is.
    if (trimmed.isEmpty()) {
        if (index >= 0)
            m_secrets.removeAt(index);
    } else {
        store(name, trimmed, false);
    }
    persist();
    Q_EMIT changed();
    co_return;
}

QString SecretStorageService::getAdminPassword() const
{
    const QString primary = getSecret(adminPasswordName);
    // An empty primary value counts as unset, so a line "HALVIX_ADMIN_PASSWORD=" in ".env" still
    // lets the fallback name answer.
    return primary.isEmpty() ? getSecret(adminPasswordFallbackName) : primary;
}

// The only place that adds entries; replacing an existing one keeps each name unique. The flag is
// replaced too: a name seeded from ".env" and then saved through setSecret becomes unseeded and
// enters the file.
void SecretStorageService::store(const QString &name, const QString &value, bool seeded)
{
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
    const QString folder = QFileInfo(secretsFilePath()).path();
    // Without the folder the list stays valid in memory, and the next setSecret tries the whole
    // write again.
    if (!createOwnerOnlyFolder(folder)) {
        qCDebug(lcPlatform) << "SecretStorageService: the secrets stay in memory only: cannot create" << folder;
        return;
    }
    try {
        replaceFileAtomically(secretsFilePath(), document.dump(2));
    } catch (const FileWriteError &error) {
        qCDebug(lcPlatform) << "SecretStorageService: the secrets stay in memory only:" << error.what();
    }
}
