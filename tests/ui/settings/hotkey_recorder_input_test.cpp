/*
 * Tests the field that records a hotkey: how a key press becomes text such as "Control+Shift+K",
 * and how a recording starts, ends and reports. A click starts a recording and raises a shared
 * capture flag; a combination, a refusal, Escape, a second click, hiding or destroying the field
 * ends it and lowers the flag. The text comes from the key event itself or, once a describer is
 * set, from the host, which answers later. Accepted text goes to a callback that fills a list,
 * while the field's own value stays as it was.
 */
#include "ui/settings/hotkey_recorder_input.h"

#include "core/dictation/hotkey_capture.h"
#include "core/dictation/hotkey_utils.h"
#include "core/platform/i18n_service.h"

#include "support/await_task.h"
#include "support/wait_until.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QAction>
#include <QCoroTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The keysym is left at 0 where the Qt key alone identifies the press.
struct Press {
    int key;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    quint32 keysym = 0;
    bool autoRepeat = false;
};

// The keysym travels as the native virtual key. Key code, native modifiers and text stay empty, so
// a combination can be derived from nothing but the key, the modifiers and the keysym.
QKeyEvent keyEvent(const Press &press)
{
    return QKeyEvent(QEvent::KeyPress, press.key, press.modifiers, 0, press.keysym, 0, QString(), press.autoRepeat);
}

TEST(HotkeyRecorderCombinationTest, KeyPressesGiveTheTextTheHostGrabs)
{
    struct Case {
        const char *what;
        Press press;
        std::optional<QString> expected;
    };
    // An empty expectation means that the press gives no combination by itself. Modifiers come out
    // as Control, Alt, Shift, Super, whatever order they are written in, and the Menu key gives
    // GLOBE even with Control held. Backtab is what Qt sends for Shift and Tab, so it is turned
    // back into Shift+Tab.
    const QList<Case> cases {
        {"letter with modifiers", {Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier, 'K'}, u"Control+Shift+K"_s},
        {"lower-case keysym", {Qt::Key_K, Qt::NoModifier, 'k'}, u"K"_s},
        {"arrow", {Qt::Key_Right, Qt::ControlModifier | Qt::AltModifier}, u"Control+Alt+Right"_s},
        {"Super", {Qt::Key_D, Qt::MetaModifier, 'd'}, u"Super+D"_s},
        {"all modifiers in order",
         {Qt::Key_N, Qt::MetaModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier, 'n'},
         u"Control+Alt+Shift+Super+N"_s},
        {"Menu key", {Qt::Key_Menu}, u"GLOBE"_s},
        {"Menu key with Control", {Qt::Key_Menu, Qt::ControlModifier}, u"GLOBE"_s},
        // A character other than a letter or digit names no key without the layout: "!" is Shift+1
        // on a US keyboard and Shift+1 on a German one, but "?" is Shift+/ on one and Shift+ß on
        // the other. The host names such keys.
        {"shifted digit", {Qt::Key_Exclam, Qt::ShiftModifier, '!'}, std::nullopt},
        {"shifted punctuation", {Qt::Key_Question, Qt::ControlModifier | Qt::ShiftModifier, '?'}, std::nullopt},
        {"unshifted punctuation", {Qt::Key_NumberSign, Qt::ControlModifier, '#'}, std::nullopt},
        {"shifted Tab", {Qt::Key_Backtab, Qt::ShiftModifier}, u"Shift+Tab"_s},
        {"space", {Qt::Key_Space, Qt::ControlModifier, ' '}, u"Control+Space"_s},
        {"function key", {Qt::Key_F5}, u"F5"_s},
        {"digit", {Qt::Key_2, Qt::ControlModifier, '2'}, u"Control+2"_s},
        {"Latin-1 letter", {Qt::Key_Adiaeresis, Qt::AltModifier, 0xe4}, u"Alt+Ä"_s},
        {"backspace", {Qt::Key_Backspace, Qt::AltModifier}, u"Alt+Backspace"_s},
        {"Control alone", {Qt::Key_Control, Qt::ControlModifier}, std::nullopt},
        {"Shift alone", {Qt::Key_Shift, Qt::ShiftModifier}, std::nullopt},
        {"Alt alone", {Qt::Key_Alt, Qt::AltModifier}, std::nullopt},
        {"Super alone", {Qt::Key_Super_L, Qt::MetaModifier}, std::nullopt},
        {"Meta alone", {Qt::Key_Meta, Qt::MetaModifier}, std::nullopt},
        {"key without a name", {Qt::Key_unknown}, std::nullopt},
    };
    for (const Case &c : cases) {
        const QKeyEvent event = keyEvent(c.press);
        EXPECT_EQ(HotkeyRecorderInput::combinationOf(event), c.expected) << c.what;
    }
}

class HotkeyRecorderInputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::awaitTask(m_i18n.init());
        // The capture flag is shared beyond a single recorder and would leak from one test into
        // the next, so it is lowered before and after each.
        setHotkeyCaptureActive(false);
    }

    void TearDown() override { setHotkeyCaptureActive(false); }

    // Reports into m_reported, and without a validator the tests' combinations are accepted. The
    // field is shown because hiding it and the visibility of its error label are part of what is
    // tested.
    std::unique_ptr<HotkeyRecorderInput> makeRecorder(const QString &value,
                                                      HotkeyRecorderInput::Validator validator = {})
    {
        auto recorder = std::make_unique<HotkeyRecorderInput>(
            value, [this](const QString &hotkey) { m_reported.append(hotkey); }, std::move(validator), m_i18n);
        recorder->show();
        return recorder;
    }

    // Sends the event straight to the widget, past Qt's shortcut handling, and tells whether the
    // widget took it. An event left unaccepted is free for others to handle.
    static bool press(QWidget &widget, const Press &key)
    {
        QKeyEvent event = keyEvent(key);
        QApplication::sendEvent(&widget, &event);
        return event.isAccepted();
    }

    static QString shownText(const HotkeyRecorderInput &recorder)
    {
        return recorder.findChild<QLabel *>(u"hotkeyText"_s)->text();
    }

    QTemporaryDir m_noAssets;
    // Must be declared after the temporary directory whose path it is given. The directory is
    // empty, so no text can come from asset files in it.
    I18nService m_i18n {m_noAssets.path()};
    QStringList m_reported;
};

TEST_F(HotkeyRecorderInputTest, RecordsOneCombinationAndIgnoresLoneModifiers)
{
    auto recorder = makeRecorder(u"GLOBE"_s);
    // The field shows a readable German name, while GLOBE remains the text that is stored and
    // reported.
    EXPECT_EQ(shownText(*recorder), u"☰ Menütaste (statt Fn)"_s);
    EXPECT_FALSE(press(*recorder, {Qt::Key_K, Qt::ControlModifier, 'k'})) << "not recording";

    QTest::mouseClick(recorder.get(), Qt::LeftButton);
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_TRUE(hotkeyCaptureActive());
    EXPECT_EQ(shownText(*recorder), u"Tastenkombination drücken… (Esc zum Abbrechen)"_s);

    // Holding a modifier arrives as a key press of its own before the letter. The recording must
    // outlast these, or Control+Shift+K could not be entered.
    press(*recorder, {Qt::Key_Control, Qt::ControlModifier});
    press(*recorder, {Qt::Key_Shift, Qt::ControlModifier | Qt::ShiftModifier});
    // The last value marks the press as auto-repeat, from a key that is still held down, so it is
    // no new choice.
    press(*recorder, {Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier, 'K', true});
    EXPECT_TRUE(m_reported.isEmpty()) << "modifiers and auto-repeat change nothing";
    EXPECT_TRUE(recorder->isRecording());

    // The first full combination ends the recording, so the Control+L that follows finds a field
    // that no longer listens and is not reported.
    press(*recorder, {Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier, 'K'});
    press(*recorder, {Qt::Key_L, Qt::ControlModifier, 'l'});
    EXPECT_EQ(m_reported, QStringList {u"Control+Shift+K"_s});
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_FALSE(hotkeyCaptureActive());
}

