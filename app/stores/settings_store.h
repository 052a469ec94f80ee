#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

// The application-wide configuration of the main engine: one typed value per preference key.
class SettingsStore final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsStore)

public:
    SettingsStore();

    static SettingsStore &instance();

    QCoro::Task<> init();

    const QString &theme() const { return m_theme; }
    bool onboardingCompleted() const { return m_onboardingCompleted; }

    void setTheme(const QString &theme);
    void setOnboardingCompleted();

Q_SIGNALS:
    void changed();

private:
    QString m_theme = QStringLiteral("auto");
    bool m_onboardingCompleted = false;
};
