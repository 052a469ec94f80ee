/*
 * Pipes espeak-ng's standard output straight into sox and returns the raw samples that sox writes.
 */
#include "support/audio/speech_synthesis.h"

#include <QProcess>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace testsupport {

namespace {
constexpr int toolTimeoutMs = 30000;
}

QByteArray synthesizeSpeech(const QString &text, QString *error)
{
    QProcess speaker;
    QProcess converter;
    // The pipe must be set up before either process starts. The WAV data then never passes through
    // this code.
    speaker.setStandardOutputProcess(&converter);
    converter.start(u"sox"_s, {u"-t"_s, u"wav"_s, u"-"_s, u"-t"_s, u"raw"_s, u"-r"_s, u"16000"_s, u"-c"_s, u"1"_s,
                               u"-b"_s, u"16"_s, u"-e"_s, u"signed-integer"_s, u"-"_s});
    speaker.start(u"espeak-ng"_s, {u"-v"_s, u"de"_s, u"--stdout"_s, text});
    // The speaker is checked first, so its failure is reported as its own and not as sox's trouble
    // with a broken input. Each wait has its own limit, so both together can take up to 60 s.
    if (!speaker.waitForFinished(toolTimeoutMs) || speaker.exitCode() != 0) {
        *error = u"espeak-ng failed: "_s + QString::fromUtf8(speaker.readAllStandardError());
        return {};
    }
    if (!converter.waitForFinished(toolTimeoutMs) || converter.exitCode() != 0) {
        *error = u"sox failed: "_s + QString::fromUtf8(converter.readAllStandardError());
        return {};
    }
    return converter.readAllStandardOutput();
}

std::optional<QString> missingSpeechTool()
{
    for (const QString &program : {u"espeak-ng"_s, u"sox"_s}) {
        if (QStandardPaths::findExecutable(program).isEmpty())
            return program;
    }
    return std::nullopt;
}

} // namespace testsupport
