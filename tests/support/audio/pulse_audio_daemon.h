#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <optional>

namespace testsupport {

// A private PulseAudio server for tests that record real audio, with a pipe source standing in
// for the microphone: what the test writes into the source's FIFO is what the microphone hears.
//
// The server runs with a runtime and home folder of its own, and this process is pointed at it,
// so it must start before anything in the process uses Qt Multimedia. The tests of a process
// share one server, stopped by its pid when the process ends; each test adds and removes the
// source itself.
class PulseAudioDaemon final {
public:
    static inline const QString sourceName = QStringLiteral("testmic");

    // The process's server, started on first use; null, with the reason in error, when it
    // cannot run here.
    static PulseAudioDaemon *shared(QString *error);

    ~PulseAudioDaemon();
    PulseAudioDaemon(const PulseAudioDaemon &) = delete;
    PulseAudioDaemon &operator=(const PulseAudioDaemon &) = delete;

    // Adds the source "testmic" (16 kHz, mono, signed 16-bit little-endian) and makes it the
    // default input.
    bool addPipeSource(QString *error);
    bool removePipeSource(QString *error);
    bool hasPipeSource() const { return m_module.has_value(); }
    // Writes PCM into the source's FIFO; false when it cannot be written within a few seconds.
    bool feed(const QByteArray &pcm) const;
    // Writes PCM at the pace it plays, as a speaker would say it, serving events meanwhile.
    bool speak(const QByteArray &pcm) const;
    // The environment in which PulseAudio's tools reach this server.
    const QProcessEnvironment &toolEnvironment() const { return m_environment; }

private:
    PulseAudioDaemon();

    bool start(QString *error);
    void stop();
    // Runs a PulseAudio tool against this server and returns its standard output.
    std::optional<QString> run(const QString &program, const QStringList &arguments, QString *error) const;
    QString fifoPath() const;
    bool write(const QByteArray &pcm, const std::function<void(qsizetype offset)> &beforeChunk) const;

    QTemporaryDir m_dir;
    QString m_runtime;
    QString m_home;
    QProcessEnvironment m_environment;
    qint64 m_pid = 0;
    std::optional<QString> m_module;
};

} // namespace testsupport
