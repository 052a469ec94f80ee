/*
 * Starts the helper program in the constructor and follows it through the lines it prints on
 * standard output. readLines() alone consumes them, keeping the window id in m_window and adding
 * each text to m_texts, and the other methods call it before they look at either.
 */
#include "support/program/line_edit_program.h"

#include <QCoreApplication>
#include <QDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace testsupport {

namespace {

// Starting a Qt program under the sanitizers takes a while on a loaded machine.
constexpr int startMs = 30000;
constexpr int waitMs = 10000;

} // namespace

LineEditProgram::LineEditProgram(const QString &title, Focus focus, Size size)
{
    QStringList arguments {title};
    if (focus == Focus::TakenByItself)
        arguments << u"--activate"_s;
    if (size == Size::FullScreen)
        arguments << u"--fullscreen"_s;
    // Errors pass straight through to the test's own error output, which leaves standard output
    // for the lines to parse.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QDir(QCoreApplication::applicationDirPath()).filePath(u"halvix_test_line_edit"_s), arguments);
}

LineEditProgram::~LineEditProgram()
{
    close();
}

quint32 LineEditProgram::waitForWindow()
{
    const bool shown = QTest::qWaitFor(
        [&] {
            readLines();
            // A program that ends early stops the wait; m_window is then still 0, the value for
            // failure.
            return m_window != 0 || m_process.state() == QProcess::NotRunning;
        },
        startMs);
    return shown ? m_window : 0;
}

bool LineEditProgram::waitForText(const QString &text)
{
    return QTest::qWaitFor(
        [&] {
            readLines();
            return m_texts.contains(text);
        },
        waitMs);
}

QStringList LineEditProgram::texts()
{
    readLines();
    return m_texts;
}

void LineEditProgram::close()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished();
}

void LineEditProgram::readLines()
{
    // A line that has only partly arrived stays in the buffer until its newline is there, which
    // chopped(1) relies on.
    while (m_process.canReadLine()) {
        const QString line = QString::fromUtf8(m_process.readLine()).chopped(1);
        if (line.startsWith(u"window "_s))
            m_window = line.mid(7).toUInt();
        else if (line.startsWith(u"text "_s))
            m_texts.append(line.mid(5));
    }
}

} // namespace testsupport
