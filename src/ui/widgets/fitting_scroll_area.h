#pragma once

#include <QScrollArea>

// A vertical scroll area as tall as its content up to its maximum height, and scrolling beyond it.
class FittingScrollArea final : public QScrollArea {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FittingScrollArea)

public:
    explicit FittingScrollArea(QWidget *parent = nullptr);

    // Takes the content, which must arrange its children in a layout.
    void setContent(QWidget *content);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
