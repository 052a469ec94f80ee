#pragma once

#include <QStringList>
#include <QtGlobal>

namespace testsupport {

// Collects the warnings printed while it lives.
class WarningCapture final {
public:
    WarningCapture()
    {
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
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        if (s_current && type == QtWarningMsg)
            s_current->m_lines << message;
    }

    static inline WarningCapture *s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    QStringList m_lines;
};

} // namespace testsupport
