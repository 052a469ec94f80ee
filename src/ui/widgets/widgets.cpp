/*
 * Supplies what several screens share: builders for small widgets, event filters that change how
 * input reaches buttons, dialogs and value controls, a modal question and a form for new accounts.
 * Each filter is a child of the object it is installed on and ends with it. Waiting is done in
 * coroutines: awaitDialog resumes through DialogOutcome, and the form sends its work through
 * awaitForScreen. In the form, typing, language changes and results all end in refresh, which
 * alone sets the button's state and the error line.
 */
#include "ui/widgets/widgets.h"

#include "core/accounts/local_auth_service.h"
#include "core/platform/i18n_service.h"
#include "ui/shell/theme.h"
#include "ui/widgets/plain_text.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QCoroSignal>
#include <QDebug>
#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleHints>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

constexpr int glyphSize = 48;

// Swallows the Return and Enter presses that reach the dialog after its fields left them alone.
class ReturnKeeper final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        const int key = static_cast<QKeyEvent *>(event)->key();
        // True stops the event before QDialog can click its default button. Other keys, Escape
        // among them, go through.
        return key == Qt::Key_Return || key == Qt::Key_Enter;
    }
};

// Expects a canvas of glyphSize by glyphSize and a painter whose pen and brush already have the
// glyph's colour.
void paintGlyph(QPainter &painter, Glyph glyph)
{
    switch (glyph) {
    case Glyph::person:
        painter.drawEllipse(QRectF(17, 8, 14, 14));
        // Angles count in sixteenths of a degree, so this is the upper half of the ellipse. It
        // spans y 26 to 40 and stays on the canvas although the rectangle reaches 54.
        painter.drawPie(QRectF(9, 26, 30, 28), 0, 180 * 16);
        break;
    case Glyph::shield: {
        QPainterPath path;
        path.moveTo(24, 4);
        path.lineTo(40, 10);
        path.cubicTo(40, 28, 34, 38, 24, 44);
        // Mirrors the curve before it about x 24; closing the path then draws the top left edge.
        path.cubicTo(14, 38, 8, 28, 8, 10);
        path.closeSubpath();
        painter.drawPath(path);
        break;
    }
    case Glyph::lock:
        painter.drawRoundedRect(QRectF(10, 22, 28, 20), 3, 3);
        // The filled body is drawn first, because the bow needs a thicker pen and no brush.
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(painter.pen().color(), 4));
        painter.drawArc(QRectF(15, 8, 18, 26), 0, 180 * 16);
        // The arc ends at y 21, the middle of its rectangle, and these short lines carry it into
        // the body, which starts at 22.
        painter.drawLine(QPointF(15, 21), QPointF(15, 23));
        painter.drawLine(QPointF(33, 21), QPointF(33, 23));
        break;
    }
}

// Swallows a press that comes within the double-click time of the press before it, and the
// double click itself.
class SingleClickFilter final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Qt sends this in place of the second press. Without a press the button never goes down,
        // so the release that follows causes no click.
        if (event->type() == QEvent::MouseButtonDblClick)
            return true;
        if (event->type() != QEvent::MouseButtonPress)
            return QObject::eventFilter(watched, event);
        const quint64 at = static_cast<QMouseEvent *>(event)->timestamp();
        const auto interval = quint64(QGuiApplication::styleHints()->mouseDoubleClickInterval());
        // The order of the tests matters: the times are unsigned, and an earlier timestamp would
        // wrap round to a huge difference.
        const bool secondClick = m_lastPress && at >= *m_lastPress && at - *m_lastPress < interval;
        // Only presses let through are remembered. With an interval of 400, presses at 1000, 1300
        // and 1450 pass, fail and pass, as the last is 450 after the first. Steady fast clicking
        // is thus not blocked for good.
        if (!secondClick)
            m_lastPress = at;
        return secondClick;
    }

private:
    std::optional<quint64> m_lastPress;
};

