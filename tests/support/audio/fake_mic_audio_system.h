#pragma once

#include "support/gate.h"

#include "host/microphone/mic_audio_system.h"

#include <QStringList>

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace testsupport {

class FakeMicStream;

// An audio system for the microphone tests. It lists the devices the test sets, refuses the
// inputs the test names, and records what the host did with it as lines: "start <input>",
// "refused <input>", "stop <input>" and "wake", where <input> is the uid or "default". The test
// feeds bytes into the running stream or lets it stop by itself, from any thread. Like Qt
// Multimedia's audio source, a stream runs its thread's pending events when it is destroyed.
class FakeMicAudioSystem final : public MicAudioSystem {
public:
    FakeMicAudioSystem() = default;
    FakeMicAudioSystem(const FakeMicAudioSystem &) = delete;
    FakeMicAudioSystem &operator=(const FakeMicAudioSystem &) = delete;

    void setDevices(QList<MicAudioDevice> devices);
    // Every start on this input (none: the default input) fails with the failure.
    void refuse(const std::optional<QString> &uid, MicFailure failure);

    QStringList actions() const;
    void clearActions();
    int listings() const;
    bool isRecording() const;

    // Hands bytes to the running stream's handler; false when no stream runs.
    bool feed(QByteArrayView bytes);
    // The running stream stops by itself, as when its device is unplugged; false when none runs.
    bool loseDevice();

    Gate startGate; // passed by every start, before it opens the input
    Gate listingGate; // passed by every device listing
    Gate stopGate; // passed by every stop of a running stream

    QList<MicAudioDevice> inputDevices() override;
    std::unique_ptr<MicInputStream> createInput(const std::optional<QString> &uid, MicInputHandlers handlers) override;
    void wake() override;

private:
    friend class FakeMicStream;

    void record(const QString &action);

    // Held while a handler runs, so that a stream's stop waits for it as the real ones do.
    mutable std::recursive_mutex m_mutex;
    QList<MicAudioDevice> m_devices;
    std::vector<std::pair<std::optional<QString>, MicFailure>> m_refusals;
    QStringList m_actions;
    int m_listings = 0;
    FakeMicStream *m_running = nullptr;
};

} // namespace testsupport
