/*
 * Keeps one connection record in memory and on disk and divides its content between the two
 * places. load() fills the memory copy from the file; save() replaces that copy, moves tokens and
 * an older client secret into secret storage and writes the rest. The readers at the end combine a
 * record with secret storage.
 */
#include "core/practice/fhir/fhir_connection_store.h"

#include "core/platform/secret_storage_service.h"
#include "core/practice/fhir/fhir_error.h"
#include "core/practice/fhir/t2med_credentials.h"
#include "foundation/json_object_file.h"
#include "foundation/json_value_text.h"
#include "foundation/log_categories.h"

#include <QDebug>
#include <QFile>

using namespace Qt::StringLiterals;

namespace {

// Works on its own copy, so the record in memory keeps its tokens.
QJsonObject withoutSecrets(QJsonObject record)
{
    for (const QString &key : {u"accessToken"_s, u"refreshToken"_s, u"clientSecret"_s})
        record.remove(key);
    return record;
}

} // namespace

FhirConnectionStore::FhirConnectionStore(QString filePath, SecretStorageService &secrets, QObject *parent)
    : QObject(parent)
    , m_filePath(std::move(filePath))
    , m_secrets(secrets)
{
}

std::optional<QJsonObject> FhirConnectionStore::load()
{
    if (!m_record)
        m_record = JsonObjectFile::read(m_filePath);
    return m_record;
}

QCoro::Task<> FhirConnectionStore::save(std::optional<QJsonObject> record)
{
    // Set before the first await, so code that runs while the secrets are being stored already
    // sees the new record.
    m_record = record;
    if (!record) {
        QFile::remove(m_filePath);
        Q_EMIT changed();
        co_return;
    }
    const QString accessToken = JsonValueText::text(record, u"accessToken"_s);
    const QString refreshToken = JsonValueText::text(record, u"refreshToken"_s);
    const QString olderClientSecret = JsonValueText::text(record, u"clientSecret"_s).trimmed();
    // An empty token is skipped here, since storing it would delete the stored one.
    if (!accessToken.isEmpty())
        co_await storeAccessToken(accessToken);
    if (!refreshToken.isEmpty())
        co_await storeRefreshToken(refreshToken);
    // Only fills a gap: a secret already in storage is not overwritten by the record's older one.
    if (!olderClientSecret.isEmpty() && m_secrets.getFhirClientSecret().trimmed().isEmpty())
        co_await m_secrets.saveFhirClientSecret(requireHeaderSafe(FhirCredential::clientSecret, olderClientSecret));

    // Written last. If storing a secret throws, the file is still untouched and keeps any older
    // copy. A failed write is only logged, and the memory copy stays in force.
    if (!JsonObjectFile::write(m_filePath, withoutSecrets(*record)))
        qCWarning(lcPractice) << "The practice-system connection file could not be written";
    Q_EMIT changed();
}

QCoro::Task<> FhirConnectionStore::storeAccessToken(const QString &token)
{
    co_await m_secrets.saveFhirAccessToken(requireHeaderSafe(FhirCredential::accessToken, token));
}

QCoro::Task<> FhirConnectionStore::storeRefreshToken(const QString &token)
{
    co_await m_secrets.saveFhirRefreshToken(requireHeaderSafe(FhirCredential::refreshToken, token));
}

QString FhirConnectionStore::accessToken(const std::optional<QJsonObject> &record) const
{
    const QString fromRecord = JsonValueText::text(record, u"accessToken"_s);
    return fromRecord.isEmpty() ? m_secrets.getFhirAccessToken() : fromRecord;
}

QString FhirConnectionStore::refreshToken(const std::optional<QJsonObject> &record) const
{
    const QString fromRecord = JsonValueText::text(record, u"refreshToken"_s);
    return fromRecord.isEmpty() ? m_secrets.getFhirRefreshToken() : fromRecord;
}

// The order is the reverse of the tokens': secret storage wins and the record is only the
// fallback.
QString FhirConnectionStore::clientSecret(const std::optional<QJsonObject> &record) const
{
    const QString stored = m_secrets.getFhirClientSecret().trimmed();
    return stored.isEmpty() ? JsonValueText::text(record, u"clientSecret"_s).trimmed() : stored;
}

QString FhirConnectionStore::apiKey() const
{
    return m_secrets.getSecret(T2medCredentials::apiKeySecretName()).trimmed();
}
