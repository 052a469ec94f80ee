#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <optional>

namespace testsupport {

// A fresh application data folder for one test: HALVIX_USER_DATA_DIR points into a new
// temporary folder while the object lives, and the previous value comes back afterwards.
class TempAppData final {
public:
    TempAppData();
    ~TempAppData();
    TempAppData(const TempAppData &) = delete;
    TempAppData &operator=(const TempAppData &) = delete;

    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }
    // A preference file inside the folder, for stores constructed on an explicit path.
    QString preferencesPath() const;

private:
    QTemporaryDir m_dir;
    std::optional<QByteArray> m_previous;
};

} // namespace testsupport
