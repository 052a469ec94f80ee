#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// Moves a file whose content cannot be read aside, to "<name>.unreadable-<yyyyMMdd-HHmmss>" in
// its folder, so that the next write in its place cannot destroy what may still be recovered by
// hand. An older file of that name is never replaced: a counter is added instead. Returns the
// new path, or none when the file could not be moved.
std::optional<QString> moveUnreadableFileAside(const QString &path, const QDateTime &now = QDateTime::currentDateTime());
