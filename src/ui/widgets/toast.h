#pragma once

#include <QString>

#include <chrono>

class QWidget;

// A short message at the bottom of the window, gone after the given time.
class Toast final {
public:
    static constexpr std::chrono::milliseconds defaultDuration {1000};

    // Shows the message over the window of anchor; a message still shown there is replaced.
    static void show(QWidget *anchor, const QString &text, std::chrono::milliseconds duration = defaultDuration);
};
