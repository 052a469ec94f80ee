#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace testsupport {

// One part of a multipart/form-data body, as a MIME parser reads it.
struct FormPart {
    QString disposition; // "form-data"
    QString name;
    std::optional<QString> fileName;
    bool hasContentType = false;
    QByteArray body;
};

// Parses a multipart/form-data body with GMime, an independent MIME parser, so the fake servers
// see exactly what a real server's parser would. None when the body is not a well-formed
// multipart body for the given Content-Type header.
std::optional<QList<FormPart>> parseMultipartForm(const QByteArray &contentType, const QByteArray &body);

} // namespace testsupport
