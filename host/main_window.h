#pragma once

#include "engine/engine.h"

#include <QMainWindow>

// The program's main window: it runs the library's default entry point in the main engine
// and shows the root view that entry point creates.
class MainWindow final : public QMainWindow {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)

public:
    explicit MainWindow(QWidget *parent = nullptr);

    halvix::Engine &engine() { return m_engine; }
    bool start(const QString &libraryPath = halvix::Engine::defaultLibraryPath());

private:
    void showRoot(QWidget *root);

    halvix::Engine m_engine {QStringLiteral("main")};
};
