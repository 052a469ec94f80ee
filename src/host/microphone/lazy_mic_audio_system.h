#pragma once

#include "host/microphone/mic_audio_system.h"

#include <QLibrary>
#include <QString>

// The audio system from a module loaded on first use: Qt Multimedia and the sound server's
// libraries stay out of the program's start, and come in with the first microphone request
// (the pre-warm after the main window's first frame). When the module cannot be loaded, no input
// is listed and every recording fails to start with the loader's reason.
class LazyMicAudioSystem final : public MicAudioSystem {
public:
    explicit LazyMicAudioSystem(QString modulePath = defaultModulePath());
    ~LazyMicAudioSystem() override;
    Q_DISABLE_COPY_MOVE(LazyMicAudioSystem)

    // The module among the program's libraries.
    static QString defaultModulePath();

    QList<MicAudioDevice> inputDevices() override;
    std::unique_ptr<MicInputStream> createInput(const std::optional<QString> &uid, MicInputHandlers handlers) override;
    void wake() override;

private:
    MicAudioSystem *loaded();

    QLibrary m_module;
    bool m_tried = false;
    std::unique_ptr<MicAudioSystem> m_system;
};
