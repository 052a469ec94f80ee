/*
 * Redirects each variable through set(), which saves the old value in m_previous; the destructor
 * walks that list to restore the environment before the temporary folder itself is removed.
 */
#include "support/private_user_folders.h"

#include <QDir>
#include <QFile>

using namespace Qt::StringLiterals;

namespace testsupport {

namespace {
constexpr QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
}

PrivateUserFolders::PrivateUserFolders()
{
    set("XDG_CONFIG_HOME", u"config"_s);
    set("XDG_DATA_HOME", u"data"_s);
    set("XDG_CACHE_HOME", u"cache"_s);
    set("XDG_RUNTIME_DIR", u"runtime"_s);
    set("HALVIX_USER_DATA_DIR", u"halvix"_s);
}

PrivateUserFolders::~PrivateUserFolders()
{
    for (const auto &[name, value] : m_previous) {
        // A variable that was not set before is unset again, since an empty value is not the same
        // as none.
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
}

QString PrivateUserFolders::newRuntimeFolder(const QString &name) const
{
    const QString folder = m_dir.filePath(name);
    QDir().mkdir(folder, ownerOnly);
    return folder;
}

void PrivateUserFolders::set(const char *name, const QString &folder)
{
    // Must come before qputenv, or the new value would be saved as the old one.
    m_previous.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    QDir().mkdir(m_dir.filePath(folder), ownerOnly);
    qputenv(name, m_dir.filePath(folder).toUtf8());
}

} // namespace testsupport
