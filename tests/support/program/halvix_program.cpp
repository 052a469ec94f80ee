/*
 * Runs the halvix executable as a child process on one temporary folder and drives it through the
 * X server. The constructor lays out the folders and the environment, and prepare() writes the
 * account and the settings with stores that are gone again when it returns. start() comes after
 * that, because the new process reads what they left on disk. signIn() then types the password,
 * and waitForOverlays() and waitForIcon() find the two panels that follow. The waits for output
 * and windows keep the test's event loop running and give up after startMs.
 */
#include "support/program/halvix_program.h"

#include "core/accounts/local_auth_service.h"
#include "core/platform/database_service.h"
#include "core/platform/secret_storage_service.h"
#include "core/settings/settings_store.h"
#include "host/overlay/overlay_window.h"

#include "support/await_task.h"
#include "support/x11/x11_map_watch.h"
#include "support/x11/x11_probe.h"
#include "support/x11/x_test_keyboard.h"

#include <QCoreApplication>
#include <QDir>
#include <QTest>

#include <algorithm>

#define XK_MISCELLANY
#include <X11/keysymdef.h>

using namespace Qt::StringLiterals;

namespace testsupport {

namespace {

// Starting the program under the sanitizers takes a while on a loaded machine.
constexpr int startMs = 20000;
constexpr int stopMs = 10000;
// Cheap to derive: the stored hash carries its count, so the program checks it with the same.
constexpr int passwordIterations = 1000;
// start() searches the program's output for this text, so it has to match what the program prints.
constexpr QByteArrayView firstFrameLine = "Halvix: first frame of the main window";

} // namespace

HalvixProgram::HalvixProgram()
{
    const auto ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    for (const QString &folder : {u"config"_s, u"data"_s, u"cache"_s, u"runtime"_s, u"halvix"_s})
        QDir().mkdir(m_dir.filePath(folder), ownerOnly);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"XDG_CONFIG_HOME"_s, m_dir.filePath(u"config"_s));
    environment.insert(u"XDG_DATA_HOME"_s, m_dir.filePath(u"data"_s));
    environment.insert(u"XDG_CACHE_HOME"_s, m_dir.filePath(u"cache"_s));
    // Its own runtime folder, so no other halvix on the machine counts as already running; the
    // sound server is named by PULSE_SERVER.
    environment.insert(u"XDG_RUNTIME_DIR"_s, m_dir.filePath(u"runtime"_s));
    environment.insert(u"HALVIX_USER_DATA_DIR"_s, m_dir.filePath(u"halvix"_s));
    // Keeps a platform plugin chosen for the test process from being inherited by the program,
    // which has to show real X windows.
    environment.remove(u"QT_QPA_PLATFORM"_s);
    m_process.setProcessEnvironment(environment);
    // With both channels in one stream, output() sees the first-frame line whichever channel it is
    // printed on.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

HalvixProgram::~HalvixProgram()
{
    stop();
}

bool HalvixProgram::prepare(const std::function<void(SettingsStore &)> &configure, QString *error)
{
    const QString dataDir = m_dir.filePath(u"halvix"_s);
    SettingsStore settings(settingsFile());
    DatabaseService database(dataDir);
    SecretStorageService secrets(dataDir);
    LocalAuthService auth(database, secrets, [&settings](const QString &name) { settings.setLastLocalUserName(name); },
                          Clock::system(), passwordIterations);
    awaitTask(settings.init());
    awaitTask(database.init());
    awaitTask(secrets.init());
    const LocalAuthResult created = awaitTask(auth.createFirstUser(userName, password, password), startMs);
    if (!created.ok) {
        *error = u"the account was not made: "_s + created.code.value_or(QString());
        return false;
    }
    settings.setLastLocalUserName(userName);
    settings.setOnboardingCompleted();
    settings.setOllamaBaseUrl(m_noLanguageModel.httpUrl());
    configure(settings);
    return true;
}

bool HalvixProgram::start(QString *error)
{
    m_process.start(QDir(QCoreApplication::applicationDirPath()).filePath(u"halvix"_s), QStringList());
    // The wait also ends when the process is not running, so a missing executable or a crash at
    // start is reported at once and not after 20 seconds. That is why the state is checked again
    // before success is returned.
    const bool framed = QTest::qWaitFor(
        [this] { return hasPrinted(firstFrameLine.toByteArray()) || m_process.state() == QProcess::NotRunning; }, startMs);
    if (framed && m_process.state() == QProcess::Running)
        return true;
    *error = u"halvix showed no main window: "_s + m_process.errorString() + u'\n' + QString::fromUtf8(output());
    return false;
}

bool HalvixProgram::signIn(XTestKeyboard &keyboard, QString *error)
{
    // XTest keys go to whichever window has the focus, so the active window must exist, hold the X
    // input focus and carry this process's id before anything is typed.
    const auto ownsActiveWindow = [this] {
        const X11Probe::Window active = X11Probe::activeWindow();
        return active != 0 && X11Probe::inputFocus() == active && X11Probe::cardinal(active, "_NET_WM_PID") == pid();
    };
    if (!QTest::qWaitFor(ownsActiveWindow, startMs)) {
        *error = u"the main window never became active"_s;
        return false;
    }
    // The name is filled in from the last sign-in, so the focus waits in the password field.
    for (const QChar letter : password)
        keyboard.tap({letter.unicode()});
    keyboard.tap({XK_Return});
    return true;
}

QList<xcb_window_t> HalvixProgram::waitForOverlays(X11MapWatch &watch)
{
    QList<xcb_window_t> panels;
    const bool created = QTest::qWaitFor(
        [&] {
            // The list is replaced at each poll. With one panel created so far the wait goes on,
            // and a timeout gives an empty list, not the partial one.
            panels = watch.unmanagedWindowsOf(pid());
            return panels.size() == 2;
        },
        startMs);
    return created ? panels : QList<xcb_window_t>();
}

std::optional<HalvixProgram::Overlays> HalvixProgram::waitForIcon(X11MapWatch &watch, const QList<xcb_window_t> &panels)
{
    // Size is what tells the two panels apart, so it is taken from the program's own placement
    // code and not repeated here as a number.
    const QSize iconSize = overlayPlacement(u"icon"_s, std::nullopt)->frame.size();
    const auto isIcon = [&](xcb_window_t panel) { return X11Probe::isViewable(panel) && watch.geometry(panel).size() == iconSize; };
    // The count is checked first because first() and last() below need two different panels; the
    // empty list of a failed waitForOverlays() gives nullopt without any waiting.
    if (panels.size() != 2 || !QTest::qWaitFor([&] { return std::any_of(panels.begin(), panels.end(), isIcon); }, startMs))
        return std::nullopt;
    const bool firstIsIcon = isIcon(panels.first());
    return Overlays {firstIsIcon ? panels.first() : panels.last(), firstIsIcon ? panels.last() : panels.first()};
}

QByteArray HalvixProgram::output()
{
    // readAll() empties the process's buffer, so each piece is added to m_output. Repeated polls
    // lose nothing, and a line that arrives split over two reads is still found by hasPrinted().
    m_output += m_process.readAll();
    return m_output;
}

void HalvixProgram::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // The program gets 10 seconds to shut down in its own way before it is killed. The last wait
    // covers the killed process; after a normal end it returns at once.
    m_process.terminate();
    if (!m_process.waitForFinished(stopMs))
        m_process.kill();
    m_process.waitForFinished();
}

bool HalvixProgram::hasPrinted(const QByteArray &text)
{
    return output().contains(text);
}

} // namespace testsupport
