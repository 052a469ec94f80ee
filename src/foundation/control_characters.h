#pragma once

#include <QStringView>

// True when the text holds a control character (C0, DEL or C1): a line break, a tab, a NUL.
// Such a character inside a header value would end the header and start another.
bool containsControlCharacter(QStringView text);
