/*
 * Looks for a character of Unicode's control category; empty text has none.
 */
#include "foundation/control_characters.h"

#include <algorithm>

bool containsControlCharacter(QStringView text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
}
