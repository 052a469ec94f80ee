// From an XTest press of the dictation key to the "hotkey" "down" callback handled on the main
// thread, against the X server's own round trip as the floor. Run under an X server:
//   tests/run-with-display build/bench/bin/bench_hotkey_latency [presses]
#include "latency_figures.h"

#include "host/keys/global_hotkeys.h"
#include "host/system_log.h"
#include "support/x11/x_test_keyboard.h"

#include <QElapsedTimer>

#define XK_MISCELLANY
#include <X11/keysymdef.h>

namespace {

class StderrLog final : public SystemLog {
protected:
    void writeLine(const QString &line) override { QTextStream(stderr) << line << Qt::endl; }
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int presses = pressesFromArguments(argc, argv, 300);
    StderrLog log;
    QString lastAction;
    GlobalHotkeys hotkeys(log, {.sendHotkeyEvent = [&](const QString &, const QString &action) { lastAction = action; }});
    hotkeys.install();
    testsupport::XTestKeyboard keyboard;

    std::vector<double> hotkey;
    std::vector<double> roundTrip;
    QElapsedTimer timer;
    for (int i = 0; i < presses; ++i) {
        timer.start();
        keyboard.connection().sync();
        roundTrip.push_back(double(timer.nsecsElapsed()) / 1e6);

        lastAction.clear();
        timer.start();
        keyboard.press(XK_Menu);
        waitUntil([&] { return lastAction == u"down"; });
        hotkey.push_back(double(timer.nsecsElapsed()) / 1e6);
        keyboard.release(XK_Menu);
        waitUntil([&] { return lastAction == u"up"; });
    }
    printReport(presses, {{"XTest press -> hotkey down handled", hotkey}, {"X server round trip               ", roundTrip}});
    return 0;
}
