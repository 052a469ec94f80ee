/*
 * Forwards the audio system's calls to an implementation resolved from a shared library the first
 * time one of them needs it. inputDevices(), createInput() and wake() go through loaded(), which
 * makes a single attempt and keeps its outcome. Without an implementation, listing gives an empty
 * list, waking does nothing and a created stream reports the loader's error when started.
 */
#include "host/microphone/lazy_mic_audio_system.h"

#include "host/microphone/mic_audio_module.h"
#include "host/system_log.h"

#include "channels/library_folder.h"

#include <QDebug>
#include <QDir>

using namespace Qt::StringLiterals;

namespace {

// Refuses to start, with the reason the audio system is missing.
class UnavailableInput final : public MicInputStream {
public:
    explicit UnavailableInput(QString reason)
        : m_reason(std::move(reason))
    {
    }

    std::optional<MicFailure> start() override
    {
        qCDebug(lcHost).noquote() << "Audio system unavailable:" << m_reason;
        return MicFailure {u"Audiosystem laden"_s, -1};
    }
    void stop() override {}

private:
    QString m_reason;
};

} // namespace

LazyMicAudioSystem::LazyMicAudioSystem(QString modulePath)
    : m_module(std::move(modulePath))
{
}

// The module stays loaded: streams it made may still be winding down while the program ends.
LazyMicAudioSystem::~LazyMicAudioSystem() = default;

QString LazyMicAudioSystem::defaultModulePath()
{
    return QDir(halvix::libraryFolder()).filePath(u"libhalvix_mic_audio.so"_s);
}

MicAudioSystem *LazyMicAudioSystem::loaded()
{
    if (m_tried)
        return m_system.get();
    // Set before the attempt, so a failed load is remembered too and later calls return null
    // without trying again.
    m_tried = true;
    const auto create = reinterpret_cast<MicAudioSystemFactory>(m_module.resolve(micAudioSystemFactoryName));
    if (create)
        m_system.reset(create());
    else
        qCDebug(lcHost).noquote() << "Audio system module not loaded:" << m_module.errorString();
    return m_system.get();
}

QList<MicAudioDevice> LazyMicAudioSystem::inputDevices()
{
    MicAudioSystem *system = loaded();
    return system ? system->inputDevices() : QList<MicAudioDevice> {};
}

std::unique_ptr<MicInputStream> LazyMicAudioSystem::createInput(const std::optional<QString> &uid, MicInputHandlers handlers)
{
    if (MicAudioSystem *system = loaded())
        return system->createInput(uid, std::move(handlers));
    // A stream rather than null, because MicRecorder calls start() on the result without checking
    // it.
    return std::make_unique<UnavailableInput>(m_module.errorString());
}

void LazyMicAudioSystem::wake()
{
    if (MicAudioSystem *system = loaded())
        system->wake();
}
