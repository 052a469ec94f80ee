/*
 * Keeps a set of file paths in memory, backed by one JSON file. Recording and lookup share the
 * lazy load and the path normalisation, so different spellings of an existing file, or a link and
 * its target, meet in one entry. The file is rewritten as a whole, sorted, when the set has grown.
 */
#include "core/assistant/agent/agent_attachment_registry.h"

#include "foundation/json_object_file.h"
#include "foundation/log_categories.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

namespace {

const QString kPathsKey = QStringLiteral("paths");

} // namespace

AgentAttachmentRegistry::AgentAttachmentRegistry(QString appDataDir)
    : m_appDataDir(std::move(appDataDir))
{
}

QString AgentAttachmentRegistry::filePath() const
{
    return QDir(m_appDataDir).filePath(QStringLiteral("agent-attachments.json"));
}

QString AgentAttachmentRegistry::normalized(const QString &path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    // canonicalFilePath is empty for a file that does not exist; the absolute path is then just
    // cleaned, so "/a/../b.pdf" becomes "/b.pdf".
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

void AgentAttachmentRegistry::load() const
{
    if (m_loaded)
        return;
    // Set before reading, so a list that yields nothing counts as empty and is not read again by
    // this object.
    m_loaded = true;
    const auto stored = JsonObjectFile::read(filePath());
    if (!stored)
        return;
    for (const QJsonValue &value : stored->value(kPathsKey).toArray()) {
        if (value.isString() && QDir::isAbsolutePath(value.toString()))
            m_paths.insert(QDir::cleanPath(value.toString()));
    }
}

void AgentAttachmentRegistry::record(const QStringList &paths)
{
    load();
    const auto before = m_paths.size();
    for (const QString &path : paths) {
        if (!path.isEmpty())
            m_paths.insert(normalized(path));
    }
    // Entries are only added, so an equal size means that nothing new came.
    if (m_paths.size() == before)
        return;
    QStringList sorted(m_paths.begin(), m_paths.end());
    std::sort(sorted.begin(), sorted.end());
    if (!JsonObjectFile::write(filePath(), QJsonObject {{kPathsKey, QJsonArray::fromStringList(sorted)}}))
        qCDebug(lcAssistant) << "The list of attached files could not be written:" << filePath();
}

bool AgentAttachmentRegistry::contains(const QString &path) const
{
    load();
    return !path.isEmpty() && m_paths.contains(normalized(path));
}
