#pragma once

#include <QString>

#include <stdexcept>

// A failure meant for the user: screens show its text unchanged.
class UserError : public std::runtime_error {
public:
    explicit UserError(const QString &message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    {
    }

    const QString &message() const { return m_message; }

private:
    QString m_message;
};
