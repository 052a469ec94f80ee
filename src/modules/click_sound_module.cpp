#include "modules/click_sound_module.h"

#include <QSoundEffect>
#include <QUrl>

namespace {

// Plays the file, loaded once, through the default audio output.
class SoundEffectPlayer final : public ClickSoundPlayer {
public:
    explicit SoundEffectPlayer(const QString &wavPath) { m_effect.setSource(QUrl::fromLocalFile(wavPath)); }
    void play() override { m_effect.play(); }

private:
    QSoundEffect m_effect;
};

} // namespace

extern "C" Q_DECL_EXPORT ClickSoundPlayer *halvixCreateClickSound(const QString &wavPath)
{
    return new SoundEffectPlayer(wavPath);
}
