#pragma once

#include <QApplication>
#include <QPalette>
#include <QString>
#include <QStyle>

namespace testsupport {

// Puts the application's look back as it was once the screenshots are taken. For widget tests.
class SavedLook final {
public:
    SavedLook()
        : m_palette(QApplication::palette())
        , m_styleSheet(qApp->styleSheet())
        , m_style(QApplication::style()->name())
    {
    }
    ~SavedLook()
    {
        qApp->setStyleSheet(m_styleSheet);
        QApplication::setStyle(m_style);
        QApplication::setPalette(m_palette);
    }
    Q_DISABLE_COPY_MOVE(SavedLook)

private:
    QPalette m_palette;
    QString m_styleSheet;
    QString m_style;
};

} // namespace testsupport
