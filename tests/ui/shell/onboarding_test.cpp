/*
 * Drives the onboarding flow as a user would, clicking its buttons and filling its fields by
 * object name, then checks the texts shown and what reaches the settings store. The fixture builds
 * the flow on a settings store and a translation service, and answers each host check a test
 * leaves unset from one of its own members. A test that changes such a member and clicks the
 * recheck button therefore changes what the system check reports. The expected texts are German
 * until a test switches the language.
 */
#include "ui/shell/onboarding.h"

#include "core/platform/i18n_service.h"
#include "core/settings/settings_store.h"
#include "foundation/app_paths.h"
#include "ui/settings/hotkey_recorder_input.h"
#include "ui/settings/language_selector_dropdown.h"
#include "ui/settings/settings_row.h"
#include "ui/shell/theme.h"

#include "support/await_task.h"
#include "support/contrast.h"
#include "support/saved_look.h"
#include "support/temp_app_data.h"

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using testsupport::awaitTask;

namespace {

class OnboardingTest : public ::testing::Test {
protected:
    // Both loads end before the test body starts, so a test can read settings and build the flow
    // with its texts at once.
    void SetUp() override
    {
        awaitTask(settings.init());
        awaitTask(i18n.init());
    }

    // Fills in only the checks the caller left empty, so a test can replace one and keep the rest.
    // The lambdas read the fixture's members when they are called, not now, which is why a later
    // change shows up on a recheck. Another call replaces the flow, so a reference returned
    // earlier is valid only until then.
    OnboardingFlow &show(OnboardingChecks checks = {})
    {
        if (!checks.installedModels)
            checks.installedModels = [this] { return models; };
        // The captures of a coroutine lambda live in the closure and not in the coroutine's frame,
        // so the closure has to outlive the task. That is why the checks are moved into the flow
        // below.
        if (!checks.findMicrophones)
            checks.findMicrophones = [this]() -> QCoro::Task<QList<MicrophoneDeviceInfo>> { co_return microphones; };
        if (!checks.autoPasteAvailable)
            checks.autoPasteAvailable = [this] { return pasteAvailable; };
        if (!checks.speechServerReachable)
            checks.speechServerReachable = [this]() -> QCoro::Task<bool> { co_return speechServerUp; };
        if (!checks.languageModelReachable)
            checks.languageModelReachable = [this]() -> QCoro::Task<bool> { co_return languageModelUp; };
        setup = std::make_unique<OnboardingFlow>(settings, i18n, [this] { ++completed; }, std::move(checks));
        setup->resize(900, 760);
        // A child counts as visible only while its window is shown too, so the isVisible() checks
        // on the buttons depend on this call.
        setup->show();
        return *setup;
    }

    // Searches the whole widget tree for a child with this object name and type. A missing widget
    // is noted with ADD_FAILURE because the ASSERT macros cannot be used in a function that
    // returns a value; the caller then gets null.
    template <typename T = QWidget>
    T *find(const QString &name) const
    {
        T *widget = setup->findChild<T *>(name);
        if (!widget)
            ADD_FAILURE() << "no widget " << name.toStdString();
        return widget;
    }

    // QPushButton::click() runs directly connected slots before it returns, so the tests look at
    // the next step without waiting. On a disabled button it does nothing.
    void click(const QString &button) { find<QPushButton>(button)->click(); }

    // Hands the store the one link these tests need: a changed interface language is passed on to
    // i18n. The lambda reaches i18n through the fixture, so i18n has to be declared before
    // settings and thus outlive it.
    SettingsStoreLinks localeLinks()
    {
        SettingsStoreLinks links;
        links.setUiLocale = [this](const QString &code) { return i18n.setLocale(code); };
        return links;
    }

