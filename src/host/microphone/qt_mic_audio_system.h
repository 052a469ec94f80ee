#pragma once

#include "host/microphone/mic_audio_system.h"

// The audio system through Qt Multimedia, which on Linux speaks to the PulseAudio server (or
// PipeWire's PulseAudio service). Outputs' monitor sources are not microphones and are left out.
class QtMicAudioSystem final : public MicAudioSystem {
public:
    QtMicAudioSystem() = default;
    Q_DISABLE_COPY_MOVE(QtMicAudioSystem)

    QList<MicAudioDevice> inputDevices() override;
    std::unique_ptr<MicInputStream> createInput(const std::optional<QString> &uid, MicInputHandlers handlers) override;
    void wake() override;
};
