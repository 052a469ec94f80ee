#pragma once

#include <QProxyStyle>

// The host's style until the application library sets its own: the platform's style, except
// that the arrow of the menu bar's extension button is drawn. The platform style reads that arrow
// from an image file, and reading the first image file makes Qt load every image format plug-in,
// which the main window would otherwise do before its first frame.
class HostStyle final : public QProxyStyle {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HostStyle)

public:
    HostStyle() = default;

    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption *option = nullptr,
                       const QWidget *widget = nullptr) const override;
};
