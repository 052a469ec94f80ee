#pragma once

#include <QColor>
#include <QIcon>

// The outline icons of the main window, drawn in one stroke style and in any colour.
enum class LineIcon {
    search,
    history,
    notes,
    snippets,
    agent,
    dictionary,
    settings,
    person,
    microphone,
    stop,
    cancel,
    copy,
    edit,
    close,
    audioFile,
    trash,
    plus,
    sparkle,
    info,
};

QIcon lineIcon(LineIcon icon, const QColor &color);
