#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <optional>
#include <vector>

namespace testsupport {

// Points the per-user folders (configuration, data, cache, runtime) and the application data
// folder into a new temporary folder while the object lives, so that neither the test nor the
// programs it starts touch the developer's own files. The previous values come back afterwards.
// Made before the QApplication (as a static object), it covers everything Qt reads at start,
// and programs the test starts inherit it.
class PrivateUserFolders final {
public:
    PrivateUserFolders();
    ~PrivateUserFolders();
    PrivateUserFolders(const PrivateUserFolders &) = delete;
    PrivateUserFolders &operator=(const PrivateUserFolders &) = delete;

    QString path() const { return m_dir.path(); }
    // A new owner-only folder inside, for one test's runtime files.
    QString newRuntimeFolder(const QString &name) const;

private:
    void set(const char *name, const QString &folder);

    QTemporaryDir m_dir;
    std::vector<std::pair<const char *, std::optional<QByteArray>>> m_previous;
};

} // namespace testsupport