    // The order of these members matters. The settings path comes from appData, and setup stands
    // last so that it is destroyed first, while the services and the members its checks read still
    // exist.
    testsupport::TempAppData appData;
    I18nService i18n {AppPaths::assetsDir()};
    // The interface language follows the store, as at start-up.
    SettingsStore settings {appData.preferencesPath(), localeLinks()};
    // From here to languageModelUp: the answers of the default checks. They start as a host that
    // can paste but has no local model, no microphone and no reachable server.
    QList<LocalModelStatus> models;
    QList<MicrophoneDeviceInfo> microphones;
    bool pasteAvailable = true;
    bool speechServerUp = false;
    bool languageModelUp = false;
    // A count and not a flag, so that a flow calling its completion callback twice would be
    // noticed.
    int completed = 0;
    std::unique_ptr<OnboardingFlow> setup;
};

// Skip is offered on the first step only and Back on all later ones, while the last step renames
// the Next button.
TEST_F(OnboardingTest, ButtonsFollowTheStep)
{
    show();
    struct Expected {
        bool skip;
        bool back;
        QString next;
    };
    // Indexed by step, so it needs one row for each step up to lastStep.
    const Expected steps[] = {
        {true, false, u"Weiter"_s},
        {false, true, u"Weiter"_s},
        {false, true, u"Weiter"_s},
        {false, true, u"Einrichtung abschließen"_s},
    };
    for (int step = 0; step <= OnboardingFlow::lastStep; ++step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(setup->step(), step);
        EXPECT_EQ(find(u"onboardingSkip"_s)->isVisible(), steps[step].skip);
        EXPECT_EQ(find(u"onboardingBack"_s)->isVisible(), steps[step].back);
        EXPECT_EQ(find<QPushButton>(u"onboardingNext"_s)->text(), steps[step].next);
        // The click on the last step is left out of the loop, so that completed can be checked to
        // be 0 just before it and 1 just after.
        if (step < OnboardingFlow::lastStep)
            click(u"onboardingNext"_s);
    }
    EXPECT_EQ(completed, 0);
    click(u"onboardingNext"_s);
    EXPECT_EQ(completed, 1);
    EXPECT_TRUE(settings.onboardingCompleted());
}

// The progress line shows the steps reached in the accent colour from the first frame on, under
// the application's style sheet and in either theme.
TEST_F(OnboardingTest, TheProgressBarsShowTheStepsReachedFromTheFirstScreen)
{
    // Held for the whole test, because applyToApplication() changes the look of more than this one
    // flow.
    const testsupport::SavedLook saved;
    for (const AppTheme &theme : {AppTheme::lightTheme(), AppTheme::darkTheme()}) {
        theme.applyToApplication();
        show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(setup.get()));
        // On step 0 only bar 0 has the primary colour; on step 1 bars 0 and 1 have it and the
        // later ones keep the outline colour.
        for (int step = 0; step <= 1; ++step) {
            for (int bar = 0; bar <= OnboardingFlow::lastStep; ++bar) {
                SCOPED_TRACE(QStringLiteral("step %1, bar %2").arg(step).arg(bar).toStdString());
                QWidget *drawn = find(u"progressBar%1"_s.arg(bar));
                const QImage screen = setup->grab().toImage();
                // The card's surface shows through the dark theme's translucent outline colour.
                const QColor expected = bar <= step ? theme.primary : testsupport::composited(theme.surface, theme.outline);
                // Takes the pixel at the bar's centre, mapped into the window's coordinates. These
                // are logical coordinates and match the image's pixels at a device pixel ratio of
                // 1. rgb() leaves alpha out of the comparison.
                EXPECT_EQ(screen.pixelColor(drawn->mapTo(setup.get(), drawn->rect().center())).rgb(), expected.rgb());
            }
            click(u"onboardingNext"_s);
        }
    }
}

TEST_F(OnboardingTest, TheTypedNameIsKeptAcrossStepsAndStoredOnlyAtTheEnd)
{
    struct Case {
        QString typed;
        QString stored;
    };
    // The cases build on each other, as the store is not reset between them. The first stores the
    // trimmed "Hera"; the empty and the blank name must then leave it in place. So before is the
    // default name in the first round and "Hera" in the other two.
    for (const Case &c : {Case {u"  Hera "_s, u"Hera"_s}, Case {u""_s, u"Hera"_s}, Case {u"   "_s, u"Hera"_s}}) {
        SCOPED_TRACE(c.typed.toStdString());
        completed = 0;
        const QString before = settings.agentName();
        show();
        click(u"onboardingNext"_s);
        find<QLineEdit>(u"agentName"_s)->setText(c.typed);
        // Going back and forth must bring back the raw text, "  Hera " with its blanks: trimming
        // belongs to storing.
        click(u"onboardingBack"_s);
        click(u"onboardingNext"_s);
        EXPECT_EQ(find<QLineEdit>(u"agentName"_s)->text(), c.typed);
        // Two clicks lead from step 1 to step 3, the last one, where the name must still be
        // unsaved. The click after the check completes the flow.
        click(u"onboardingNext"_s);
        click(u"onboardingNext"_s);
        EXPECT_EQ(settings.agentName(), before) << "typing stores nothing";
        click(u"onboardingNext"_s);
        EXPECT_EQ(completed, 1);
        EXPECT_EQ(settings.agentName(), c.stored);
        // The agent's name is the first dictionary entry. value(0) gives an empty string for an
        // empty list, so a missing entry fails the comparison and does not end the program.
        EXPECT_EQ(settings.customDictionary().value(0), c.stored);
    }
}

