/*
 * Holds two gates that show a form while closed and build their protected content through a
 * factory once they open. Neither decides by itself whether it is open: both ask LocalAuthService
 * again in refresh(), which runs on its changed signal and on a change of language. LocalUserGate
 * turns the answers into a mode that selects page, texts and form, and signs in through a
 * coroutine that shares m_busy and m_errorCode with the form. AdminGate unlocks with a direct call
 * and keeps the last failure for its error line. When a gate closes, discard() hides the content
 * at once and deletes it later.
 */
#include "ui/shell/gates.h"

#include "core/accounts/local_auth_service.h"
#include "core/platform/i18n_service.h"
#include "foundation/log_categories.h"
#include "ui/shell/theme.h"
#include "ui/widgets/plain_text.h"
#include "ui/widgets/widgets.h"

#include <QDebug>
#include <QDir>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>


using namespace Qt::StringLiterals;

namespace {

constexpr int cardMaxWidth = 380;
constexpr int badgeSize = 56;
constexpr int headerIconSize = 28;

// The circular badge with a person in it at the top of the gate's card, in the theme's colours.
void paintBadge(QLabel *badge)
{
    QPixmap pixmap(badgeSize, badgeSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(badge->palette().color(QPalette::Highlight));
    painter.drawEllipse(pixmap.rect());
    // With a badge of 56 the inset is 56 / 5 = 11 in integer division, which leaves the glyph a
    // square of 34.
    const int inset = badgeSize / 5;
    glyphIcon(Glyph::person, badge->palette().color(QPalette::HighlightedText))
        .paint(&painter, pixmap.rect().adjusted(inset, inset, -inset, -inset));
    // Painting has to end before the label takes a copy of the pixmap.
    painter.end();
    badge->setPixmap(pixmap);
}

// The scale multiplies the label's inherited point size, so a title follows the application font:
// at 10 points a scale of 1.4 gives 14.
QLabel *createTitle(QWidget *parent, qreal scale)
{
    auto *label = new PlainLabel(parent);
    QFont font = label->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * scale);
    label->setFont(font);
    return label;
}

QLabel *createDescription(QWidget *parent)
{
    auto *label = new PlainLabel(parent);
    label->setWordWrap(true);
    AppTheme::setRole(label, ThemeRole::secondaryText);
    return label;
}

// Removes content a gate no longer shows; later, as the content may be handling the event that
// closed the gate (a sign-out button inside it).
void discard(QPointer<QWidget> &content)
{
    if (!content)
        return;
    content->hide();
    content->deleteLater();
    // Cleared at once, although the widget lives until the event loop deletes it. The next opening
    // therefore sees no content and calls the factory again instead of reviving the old widget.
    content = nullptr;
}

} // namespace

// The order matters: buildCard() creates the fields that prefillLastUserName() and refresh() write
// to, and the first refresh() runs last, when all of them exist.
LocalUserGate::LocalUserGate(GateContentFactory makeChild, LastUserName lastUserName, LocalAuthService &auth,
                             I18nService &i18n, QWidget *parent)
    : QWidget(parent)
    , m_makeChild(std::move(makeChild))
    , m_lastUserName(std::move(lastUserName))
    , m_auth(auth)
    , m_i18n(i18n)
    , m_pages(new QStackedLayout(this))
{
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *centre = new QWidget(scroll);
    auto *centreLayout = new QGridLayout(centre);
    // The aligned grid cell keeps the card at its own size in the middle, while the scroll area
    // lets it be reached in a window that is too small.
    centreLayout->addWidget(buildCard(), 0, 0, Qt::AlignCenter);
    scroll->setWidget(centre);
    m_gatePage = scroll;
    m_pages->addWidget(m_gatePage);

    // Taken before the changed signal is connected, so the first notification is compared with the
    // real starting state.
    m_wasSignedIn = m_auth.currentUser().has_value();
    prefillLastUserName();
    connect(&m_auth, &LocalAuthService::changed, this, &LocalUserGate::onAuthChanged);
    connect(&m_i18n, &I18nService::changed, this, [this] {
        // The account form renews its own texts here; refresh() covers only the labels the gate
        // itself owns.
        m_accountForm->retranslate();
        refresh();
    });
    refresh();
}

