#pragma once

#include "support/servers/local_http_server.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace testsupport {

// The patient-record side of the fake practice system: the record operation "$eakte" over pages
// the test scripts, DocumentReference reads, and attachment content at paths of their own. The
// practice server's handler asks it first and answers everything else itself.
class FakeRecordServer final {
public:
    explicit FakeRecordServer(QString basePath);

    // Page 0 answers "<base>/Patient/<id>/$eakte" with any query; page n answers pagePath(n).
    void setPages(QList<HttpResponse> pages) { m_pages = std::move(pages); }
    void setDocumentReference(const QString &id, const HttpResponse &answer) { m_documents.insert(id, answer); }
    void setFile(const QString &path, const HttpResponse &answer) { m_files.insert(path, answer); }

    // The answer to a request of the record side; none for any other request.
    std::optional<HttpResponse> answer(const HttpRequest &request) const;

    // Path and query of page n (n > 0), below the base path.
    QString pagePath(int n) const;

    // A Bundle of the given resources (JSON objects written as they are), with a next link when
    // one is given.
    static QByteArray bundle(const QList<QByteArray> &resources, const QString &next = {});
    // A DocumentReference with one attachment (a JSON object written as it is).
    static QByteArray documentReference(
        const QString &id, const QByteArray &attachment, const QString &description = {});
    static HttpResponse content(const QByteArray &bytes, const QByteArray &contentType);

private:
    QString m_basePath;
    QList<HttpResponse> m_pages;
    QHash<QString, HttpResponse> m_documents;
    QHash<QString, HttpResponse> m_files;
};

} // namespace testsupport
