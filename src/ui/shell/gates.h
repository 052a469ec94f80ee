#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class I18nService;
struct LocalAuthResult;
class LocalAuthService;
class LocalUserFormWidget;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedLayout;
class QStackedWidget;

// Builds the content a gate protects; called each time the gate opens, so nothing behind a
// closed gate exists.
using GateContentFactory = std::function<QWidget *()>;

// The first screen of the main window: while nobody is signed in it shows the sign-in form, or
// the form for the installation's first account; once a user is signed in, only its content.
// While the database runs in memory it offers no first account and says why instead; when the
// first account cannot be saved (a database that is read-only or full), it says so plainly.
class LocalUserGate final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LocalUserGate)

public:
    // The name of the user who signed in last, for the name field.
    using LastUserName = std::function<QString()>;

    LocalUserGate(GateContentFactory makeChild, LastUserName lastUserName, LocalAuthService &auth,
                  I18nService &i18n, QWidget *parent = nullptr);

    QWidget *child() const { return m_child; }

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    enum class Mode { signedIn, signIn, firstUser, firstUserNotSaved, unavailable };

    QWidget *buildCard();
    QWidget *buildSignInForm();
    void onAuthChanged();
    void refresh();
    Mode currentMode();
    void showChild();
    void retranslate(Mode mode);
    void refreshSignInForm();
    void focusForm();
    void focusSignInField();
    void prefillLastUserName();
    bool canSignIn() const;
    QCoro::Task<> handleLogin();
    QCoro::Task<LocalAuthResult> createFirstUser(QString name, QString password, QString passwordConfirmation);

    GateContentFactory m_makeChild;
    LastUserName m_lastUserName;
    LocalAuthService &m_auth;
    I18nService &m_i18n;
    QStackedLayout *m_pages = nullptr;
    QWidget *m_gatePage = nullptr;
    QPointer<QWidget> m_child;
    QLabel *m_badge = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_description = nullptr;
    QStackedWidget *m_forms = nullptr;
    QWidget *m_signInForm = nullptr;
    QLabel *m_nameLabel = nullptr;
    QLineEdit *m_name = nullptr;
    QLabel *m_passwordLabel = nullptr;
    QLineEdit *m_password = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_signIn = nullptr;
    LocalUserFormWidget *m_accountForm = nullptr;
    std::optional<Mode> m_mode;
    bool m_busy = false;
    std::optional<QString> m_errorCode;
    bool m_wasSignedIn = false;
    bool m_accountNotSaved = false;
};

// A panel that shows its protected content only while the administrator lock is open, and asks
// for the administrator password otherwise.
class AdminGate final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AdminGate)

public:
    // envFilePath: the ".env" file of the data folder, named when no administrator password is set.
    AdminGate(GateContentFactory makeChild, LocalAuthService &auth, I18nService &i18n, QString envFilePath,
              QWidget *parent = nullptr);

    QWidget *child() const { return m_child; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void paintGlyphs();
    QWidget *buildLockedForm();
    void refresh();
    void unlock();
    QString failureText() const;

    GateContentFactory m_makeChild;
    LocalAuthService &m_auth;
    I18nService &m_i18n;
    QString m_envFilePath;
    QLabel *m_title = nullptr;
    QLabel *m_description = nullptr;
    QLabel *m_shield = nullptr;
    QPushButton *m_lock = nullptr;
    QFrame *m_box = nullptr;
    QWidget *m_lockedForm = nullptr;
    QLabel *m_passwordLabel = nullptr;
    QLineEdit *m_password = nullptr;
    QPushButton *m_unlock = nullptr;
    QLabel *m_error = nullptr;
    QPointer<QWidget> m_child;
    std::optional<QString> m_failureCode;
};