// Each way out has to lower the capture flag and leave value, error and shown text as before the
// click.
TEST_F(HotkeyRecorderInputTest, EndingWithoutACombinationReportsNothing)
{
    struct Case {
        const char *what;
        std::function<void(HotkeyRecorderInput &)> end;
    };
    const QList<Case> cases {
        {"Escape", [](HotkeyRecorderInput &r) { EXPECT_TRUE(press(r, {Qt::Key_Escape})); }},
        {"second click", [](HotkeyRecorderInput &r) { QTest::mouseClick(&r, Qt::LeftButton); }},
        {"hidden", [](HotkeyRecorderInput &r) { r.hide(); }},
    };
    for (const Case &c : cases) {
        auto recorder = makeRecorder(u"Control+Alt+N"_s);
        QTest::mouseClick(recorder.get(), Qt::LeftButton);
        ASSERT_TRUE(hotkeyCaptureActive()) << c.what;
        c.end(*recorder);
        EXPECT_FALSE(recorder->isRecording()) << c.what;
        EXPECT_FALSE(hotkeyCaptureActive()) << c.what;
        EXPECT_EQ(recorder->value(), u"Control+Alt+N"_s) << c.what;
        EXPECT_TRUE(recorder->errorText().isEmpty()) << c.what;
        EXPECT_EQ(shownText(*recorder), u"Strg + Alt + N"_s) << c.what;
    }
    EXPECT_TRUE(m_reported.isEmpty());

    auto recorder = makeRecorder(u"K"_s);
    QTest::mouseClick(recorder.get(), Qt::LeftButton);
    // Destroying the field must lower the flag as well, since nothing else would be left to end
    // this recording.
    recorder.reset();
    EXPECT_FALSE(hotkeyCaptureActive()) << "a recorder that goes away while recording";
}

TEST_F(HotkeyRecorderInputTest, TheMenuKeyRecordsGlobeAndTheEventIsTaken)
{
    auto recorder = makeRecorder(u"Control+Space"_s);
    QTest::mouseClick(recorder.get(), Qt::LeftButton);
    // A press that was not accepted could go on and open a context menu, so being taken counts as
    // much as being recorded.
    EXPECT_TRUE(press(*recorder, {Qt::Key_Menu})) << "no context menu may open";
    EXPECT_EQ(m_reported, QStringList {u"GLOBE"_s});
}

TEST_F(HotkeyRecorderInputTest, ARejectedCombinationShowsTheValidatorsTextAndIsNotReported)
{
    auto recorder = makeRecorder(u"Control+Alt+N"_s, [](const QString &hotkey) {
        return HotkeyUtils::validateHotkey(hotkey, true);
    });
    QTest::mouseClick(recorder.get(), Qt::LeftButton);
    // GLOBE has no modifier, and this validator refuses it. The refusal ends the recording like an
    // accepted key would, but the callback is not run and the old value stays.
    press(*recorder, {Qt::Key_Menu});
    const QString globeText = u"Diese Aktion erfordert eine Tastenkombination mit Zusatztaste."_s;
    EXPECT_TRUE(m_reported.isEmpty());
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_FALSE(hotkeyCaptureActive());
    EXPECT_EQ(recorder->errorText(), globeText);
    // The label is kept and hidden again when the text is cleared, so this pointer stays good for
    // the later check.
    const auto *error = recorder->findChild<QLabel *>(u"hotkeyError"_s);
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), globeText);
    EXPECT_EQ(recorder->value(), u"Control+Alt+N"_s);

    // A new click clears the text; an accepted combination is reported.
    QTest::mouseClick(recorder.get(), Qt::LeftButton);
    EXPECT_TRUE(recorder->errorText().isEmpty());
    EXPECT_FALSE(error->isVisible());
    press(*recorder, {Qt::Key_D, Qt::MetaModifier, 'd'});
    EXPECT_EQ(m_reported, QStringList {u"Super+D"_s});
}

