#pragma once

#include "ui/widgets/save_file_picker.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace agenttest {

// The PDF save dialog as a test answers it: with `answer` (none: cancelled), noting the path
// each dialog started at.
struct AnsweredSavePicker {
    std::optional<QString> answer;
    QStringList starts;
    SaveFilePicker picker {[this](QWidget *, QString start, QString) -> QCoro::Task<std::optional<QString>> {
        starts << start;
        co_return answer;
    }};
};

} // namespace agenttest
