#pragma once

#include "support/servers/local_http_server.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace testsupport {

// A FHIR JSON answer as the practice system sends it.
HttpResponse fhirJsonAnswer(const QJsonObject &object, int status = 200);

// One write as the practice system received it.
struct ReceivedFhirWrite {
    QString path;
    QByteArray body;
};

// The practice system's side of the write-back: POSTs of a resource to its type's path and of a
// transaction to the base path. Each is recorded with its path and body and answered with the
// next scripted answer, or, when none is left, as the practice system answers: 201 with the
// created resource, or 200 with a transaction-response that has "201 Created" for each entry.
struct FakeFhirWrites {
    QList<HttpResponse> answers; // taken from the front, one per write
    QList<ReceivedFhirWrite> received;

    static bool isWrite(const HttpRequest &request, const QString &basePath);
    HttpResponse receive(const HttpRequest &request);

private:
    HttpResponse created(const QByteArray &body);
    int m_nextId = 1;
};

} // namespace testsupport