// Whether the control changes its value with the wheel and so must not take notches meant for
// the page it sits on. Scroll bars are the page's own and keep the wheel.
bool changesValueByWheel(const QWidget &widget)
{
    // A scroll bar is a QAbstractSlider too, hence the explicit exception.
    return qobject_cast<const QComboBox *>(&widget) || qobject_cast<const QAbstractSpinBox *>(&widget)
        || (qobject_cast<const QAbstractSlider *>(&widget) && !qobject_cast<const QScrollBar *>(&widget));
}

// Hands the wheel over unfocused value controls on to the widgets around them, and keeps the
// wheel from focusing them in the first place.
class WheelFocusGuard final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Installed on the application, the filter sees the events of all its objects, so the
        // cheap test of the type comes first.
        if (event->type() != QEvent::Wheel && event->type() != QEvent::Polish)
            return QObject::eventFilter(watched, event);
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!widget || !changesValueByWheel(*widget))
            return QObject::eventFilter(watched, event);
        if (event->type() == QEvent::Polish) {
            // Polish arrives before a widget is first shown. Strong focus still accepts Tab and
            // clicks; a control with any other policy, such as none, keeps it.
            if (widget->focusPolicy() == Qt::WheelFocus)
                widget->setFocusPolicy(Qt::StrongFocus);
            return false;
        }
        if (widget->hasFocus())
            return false;
        // Ignored and filtered: the application passes the notch on to the parent.
        event->ignore();
        return true;
    }
};

} // namespace

QIcon glyphIcon(Glyph glyph, const QColor &color)
{
    QPixmap pixmap(glyphSize, glyphSize);
    // A new pixmap has undefined content, so it must be cleared before drawing.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(color);
    painter.setBrush(color);
    paintGlyph(painter, glyph);
    return QIcon(pixmap);
}

QVBoxLayout *createColumn(QWidget *parent, std::initializer_list<QWidget *> widgets)
{
    auto *layout = new QVBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget *widget : widgets)
        layout->addWidget(widget);
    return layout;
}

QLineEdit *createPasswordField(QWidget *parent)
{
    auto *field = new QLineEdit(parent);
    field->setEchoMode(QLineEdit::Password);
    field->setStyleSheet(u"QLineEdit { lineedit-password-character: 8226; }"_s);
    return field;
}

void setPlaceholder(QPlainTextEdit *field, const QString &text)
{
    if (field->placeholderText() == text)
        return;
    field->setPlaceholderText(text);
    // The placeholder is drawn on the viewport, so that is the widget to repaint.
    field->viewport()->update();
}

QLabel *createErrorLine(QWidget *parent)
{
    auto *line = new PlainLabel(parent);
    line->setWordWrap(true);
    AppTheme::setRole(line, ThemeRole::errorText);
    line->hide();
    return line;
}

void setErrorLine(QLabel *line, const QString &text)
{
    line->setText(text);
    line->setVisible(!text.isEmpty());
}

QString dictationKeyUnavailableText(const I18nService &i18n, const QString &hotkeyLabel)
{
    return i18n.t(u"hotkeys.dictationKeyUnavailable"_s,
                  u"Der Diktier-Hotkey „{{hotkey}}“ kann nicht verwendet werden: Ein anderes Programm belegt ihn, oder "
                  "die Tastatur hat diese Taste nicht. Bitte unter Einstellungen → Tastenkürzel eine andere Taste wählen."_s,
                  {{u"hotkey"_s, hotkeyLabel}});
}

