/*
 * Points the variable at the temporary folder on construction and puts the earlier state back on
 * destruction.
 */
#include "support/temp_app_data.h"

using namespace Qt::StringLiterals;

namespace testsupport {

namespace {
constexpr const char *envName = "HALVIX_USER_DATA_DIR";
}

TempAppData::TempAppData()
{
    // An unset variable leaves m_previous empty, which tells the destructor to unset it again.
    if (qEnvironmentVariableIsSet(envName))
        m_previous = qgetenv(envName);
    qputenv(envName, m_dir.path().toUtf8());
}

TempAppData::~TempAppData()
{
    if (m_previous)
        qputenv(envName, *m_previous);
    else
        qunsetenv(envName);
}

QString TempAppData::preferencesPath() const
{
    return m_dir.filePath(u"preferences.json"_s);
}

} // namespace testsupport
