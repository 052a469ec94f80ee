#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace testsupport {

// German speech as 16 kHz mono signed 16-bit PCM, as the microphone records it: espeak-ng
// speaks, sox converts. Empty, with the reason in error, when either fails.
QByteArray synthesizeSpeech(const QString &text, QString *error);

// The speech tool that is not installed here, if any.
std::optional<QString> missingSpeechTool();

} // namespace testsupport
