/*
 * Plays the audio system in memory: streams register themselves as running on start, and the
 * test's calls reach the running stream's handlers through that one pointer. The system's mutex
 * guards the devices, refusals, action lines and the running stream. It is recursive, because a
 * handler called under it may stop its own stream and because record locks it again. Gates are
 * passed before the mutex is taken, so a call held at a gate does not block the test's other
 * calls.
 */
#include "support/audio/fake_mic_audio_system.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

namespace testsupport {

class FakeMicStream final : public MicInputStream {
public:
    FakeMicStream(FakeMicAudioSystem &system, std::optional<QString> uid, MicInputHandlers handlers)
        : m_system(system)
        , m_uid(std::move(uid))
        , m_handlers(std::move(handlers))
    {
    }

    ~FakeMicStream() override
    {
        // Stopping releases the mutex before the events run, and the handlers still exist while
        // they do.
        stop();
        // As Qt Multimedia's audio source does when it is destroyed.
        QCoreApplication::processEvents();
    }

    std::optional<MicFailure> start() override
    {
        m_system.startGate.pass();
        std::lock_guard lock(m_system.m_mutex);
        // The first matching refusal wins. An empty uid matches only a refusal of the default
        // input, not one that names a device.
        for (const auto &[uid, failure] : m_system.m_refusals) {
            if (uid == m_uid) {
                m_system.record(u"refused "_s + label());
                return failure;
            }
        }
        m_system.record(u"start "_s + label());
        m_started = true;
        m_system.m_running = this;
        return std::nullopt;
    }

    void stop() override
    {
        // Only a started stream passes the gate, so the destructor's stop after an explicit one
        // neither waits nor adds a second line.
        if (m_started)
            m_system.stopGate.pass();
        std::lock_guard lock(m_system.m_mutex);
        if (!m_started)
            return;
        m_started = false;
        // After loseDevice the pointer is already null, or it may belong to a newer stream, which
        // must keep running.
        if (m_system.m_running == this)
            m_system.m_running = nullptr;
        m_system.record(u"stop "_s + label());
    }

    MicInputHandlers &handlers() { return m_handlers; }

private:
    QString label() const { return m_uid.value_or(u"default"_s); }

    FakeMicAudioSystem &m_system;
    std::optional<QString> m_uid;
    MicInputHandlers m_handlers;
    bool m_started = false;
};

void FakeMicAudioSystem::setDevices(QList<MicAudioDevice> devices)
{
    std::lock_guard lock(m_mutex);
    m_devices = std::move(devices);
}

void FakeMicAudioSystem::refuse(const std::optional<QString> &uid, MicFailure failure)
{
    std::lock_guard lock(m_mutex);
    m_refusals.emplace_back(uid, std::move(failure));
}

QStringList FakeMicAudioSystem::actions() const
{
    std::lock_guard lock(m_mutex);
    return m_actions;
}

void FakeMicAudioSystem::clearActions()
{
    std::lock_guard lock(m_mutex);
    m_actions.clear();
}

int FakeMicAudioSystem::listings() const
{
    std::lock_guard lock(m_mutex);
    return m_listings;
}

bool FakeMicAudioSystem::isRecording() const
{
    std::lock_guard lock(m_mutex);
    return m_running != nullptr;
}

bool FakeMicAudioSystem::feed(QByteArrayView bytes)
{
    std::lock_guard lock(m_mutex);
    if (!m_running)
        return false;
    // The view is passed on without a copy, under the mutex, so a stop from another thread waits
    // until the handler has returned.
    m_running->handlers().onBytes(bytes);
    return true;
}

bool FakeMicAudioSystem::loseDevice()
{
    std::lock_guard lock(m_mutex);
    if (!m_running)
        return false;
    // The stream stays open until its owner stops it, but delivers nothing more.
    FakeMicStream *lost = std::exchange(m_running, nullptr);
    // The pointer is cleared before this call, so the handler already sees isRecording as false.
    // The stream still counts as started, and its later stop is recorded.
    lost->handlers().onStoppedByItself();
    return true;
}

QList<MicAudioDevice> FakeMicAudioSystem::inputDevices()
{
    listingGate.pass();
    std::lock_guard lock(m_mutex);
    ++m_listings;
    return m_devices;
}

std::unique_ptr<MicInputStream> FakeMicAudioSystem::createInput(const std::optional<QString> &uid, MicInputHandlers handlers)
{
    return std::make_unique<FakeMicStream>(*this, uid, std::move(handlers));
}

void FakeMicAudioSystem::wake()
{
    record(u"wake"_s);
}

void FakeMicAudioSystem::record(const QString &action)
{
    std::lock_guard lock(m_mutex);
    m_actions.append(action);
}

} // namespace testsupport
