#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace testsupport {

// A private folder of stand-in programs (small shell scripts written by the test) placed at the
// front of PATH while the object lives, so code that starts a program by name finds the stand-in.
class StandInPrograms final {
public:
    StandInPrograms();
    ~StandInPrograms();
    StandInPrograms(const StandInPrograms &) = delete;
    StandInPrograms &operator=(const StandInPrograms &) = delete;

    // Writes an executable script; its folder is available to it as $HERE.
    void install(const QString &name, const QByteArray &script);
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }
    // A file the scripts wrote into their folder; empty when missing.
    QByteArray read(const QString &name) const;

private:
    QTemporaryDir m_dir;
    QByteArray m_previousPath;
};

} // namespace testsupport
