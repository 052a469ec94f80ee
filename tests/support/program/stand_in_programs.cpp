/*
 * Puts a temporary folder first on the PATH of the whole process and restores the old value on
 * destruction; child processes started in between inherit it.
 */
#include "support/program/stand_in_programs.h"

#include <QFile>

namespace testsupport {

StandInPrograms::StandInPrograms()
    : m_previousPath(qgetenv("PATH"))
{
    qputenv("PATH", m_dir.path().toLocal8Bit() + ':' + m_previousPath);
}

StandInPrograms::~StandInPrograms()
{
    qputenv("PATH", m_previousPath);
}

void StandInPrograms::install(const QString &name, const QByteArray &script)
{
    QFile file(m_dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write stand-in %s", qPrintable(name));
    // HERE is a plain shell variable, not exported, so programs the script starts do not see it.
    file.write("#!/bin/sh\nHERE='" + m_dir.path().toLocal8Bit() + "'\n" + script);
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QByteArray StandInPrograms::read(const QString &name) const
{
    QFile file(m_dir.filePath(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace testsupport
