#pragma once

#include "core/practice/context/fhir_patient_fields.h"
#include "core/practice/fhir/fhir_transport.h"
#include "core/practice/fhir/untrusted_certificate_exception.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

class FhirConnection;
class FhirConnectionStore;

// What the user typed into the patient search; empty texts for fields left blank.
struct FhirPatientQuery {
    QString family;
    QString given;
    QString birthDate;
    QString patientNumber;
};

struct FhirPatientSearchResult {
    std::optional<FhirCertificateTrustResult> certificateTrust;
    QList<FhirContextEntry> entries;
};

// The patient search: by the practice's patient number alone when one is given, else by name and
// birth date, retried with the names spelt without and then with umlauts until a search finds
// someone. Only the first page of the server's answer is read.
class FhirPatientSearch final {
public:
    FhirPatientSearch(FhirTransport &transport, FhirConnectionStore &store, FhirConnection &connection);
    Q_DISABLE_COPY_MOVE(FhirPatientSearch)

    QCoro::Task<FhirPatientSearchResult> search(FhirPatientQuery query);

    // Name, value: the query parameters of one search, in order.
    using Parameters = QList<std::pair<QString, QString>>;
    // As an HTML form encodes them: UTF-8, unreserved characters kept, a blank as "+".
    static QString formEncoded(const Parameters &parameters);

private:
    struct Target {
        QString baseUrl;
        FhirHeaders headers;
    };

    Target target();
    QCoro::Task<FhirPatientSearchResult> searchNames(Target target, QString family, QString given, QString birthDate);
    QCoro::Task<FhirPatientSearchResult> searchOnce(Target target, Parameters parameters);

    FhirTransport &m_transport;
    FhirConnectionStore &m_store;
    FhirConnection &m_connection;
};