TEST_F(HotkeyRecorderInputTest, TabIsRecordedInsteadOfMovingTheFocus)
{
    QWidget page;
    auto *layout = new QVBoxLayout(&page);
    // Adding the field and the line edit to the layout makes them children of the page, which
    // deletes them at the end of the test.
    auto *recorder = new HotkeyRecorderInput(u"K"_s, [this](const QString &hotkey) { m_reported.append(hotkey); },
                                             {}, m_i18n);
    // Gives the focus a place to go, so keeping it in the recorder means something.
    auto *next = new QLineEdit;
    layout->addWidget(recorder);
    layout->addWidget(next);
    page.show();
    // hasFocus is true only in the active window, so the test waits for activation before it
    // clicks.
    QApplication::setActiveWindow(&page);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    QTest::mouseClick(recorder, Qt::LeftButton);
    ASSERT_TRUE(recorder->hasFocus());
    QTest::keyClick(recorder, Qt::Key_Tab, Qt::AltModifier);
    EXPECT_EQ(m_reported, QStringList {u"Alt+Tab"_s});
    EXPECT_TRUE(recorder->hasFocus());
}

} // namespace

namespace {

// A key press as the X11 platform delivers it: with the key code and the modifier state.
QKeyEvent nativeKeyEvent(const Press &press, quint32 keycode, quint32 state)
{
    // Key code and native state are filled in here because they are what the describer receives.
    // The auto-repeat flag is not passed on.
    return QKeyEvent(QEvent::KeyPress, press.key, press.modifiers, keycode, press.keysym, state, QString());
}

// The short sleep makes the answer arrive after the key event has been handled, as one from
// another process would. The answer is taken by value so that it lives in the coroutine across the
// sleep.
QCoro::Task<HostKeyDescription> answerLater(HostKeyDescription answer)
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    co_return answer;
}

// The host's word comes before the event's own: Ctrl, Shift and the quote character become
// Control+Shift+2. With no host the field falls back to what the event gives, which is enough for
// K but not for "#", so that one ends with the message for unusable keys.
TEST_F(HotkeyRecorderInputTest, TheHostNamesTheKeyOrRefusesItWithAMessage)
{
    using Outcome = HostKeyDescription::Outcome;
    struct Case {
        const char *what;
        Press press;
        HostKeyDescription answer;
        std::optional<QString> reported;
        QString error;
    };
    // Pressed on a German keyboard; the host names the key by what it types unshifted.
    const QList<Case> cases {
        {"Ctrl and the + key", {Qt::Key_Plus, Qt::ControlModifier, '+'}, {Outcome::combination, u"Control+Plus"_s},
         u"Control+Plus"_s, {}},
        {"Ctrl, Shift and 2, which types a quote", {Qt::Key_QuoteDbl, Qt::ControlModifier | Qt::ShiftModifier, '"'},
         {Outcome::combination, u"Control+Shift+2"_s}, u"Control+Shift+2"_s, {}},
        {"AltGr and Q, which types @", {Qt::Key_At, Qt::NoModifier, '@'}, {Outcome::levelThree, {}}, std::nullopt,
         u"Mit AltGr werden Zeichen geschrieben; bitte eine Kombination ohne AltGr wählen."_s},
        {"a combination another program holds", {Qt::Key_K, Qt::ControlModifier, 'k'}, {Outcome::taken, {}},
         std::nullopt, u"Diese Tastenkombination ist bereits von einem anderen Programm belegt."_s},
        {"a dead key", {Qt::Key_Dead_Circumflex, Qt::NoModifier, 0xfe52}, {Outcome::unknownKey, {}}, std::nullopt,
         u"Diese Taste kann nicht als Tastenkürzel verwendet werden."_s},
        {"no host, a letter", {Qt::Key_K, Qt::ControlModifier, 'k'}, {Outcome::noHost, {}}, u"Control+K"_s, {}},
        {"no host, a character", {Qt::Key_NumberSign, Qt::ControlModifier, '#'}, {Outcome::noHost, {}}, std::nullopt,
         u"Diese Taste kann nicht als Tastenkürzel verwendet werden."_s},
    };
    for (const Case &c : cases) {
        // The list belongs to the fixture and would still hold what the previous case reported.
        m_reported.clear();
        QList<std::pair<quint32, quint32>> asked;
        auto recorder = makeRecorder(u"F8"_s);
        // The calls are noted by reference for the check below, while the answer is copied into
        // the describer, which the recorder keeps.
        recorder->setKeyDescriber([&asked, answer = c.answer](quint32 keycode, quint32 state) {
            asked.append({keycode, state});
            return answerLater(answer);
        });
        QTest::mouseClick(recorder.get(), Qt::LeftButton);
        // The same numbers serve all cases, because the scripted answer does not depend on them;
        // what counts is that they arrive unchanged.
        QKeyEvent event = nativeKeyEvent(c.press, 21, 0x14);
        QApplication::sendEvent(recorder.get(), &event);
        // The host is asked once, and already when the event returns. The recording goes on until
        // its answer is in, hence the wait that follows.
        EXPECT_EQ(asked, (QList<std::pair<quint32, quint32>> {{21, 0x14}})) << c.what;
        ASSERT_TRUE(testsupport::waitUntil([&] { return !recorder->isRecording(); })) << c.what;
        EXPECT_FALSE(hotkeyCaptureActive()) << c.what;
        EXPECT_EQ(m_reported, c.reported ? QStringList {*c.reported} : QStringList()) << c.what;
        EXPECT_EQ(recorder->errorText(), c.error) << c.what;
        EXPECT_EQ(recorder->value(), u"F8"_s) << c.what << ": the caller stores the value";
    }
}

