#pragma once

#include "host/xcb_connection.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

class FrontAppTracker;

// Pastes dictated text into the program that was in front before: the text goes to the
// clipboard, the preview steps aside, the remembered window comes back to the front and the
// host presses Ctrl+V for the user through the XTest extension. The keystroke is sent only
// when the remembered window really is the active one by then; otherwise the text stays on
// the clipboard and the paste reports false, so no one's dictation lands in a window the user
// did not mean.
class TargetPaste final : public QObject {
    Q_OBJECT

public:
    // What the overlay manager supplies: it owns the preview's panel and the hot keys.
    struct Callbacks {
        // Hides the preview; returns whether it was shown.
        std::function<bool()> hidePreview;
        std::function<void()> showPreview;
        // Whether the library last said the preview shows a finished result.
        std::function<bool()> previewFinalVisible;
        // Drops the popup-transfer hot key, whose default is the Ctrl+V the paste sends.
        std::function<void()> suspendPopupTransfer;
        // The last paste in flight has finished: the hot keys are brought up to date again.
        std::function<void()> pastesFinished;
    };

    struct Delays {
        std::chrono::milliseconds beforeKeystroke {120};
        std::chrono::milliseconds afterKeystroke {80};
    };

    TargetPaste(FrontAppTracker &tracker, Callbacks callbacks, QObject *parent = nullptr);
    TargetPaste(FrontAppTracker &tracker, Callbacks callbacks, Delays delays, QObject *parent = nullptr);
    Q_DISABLE_COPY_MOVE(TargetPaste)

    // Completes when the paste has finished: true when Ctrl+V was sent to the remembered window.
    // True does not mean that the window accepted the paste.
    QCoro::Task<bool> pasteToTargetApp(QString text, bool closePreview);

    // True from the start of the first paste in flight until the last one has finished.
    bool isSynthesizingPaste() const { return m_pastesInFlight > 0; }

private:
    bool synthesizePaste(xcb_window_t target);
    void pressKey(quint8 type, xcb_keycode_t keycode, quint32 delayMs = 0);
    void finishPaste(bool wasVisible, bool closePreview);

    FrontAppTracker &m_tracker;
    Callbacks m_callbacks;
    Delays m_delays;
    XcbConnection m_connection;
    int m_pastesInFlight = 0;
};
