#pragma once

class QPlainTextEdit;

// The height that shows the field's text in as many lines as it has, within the bounds; more
// lines scroll.
int fittedTextFieldHeight(const QPlainTextEdit *field, int minimumLines, int maximumLines);
