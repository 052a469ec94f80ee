#pragma once

#include <QProcess>
#include <QStringList>

namespace testsupport {

// Another program on the desktop (halvix_test_line_edit, built next to the tests): a window with
// one focused line edit, whose window id and text it reports on standard output.
class LineEditProgram final {
public:
    enum class Focus { FromWindowManager, TakenByItself };
    enum class Size { Window, FullScreen };

    explicit LineEditProgram(const QString &title, Focus focus = Focus::FromWindowManager, Size size = Size::Window);
    ~LineEditProgram();
    LineEditProgram(const LineEditProgram &) = delete;
    LineEditProgram &operator=(const LineEditProgram &) = delete;

    // The program's X window once it has the input focus; 0 when it never gets it.
    quint32 waitForWindow();
    bool waitForText(const QString &text);
    // Every text the line edit has held, in order.
    QStringList texts();
    // Ends the program and waits until it has gone.
    void close();

private:
    void readLines();

    QProcess m_process;
    quint32 m_window = 0;
    QStringList m_texts;
};

} // namespace testsupport