QWidget *LocalUserGate::buildCard()
{
    auto *card = new QFrame(this);
    card->setObjectName(u"gateCard"_s);
    AppTheme::setRole(card, ThemeRole::card);
    card->setMaximumWidth(cardMaxWidth);
    // The vertical policy treats the size hint as the upper limit, so the card does not stretch in
    // a tall window.
    card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(10);

    auto *product = new PlainLabel(u"Halvix"_s, card);
    QFont small = product->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    product->setFont(small);
    AppTheme::setRole(product, ThemeRole::secondaryText);
    m_title = createTitle(card, 1.4);
    m_title->setObjectName(u"gateTitle"_s);
    m_description = createDescription(card);
    m_description->setObjectName(u"gateDescription"_s);

    m_forms = new QStackedWidget(card);
    m_signInForm = buildSignInForm();
    // The form receives two callbacks: the first creates the account through createFirstUser(),
    // the second refreshes the gate. The result passed to the second is ignored, because refresh()
    // reads the new state from the service.
    m_accountForm = new LocalUserFormWidget(
        [this](QString name, QString password, QString confirmation) {
            return createFirstUser(std::move(name), std::move(password), std::move(confirmation));
        },
        [this](const LocalAuthResult &) { refresh(); }, m_i18n, m_forms);
    m_forms->addWidget(m_signInForm);
    m_forms->addWidget(m_accountForm);

    m_badge = new PlainLabel(card);
    paintBadge(m_badge);
    layout->addWidget(m_badge, 0, Qt::AlignHCenter);
    layout->addWidget(product, 0, Qt::AlignHCenter);
    layout->addWidget(m_title);
    layout->addWidget(m_description);
    layout->addWidget(m_forms);
    return card;
}

QWidget *LocalUserGate::buildSignInForm()
{
    auto *form = new QWidget(this);
    m_nameLabel = new PlainLabel(form);
    m_name = new QLineEdit(form);
    m_name->setObjectName(u"signInName"_s);
    m_passwordLabel = new PlainLabel(form);
    m_password = createPasswordField(form);
    m_password->setObjectName(u"signInPassword"_s);
    m_error = createErrorLine(form);
    m_error->setObjectName(u"signInError"_s);
    m_signIn = new QPushButton(form);
    m_signIn->setObjectName(u"signInButton"_s);

    createColumn(form, {m_nameLabel, m_name, m_passwordLabel, m_password, m_error, m_signIn});

    // Each edit re-evaluates canSignIn(), which keeps the button's enabled state in step with the
    // two fields.
    connect(m_name, &QLineEdit::textChanged, this, &LocalUserGate::refreshSignInForm);
    connect(m_password, &QLineEdit::textChanged, this, &LocalUserGate::refreshSignInForm);
    // Shared by the button and the Return key. Return in the password field is not held back by a
    // disabled button, so the condition is tested here as well.
    const auto start = [this] {
        if (canSignIn())
            runDetached(handleLogin(), "Signing in");
    };
    connect(m_signIn, &QPushButton::clicked, this, start);
    connect(m_password, &QLineEdit::returnPressed, this, start);
    return form;
}

void LocalUserGate::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The badge is a finished pixmap with its colours painted in, so a new palette needs a new
    // painting. The pointer is null until buildCard() has created the label, and a palette change
    // may arrive earlier.
    if (event->type() == QEvent::PaletteChange && m_badge)
        paintBadge(m_badge);
}

// After a sign-out elsewhere (the settings page) the name of the last user comes back.
void LocalUserGate::onAuthChanged()
{
    const bool signedIn = m_auth.currentUser().has_value();
    // Only the step from signed in to signed out fills in the name. A change reported while nobody
    // was signed in leaves alone what is being typed.
    if (!signedIn && m_wasSignedIn)
        prefillLastUserName();
    m_wasSignedIn = signedIn;
    refresh();
}