TEST_F(OnboardingTest, SkippingCompletesAtOnceAndKeepsEveryPreference)
{
    // Set before the flow is built, so that a flow writing its own choices on Skip would be
    // caught.
    settings.setPreferredLanguage(u"en"_s);
    settings.setDictationKey(u"Control+K"_s);
    show();
    click(u"onboardingSkip"_s);
    EXPECT_EQ(completed, 1);
    EXPECT_TRUE(settings.onboardingCompleted());
    EXPECT_EQ(settings.agentName(), u"Halvix"_s);
    EXPECT_EQ(settings.customDictionary(), QStringList {u"Halvix"_s});
    EXPECT_EQ(settings.preferredLanguage(), u"en"_s);
    EXPECT_EQ(settings.dictationKey(), u"Control+K"_s);
}

TEST_F(OnboardingTest, ChoosingEnglishSwitchesEveryText)
{
    show();
    auto *language = find<LanguageSelectorDropdown>(u"uiLanguage"_s);
    // A combo box sends activated for a user's choice, not for an index set from code, so the test
    // emits the signal itself.
    Q_EMIT language->activated(language->findData(u"en"_s));
    // The choice takes effect through the store and its locale link, so the test waits for the new
    // locale before it compares any text.
    EXPECT_TRUE(QTest::qWaitFor([&] { return i18n.locale() == u"en"_s; }));
    EXPECT_EQ(find<QLabel>(u"progressTitle0"_s)->text(), u"Welcome"_s);
    EXPECT_EQ(find<QPushButton>(u"onboardingNext"_s)->text(), u"Next"_s);
    EXPECT_EQ(find<QPushButton>(u"onboardingSkip"_s)->text(), u"Skip"_s);
    EXPECT_EQ(language->shownCode(), u"en"_s);
    // Also covers a step that had not been visited when the language changed.
    click(u"onboardingNext"_s);
    click(u"onboardingNext"_s);
    EXPECT_EQ(find<SettingsRow>(u"microphoneCheck"_s)->label(), u"Microphone"_s);
}

TEST_F(OnboardingTest, TheSystemCheckReportsMicrophoneAndPasteAndChecksAgain)
{
    pasteAvailable = false;
    show();
    click(u"onboardingNext"_s);
    click(u"onboardingNext"_s);
    auto *microphone = find<SettingsRow>(u"microphoneCheck"_s);
    auto *paste = find<SettingsRow>(u"pasteCheck"_s);
    // The microphones come from a coroutine, so the row may still be empty at first.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !microphone->description().isEmpty(); }));
    EXPECT_EQ(microphone->description(), u"Kein Mikrofon gefunden"_s);
    EXPECT_EQ(paste->description(), u"Nicht verfügbar (Wayland-Sitzung) – Diktate bleiben in der Zwischenablage"_s);

    microphones = {{u"3"_s, u"USB-Headset"_s}};
    pasteAvailable = true;
    click(u"recheck"_s);
    // Waits for the exact text, because the old result may still be shown; waiting for any text
    // could end at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return microphone->description() == u"Gefunden: USB-Headset"_s; }));
    EXPECT_EQ(paste->description(), u"Verfügbar (X11)"_s);
}

// Dictation works with a reachable speech server or a local model; the language model is checked
// beside it, and "Erneut prüfen" asks both servers again.
TEST_F(OnboardingTest, TheSystemCheckSaysWhetherDictationAndTheLanguageModelWork)
{
    settings.setWhisperServerBaseUrl(u"http://127.0.0.1:8178"_s);
    // The speech texts quote the server address set above, while the language model's texts take
    // theirs from the store.
    const QString speechMissing =
        u"Diktieren nicht möglich: Unter http://127.0.0.1:8178 antwortet kein Spracherkennungs-Server und kein lokales "
        u"Modell ist installiert. Starten Sie den Whisper-Server oder laden Sie ein Modell herunter."_s;
    const QString languageModelMissing = u"Nicht erreichbar unter "_s + settings.ollamaBaseUrl()
        + u": Diktate werden nur offline bereinigt und der KI-Agent antwortet nicht. Prüfen Sie, ob Ollama läuft."_s;
    const QString languageModelReady = u"Bereit: Ollama erreichbar unter "_s + settings.ollamaBaseUrl();
    // The two lines are judged apart: in the last case a local model is enough for dictation
    // although no server answers, and the language model is still reported missing.
    const struct {
        const char *what;
        bool server;
        QList<LocalModelStatus> models;
        bool languageModel;
        QString speech;
        QString languageModelLine;
    } cases[] = {
        {"nothing reachable", false, {}, false, speechMissing, languageModelMissing},
        {"the speech server answers", true, {}, true, u"Bereit: Server erreichbar unter http://127.0.0.1:8178"_s,
         languageModelReady},
        {"a local model without a server", false, {{u"base"_s, u"Base"_s, u"142 MB"_s, false, u"/m/ggml-base.bin"_s}},
         false, u"Bereit: lokales Modell „Base“ installiert"_s, languageModelMissing},
    };
    show();
    click(u"onboardingNext"_s);
    click(u"onboardingNext"_s);
    auto *speech = find<SettingsRow>(u"speechRecognizerCheck"_s);
    auto *languageModel = find<SettingsRow>(u"languageModelCheck"_s);
    EXPECT_EQ(speech->label(), u"Spracherkennung"_s);
    EXPECT_EQ(languageModel->label(), u"Sprachmodell (Ollama)"_s);
    // All cases run on one flow. From the second on, both expected texts differ from those of the
    // case before, so a leftover text cannot satisfy the waits.
    for (const auto &c : cases) {
        speechServerUp = c.server;
        models = c.models;
        languageModelUp = c.languageModel;
        click(u"recheck"_s);
        EXPECT_TRUE(QTest::qWaitFor([&] { return speech->description() == c.speech; })) << c.what << ": "
            << speech->description().toStdString();
        EXPECT_TRUE(QTest::qWaitFor([&] { return languageModel->description() == c.languageModelLine; })) << c.what
            << ": " << languageModel->description().toStdString();
    }
}

