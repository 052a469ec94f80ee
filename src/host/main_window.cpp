#include "host/main_window.h"

#include "host/file_transfer_channel.h"
#include "host/microphone/mic_capture_channel.h"
#include "host/overlay/overlay_manager.h"

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QScreen>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {
constexpr QSize initialSize {1200, 800};
}

std::optional<QRect> mainScreenArea()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        screen = QGuiApplication::screens().value(0);
    if (!screen)
        return std::nullopt;
    return screen->availableGeometry();
}

QRect mainWindowFrame(const QRect &area)
{
    const int width = qRound(std::min(0.92 * area.width(), 1200.0));
    const int height = qRound(std::min(0.9 * area.height(), 800.0));
    return {area.x() + (area.width() - width) / 2, area.y() + (area.height() - height) / 2, width, height};
}

MainWindow::MainWindow(MainWindowSetup setup, QWidget *parent)
    : QMainWindow(parent)
    , m_setup(std::move(setup))
{
    setWindowTitle(u"Halvix"_s);
    resize(initialSize);
    // Closing the window does not end the program, so the menu offers the way to end it.
    QAction *quit = menuBar()->addMenu(u"Halvix"_s)->addAction(u"Halvix beenden"_s);
    quit->setShortcut(QKeySequence::Quit);
    connect(quit, &QAction::triggered, qApp, &QApplication::quit, Qt::QueuedConnection);
    connect(&m_engine, &halvix::Engine::rootWidgetChanged, this, &MainWindow::showRoot);
}

// The engine's root view goes first: the services it shows go with the engine.
MainWindow::~MainWindow()
{
    delete centralWidget();
}

bool MainWindow::start()
{
    if (!m_engine.run(u"appMain"_s, m_setup.libraryPath))
        return false;
    if (const std::optional<QRect> area = m_setup.screenArea())
        setGeometry(mainWindowFrame(*area));
    // Qt brings file dialogs, the preference store and opening links itself, and the library
    // links the PDF engine: there are no engine plug-ins to register here.
    m_setup.overlays.attach(m_engine.messenger());
    m_setup.micCapture.attach(m_engine.messenger());
    m_setup.fileTransfer.attach(m_engine.messenger(), this);
    return true;
}

void MainWindow::showMainWindows()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *window = qobject_cast<MainWindow *>(widget);
        if (!window)
            continue;
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
        window->show();
        window->raise();
        window->activateWindow();
    }
}

void MainWindow::showRoot(QWidget *root)
{
    setCentralWidget(root);
    if (root && !root->windowTitle().isEmpty())
        setWindowTitle(root->windowTitle());
}
