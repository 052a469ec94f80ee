#pragma once

#include <QString>

// The longest file or folder name the safe names make, in UTF-8 bytes: below the 255 bytes most
// file systems allow, with room for an ending (" (2)", ".pdf") that a caller adds.
inline constexpr qsizetype safeFileNameMaxBytes = 200;

// A file or folder name made from text the user typed, that always names an entry right inside
// the folder it is joined to: every character that is forbidden in file names on some system
// (< > : " / \ | ? * and the control characters U+0000 to U+001F) becomes "_", blanks at both
// ends go, and what is empty or only dots then (".", "..") becomes `fallback`. The name is cut
// at a character boundary so that it takes at most `maxUtf8Bytes` in UTF-8.
QString safeFileName(const QString &text, const QString &fallback, qsizetype maxUtf8Bytes = safeFileNameMaxBytes);

// The longest start of the text that takes at most `maxUtf8Bytes` in UTF-8, never ending inside
// a character.
QString leftUtf8Bytes(const QString &text, qsizetype maxUtf8Bytes);
