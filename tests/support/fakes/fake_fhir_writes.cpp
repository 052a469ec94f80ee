/*
 * Plays the receiving side of FHIR writes: isWrite() picks out the requests that count, and
 * receive() records them and answers. Ids come from one counter shared by single resources and
 * transaction entries, and scripted answers do not advance it.
 */
#include "support/fakes/fake_fhir_writes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace testsupport {

HttpResponse fhirJsonAnswer(const QJsonObject &object, int status)
{
    HttpResponse response = HttpResponse::json(QJsonDocument(object).toJson(QJsonDocument::Compact), status);
    response.contentType = "application/fhir+json";
    return response;
}

bool FakeFhirWrites::isWrite(const HttpRequest &request, const QString &basePath)
{
    const QString path = request.path();
    // The path must match exactly, so a POST to another resource type or to a path with an id is
    // no write.
    return request.method == "POST"
        && (path == basePath || path == basePath + u"/Observation"_s || path == basePath + u"/DocumentReference"_s);
}

HttpResponse FakeFhirWrites::receive(const HttpRequest &request)
{
    received.append({request.path(), request.body});
    if (!answers.isEmpty())
        return answers.takeFirst();
    return created(request.body);
}

HttpResponse FakeFhirWrites::created(const QByteArray &body)
{
    // A body that is not a JSON object gives an empty object here, and so is answered with 201 and
    // just an id.
    QJsonObject resource = QJsonDocument::fromJson(body).object();
    if (resource.value(u"resourceType"_s) != u"Bundle"_s) {
        resource.insert(u"id"_s, QString::number(m_nextId++));
        return fhirJsonAnswer(resource, 201);
    }
    QJsonArray entries;
    for (const QJsonValue &entry : resource.value(u"entry"_s).toArray()) {
        // Entries keep their order, so the caller can match answers by position. An Observation
        // and a DocumentReference sent first get "Observation/1/_history/1" and
        // "DocumentReference/2/_history/1".
        const QString location = entry[u"resource"_s][u"resourceType"_s].toString() + u'/'
            + QString::number(m_nextId++) + u"/_history/1"_s;
        entries.append(QJsonObject {
            {u"response"_s, QJsonObject {{u"status"_s, u"201 Created"_s}, {u"location"_s, location}}}});
    }
    return fhirJsonAnswer(
        {{u"resourceType"_s, u"Bundle"_s}, {u"type"_s, u"transaction-response"_s}, {u"entry"_s, entries}}, 200);
}

} // namespace testsupport
