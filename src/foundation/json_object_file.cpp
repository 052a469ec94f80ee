/*
 * Loads and saves a QJsonObject as a file. Reading goes through JsonValueText::parseDocument and
 * so shares its nesting limit; writing prepares the folder, reformats the object and hands the
 * bytes to the atomic replacement. Failures reach the caller as an empty optional or false.
 */
#include "foundation/json_object_file.h"

#include "foundation/atomic_file.h"
#include "foundation/json_value_text.h"
#include "foundation/log_categories.h"
#include "foundation/owner_only_folder.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <nlohmann/json.hpp>

namespace JsonObjectFile {

namespace {

// Qt indents by four; these files are read by people and by older versions that wrote two.
QByteArray indented(const QJsonObject &object)
{
    // Parsed into ordered_json so that the keys stay in the order Qt wrote them.
    const auto json = nlohmann::ordered_json::parse(QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString());
    return QByteArray::fromStdString(json.dump(2));
}

} // namespace

std::optional<QJsonObject> read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument document = JsonValueText::parseDocument(file.readAll());
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

bool write(const QString &path, const QJsonObject &object)
{
    if (!createOwnerOnlyFolder(QFileInfo(path).path()))
        return false;
    try {
        replaceFileAtomically(path, indented(object));
        return true;
    } catch (const FileWriteError &error) {
        // A write error ends here as a debug line and false.
        qCDebug(lcFoundation) << error.what();
        return false;
    }
}

} // namespace JsonObjectFile
