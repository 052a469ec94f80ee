/*
 * Checks which key combinations the hotkey settings accept, first through the static validators
 * alone and then through a live dialog. The table test hands each validator the other stored key
 * itself, so neither a store nor a window takes part. The dialog tests write their settings before
 * the dialog is built, drive a recorder with simulated clicks and key presses, and then compare
 * the error text with what was stored. A key held by the desktop is simulated by a set of slot
 * names that the dialog queries through a callback.
 */
#include "ui/settings/hotkeys_settings_section.h"

#include "core/dictation/hotkey_utils.h"
#include "ui/settings/hotkey_recorder_input.h"
#include "ui/settings/settings_page.h"
#include "ui/settings/settings_services_fixture.h"

#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

TEST(HotkeysSettingsSection, EachFieldRefusesWhatCollidesOrLacksAModifier)
{
    // The two texts for a missing modifier are not interchangeable: P and Tab give this one, while
    // GLOBE and FN in the nextPlaceholder field give the next one.
    const auto noModifier = u"Bitte mindestens eine Zusatztaste (Strg/Alt/Shift/Super) verwenden."_s;
    const auto needsModifier = u"Diese Aktion erfordert eine Tastenkombination mit Zusatztaste."_s;
    const auto popupConflict = u"Konflikt mit der Einfüge-Tastenkombination."_s;
    const auto dictationConflict = u"Konflikt mit dem Diktier-Hotkey."_s;
    const auto blank = u"Bitte eine Tastenkombination eingeben."_s;
    enum Field { dictation, popup, nextPlaceholder };
    struct Case {
        Field field;
        QString combination;
        // No value means accepted. The comparison is between optionals, so a validator returning
        // an empty string would fail the accepted rows.
        std::optional<QString> expected;
    };
    // The stored keys: dictation "GLOBE", popup "Command+V". A Menu-key popup key is refused for the
    // missing modifier where the dictation key is another.
    const Case cases[] = {
        {dictation, u"GLOBE"_s, std::nullopt},
        {dictation, u"fn"_s, std::nullopt},
        {dictation, u"K"_s, std::nullopt},
        {dictation, u"Command+V"_s, popupConflict},
        {dictation, u"Cmd+v"_s, popupConflict},
        {dictation, u" "_s, blank},
        {popup, u"GLOBE"_s, dictationConflict},
        {popup, u"Command+D"_s, std::nullopt},
        {popup, u"Control+Alt+P"_s, std::nullopt},
        {popup, u"P"_s, noModifier},
        {popup, u""_s, blank},
        {nextPlaceholder, u"GLOBE"_s, needsModifier},
        {nextPlaceholder, u"FN"_s, needsModifier},
        {nextPlaceholder, u"Command+V"_s, std::nullopt},
        {nextPlaceholder, u"Tab"_s, noModifier},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.field) << " " << c.combination.toStdString());
        std::optional<QString> result;
        switch (c.field) {
        case dictation:
            // Conflicts are found by meaning, not by spelling: "Cmd+v" collides with "Command+V"
            // although case and modifier name differ.
            result = HotkeysSettingsSection::validateDictationKey(c.combination, u"Command+V"_s);
            break;
        case popup:
            result = HotkeysSettingsSection::validatePopupKey(c.combination, u"GLOBE"_s);
            break;
        case nextPlaceholder:
            // No other key is passed in, so this field reports no conflicts. That is why
            // "Command+V" passes here although it is the popup key.
            result = HotkeysSettingsSection::validateNextPlaceholderKey(c.combination);
            break;
        }
        EXPECT_EQ(result, c.expected);
    }
}

} // namespace

namespace {

class HotkeysSectionTest : public testsupport::SettingsServicesFixture {
protected:
    // Records a key press into the field of a slot; returns the field's error text.
    QString record(const QString &slot, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        auto *recorder = find<HotkeyRecorderInput>(slot + u"Recorder"_s);
        // The click has to come first because it starts the recording. The key press then ends it
        // whether the combination is accepted or refused.
        QTest::mouseClick(recorder, Qt::LeftButton);
        EXPECT_TRUE(recorder->isRecording());
        QTest::keyClick(recorder, key, modifiers);
        EXPECT_FALSE(recorder->isRecording());
        return recorder->errorText();
    }

