#pragma once

#include <QLoggingCategory>
#include <QString>

// The host's lines for whoever runs the program from a terminal ("halvix.host").
Q_DECLARE_LOGGING_CATEGORY(lcHost)

// Where the host writes its log lines. Every line carries the prefix "Halvix: ", so the
// program's lines can be found among everything else in the system log.
class SystemLog {
public:
    virtual ~SystemLog() = default;

    void write(const QString &message) { writeLine(QString(QStringLiteral("Halvix: ") + message)); }

protected:
    virtual void writeLine(const QString &line) = 0;
};

// The system log (syslog). Lines are echoed on standard error as well, for whoever started
// the program from a terminal.
class Syslog final : public SystemLog {
public:
    Syslog();
    Q_DISABLE_COPY_MOVE(Syslog)

protected:
    void writeLine(const QString &line) override;
};