// The order of the questions sets the priority. A signed-in user comes first, then an unavailable
// account store, which must be ruled out before an absence of users can mean a first account.
// m_accountNotSaved stays set once raised, but counts only while there is no user: as soon as one
// exists, hasUsers() answers first.
LocalUserGate::Mode LocalUserGate::currentMode()
{
    if (m_auth.currentUser())
        return Mode::signedIn;
    if (!m_auth.accountsAvailable())
        return Mode::unavailable;
    if (m_auth.hasUsers())
        return Mode::signIn;
    return m_accountNotSaved ? Mode::firstUserNotSaved : Mode::firstUser;
}

void LocalUserGate::refresh()
{
    const Mode mode = currentMode();
    // m_mode is empty before the first call, so that call counts as entering a mode. Later calls
    // in the same mode, such as after a change of language, do not move the focus away from where
    // the user is typing.
    const bool entered = mode != m_mode;
    m_mode = mode;
    if (mode == Mode::signedIn) {
        showChild();
        return;
    }
    // Reached in every mode but signedIn, so the content goes as soon as nobody is signed in. It
    // does nothing when there is no content.
    discard(m_child);
    m_pages->setCurrentWidget(m_gatePage);
    retranslate(mode);
    // With accounts unavailable neither form is offered; only the title and the explanation
    // remain. The account form is still the current page then, but hidden with the stack.
    m_forms->setVisible(mode != Mode::unavailable);
    m_forms->setCurrentWidget(mode == Mode::signIn ? m_signInForm : static_cast<QWidget *>(m_accountForm));
    refreshSignInForm();
    if (entered)
        focusForm();
}

void LocalUserGate::showChild()
{
    // Content is built on the first refresh after a sign-in and kept by the following ones, so a
    // change of language or another service notification does not reset it.
    if (!m_child) {
        m_child = m_makeChild();
        m_pages->addWidget(m_child);
    }
    m_pages->setCurrentWidget(m_child);
}

void LocalUserGate::retranslate(Mode mode)
{
    switch (mode) {
    case Mode::signIn:
        m_title->setText(m_i18n.t(u"localAuth.loginTitle"_s, u"Anmelden"_s));
        m_description->setText(
            m_i18n.t(u"localAuth.loginDescription"_s, u"Melden Sie sich mit Ihrem lokalen Halvix-Benutzerkonto an."_s));
        break;
    case Mode::firstUser:
        m_title->setText(m_i18n.t(u"localAuth.firstUserTitle"_s, u"Lokales Benutzerkonto anlegen"_s));
        m_description->setText(m_i18n.t(u"localAuth.firstUserDescription"_s,
                                        u"Erstellen Sie das erste lokale Benutzerkonto für diese Installation."_s));
        break;
    case Mode::firstUserNotSaved:
        m_title->setText(m_i18n.t(u"localAuth.accountNotSavedTitle"_s, u"Benutzerkonto kann nicht gespeichert werden"_s));
        m_description->setText(m_i18n.t(
            u"localAuth.accountNotSavedDescription"_s,
            u"Die lokale Datenbank lässt sich nicht beschreiben: Sie ist schreibgeschützt, der Speicherplatz ist voll "
            "oder ein anderes Programm hält sie. Benutzerkonten können deshalb nicht gespeichert werden. Bitte prüfen "
            "Sie den freien Speicherplatz und die Zugriffsrechte des Halvix-Datenordners und versuchen Sie es "
            "erneut."_s));
        break;
    case Mode::unavailable:
        m_title->setText(m_i18n.t(u"localAuth.databaseUnavailableTitle"_s, u"Anmeldung nicht möglich"_s));
        m_description->setText(m_i18n.t(
            u"localAuth.databaseUnavailableDescription"_s,
            u"Die lokale Datenbank konnte nicht geöffnet werden. Ohne sie kann kein Benutzerkonto angelegt oder "
            "geprüft werden. Bitte prüfen Sie den freien Speicherplatz und die Zugriffsrechte des Halvix-Datenordners "
            "und starten Sie Halvix neu."_s));
        break;
    // Not reached from refresh(), which returns before this call when a user is signed in; the
    // case completes the switch.
    case Mode::signedIn:
        break;
    }
    m_nameLabel->setText(m_i18n.t(u"localAuth.name"_s, u"Benutzername"_s));
    m_passwordLabel->setText(m_i18n.t(u"localAuth.password"_s, u"Passwort"_s));
}

