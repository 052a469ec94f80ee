#pragma once

#include <QString>

// The entry of the click-sound module (libhalvix_click_sound.so), which brings Qt Multimedia only
// when the first click is played: a player of one WAV file, owned by the caller.
class ClickSoundPlayer {
public:
    virtual ~ClickSoundPlayer() = default;
    virtual void play() = 0;
};

using ClickSoundFactory = ClickSoundPlayer *(*)(const QString &wavPath);
inline constexpr char clickSoundFactoryName[] = "halvixCreateClickSound";