LocalUserFormWidget::LocalUserFormWidget(Submit onSubmit, Created onCreated, I18nService &i18n, QWidget *parent)
    : QWidget(parent)
    , m_onSubmit(std::move(onSubmit))
    , m_onCreated(std::move(onCreated))
    , m_i18n(i18n)
    , m_nameLabel(new PlainLabel(this))
    , m_name(new QLineEdit(this))
    , m_passwordLabel(new PlainLabel(this))
    , m_password(createPasswordField(this))
    , m_confirmationLabel(new PlainLabel(this))
    , m_confirmation(createPasswordField(this))
    , m_error(createErrorLine(this))
    , m_submit(new QPushButton(this))
{
    m_name->setObjectName(u"accountName"_s);
    m_password->setObjectName(u"accountPassword"_s);
    m_confirmation->setObjectName(u"accountConfirmation"_s);
    m_error->setObjectName(u"accountError"_s);
    m_submit->setObjectName(u"createUserButton"_s);

    createColumn(this, {m_nameLabel, m_name, m_passwordLabel, m_password, m_confirmationLabel, m_confirmation, m_error,
                        m_submit});
    // Giving the form the focus puts the cursor into the name field.
    setFocusProxy(m_name);

    for (QLineEdit *field : {m_name, m_password, m_confirmation})
        connect(field, &QLineEdit::textChanged, this, &LocalUserFormWidget::refresh);
    const auto start = [this] {
        // Return in the confirmation field arrives even while the button is disabled, so the
        // condition is tested here as well.
        if (canSubmit())
            runDetached(submit(), "Creating a local account");
    };
    connect(m_submit, &QPushButton::clicked, this, start);
    connect(m_confirmation, &QLineEdit::returnPressed, this, start);
    // Comes last because it fills in the texts and, through refresh, sets the button's first
    // state, which needs all the widgets.
    retranslate();
}

void LocalUserFormWidget::retranslate()
{
    m_nameLabel->setText(m_i18n.t(u"localAuth.name"_s, u"Benutzername"_s));
    m_name->setPlaceholderText(m_i18n.t(u"localAuth.namePlaceholder"_s, u"z. B. Dr. Mustermann"_s));
    m_passwordLabel->setText(m_i18n.t(u"localAuth.newPassword"_s, u"Passwort (mind. 8 Zeichen)"_s));
    m_confirmationLabel->setText(m_i18n.t(u"localAuth.passwordConfirmation"_s, u"Passwort bestätigen"_s));
    m_submit->setText(m_i18n.t(u"localAuth.createUser"_s, u"Benutzer anlegen"_s));
    refresh();
}

bool LocalUserFormWidget::canSubmit() const
{
    // Tests only that something was entered: a name of spaces does not count, a password of spaces
    // does. Length and matching passwords are judged by onSubmit, whose codes come back to
    // errorText.
    return !m_busy && !m_name->text().trimmed().isEmpty() && !m_password->text().isEmpty()
        && !m_confirmation->text().isEmpty();
}

// Typing does not clear an error; it stays until the next submit resets the code.
void LocalUserFormWidget::refresh()
{
    m_submit->setEnabled(canSubmit());
    setErrorLine(m_error, errorText());
}

// Words the error from the stored code at each call, so a change of language also renews a message
// already shown. A code not listed here, including an empty one, gets the general text.
QString LocalUserFormWidget::errorText() const
{
    if (!m_errorCode)
        return {};
    const QString &code = *m_errorCode;
    if (code == LocalAuthService::invalidName)
        return m_i18n.t(u"localAuth.errors.invalidName"_s, u"Bitte geben Sie einen gültigen Benutzernamen ein."_s);
    if (code == LocalAuthService::invalidPassword)
        return m_i18n.t(u"localAuth.errors.invalidPassword"_s, u"Das Passwort muss mindestens 8 Zeichen lang sein."_s);
    if (code == LocalAuthService::passwordMismatch)
        return m_i18n.t(u"localAuth.errors.passwordMismatch"_s, u"Die Passwörter stimmen nicht überein."_s);
    if (code == LocalAuthService::userExists || code == LocalAuthService::firstUserExists)
        return m_i18n.t(u"localAuth.errors.userExists"_s, u"Dieser Benutzername existiert bereits."_s);
    return m_i18n.t(u"localAuth.errors.unavailable"_s, u"Benutzer konnte nicht angelegt werden."_s);
}