// The name is trimmed and the password is not: " anna " counts as "anna" and a name of blanks as
// empty, while blanks in a password are significant. handleLogin() passes the values on in the
// same form.
bool LocalUserGate::canSignIn() const
{
    return !m_busy && !m_name->text().trimmed().isEmpty() && !m_password->text().isEmpty();
}

void LocalUserGate::refreshSignInForm()
{
    m_name->setEnabled(!m_busy);
    m_password->setEnabled(!m_busy);
    m_signIn->setEnabled(canSignIn());
    m_signIn->setText(m_busy ? m_i18n.t(u"localAuth.signingIn"_s, u"Anmeldung läuft…"_s)
                             : m_i18n.t(u"localAuth.signIn"_s, u"Anmelden"_s));
    // Stays empty without an error code, which gives the line an empty text. Every code other than
    // rateLimited gets the same wording, including an empty one from a failure without a code, so
    // the message does not tell whether the name or the password was wrong.
    QString error;
    if (m_errorCode == LocalAuthService::rateLimited)
        error = m_i18n.t(u"localAuth.errors.rateLimited"_s, u"Zu viele Anmeldeversuche. Bitte warten Sie 30 Sekunden."_s);
    else if (m_errorCode)
        error = m_i18n.t(u"localAuth.errors.invalidCredentials"_s, u"Ungültiger Benutzername oder falsches Passwort."_s);
    setErrorLine(m_error, error);
}

// The focus set while the gate was built is lost when a window takes the gate in later.
void LocalUserGate::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    focusForm();
}

// The first field of the form shown takes the focus.
void LocalUserGate::focusForm()
{
    if (m_mode == Mode::signIn)
        focusSignInField();
    else if (m_mode == Mode::firstUser || m_mode == Mode::firstUserNotSaved)
        m_accountForm->setFocus();
}

// With a prefilled name only the password is left to type, so the focus goes straight there.
void LocalUserGate::focusSignInField()
{
    if (m_name->text().isEmpty())
        m_name->setFocus();
    else
        m_password->setFocus();
}

void LocalUserGate::prefillLastUserName()
{
    // The callback may be unset, and calling an empty std::function throws. An empty answer leaves
    // the field as it is.
    const QString last = m_lastUserName ? m_lastUserName() : QString();
    if (!last.isEmpty())
        m_name->setText(last);
}

// Runs one attempt at a time: lock the form, forget the previous error, wait for the service, then
// unlock the form and show the outcome in finish.
QCoro::Task<> LocalUserGate::handleLogin()
{
    if (m_busy)
        co_return;
    // Set before the first suspension, so a second click or Return during the wait finds the form
    // busy.
    m_busy = true;
    m_errorCode.reset();
    refreshSignInForm();
    const std::function<void(const std::optional<LocalAuthResult> &)> finish =
        [this](const std::optional<LocalAuthResult> &result) {
            m_password->clear();
            m_busy = false;
            // No result at all leaves the error empty and shows no message. A failure without a
            // code is stored as an empty string, which still counts as an error in
            // refreshSignInForm().
            if (result && !result->ok)
                m_errorCode = result->code.value_or(QString());
            // Enables the fields again, as m_busy is already false. It has to come before the
            // focus is set, because a disabled field cannot take it.
            refreshSignInForm();
            // After a successful sign-in the mode may have changed already; the focus then belongs
            // to the content and is left there.
            if (m_mode == Mode::signIn)
                focusSignInField();
        };
    co_await awaitForScreen<LocalAuthResult>(this, m_auth.login(m_name->text().trimmed(), m_password->text()), finish);
}

