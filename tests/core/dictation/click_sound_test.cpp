/*
 * Checks that Qt Multimedia enters the process with the first play() and not with construction,
 * and that a click whose module path does not exist raises nothing, on the first call or on a
 * repeated one.
 */
#include "core/dictation/audio_recording_service.h"

#include "support/loaded_libraries.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The start must not pay for Qt Multimedia: it comes with the first click.
TEST(SoundEffectClickSound, LoadsQtMultimediaWithTheFirstClickOnly)
{
    ASSERT_FALSE(testsupport::libraryLoaded("libQt6Multimedia")) << "the application library must not link Qt Multimedia";
    SoundEffectClickSound click(SoundEffectClickSound::defaultPath());
    // Construction alone must leave the library unloaded, or the check after play() would not show
    // what brought it in.
    EXPECT_FALSE(testsupport::libraryLoaded("libQt6Multimedia"));

    click.play();
    EXPECT_TRUE(testsupport::libraryLoaded("libQt6Multimedia"));
    click.play();
}

TEST(SoundEffectClickSound, WithoutItsModuleStaysSilent)
{
    SoundEffectClickSound click(SoundEffectClickSound::defaultPath(), u"/nonexistent/libhalvix_click_sound.so"_s);
    EXPECT_NO_THROW(click.play());
    EXPECT_NO_THROW(click.play());
}

} // namespace
