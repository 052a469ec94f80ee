#pragma once

#include <QByteArray>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QTemporaryDir>

#include "support/servers/refused_port.h"

#include <functional>
#include <optional>

#include <xcb/xcb.h>

class SettingsStore;

namespace testsupport {

class X11MapWatch;
class XTestKeyboard;

// The halvix program (built next to the tests) in a process of its own, as a user runs it: on
// per-user folders of its own, with a local account made beforehand through the application's
// own stores, signed in by typing the password into its sign-in form. For tests and benchmarks
// that drive the whole program from outside, with the desktop's keyboard.
class HalvixProgram final {
public:
    // Lower-case letters only: typed through XTest without a modifier.
    static inline const QString userName = QStringLiteral("praxis");
    static inline const QString password = QStringLiteral("sprechstunde");

    // The program's two overlay panels, the floating icon and the preview.
    struct Overlays {
        xcb_window_t icon = XCB_NONE;
        xcb_window_t preview = XCB_NONE;
    };

    HalvixProgram();
    ~HalvixProgram();
    HalvixProgram(const HalvixProgram &) = delete;
    HalvixProgram &operator=(const HalvixProgram &) = delete;

    // Makes the account, remembers its name for the sign-in form, marks the first-run setup as
    // done, points the language-model server at a refused port (the program asks it for its
    // models at start) and lets `configure` set the program's preferences.
    bool prepare(const std::function<void(SettingsStore &)> &configure, QString *error);
    // Starts the program and waits for the first frame of its main window.
    bool start(QString *error);
    // Once the main window has the focus, types the password into the sign-in form (whose name
    // field is filled in) and confirms it. Signed in, the control panel creates the overlays.
    bool signIn(XTestKeyboard &keyboard, QString *error);
    // Waits until the program has created both overlay panels (hidden, shortly after sign-in,
    // once the hot keys are registered) and returns their windows; empty when it never does.
    QList<xcb_window_t> waitForOverlays(X11MapWatch &watch);
    // Waits until one of the panels shows at the icon's size, and tells which is which. Until a
    // panel is first shown its window has no size of its own.
    static std::optional<Overlays> waitForIcon(X11MapWatch &watch, const QList<xcb_window_t> &panels);

    qint64 pid() const { return m_process.processId(); }
    // The program's application data folder (its databases, chat files and attachments).
    QString dataFolder() const { return m_dir.filePath(QStringLiteral("halvix")); }
    // The program's preferences file.
    QString settingsFile() const { return m_dir.filePath(QStringLiteral("config/Halvix/Halvix.json")); }
    // What the program printed on its error output so far.
    QByteArray output();
    // Ends the program and waits until it has gone.
    void stop();

private:
    bool hasPrinted(const QByteArray &text);

    QTemporaryDir m_dir;
    RefusedPort m_noLanguageModel;
    QProcess m_process;
    QByteArray m_output;
};

} // namespace testsupport