TEST_F(OnboardingTest, ModelsAreChosenByTheirMark)
{
    show();
    click(u"onboardingNext"_s);
    EXPECT_EQ(find<QLabel>(u"noModels"_s)->text(), u"Keine lokal heruntergeladenen Sprachmodelle gefunden."_s);

    models = {{u"base"_s, u"Base"_s, u"142 MB"_s, false, u"/m/ggml-base.bin"_s},
              {u"large-v3"_s, u"Large v3"_s, u"2.9 GB"_s, true, u"/m/ggml-large-v3.bin"_s}};
    // Drops the old flow before show() builds the next one, so the two never exist at the same
    // time.
    setup.reset();
    show();
    click(u"onboardingNext"_s);
    // The marks come in the order of the models list: index 0 is Base, index 1 Large v3.
    QList<QToolButton *> marks = setup->findChildren<QToolButton *>(u"modelMark"_s);
    ASSERT_EQ(marks.size(), 2);
    EXPECT_TRUE(marks[1]->isChecked()) << "the stored model";
    // Unlike the agent's name, a chosen model is stored at once and not at the end of the flow.
    marks[0]->click();
    EXPECT_EQ(settings.whisperModel(), u"base"_s);
    EXPECT_TRUE(marks[0]->isChecked());
    EXPECT_FALSE(marks[1]->isChecked());
}

// The activation step says when the host cannot take the dictation key, as the host reports it,
// and has the host take each key recorded there.
TEST_F(OnboardingTest, TheActivationStepNamesADictationKeyTheHostCannotTake)
{
    QObject reports;
    int followed = 0;
    bool unavailable = true;
    OnboardingChecks checks;
    // Any signal will do as the host's report, and objectNameChanged comes with every QObject.
    // With context as the receiver, the connection ends when that object is destroyed.
    checks.followDictationKey = [&](QObject *context, std::function<void()> onReport) {
        ++followed;
        QObject::connect(&reports, &QObject::objectNameChanged, context, onReport);
    };
    checks.dictationKeyUnavailable = [&] { return unavailable; };
    settings.setDictationKey(u"Control+Alt+D"_s);
    show(std::move(checks));
    EXPECT_EQ(followed, 1);
    auto *line = find<QLabel>(u"dictationKeyUnavailable"_s);
    EXPECT_EQ(line->text(), u"Der Diktier-Hotkey „Strg + Alt + D“ kann nicht verwendet werden: Ein anderes Programm "
                            "belegt ihn, oder die Tastatur hat diese Taste nicht. Bitte unter Einstellungen → "
                            "Tastenkürzel eine andere Taste wählen."_s);
    // The key's name is translated along with the sentence: the stored Control+Alt+D reads "Strg +
    // Alt + D" in German and "Ctrl + Alt + D" in English.
    awaitTask(settings.setUiLanguage(u"en"_s));
    EXPECT_TRUE(line->text().startsWith(u"The dictation hotkey \"Ctrl + Alt + D\" cannot be used"_s))
        << line->text().toStdString();

    unavailable = false;
    // Sends the report, as objectNameChanged is emitted when the name really changes. The flow
    // then asks dictationKeyUnavailable again and clears the line.
    reports.setObjectName(u"reported"_s);
    EXPECT_TRUE(line->text().isEmpty());
    EXPECT_TRUE(line->isHidden());
}

} // namespace
