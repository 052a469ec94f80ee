#pragma once

#include "core/platform/app_models.h"
#include "foundation/async_tasks.h"

#include <QCoroTask>
#include <QIcon>
#include <QPointer>
#include <QWidget>

#include <exception>
#include <functional>
#include <initializer_list>
#include <optional>

class I18nService;
class QAbstractButton;
class QDialog;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

// The small drawn symbols of the account and administrator screens.
enum class Glyph { person, shield, lock };
QIcon glyphIcon(Glyph glyph, const QColor &color);

// Lays the widgets out in one column, edge to edge, as the parent's layout.
QVBoxLayout *createColumn(QWidget *parent, std::initializer_list<QWidget *> widgets);
// A password field whose characters show as "•".
QLineEdit *createPasswordField(QWidget *parent);
// Sets the field's placeholder and repaints it: Qt repaints a shown placeholder only when it
// appears or goes, so a new text (another language) would stay unseen until the next repaint.
void setPlaceholder(QPlainTextEdit *field, const QString &text);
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

// Opens the dialog and resumes with its result code once it has finished (rejected when it was
// destroyed unfinished, e.g. with its parent). The resume is queued to an object of the awaiting
// call, never to the dialog, and the dialog is deleted only when control is back in the event
// loop, so the awaiting code reads its outcome first. The dialog must not delete itself on close.
QCoro::Task<int> awaitDialog(QDialog *dialog);

// Return and Enter in the dialog confirm the field that has the focus and nothing else: a key
// press that no field took never reaches the dialog's default button, so it neither closes the
// dialog nor acts for it. A focused button still takes Return.
void keepReturnInFields(QDialog *dialog);

// Drop-downs, spin boxes and sliders take the mouse wheel only while they have the keyboard
// focus; otherwise a wheel notch over them scrolls the page around them. The UI's entry point
// installs this once for the whole application; later calls do nothing.
void installWheelFocusGuard();

// In a dialog's row of buttons only the main action is filled; the others are drawn outlined.
void fillOnlyMainAction(const QList<QAbstractButton *> &buttons, const QAbstractButton *main);

// A question before an action that cannot be undone, with the texts of its two buttons in the
// interface's language.
struct ConfirmQuestion {
    QString title;
    QString text;
    QString cancelText;
    QString confirmText;
};
// Asks a confirmation; true to go on. Screens take it as a seam, so tests give the answer.
using ConfirmAction = std::function<bool(QWidget *parent, const ConfirmQuestion &question)>;
// Asks modally: only the confirming button is filled, the cancel button is outlined and the
// default, so Return and Escape both keep what is there.
bool askToConfirm(QWidget *parent, const ConfirmQuestion &question);

// The button answers single clicks only: the second click of a double click does nothing, so a
// double click never acts twice, nor on a row that moved under the pointer after the first.
void ignoreDoubleClicks(QAbstractButton *button);

// What awaitDialog waits on: the dialog's result, once, whether it finished or went away.
class DialogOutcome final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DialogOutcome)

public:
    explicit DialogOutcome(QDialog *dialog);

Q_SIGNALS:
    void settled(int result);
};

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
