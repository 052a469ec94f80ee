#pragma once

#include <QWidget>

// The main window's view.
class ControlPanel final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ControlPanel)

public:
    explicit ControlPanel(QWidget *parent = nullptr);
};
