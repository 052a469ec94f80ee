/*
 * Diverts Qt's message output into a list for as long as one object lives, then puts the earlier
 * handler back. Qt takes a plain function as handler, so a static pointer leads from it to the
 * object. That pointer has room for one capture at a time.
 */
#pragma once

#include <QStringList>
#include <QtGlobal>

namespace testsupport {

// Collects the warnings printed while it lives; with debug lines as well when asked to.
class WarningCapture final {
public:
    enum class Lines { warnings, warningsAndDebug };

    explicit WarningCapture(Lines lines = Lines::warnings)
        : m_withDebug(lines == Lines::warningsAndDebug)
    {
        // Set before the handler goes in, so that the first message already finds its object.
        s_current = this;
        m_previous = qInstallMessageHandler(&handle);
    }
    ~WarningCapture()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    Q_DISABLE_COPY_MOVE(WarningCapture)

    const QStringList &lines() const { return m_lines; }
    QString text() const { return m_lines.join(u'\n'); }

private:
    // Nothing is passed on to the previous handler, so messages of every type stay out of the
    // test's output meanwhile.
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        if (s_current && (type == QtWarningMsg || (type == QtDebugMsg && s_current->m_withDebug)))
            s_current->m_lines << message;
    }

    static inline WarningCapture *s_current = nullptr;
    bool m_withDebug = false;
    QtMessageHandler m_previous = nullptr;
    QStringList m_lines;
};

} // namespace testsupport
