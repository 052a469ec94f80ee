/*
 * Matches a request's path against the record operation, the later pages, the document references
 * and the files, in that order, and returns the answer stored for the first match. The first three
 * kinds of path end the search with a stored answer or a fallback, while a path that fits nothing
 * yields no answer, so the caller can go on. The static builders write JSON for a test to put into
 * those answers, joining already serialized pieces as text.
 */
#include "support/servers/fake_record_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace testsupport {

namespace {

// Qt serializes whole documents, so the text goes into a one-element array whose brackets are then
// cut off: a"b becomes ["a\"b"], 8 bytes, and mid(1, 6) leaves the quoted and escaped string.
QByteArray jsonText(const QString &text)
{
    // A JSON string literal of the text.
    const QByteArray array = QJsonDocument(QJsonArray {text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

} // namespace

FakeRecordServer::FakeRecordServer(QString basePath)
    : m_basePath(std::move(basePath))
{
}

std::optional<HttpResponse> FakeRecordServer::answer(const HttpRequest &request) const
{
    const QUrl target(QString::fromUtf8(request.target));
    const QString path = target.path();
    if (path.startsWith(m_basePath + u"/Patient/"_s) && path.endsWith(u"/$eakte"_s))
        return m_pages.value(0, HttpResponse::json(bundle({})));
    if (path == m_basePath + u"/eakte-seite"_s) {
        // A missing or non-numeric n converts to 0 and gets page 0; a number outside the list gets
        // the 404.
        const int page = QUrlQuery(target).queryItemValue(u"n"_s).toInt();
        return m_pages.value(page, HttpResponse::json("{}", 404));
    }
    const QString documentPrefix = m_basePath + u"/DocumentReference/"_s;
    if (path.startsWith(documentPrefix))
        return m_documents.value(path.mid(documentPrefix.size()), HttpResponse::json("{}", 404));
    const auto file = m_files.constFind(path);
    if (file != m_files.cend())
        return *file;
    return std::nullopt;
}

QString FakeRecordServer::pagePath(int n) const
{
    return m_basePath + u"/eakte-seite?n="_s + QString::number(n);
}

QByteArray FakeRecordServer::bundle(const QList<QByteArray> &resources, const QString &next)
{
    QByteArrayList entries;
    for (const QByteArray &resource : resources)
        entries.append("{\"resource\":" + resource + '}');
    QByteArray text = R"({"resourceType":"Bundle","type":"collection","entry":[)" + entries.join(',') + ']';
    // The self link comes first, so a client has to find the next page by its relation, not by its
    // position.
    if (!next.isEmpty())
        text += R"(,"link":[{"relation":"self","url":"x"},{"relation":"next","url":)" + jsonText(next) + "}]";
    return text + '}';
}

QByteArray FakeRecordServer::documentReference(
    const QString &id, const QByteArray &attachment, const QString &description)
{
    QByteArray text = R"({"resourceType":"DocumentReference","id":)" + jsonText(id);
    if (!description.isEmpty())
        text += R"(,"description":)" + jsonText(description);
    return text + R"(,"content":[{"attachment":)" + attachment + "}]}";
}

HttpResponse FakeRecordServer::content(const QByteArray &bytes, const QByteArray &contentType)
{
    HttpResponse response = HttpResponse::json(bytes);
    response.contentType = contentType;
    return response;
}

} // namespace testsupport
