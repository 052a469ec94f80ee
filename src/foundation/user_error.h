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
    // The failure as an error line shows it; a failure of a kind may put the kind in front of
    // its message ("Bad state: …").
    virtual QString textForm() const { return m_message; }

private:
    QString m_message;
};

// The text a failure is shown with: a user failure's text form, any other failure's what() as
// UTF-8. Every failure that reaches the user's eyes becomes text here.
inline QString userText(const std::exception &error)
{
    if (const auto *failure = dynamic_cast<const UserError *>(&error))
        return failure->textForm();
    return QString::fromUtf8(error.what());
}
