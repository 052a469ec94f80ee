#pragma once

#include <QFrame>

class QVBoxLayout;

// A card of rows filling the width, with a thin divider between neighbouring rows. Each row sits
// inside 16 pixels of space left and right and 12 above and below.
class RowPanel final : public QFrame {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RowPanel)

public:
    explicit RowPanel(QWidget *parent = nullptr);

    // Wraps the content in a row and appends the row; returns the row.
    QWidget *addRow(QWidget *content);
    // Moves the row to the position, counted among the rows.
    void moveRow(QWidget *row, int position);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVBoxLayout *m_rows = nullptr;
};
