/*
 * Runs the library's appMain entry point in the window's engine and shows whichever root widget
 * the engine announces.
 */
#include "main_window.h"

#include <QDebug>

using namespace Qt::StringLiterals;

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setWindowTitle(u"Halvix"_s);
    // Connected before start(), because the entry point may set the root while it runs.
    connect(&m_engine, &halvix::Engine::rootWidgetChanged, this, &MainWindow::showRoot);
}

bool MainWindow::start(const QString &libraryPath)
{
    if (m_engine.run(u"appMain"_s, libraryPath))
        return true;
    qWarning().noquote() << "Halvix: cannot start the application library:" << m_engine.errorString();
    return false;
}

void MainWindow::showRoot(QWidget *root)
{
    // QMainWindow takes ownership of the root and becomes its parent.
    setCentralWidget(root);
    if (root && !root->windowTitle().isEmpty())
        setWindowTitle(root->windowTitle());
}
