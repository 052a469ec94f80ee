#pragma once

#include "engine/engine.h"

#include <QMainWindow>
#include <QRect>

#include <functional>
#include <optional>

class FileTransferChannel;
class MicCaptureChannel;
class OverlayManager;

// The visible area (without panels and docks) of the screen the main window opens on, or none
// when the system has no screen at all.
using ScreenAreaLookup = std::function<std::optional<QRect>()>;
std::optional<QRect> mainScreenArea();

// The main window's frame in a screen's visible area: at most 92 % of its width and 90 % of its
// height, and no more than 1200 x 800, centred.
QRect mainWindowFrame(const QRect &area);

// What the main window runs, where it looks for its screen, and the host's channels it connects
// to the engine.
struct MainWindowSetup {
    QString libraryPath = halvix::Engine::defaultLibraryPath();
    ScreenAreaLookup screenArea = mainScreenArea;
    OverlayManager &overlays;
    MicCaptureChannel &micCapture;
    FileTransferChannel &fileTransfer;
};

// The one main window: it runs the library's default entry point in the main engine, shows the
// root view that entry point creates and connects the host's channels to that engine. Closing
// it only hides it; the engine and the channels keep running.
class MainWindow final : public QMainWindow {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)

public:
    explicit MainWindow(MainWindowSetup setup, QWidget *parent = nullptr);
    ~MainWindow() override;

    halvix::Engine &engine() { return m_engine; }

    // Starts the engine, places the window and attaches the channels. False, with the reason in
    // errorString(), when the application library cannot be run.
    bool start();
    QString errorString() const { return m_engine.errorString(); }

    // Shows every main window again: restored when minimised, raised and activated.
    static void showMainWindows();

private:
    void showRoot(QWidget *root);

    MainWindowSetup m_setup;
    halvix::Engine m_engine {QStringLiteral("main")};
};
