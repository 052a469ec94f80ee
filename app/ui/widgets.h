#pragma once

#include "models/app_models.h"
#include "utils/async_tasks.h"

#include <QCoroTask>
#include <QIcon>
#include <QPointer>
#include <QWidget>

#include <exception>
#include <functional>
#include <initializer_list>
#include <optional>

class I18nService;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// The small drawn symbols of the account and administrator screens.
enum class Glyph { person, shield, lock };
QIcon glyphIcon(Glyph glyph, const QColor &color);

// Lays the widgets out in one column, edge to edge, as the parent's layout.
QVBoxLayout *createColumn(QWidget *parent, std::initializer_list<QWidget *> widgets);
// A password field whose characters show as "•".
QLineEdit *createPasswordField(QWidget *parent);
// A label that shows one error line in the error colour; hidden while it is empty.
QLabel *createErrorLine(QWidget *parent);
void setErrorLine(QLabel *line, const QString &text);
// The line saying that the host could not take the dictation key of the label, and what to do.
QString dictationKeyUnavailableText(const I18nService &i18n, const QString &hotkeyLabel);

// Awaits work a screen started and hands its result (none when it threw) to finish while the
// screen still exists; what the work threw is thrown on afterwards.
template <typename T>
QCoro::Task<> awaitForScreen(QWidget *screen, QCoro::Task<T> work, std::function<void(const std::optional<T> &)> finish)
{
    const QPointer<QWidget> alive(screen);
    std::optional<T> result;
    std::exception_ptr failure;
    try {
        result = co_await std::move(work);
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive)
        finish(result);
    if (failure)
        std::rethrow_exception(failure);
}

// The form that creates a local account: name, password and its confirmation. It calls only
// onSubmit, never the account service, so the sign-in gate uses it for the first account and
// the settings page for further ones.
class LocalUserFormWidget final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LocalUserFormWidget)

public:
    using Submit = std::function<QCoro::Task<LocalAuthResult>(QString name, QString password, QString passwordConfirmation)>;
    using Created = std::function<void(const LocalAuthResult &result)>;

    LocalUserFormWidget(Submit onSubmit, Created onCreated, I18nService &i18n, QWidget *parent = nullptr);

    void retranslate();

private:
    QCoro::Task<> submit();
    bool canSubmit() const;
    void refresh();
    QString errorText() const;

    Submit m_onSubmit;
    Created m_onCreated;
    I18nService &m_i18n;
    QLabel *m_nameLabel = nullptr;
    QLineEdit *m_name = nullptr;
    QLabel *m_passwordLabel = nullptr;
    QLineEdit *m_password = nullptr;
    QLabel *m_confirmationLabel = nullptr;
    QLineEdit *m_confirmation = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_submit = nullptr;
    bool m_busy = false;
    std::optional<QString> m_errorCode;
};