// A database that cannot be written throws when the account is saved; the gate then says so
// instead of leaving the form without an answer.
QCoro::Task<LocalAuthResult> LocalUserGate::createFirstUser(QString name, QString password, QString passwordConfirmation)
{
    // The gate can be destroyed while the account is being saved, so no member may be touched
    // after the wait without asking this pointer.
    const QPointer<LocalUserGate> alive(this);
    try {
        // The wait stays inside the try block, so an exception from the running task is caught
        // here. A refusal that the service returns as a result passes through unchanged and does
        // not mark the account as unsaved.
        co_return co_await m_auth.createFirstUser(std::move(name), std::move(password), std::move(passwordConfirmation));
    } catch (const std::exception &error) {
        qCWarning(lcUi) << "The first local account could not be saved:" << error.what();
    }
    if (alive) {
        // With no user present, this moves the mode from firstUser to firstUserNotSaved. The
        // account form stays, under a new title and description, so the user can try again.
        m_accountNotSaved = true;
        refresh();
    }
    // Returned even when the gate is gone, so whoever waits for this task receives an answer.
    co_return LocalAuthResult::failure(LocalAuthService::accountsUnavailable);
}

// The parts of the header and the box are created in the initializer list, the locked form in the
// body. refresh() writes to all of them, so it is called only at the end.
AdminGate::AdminGate(GateContentFactory makeChild, LocalAuthService &auth, I18nService &i18n, QString envFilePath,
                     QWidget *parent)
    : QWidget(parent)
    , m_makeChild(std::move(makeChild))
    , m_auth(auth)
    , m_i18n(i18n)
    , m_envFilePath(std::move(envFilePath))
    , m_title(createTitle(this, 1.1))
    , m_description(createDescription(this))
    , m_shield(new PlainLabel(this))
    , m_lock(new QPushButton(this))
    , m_box(new QFrame(this))
{
    m_lock->setObjectName(u"adminLockButton"_s);
    AppTheme::setRole(m_lock, ThemeRole::outlinedButton);
    paintGlyphs();

    auto *headings = new QVBoxLayout;
    headings->setSpacing(2);
    headings->addWidget(m_title);
    headings->addWidget(m_description);
    auto *header = new QHBoxLayout;
    header->addWidget(m_shield, 0, Qt::AlignTop);
    header->addLayout(headings, 1);
    header->addWidget(m_lock, 0, Qt::AlignTop);

    m_box->setObjectName(u"adminBox"_s);
    // The border follows the dynamic property "unlocked", which refresh() sets on the box.
    m_box->setStyleSheet(u"QFrame#adminBox { border: 1px solid palette(mid); border-radius: 12px; }"
                         "QFrame#adminBox[unlocked=\"true\"] { border-color: palette(highlight); }"_s);
    auto *boxLayout = new QVBoxLayout(m_box);
    boxLayout->addWidget(buildLockedForm());

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(header);
    layout->addWidget(m_box);
    layout->addStretch();

    // The button only tells the service to lock; what the gate shows is decided in refresh(), from
    // the service's state.
    connect(m_lock, &QPushButton::clicked, this, [this] { m_auth.lockAdmin(); });
    connect(&m_auth, &LocalAuthService::changed, this, &AdminGate::refresh);
    connect(&m_i18n, &I18nService::changed, this, &AdminGate::refresh);
    refresh();
}

void AdminGate::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The shield and the lock carry the highlight colour inside their images, so they have to be
    // drawn again for a new palette.
    if (event->type() == QEvent::PaletteChange)
        paintGlyphs();
}

void AdminGate::paintGlyphs()
{
    const QColor primary = palette().color(QPalette::Highlight);
    m_shield->setPixmap(glyphIcon(Glyph::shield, primary).pixmap(headerIconSize));
    m_lock->setIcon(glyphIcon(Glyph::lock, primary));
}

QWidget *AdminGate::buildLockedForm()
{
    m_lockedForm = new QWidget(m_box);
    m_passwordLabel = new PlainLabel(m_lockedForm);
    m_password = createPasswordField(m_lockedForm);
    m_password->setObjectName(u"adminPassword"_s);
    m_unlock = new QPushButton(m_lockedForm);
    m_unlock->setObjectName(u"adminUnlockButton"_s);
    m_error = createErrorLine(m_lockedForm);
    m_error->setObjectName(u"adminError"_s);

    auto *row = new QHBoxLayout;
    row->addWidget(m_password, 1);
    row->addWidget(m_unlock);
    QVBoxLayout *layout = createColumn(m_lockedForm, {m_passwordLabel, m_error});
    // The column holds the label at index 0 and the error line at 1. Inserting at 1 puts the field
    // and button between them and moves the error line to 2.
    layout->insertLayout(1, row);

    // Typing runs the full refresh(), which enables the button once the field has text. An earlier
    // failure message stays meanwhile, since m_failureCode is unchanged.
    connect(m_password, &QLineEdit::textChanged, this, &AdminGate::refresh);
    connect(m_unlock, &QPushButton::clicked, this, &AdminGate::unlock);
    connect(m_password, &QLineEdit::returnPressed, this, &AdminGate::unlock);
    return m_lockedForm;
}

