#pragma once

#include <QPoint>
#include <QWidget>

#include <optional>

class OverlayClient;
class QColor;
class QPainter;
class QRectF;

// A microphone (capsule, stand and foot) filling the square.
void paintMicrophone(QPainter &painter, const QRectF &square, const QColor &color);

// The floating microphone icon (overlay "icon", 64 x 64): shows whether a dictation records and
// reports a tap, a drag of the panel and the right click that opens the main window.
class OverlayIconApp final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OverlayIconApp)

public:
    static constexpr int panelSize = 64;
    static constexpr int iconSize = 44;
    // A press that moves further than this becomes a drag.
    static constexpr int dragThreshold = 5;

    // Starts the client, which tells the host the screen is ready.
    explicit OverlayIconApp(OverlayClient &client, QWidget *parent = nullptr);

    bool showsRecording() const { return m_recording; }
    // The last dictation failed; the tooltip says why.
    bool showsFailure() const { return m_failed; }
    bool showsDarkTheme() const { return m_dark; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void applyState();
    void forgetPress();
    static void paintFailureBadge(QPainter &painter, const QRectF &badge);

    OverlayClient &m_client;
    bool m_recording = false;
    bool m_failed = false;
    bool m_dark = false;
    std::optional<QPoint> m_pointerDownPosition;
    bool m_dragging = false;
};
