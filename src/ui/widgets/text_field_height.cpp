#include "ui/widgets/text_field_height.h"

#include <QPlainTextEdit>

namespace {

// The theme's outline of a text field and the room inside it.
constexpr int fieldOutline = 10;

} // namespace

int fittedTextFieldHeight(const QPlainTextEdit *field, int minimumLines, int maximumLines)
{
    const int lines = qBound(minimumLines, field->document()->lineCount(), maximumLines);
    const QMargins margins = field->contentsMargins();
    return lines * field->fontMetrics().lineSpacing() + 2 * static_cast<int>(field->document()->documentMargin())
        + margins.top() + margins.bottom() + fieldOutline;
}
