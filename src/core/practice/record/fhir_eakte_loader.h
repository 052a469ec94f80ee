#pragma once

#include "core/practice/fhir/untrusted_certificate_exception.h"
#include "core/practice/record/eakte_models.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QThreadPool>

#include <memory>
#include <optional>

class FhirConnection;
class FhirTransport;

namespace FhirEAkteMapping {
class Resources;
}

// The result of reading a patient's record: the entries, or the certificate question when the
// server's certificate is not trusted yet (and no entries).
struct FhirEAkteLoadResult {
    std::optional<FhirCertificateTrustResult> certificateTrust;
    QList<EAkteEntry> entries;
};

// The pages of one record as they arrive. Each page is checked, parsed and its resources taken
// on a worker thread, and the entries are mapped there too: the awaiting thread only hands over
// the bytes and receives the result. The work owns what it uses, so the reader and whoever
// awaits it may be gone before it ends. One page at a time: each call is awaited before the next.
class FhirEAkteRecordReader final {
public:
    explicit FhirEAkteRecordReader(QThreadPool &workers = *QThreadPool::globalInstance());
    Q_DISABLE_COPY_MOVE(FhirEAkteRecordReader)

    // Takes one page's answer, the Bundle of a successful status: the address of its "next" link,
    // none on the last page. Raises a format failure for an answer that is not UTF-8 or not a
    // Bundle.
    QCoro::Task<std::optional<QString>> addPage(QByteArray bytes);
    // The entries of the pages taken, once, after the last page; mentions count only under the
    // base URL.
    QCoro::Task<QList<EAkteEntry>> entries(QString baseUrl);

private:
    QThreadPool &m_workers;
    std::shared_ptr<FhirEAkteMapping::Resources> m_resources;
};

// Reads a patient's record through the practice system's operation "$eakte", page after page,
// and maps its Compositions and DocumentReferences to record entries, both on a worker thread.
// Nothing of a load stays: every call reads the record anew. The transport's limits bound the
// pages read, each page's size and all pages' size together.
class FhirEAkteLoader final {
public:
    FhirEAkteLoader(FhirTransport &transport, FhirConnection &connection);
    Q_DISABLE_COPY_MOVE(FhirEAkteLoader)

    // start and end bound the period ("YYYY", "YYYY-MM" or "YYYY-MM-DD"); none leaves a side
    // open. The entries come unsorted. Raises every failure, an untrusted certificate included.
    QCoro::Task<QList<EAkteEntry>> load(QString patientId, std::optional<QString> start, std::optional<QString> end);

private:
    FhirTransport &m_transport;
    FhirConnection &m_connection;
};