// The fields stay editable meanwhile; a failure keeps what was typed.
QCoro::Task<> LocalUserFormWidget::submit()
{
    if (m_busy)
        co_return;
    // Set before the first wait, so a second Return or click finds the form busy.
    m_busy = true;
    m_errorCode.reset();
    refresh();
    const std::function<void(const std::optional<LocalAuthResult> &)> finish =
        [this](const std::optional<LocalAuthResult> &result) {
            // Must come before refresh, which would otherwise leave the button disabled.
            m_busy = false;
            const bool created = result && result->ok;
            if (created) {
                for (QLineEdit *field : {m_name, m_password, m_confirmation})
                    field->clear();
            } else if (result) {
                // A failure without a code stores an empty string, which still counts as an error.
                // When the work threw there is no result: no code is set, and the exception
                // travels on to the caller of submit.
                m_errorCode = result->code.value_or(QString());
            }
            refresh();
            // Called last, so the callback finds the form idle and its fields empty.
            if (created && m_onCreated)
                m_onCreated(*result);
        };
    // The fields are read before the wait, so typing meanwhile does not change what is sent. The
    // capture of this in finish holds because awaitForScreen skips finish once the form is gone.
    co_await awaitForScreen<LocalAuthResult>(
        this, m_onSubmit(m_name->text().trimmed(), m_password->text(), m_confirmation->text()), finish);
}

void installWheelFocusGuard()
{
    // The initialiser of a static local runs once, however often the function is called. The
    // application object must exist by the first call.
    static const bool installed = [] {
        QCoreApplication::instance()->installEventFilter(new WheelFocusGuard(QCoreApplication::instance()));
        return true;
    }();
    Q_UNUSED(installed)
}

void fillOnlyMainAction(const QList<QAbstractButton *> &buttons, const QAbstractButton *main)
{
    for (QAbstractButton *button : buttons) {
        // The main button keeps the role it has, and buttons of other kinds, such as check boxes,
        // are left alone. With a null main every push button is outlined.
        if (button != main && qobject_cast<QPushButton *>(button))
            AppTheme::setRole(button, ThemeRole::outlinedButton);
    }
}

bool askToConfirm(QWidget *parent, const ConfirmQuestion &question)
{
    QMessageBox box(QMessageBox::NoIcon, question.title, question.text, QMessageBox::NoButton, parent);
    showPlainText(box);
    QPushButton *cancel = box.addButton(question.cancelText, QMessageBox::RejectRole);
    QPushButton *confirm = box.addButton(question.confirmText, QMessageBox::AcceptRole);
    box.setDefaultButton(cancel);
    // Works on the buttons the box has by now, so it must follow both addButton calls.
    fillOnlyMainAction(box.buttons(), confirm);
    box.exec();
    // Any way out other than the confirming button, such as closing the window, counts as no.
    return box.clickedButton() == confirm;
}

void ignoreDoubleClicks(QAbstractButton *button)
{
    button->installEventFilter(new SingleClickFilter(button));
}

void keepReturnInFields(QDialog *dialog)
{
    dialog->installEventFilter(new ReturnKeeper(dialog));
}

DialogOutcome::DialogOutcome(QDialog *dialog)
{
    connect(dialog, &QDialog::finished, this, &DialogOutcome::settled);
    // A dialog that is destroyed does not emit finished, so without this the waiting coroutine
    // would never resume.
    connect(dialog, &QObject::destroyed, this, [this] { Q_EMIT settled(QDialog::Rejected); });
}

QCoro::Task<int> awaitDialog(QDialog *dialog)
{
    Q_ASSERT(!dialog->testAttribute(Qt::WA_DeleteOnClose));
    const QPointer<QDialog> alive(dialog);
    // Connected before the dialog opens, so no result can be missed. It lives in the coroutine's
    // frame and goes when the call ends.
    DialogOutcome outcome(dialog);
    // Opens without a nested event loop; control returns to the caller at the co_await.
    dialog->open();
    const int result = co_await qCoro(&outcome, &DialogOutcome::settled);
    if (alive)
        alive->deleteLater();
    co_return result;
}
