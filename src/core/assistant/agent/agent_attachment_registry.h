#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

// The files this installation attached to agent conversations or generated for them. Only these
// are read again on their own when a conversation goes on: a chat file copied in from elsewhere
// names paths too, and those must not make a request read and send other local files. The list
// lives in "agent-attachments.json" of the application data folder, owner-only.
class AgentAttachmentRegistry final {
public:
    explicit AgentAttachmentRegistry(QString appDataDir);

    // Adds the files (absolute paths; links resolved where the file exists) and writes the list
    // when it grew. A failed write is logged: the files are still known for this run.
    void record(const QStringList &paths);
    // Whether the file was recorded, compared as the same file path.
    bool contains(const QString &path) const;

    QString filePath() const;

private:
    static QString normalized(const QString &path);
    void load() const;

    QString m_appDataDir;
    mutable bool m_loaded = false;
    mutable QSet<QString> m_paths;
};
