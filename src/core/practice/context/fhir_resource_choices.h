#pragma once

#include "core/practice/fhir/untrusted_certificate_exception.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>

class FhirConnection;
class FhirTransport;

// A practitioner or an organisation that can be chosen. The label is the name (or the resource
// type when it has none) followed by " · ID " and the id.
struct FhirResourceChoice {
    QString id;
    QString label;
};

struct FhirResourceChoicesResult {
    std::optional<FhirCertificateTrustResult> certificateTrust;
    QList<FhirResourceChoice> choices;
};

// The practitioners of the practice system and the organisations (practice sites) of one of
// them, read page by page along the search's "next" links, which must stay on the first page's
// server and path, as many as the transport's limits allow.
class FhirResourceChoices final {
public:
    FhirResourceChoices(FhirTransport &transport, FhirConnection &connection);
    Q_DISABLE_COPY_MOVE(FhirResourceChoices)

    QCoro::Task<FhirResourceChoicesResult> practitioners();
    QCoro::Task<FhirResourceChoicesResult> organizations(QString practitionerId);

private:
    QCoro::Task<FhirResourceChoicesResult> choices(QString resourceType, std::optional<QString> practitionerId);
    QCoro::Task<QList<FhirResourceChoice>> search(QString resourceType, std::optional<QString> practitionerId);

    FhirTransport &m_transport;
    FhirConnection &m_connection;
};
