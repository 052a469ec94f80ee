#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// A failed step of opening the microphone and the status it gave.
struct MicFailure {
    QString operation;
    qint32 status = 0;

    QString text() const
    {
        return QString(operation + QStringLiteral(" fehlgeschlagen (Fehlercode ") + QString::number(status) + u')');
    }
};

// One audio input as the audio system lists it.
struct MicAudioDevice {
    QString uid;
    QString name;
    bool isBuiltIn = false;
};

// What an input stream calls while it runs. Both may be called on any thread, never after the
// stream's stop() has returned.
struct MicInputHandlers {
    std::function<void(QByteArrayView bytes)> onBytes;
    std::function<void()> onStoppedByItself;
};

// A recording from one input: 16 kHz, mono, signed 16-bit little-endian PCM.
class MicInputStream {
public:
    virtual ~MicInputStream() = default;

    virtual std::optional<MicFailure> start() = 0;
    // Returns once no handler runs any more; does nothing when the stream is not running.
    virtual void stop() = 0;
};

// The platform's audio system as the microphone recorder needs it. Used from one thread only,
// the microphone's work queue, which also owns every stream it creates.
class MicAudioSystem {
public:
    virtual ~MicAudioSystem() = default;

    virtual QList<MicAudioDevice> inputDevices() = 0;
    // A stream on the input with this uid, or on the default input; it runs once started.
    virtual std::unique_ptr<MicInputStream> createInput(const std::optional<QString> &uid, MicInputHandlers handlers) = 0;
    // Readies the audio system for a quick first recording without recording anything.
    virtual void wake() = 0;
};
