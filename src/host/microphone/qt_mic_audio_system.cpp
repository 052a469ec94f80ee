#include "host/microphone/qt_mic_audio_system.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>
#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// How often a running recording checks that its input is still there: Qt 6.4 neither reports
// a removed PulseAudio source on the audio source nor signals the changed device list.
constexpr int deviceCheckIntervalMs = 250;
// The server hands the audio over every 100 ms (3200 bytes), as the recorder passes it on.
constexpr qsizetype fragmentBytes = 3200;

QAudioFormat recordingFormat()
{
    QAudioFormat format;
    format.setSampleRate(16000);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    return format;
}

QList<QAudioDevice> microphones()
{
    QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
    inputs.removeIf([](const QAudioDevice &device) { return device.id().endsWith(".monitor"); });
    return inputs;
}

bool isListed(const QByteArray &id)
{
    const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
    return std::any_of(inputs.cbegin(), inputs.cend(), [&id](const QAudioDevice &device) { return device.id() == id; });
}

// Receives what the audio source writes and passes it on unchanged.
class PcmSink final : public QIODevice {
public:
    explicit PcmSink(std::function<void(QByteArrayView)> onBytes)
        : m_onBytes(std::move(onBytes))
    {
    }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        m_onBytes(QByteArrayView(data, size));
        return size;
    }

private:
    std::function<void(QByteArrayView)> m_onBytes;
};

class QtMicInputStream final : public MicInputStream {
public:
    QtMicInputStream(std::optional<QString> uid, MicInputHandlers handlers)
        : m_uid(std::move(uid))
        , m_handlers(std::move(handlers))
        , m_sink(m_handlers.onBytes)
    {
        m_deviceCheck.setInterval(deviceCheckIntervalMs);
        QObject::connect(&m_deviceCheck, &QTimer::timeout, &m_deviceCheck, [this] {
            if (!isListed(m_device.id()))
                stoppedByItself();
        });
    }

    ~QtMicInputStream() override { stop(); }

    std::optional<MicFailure> start() override
    {
        if (std::optional<MicFailure> failure = chooseDevice())
            return failure;
        m_source = std::make_unique<QAudioSource>(m_device, recordingFormat());
        m_source->setBufferSize(fragmentBytes);
        m_sink.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
        m_source->start(&m_sink);
        if (m_source->error() != QAudio::NoError) {
            const auto status = static_cast<qint32>(m_source->error());
            stop();
            return MicFailure {u"QAudioSource::start"_s, status};
        }
        QObject::connect(m_source.get(), &QAudioSource::stateChanged, m_source.get(), [this](QAudio::State state) {
            if (state == QAudio::StoppedState && m_source->error() != QAudio::NoError)
                stoppedByItself();
        });
        m_deviceCheck.start();
        return std::nullopt;
    }

    void stop() override
    {
        m_deviceCheck.stop();
        if (m_source) {
            QObject::disconnect(m_source.get(), nullptr, nullptr, nullptr);
            m_source->stop();
            m_source.reset();
        }
        m_sink.close();
    }

private:
    // Qt 6.4 waits forever for a PulseAudio stream on a source that is gone, so the device is
    // looked up in the current list right before the source opens it.
    std::optional<MicFailure> chooseDevice()
    {
        if (!m_uid) {
            m_device = QMediaDevices::defaultAudioInput();
            if (m_device.isNull())
                return MicFailure {u"Standardeingang wählen"_s, -1};
            return std::nullopt;
        }
        const QList<QAudioDevice> inputs = microphones();
        const auto found = std::find_if(inputs.cbegin(), inputs.cend(), [this](const QAudioDevice &device) {
            return QString::fromUtf8(device.id()) == *m_uid;
        });
        if (found == inputs.cend())
            return MicFailure {u"Mikrofon "_s + *m_uid + u" wählen"_s, -1};
        m_device = *found;
        return std::nullopt;
    }

    void stoppedByItself()
    {
        if (!m_deviceCheck.isActive())
            return;
        m_deviceCheck.stop();
        m_handlers.onStoppedByItself();
    }

    std::optional<QString> m_uid;
    MicInputHandlers m_handlers;
    QAudioDevice m_device;
    PcmSink m_sink;
    std::unique_ptr<QAudioSource> m_source;
    QTimer m_deviceCheck;
};

} // namespace

QList<MicAudioDevice> QtMicAudioSystem::inputDevices()
{
    QList<MicAudioDevice> devices;
    for (const QAudioDevice &device : microphones()) {
        const QString uid = QString::fromUtf8(device.id());
        // PulseAudio names the sources of the machine's own sound chip after its PCI address.
        devices.append({uid, device.description(), uid.startsWith(u"alsa_input.pci"_s)});
    }
    return devices;
}

std::unique_ptr<MicInputStream> QtMicAudioSystem::createInput(const std::optional<QString> &uid, MicInputHandlers handlers)
{
    return std::make_unique<QtMicInputStream>(uid, std::move(handlers));
}

void QtMicAudioSystem::wake()
{
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull())
        return;
    // Creating a source connects to the sound server; it is never started.
    const QAudioSource source(device, recordingFormat());
}