TEST_F(HotkeyRecorderInputTest, AnAnswerAfterTheRecordingEndedChangesNothing)
{
    auto recorder = makeRecorder(u"F8"_s);
    bool answered = false;
    // This lambda is itself a coroutine, so its capture lives in the lambda object and not in the
    // coroutine. The recorder that holds it must therefore outlive the answer.
    recorder->setKeyDescriber([&answered](quint32, quint32) -> QCoro::Task<HostKeyDescription> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        answered = true;
        co_return HostKeyDescription {HostKeyDescription::Outcome::combination, u"Control+K"_s};
    });
    QTest::mouseClick(recorder.get(), Qt::LeftButton);
    QKeyEvent event = nativeKeyEvent({Qt::Key_K, Qt::ControlModifier, 'k'}, 45, 0x4);
    QApplication::sendEvent(recorder.get(), &event);
    // Ends the recording while the host is still busy. The answer Control+K then belongs to a
    // recording that is over and must neither be reported nor start it again.
    press(*recorder, {Qt::Key_Escape});
    ASSERT_TRUE(testsupport::waitUntil([&] { return answered; }, 5000)) << "the host answers";
    // The flag is set just before the answer is returned, so events still pending get a turn
    // before the checks.
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_reported.isEmpty());
    EXPECT_FALSE(recorder->isRecording());
}

TEST_F(HotkeyRecorderInputTest, WhileRecordingTheWindowsShortcutsDoNotRun)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *recorder = new HotkeyRecorderInput(u"F8"_s, [this](const QString &hotkey) { m_reported.append(hotkey); },
                                             {}, m_i18n);
    layout->addWidget(recorder);
    auto *quit = new QAction(&window);
    quit->setShortcut(QKeySequence(Qt::ControlModifier | Qt::Key_Q));
    window.addAction(quit);
    int quits = 0;
    QObject::connect(quit, &QAction::triggered, &window, [&quits] { ++quits; });
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    recorder->setFocus();
    // Shows first that the shortcut works, as the later check would also pass if it could not run
    // at all. keyClick goes through Qt's shortcut handling, unlike the events sent straight to the
    // widget.
    QTest::keyClick(recorder, Qt::Key_Q, Qt::ControlModifier);
    ASSERT_EQ(quits, 1) << "the shortcut runs while the field does not listen";

    QTest::mouseClick(recorder, Qt::LeftButton);
    QTest::keyClick(recorder, Qt::Key_Q, Qt::ControlModifier);
    // The count stays at 1 because the recording field claims the key before the window's action
    // gets it, and the same press is reported as a hotkey.
    EXPECT_EQ(quits, 1) << "Ctrl+Q is the key to record";
    EXPECT_EQ(m_reported, QStringList {u"Control+Q"_s});
}

} // namespace