void AdminGate::refresh()
{
    m_title->setText(m_i18n.t(u"admin.title"_s, u"Administrator-Bereich"_s));
    m_description->setText(m_i18n.t(u"admin.description"_s, u"Geschützte Systemeinstellungen und Software-Updates."_s));
    m_lock->setText(m_i18n.t(u"admin.lock"_s, u"Sperren"_s));
    m_passwordLabel->setText(m_i18n.t(u"admin.password"_s, u"Administrator-Passwort"_s));
    m_password->setPlaceholderText(m_i18n.t(u"admin.passwordPlaceholder"_s, u"Passwort eingeben"_s));
    m_unlock->setText(m_i18n.t(u"admin.unlock"_s, u"Entsperren"_s));
    m_unlock->setEnabled(!m_password->text().isEmpty());
    setErrorLine(m_error, failureText());

    const bool unlocked = m_auth.adminAccess().unlocked;
    m_lock->setVisible(unlocked);
    m_lockedForm->setVisible(!unlocked);
    // A style sheet does not re-evaluate a property selector when the property changes, so the box
    // is unpolished and polished again. An unset property reads as false, so a first refresh in
    // the locked state skips this.
    if (m_box->property("unlocked").toBool() != unlocked) {
        m_box->setProperty("unlocked", unlocked);
        m_box->style()->unpolish(m_box);
        m_box->style()->polish(m_box);
    }
    // The factory runs only when the lock is open and no content exists. Further refreshes while
    // unlocked keep the existing widget and its state.
    if (unlocked && !m_child) {
        m_child = m_makeChild();
        m_box->layout()->addWidget(m_child);
        m_child->show();
    } else if (!unlocked) {
        discard(m_child);
    }
}

// Without a configured password no entry can succeed: the line says where the administrator sets
// one. Every other failure reads the same, so the line tells nothing about the password.
QString AdminGate::failureText() const
{
    if (!m_failureCode)
        return {};
    if (*m_failureCode == LocalAuthService::adminNotConfigured) {
        // The placeholder {{path}} receives the path of the settings file in the platform's
        // notation, with backslashes on Windows.
        return m_i18n.t(u"localAuth.errors.adminNotConfigured"_s,
                        u"Es ist kein Administrator-Passwort eingerichtet. Tragen Sie HALVIX_ADMIN_PASSWORD=… in die "
                        u"Datei „{{path}}“ ein oder setzen Sie die Umgebungsvariable HALVIX_ADMIN_PASSWORD, und "
                        u"starten Sie Halvix neu."_s,
                        {{u"path"_s, QDir::toNativeSeparators(m_envFilePath)}});
    }
    return m_i18n.t(u"localAuth.errors.adminInvalidPassword"_s, u"Ungültiges Administrator-Passwort."_s);
}

// The field is emptied whatever the outcome, and the password goes nowhere but the service.
void AdminGate::unlock()
{
    // Return reaches this method even while the unlock button is disabled, so an empty entry is
    // dropped here and does not count as an attempt.
    if (m_password->text().isEmpty())
        return;
    const AdminUnlockResult result = m_auth.unlockAdmin(m_password->text());
    // Emptying the field fires textChanged and so a refresh() that still sees the previous failure
    // code; the call at the end shows the new one.
    m_password->clear();
    // Success removes an earlier failure. A failure without a code becomes an empty string, which
    // is still a value and gets the general wording in failureText().
    m_failureCode = result.ok ? std::nullopt : std::optional(result.code.value_or(QString()));
    refresh();
}