    // Holds slot names such as "popupTransfer". The callback reads it at the time of each call, so
    // a slot added after the dialog was built still counts.
    QSet<QString> refusedByTheDesktop;
};

TEST_F(HotkeysSectionTest, TheMenuKeyStandsInForGlobeOnlyAsTheDictationKey)
{
    // The dictation key is moved away from GLOBE first. Otherwise the Menu key would collide with
    // it in the popup field, and the final check for GLOBE would hold without anything having been
    // recorded.
    services->settings().setDictationKey(u"Control+D"_s);
    open(SettingsSectionType::hotkeys);
    const auto needsModifier = u"Diese Aktion erfordert eine Tastenkombination mit Zusatztaste."_s;
    EXPECT_EQ(record(u"popupTransfer"_s, Qt::Key_Menu), needsModifier);
    // A refused key leaves the stored combination as it was.
    EXPECT_EQ(services->settings().editableDictationPopupHotkey(), u"Command+V"_s);
    EXPECT_EQ(record(u"nextPlaceholder"_s, Qt::Key_Menu), needsModifier);
    // Accepted without a modifier, and stored under the name GLOBE rather than as the Menu key.
    EXPECT_EQ(record(u"dictation"_s, Qt::Key_Menu), QString());
    EXPECT_EQ(services->settings().dictationKey(), u"GLOBE"_s);
    EXPECT_FALSE(find(u"dictationReset"_s)->isVisible()) << "the default needs no reset";
}

TEST_F(HotkeysSectionTest, ResetButtonsShowForAnyOtherTextAndAKeyTheDesktopHoldsIsMarked)
{
    services->settings().setDictationKey(u"FN"_s);
    services->settings().setEditableDictationPopupHotkey(u"Control+Alt+V"_s);
    SettingsModalLinks links;
    // Has to be set before the links are moved into the dialog on the next line.
    links.hotkeyGrabFailed = [this](const QString &slot) { return refusedByTheDesktop.contains(slot); };
    dialog = std::make_unique<SettingsModal>(settingsServices(*services), SettingsSectionType::hotkeys, std::move(links));
    dialog->show();

    auto *dictationReset = find<QPushButton>(u"dictationReset"_s);
    EXPECT_TRUE(dictationReset->isVisible()) << "FN means the same key but is not the default text";
    EXPECT_TRUE(find(u"popupTransferReset"_s)->isVisible());
    // This slot has no reset button at all, as opposed to a hidden one, so the lookup is expected
    // to return null.
    EXPECT_EQ(dialog->findChild<QWidget *>(u"nextPlaceholderReset"_s), nullptr);
    dictationReset->click();
    EXPECT_EQ(services->settings().dictationKey(), u"GLOBE"_s);
    EXPECT_FALSE(dictationReset->isVisible());

    EXPECT_FALSE(find(u"popupTransferTaken"_s)->isVisible());
    refusedByTheDesktop << u"popupTransfer"_s;
    // Changing the set sends no signal, so the page has to be told to ask the callback again.
    dialog->page()->refreshAll();
    EXPECT_TRUE(find(u"popupTransferTaken"_s)->isVisible());
    EXPECT_EQ(find<QLabel>(u"popupTransferTaken"_s)->text(),
              u"Diese Tastenkombination kann nicht verwendet werden: Ein anderes Programm belegt sie, oder die "
              "Tastatur hat diese Taste nicht."_s);
    EXPECT_FALSE(find(u"dictationTaken"_s)->isVisible());
}

TEST_F(HotkeysSectionTest, ResettingToTheDefaultClearsTheMessageAboutARefusedKey)
{
    // Both values matter: Control+D is what the recorded key will collide with, and a popup key
    // other than the default makes its reset button available.
    services->settings().setDictationKey(u"Control+D"_s);
    services->settings().setEditableDictationPopupHotkey(u"Control+Alt+V"_s);
    open(SettingsSectionType::hotkeys);
    auto *recorder = find<HotkeyRecorderInput>(u"popupTransferRecorder"_s);
    EXPECT_EQ(record(u"popupTransfer"_s, Qt::Key_D, Qt::ControlModifier), u"Konflikt mit dem Diktier-Hotkey."_s);
    EXPECT_TRUE(recorder->findChild<QLabel *>(u"hotkeyError"_s)->isVisible());

    // No new key is recorded here, so the reset itself has to clear the message left by the
    // refused one.
    find<QPushButton>(u"popupTransferReset"_s)->click();

    EXPECT_EQ(services->settings().editableDictationPopupHotkey(), HotkeyUtils::getDefaultPopupTransferHotkey());
    EXPECT_EQ(recorder->errorText(), QString());
    EXPECT_FALSE(recorder->findChild<QLabel *>(u"hotkeyError"_s)->isVisible());
}

} // namespace
