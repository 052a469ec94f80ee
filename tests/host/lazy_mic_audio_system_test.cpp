/*
 * Checks that the microphone audio system brings in Qt Multimedia on demand: making the object
 * loads nothing, the first request does, and a module that cannot be loaded shows up as an empty
 * device list and a failing start.
 */
#include "host/microphone/lazy_mic_audio_system.h"

#include "support/loaded_libraries.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

bool multimediaLoaded()
{
    return testsupport::libraryLoaded("libQt6Multimedia");
}

TEST(LazyMicAudioSystem, LoadsQtMultimediaOnlyWithTheFirstRequest)
{
    ASSERT_FALSE(multimediaLoaded()) << "the host itself must not link Qt Multimedia";
    LazyMicAudioSystem audio;
    EXPECT_FALSE(multimediaLoaded()) << "made, but not asked yet";

    audio.wake();
    EXPECT_TRUE(multimediaLoaded());
    std::unique_ptr<MicInputStream> input = audio.createInput(std::nullopt, {});
    ASSERT_NE(input, nullptr);
}

TEST(LazyMicAudioSystem, WithoutItsModuleListsNothingAndRecordingsFailToStart)
{
    LazyMicAudioSystem audio(u"/nonexistent/libhalvix_mic_audio.so"_s);
    audio.wake();
    EXPECT_TRUE(audio.inputDevices().isEmpty());
    std::unique_ptr<MicInputStream> input = audio.createInput(u"any"_s, {});
    // Even without the module the caller gets an object, so it needs no null check; the load error
    // travels in it until start() returns it.
    ASSERT_NE(input, nullptr);
    const std::optional<MicFailure> failure = input->start();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->text(), u"Audiosystem laden fehlgeschlagen (Fehlercode -1)"_s);
    input->stop();
}

} // namespace
