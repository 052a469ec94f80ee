/*
 * Drives the settings dialog on real services that keep their data in a temporary folder. A test
 * opens a section through the fixture, fetches widgets by object name, and acts on them by key,
 * click or an emitted signal. It then compares the widgets with what the services stored, or
 * changes a service and looks at the widgets. Work that finishes on the event loop is waited for
 * before it is checked. The confirm answers, the recorded questions and the count of note reloads
 * live in the fixture, so a test sets the answer before the action that asks.
 */
#include "ui/settings/settings_modal.h"

#include "core/app_services.h"
#include "core/platform/preference_store.h"
#include "engine/engine.h"
#include "ui/settings/llms_settings_section.h"
#include "ui/settings/settings_page.h"
#include "ui/settings/settings_row.h"
#include "ui/settings/settings_section_header.h"
#include "ui/settings/speech_to_text_settings_section.h"
#include "ui/shell/main.h"
#include "ui/widgets/widgets.h"

#include "ui/settings/settings_services_fixture.h"
#include "ui/wheel_notch.h"

#include "support/await_task.h"
#include "support/wait_until.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using testsupport::adminPassword;
using testsupport::awaitTask;
using testsupport::password;

namespace {

using SettingsModalTest = testsupport::SettingsServicesFixture;

// The dialog is built here without the fixture's open(): it is not shown and gets no links, which
// is enough to read the active section, the list row and the heading.
TEST_F(SettingsModalTest, OpensOnTheGivenSectionAndMarksItsEntry)
{
    struct Case {
        // Empty means that the constructor without a section is called, which has to land on the
        // general section.
        std::optional<SettingsSectionType> initial;
        SettingsSectionType shown;
        QString heading;
    };
    const Case cases[] = {
        {std::nullopt, SettingsSectionType::general, u"Erscheinungsbild"_s},
        {SettingsSectionType::privacyData, SettingsSectionType::privacyData, u"Datenschutz & Lokale Datenspeicherung"_s},
        {SettingsSectionType::llms, SettingsSectionType::llms, u"KI-Textverarbeitung (Ollama · LAN / Lokal)"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.heading.toStdString());
        // The result goes into the fixture's dialog member because find() searches that one.
        dialog = c.initial ? std::make_unique<SettingsModal>(settingsServices(*services), *c.initial)
                           : std::make_unique<SettingsModal>(settingsServices(*services));
        EXPECT_EQ(dialog->activeSection(), c.shown);
        // The row is compared with the enum's number, so the sidebar order and the order of
        // SettingsSectionType have to stay the same.
        EXPECT_EQ(find<QListWidget>(u"settingsSections"_s)->currentRow(), int(c.shown));
        auto *header = dialog->page()->currentSection()->findChild<SettingsSectionHeader *>();
        EXPECT_EQ(header->title(), c.heading);
    }
    // The dialog of the last case is still open here; the sidebar labels do not depend on the
    // section shown.
    const QStringList labels = [&] {
        QStringList texts;
        auto *list = find<QListWidget>(u"settingsSections"_s);
        for (int i = 0; i < list->count(); ++i)
            texts << list->item(i)->text().section(u"  "_s, 1);
        return texts;
    }();
    EXPECT_EQ(labels, (QStringList {u"Allgemein"_s, u"Tastenkürzel"_s, u"Spracherkennung (Lokal)"_s,
                                    u"Lokale Sprachagent-Konfiguration"_s, u"Lokale KI-Modelle"_s, u"T2med FHIR"_s,
                                    u"Datenschutz & Daten"_s, u"System"_s}))
        << "the voice-agent entry shares its key with the section heading";
}

// Text that was typed but not saved belongs to the open dialog: it outlives a rebuild of the
// sections and ends with the dialog.
TEST_F(SettingsModalTest, ATypedHostSurvivesSwitchingSectionsButNotReopening)
{
    SettingsModal &modal = open(SettingsSectionType::speechToText);
    auto *host = find<QLineEdit>(u"whisper-host-input"_s);
    host->setFocus();
    // With the old host selected, the first key replaces it; otherwise the typed address would be
    // added to it.
    host->selectAll();
    QTest::keyClicks(host, u"127.0.0.9"_s);
    // Leaves the section before the rebuild, so the typed text has to be kept somewhere other than
    // in the visible field.
    modal.setActiveSection(SettingsSectionType::privacyData);
    services->settings().setDataRetentionEnabled(false); // a change that rebuilds every section
    modal.setActiveSection(SettingsSectionType::speechToText);
    // The field is looked up again because the rebuild may have replaced the widget that host
    // points to.
    EXPECT_EQ(find<QLineEdit>(u"whisper-host-input"_s)->text(), u"127.0.0.9"_s);
    EXPECT_TRUE(find<QLabel>(u"whisper-host-input-hint"_s)->isVisible()) << "the unsaved-change hint";

    // open() puts a new dialog in place of the old one, and with it the unsaved text goes.
    open(SettingsSectionType::speechToText);
    EXPECT_EQ(find<QLineEdit>(u"whisper-host-input"_s)->text(), u"127.0.0.1"_s) << "the next opening reads the store";
}

// Covers both directions: a setting changed through the service reaches the open widgets, and a
// choice in a widget reaches the service.
TEST_F(SettingsModalTest, ChangesMadeElsewhereShowAtOnceWithoutLosingTheFocus)
{
    open(SettingsSectionType::voiceAgent);
    auto *name = find<QLineEdit>(u"agentName"_s);
    name->setFocus();
    // Leaves an unsaved edit in the field: the name Halvix becomes "Halvix Neu", which the refresh
    // below must not overwrite.
    QTest::keyClicks(name, u" Neu"_s);
    // Taken before the outside change, because a refresh that sets the text again would move the
    // cursor.
    const int cursor = name->cursorPosition();
    // Goes past the dialog on purpose; the check box can learn of it only through the service.
    services->settings().setUseDictationAgent(false);
    EXPECT_FALSE(find<QCheckBox>(u"useDictationAgent"_s)->isChecked());
    EXPECT_EQ(name->text(), u"Halvix Neu"_s);
    EXPECT_EQ(name->cursorPosition(), cursor);

    open(SettingsSectionType::llms);
    // Two entries are expected because the fixture's default answer for /api/tags names two
    // models.
    EXPECT_TRUE(testsupport::waitUntil([&] { return find<QComboBox>(u"ollamaModel"_s)->count() == 2; }))
        << "the model list of the page start arrives through the service";
    auto *model = find<QComboBox>(u"ollamaModel"_s);
    // Emits the signal a user's choice sends. The index is looked up by the model name stored as
    // item data, so the order of the list does not matter.
    Q_EMIT model->activated(model->findData(u"gemma4:latest"_s));
    EXPECT_EQ(services->settings().cleanupModel(), u"gemma4:latest"_s);
    EXPECT_EQ(services->settings().dictationAgentModel(), u"gemma4:latest"_s) << "one choice sets both";
}

// The reply is held back until the dialog is gone, so the loading has to end without the widgets
// that asked for it.
TEST_F(SettingsModalTest, ClosingWhileTheModelListLoadsIsHarmless)
{
    bool closed = false;
    // The lambda is called on the spot, only to set heldUntil on the answer before it is queued.
    // The condition refers to the local variable closed, so the load has to finish before the test
    // returns.
    ollama.enqueue(u"/api/tags"_s, [&closed] {
        auto answer = testsupport::FakeOllamaServer::jsonAnswer({{"models", {{{"name", "spaet:1b"}, {"size", 1}}}}});
        answer.heldUntil = [&closed] { return closed; };
        return answer;
    }());
    open(SettingsSectionType::llms);
    // Makes sure the request is still open; if it had already ended, closing the dialog would
    // prove nothing.
    EXPECT_TRUE(services->reasoning().isLoading());
    // The order matters: the dialog is destroyed first, and only then is the reply let go.
    dialog.reset();
    closed = true;
    EXPECT_TRUE(testsupport::waitUntil([&] { return !services->reasoning().isLoading(); }, 5000));
    open(SettingsSectionType::llms);
    // The held reply named only spaet:1b, while llama3:8b is in the fixture's default answer.
    // Finding it shows that the reopened dialog got a list of its own.
    EXPECT_TRUE(testsupport::waitUntil([&] { return find<QComboBox>(u"ollamaModel"_s)->findData(u"llama3:8b"_s) >= 0; }));
}

// This machine has no microphone the program can list: the menu says so instead of staying blank.
TEST_F(SettingsModalTest, WithoutAMicrophoneTheMenuSaysSo)
{
    open(SettingsSectionType::general);
    auto *microphone = find<QComboBox>(u"microphone"_s);
    // A precondition about the machine: with a microphone present, the checks below would fail for
    // a reason outside the dialog.
    ASSERT_TRUE(services->audioRecording().availableMicrophones().isEmpty()) << "the test machine lists a microphone";
    EXPECT_EQ(microphone->count(), 0);
    EXPECT_FALSE(microphone->isEnabled());
    // A combo box draws its placeholder only while no entry is current, so the current text has to
    // be empty for the message to show.
    EXPECT_EQ(microphone->currentText(), QString());
    EXPECT_EQ(microphone->placeholderText(), u"Kein Mikrofon gefunden"_s);
    // The same pointer is read after the switch, so the combo box has to be relabelled in place
    // and not built again.
    testsupport::awaitTask(services->settings().setUiLanguage(u"en"_s));
    EXPECT_EQ(microphone->placeholderText(), u"No microphone found"_s);
    EXPECT_EQ(rowOf(microphone)->label(), u"Input device"_s);
}

// While the popup takes the dictated text, the switch for direct pasting is disabled; turning the
// popup off releases it and hides the popup's own option.
TEST_F(SettingsModalTest, TheEditablePopupLocksTheDirectPasteSwitches)
{
    open();
    auto *popup = find<QCheckBox>(u"popupOutput"_s);
    auto *postProcess = find<QCheckBox>(u"popupLlmPostProcess"_s);
    auto *autoPaste = find<QCheckBox>(u"autoPaste"_s);
    // Stores "off" while the switch is locked, so that the check of its value below tests a known
    // state.
    services->settings().setAutoPasteEnabled(false);
    // The popup is on in a fresh data folder; the test relies on that default and does not set it.
    EXPECT_TRUE(popup->isChecked());
    EXPECT_TRUE(postProcess->isVisible());
    EXPECT_FALSE(autoPaste->isEnabled());
    EXPECT_FALSE(autoPaste->isChecked()) << "locked, it still shows its value";

    // One click turns the popup off, and the widgets that depend on it are checked straight after,
    // without waiting.
    popup->click();
    EXPECT_FALSE(services->settings().editableDictationPopupEnabled());
    EXPECT_FALSE(postProcess->isVisible());
    EXPECT_TRUE(autoPaste->isEnabled());
    EXPECT_TRUE(find<QCheckBox>(u"keepInClipboard"_s)->isChecked());
}

// The menu offers fixed sizes plus a stored size that is not among them, sorted into its place so
// that the current value can be shown.
TEST_F(SettingsModalTest, ContextSizesListAStoredOddSizeInOrder)
{
    EXPECT_EQ(LlmsSettingsSection::contextSizes(std::nullopt),
              (QList<qint64> {0, 8192, 16384, 32768, 65536, 131072, 262144}));
    // 20000 lies between 16384 and 32768 and is inserted there, which makes eight entries out of
    // seven.
    EXPECT_EQ(LlmsSettingsSection::contextSizes(20000),
              (QList<qint64> {0, 8192, 16384, 20000, 32768, 65536, 131072, 262144}));
    // 32768 is already one of the fixed sizes, so the count stays at seven.
    EXPECT_EQ(LlmsSettingsSection::contextSizes(32768).size(), 7) << "no repeat";

    services->settings().setChatContextTokens(20000);
    open(SettingsSectionType::llms);
    auto *context = find<QComboBox>(u"chat-context-tokens"_s);
    // The short form counts in steps of 1024 and rounds down: 20000 / 1024 is 19.5, shown as 19k,
    // with the exact number in brackets.
    EXPECT_EQ(context->currentText(), u"19k (20000)"_s);
    EXPECT_EQ(context->itemText(0), u"Ollama-Vorgabe"_s);
    // Entry 0 is the one labelled as the server's default; picking it has to drop the stored
    // 20000.
    Q_EMIT context->activated(0);
    EXPECT_FALSE(services->settings().chatContextTokens()) << "the server's own size";
}

TEST_F(SettingsModalTest, TheAgentNameIsSavedTrimmedAndNeverBlank)
{
    open(SettingsSectionType::voiceAgent);
    auto *name = find<QLineEdit>(u"agentName"_s);
    auto *save = find<QPushButton>(u"agentNameSave"_s);
    // Three spaces are not empty but trim to nothing, so they have to count as blank.
    name->setText(u"   "_s);
    EXPECT_FALSE(save->isEnabled());
    // Spaces on both sides show that trimming happens on saving and not only in the check for a
    // blank name.
    name->setText(u"  Hera "_s);
    save->click();
    EXPECT_EQ(services->settings().agentName(), u"Hera"_s);
    // The agent's name also has to lead the dictionary. value(0) gives an empty string on an empty
    // list, so a missing entry fails the comparison and does not stop the program.
    EXPECT_EQ(services->settings().customDictionary().value(0), u"Hera"_s);
    // The example sentence contains the name, so the row's description has to be rebuilt after
    // saving.
    EXPECT_EQ(rowOf(find<QCheckBox>(u"useDictationAgent"_s))->description(),
              u"Erkennt Befehle wie \"Hey Hera, formuliere daraus einen Befundbericht\"."_s);
}

// In a QDialog, Return can press the default button. The field has to take the key for itself,
// whether or not it has something to save.
TEST_F(SettingsModalTest, ReturnInAFieldConfirmsThatFieldAndKeepsTheDialogOpen)
{
    struct Case {
        SettingsSectionType section;
        QString field;
        QString typed;
        // Runs after the key press. The host case passes an empty function, as there it matters
        // only that the dialog stays open.
        std::function<void()> check;
    };
    const Case cases[] = {
        {SettingsSectionType::voiceAgent, u"agentName"_s, u"Hera"_s,
            [this] { EXPECT_EQ(services->settings().agentName(), u"Hera"_s) << "saved on Return"; }},
        {SettingsSectionType::system, u"adminPassword"_s, u"falsch"_s,
            [this] {
                // The typed password is not the administrator's, so Return has to lead to a
                // visible message with some text in it.
                EXPECT_TRUE(find<QLabel>(u"adminError"_s)->isVisible());
                EXPECT_FALSE(find<QLabel>(u"adminError"_s)->text().isEmpty());
            }},
        {SettingsSectionType::speechToText, u"whisper-host-input"_s, u"127.0.0.9"_s, [] {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.field.toStdString());
        open(c.section);
        // Keyboard focus needs an active window; without this the line edit might not get it.
        QApplication::setActiveWindow(dialog.get());
        auto *field = find<QLineEdit>(c.field);
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, c.typed);
        QTest::keyClick(field, Qt::Key_Return);
        // Gives a close that was only queued by the key press the chance to happen before
        // visibility is checked.
        QCoreApplication::processEvents();
        EXPECT_TRUE(dialog->isVisible()) << "Return closed the settings";
        c.check();
    }
}

TEST_F(SettingsModalTest, TheWheelOverTheDictationLanguageScrollsThePageUntilTheDropDownHasTheFocus)
{
    // The test installs the guard itself, since the fixture does not do so.
    installWheelFocusGuard();
    SettingsModal &modal = open(SettingsSectionType::general);
    // The height is kept small so that the general section is taller than the view and has
    // something to scroll.
    modal.resize(760, 420);
    QApplication::setActiveWindow(&modal);
    auto *language = find<QComboBox>(u"dictationLanguage"_s);
    QScrollArea *page = uitest::scrollAreaAround(language);
    ASSERT_NE(page, nullptr);
    // The scroll range is right only once the pending layout work has run.
    QCoreApplication::processEvents();
    ASSERT_GT(page->verticalScrollBar()->maximum(), 0) << "the page must be able to scroll";
    page->ensureWidgetVisible(language);
    const QString stored = services->settings().preferredLanguage();
    const int shown = language->currentIndex();
    const int scrolled = page->verticalScrollBar()->value();
    // A negative notch scrolls down. If the page already stands at its end, the notch goes up
    // instead: at 300 of 300 it is 1, at 120 of 300 it is -1. Either way the page has room to
    // move.
    const int towardsMore = scrolled < page->verticalScrollBar()->maximum() ? -1 : 1;

    uitest::wheelNotch(language, towardsMore);
    EXPECT_EQ(language->currentIndex(), shown);
    EXPECT_EQ(services->settings().preferredLanguage(), stored);
    EXPECT_FALSE(language->hasFocus()) << "the wheel gives no focus";
    EXPECT_NE(page->verticalScrollBar()->value(), scrolled) << "the page scrolls instead";

    language->setFocus();
    // Chosen in the same way: -1 moves to the next entry, but from the last one (index 4 of 5)
    // only a notch up can change the index.
    uitest::wheelNotch(language, language->currentIndex() + 1 < language->count() ? -1 : 1);
    EXPECT_NE(language->currentIndex(), shown) << "with the focus the drop-down takes the wheel";
}

// Three recordings aged 40, 20 and 1 days meet the periods 7, 30 and 0 in turn. The later counts
// depend on which files the earlier steps left.
TEST_F(SettingsModalTest, ShorteningTheAudioRetentionAsksHowManyRecordingsGo)
{
    writeFile(u"audio/transcription_1.wav"_s, "RIFF", 40);
    writeFile(u"audio/transcription_2.wav"_s, "RIFF", 20);
    writeFile(u"audio/transcription_3.wav"_s, "RIFF", 1);
    open(SettingsSectionType::privacyData);
    auto *retention = find<QComboBox>(u"audioRetention"_s);

    // Declines the first question; the stored period and the files must then stay as they were.
    answer = false;
    Q_EMIT retention->activated(retention->findData(qint64(7)));
    EXPECT_TRUE(testsupport::waitUntil([&] { return !questions.isEmpty(); }));
    // Of the ages 40, 20 and 1, two are above 7 days, hence the 2 in the text.
    EXPECT_EQ(questions.constLast(),
              u"Audio-Aufbewahrung verkürzen?: 2 gespeicherte Aufnahmen sind älter als 7 Tage und werden sofort gelöscht."_s);
    // 14 days is the period a fresh data folder starts with.
    EXPECT_EQ(services->settings().audioRetentionDays(), 14);
    EXPECT_EQ(retention->currentData().toLongLong(), 14) << "the menu goes back";
    EXPECT_TRUE(exists(u"audio/transcription_2.wav"_s));

    // Emptied so that the check below speaks only about the change to 30 days.
    questions.clear();
    // The answer is still "no" here, so a question asked by mistake would also keep the period
    // from changing.
    Q_EMIT retention->activated(retention->findData(qint64(30)));
    EXPECT_TRUE(testsupport::waitUntil([&] { return services->settings().audioRetentionDays() == 30; }));
    EXPECT_TRUE(questions.isEmpty()) << "a longer period asks nothing";
    // The 40-day file goes, while those of 20 and 1 days stay and make up the 2 in the next
    // question.
    EXPECT_TRUE(testsupport::waitUntil([&] { return !exists(u"audio/transcription_1.wav"_s); })) << "older than 30 days";

    answer = true;
    // Zero keeps no recordings, so the question uses another wording and counts all the files that
    // are left.
    Q_EMIT retention->activated(retention->findData(qint64(0)));
    EXPECT_TRUE(testsupport::waitUntil([&] { return services->settings().audioRetentionDays() == 0; }));
    EXPECT_EQ(questions.constLast(),
              u"Audio-Aufbewahrung verkürzen?: Ohne Aufbewahrung werden alle 2 gespeicherten Aufnahmen sofort gelöscht."_s);
    EXPECT_TRUE(testsupport::waitUntil([&] { return !exists(u"audio/transcription_3.wav"_s); }));
}

TEST_F(SettingsModalTest, TheAudioTotalAndTheDeleteButtonFollowARetentionDeletion)
{
    writeFile(u"audio/transcription_1.wav"_s, QByteArray(1024, 'a'), 40);
    writeFile(u"audio/transcription_2.wav"_s, QByteArray(512, 'b'), 1);
    open(SettingsSectionType::privacyData);
    auto *retention = find<QComboBox>(u"audioRetention"_s);
    SettingsRow *usage = find<SettingsRow>(u"audioUsage"_s);
    auto *remove = find<QPushButton>(u"clearAllAudio"_s);
    // The files are counted in the background. 1024 + 512 bytes are 1536, which is 1.5 KB.
    ASSERT_TRUE(testsupport::waitUntil([&] { return usage->description() == u"2 Dateien (1.5 KB)"_s; }));
    answer = true;

    // From 14 to 30 days is a longer period, yet it still removes the file that is 40 days old.
    Q_EMIT retention->activated(retention->findData(qint64(30)));
    EXPECT_TRUE(testsupport::waitUntil([&] { return !exists(u"audio/transcription_1.wav"_s); }));
    // Compares only the number at the start, so the wording for a single file is left open.
    EXPECT_TRUE(testsupport::waitUntil([&] { return usage->description().startsWith(u"1 "_s); }))
        << usage->description().toStdString();
    EXPECT_TRUE(remove->isEnabled());

    Q_EMIT retention->activated(retention->findData(qint64(0)));
    EXPECT_TRUE(testsupport::waitUntil([&] { return usage->description() == u"Keine gespeicherten Audiodateien"_s; }))
        << usage->description().toStdString();
    // With nothing left to delete, the button has to go back to its disabled state in the dialog
    // that is already open.
    EXPECT_FALSE(remove->isEnabled());
}

TEST_F(SettingsModalTest, StoredAudioIsCountedAndDeleted)
{
    open(SettingsSectionType::privacyData);
    auto *remove = find<QPushButton>(u"clearAllAudio"_s);
    SettingsRow *usage = find<SettingsRow>(u"audioUsage"_s);
    // Checked without waiting: the text for an empty folder has to be there as soon as the dialog
    // opens.
    EXPECT_EQ(usage->description(), u"Keine gespeicherten Audiodateien"_s);
    EXPECT_FALSE(remove->isEnabled());

    writeFile(u"audio/transcription_1.wav"_s, QByteArray(1024, 'a'));
    writeFile(u"audio/transcription_2.wav"_s, QByteArray(512, 'b'));
    // Closes the old dialog before the next is built, as open() alone would create the new one
    // first. The pointers found above are invalid from here on, so usage is looked up again.
    dialog.reset();
    open(SettingsSectionType::privacyData);
    usage = find<SettingsRow>(u"audioUsage"_s);
    EXPECT_TRUE(testsupport::waitUntil([&] { return usage->description() == u"2 Dateien (1.5 KB)"_s; }));
    find<QPushButton>(u"clearAllAudio"_s)->click();
    EXPECT_TRUE(testsupport::waitUntil([&] { return usage->description() == u"Keine gespeicherten Audiodateien"_s; }));
    EXPECT_FALSE(exists(u"audio/transcription_1.wav"_s));
    EXPECT_TRUE(find<SettingsRow>(u"noteMirror"_s)->description().endsWith(mirrorDir())) << "the mirror's folder";
}

TEST_F(SettingsModalTest, SigningOutClosesTheDialog)
{
    open(SettingsSectionType::system);
    EXPECT_EQ(rowOf(find<QPushButton>(u"logOut"_s))->label(), u"Angemeldet als: Dr. A"_s);
    find<QPushButton>(u"logOut"_s)->click();
    // The dialog hides on its own, but the fixture still owns the object, so its visibility can be
    // asked afterwards.
    EXPECT_TRUE(testsupport::waitUntil([&] { return !dialog->isVisible(); }));
    EXPECT_FALSE(services->localAuth().currentUser());
}

TEST_F(SettingsModalTest, AccountCreationAndTheDebugLogWaitBehindTheAdministratorLock)
{
    open(SettingsSectionType::system);
    // Uses findChild directly, because the fixture's find() records a failure for a missing
    // widget, and here missing is the right result.
    EXPECT_EQ(dialog->findChild<QWidget *>(u"administration"_s), nullptr);
    EXPECT_EQ(dialog->findChild<QPushButton *>(u"resetAllData"_s), nullptr);
    EXPECT_EQ(dialog->findChild<QLineEdit *>(u"accountName"_s), nullptr);

    // Unlocks through the service while the dialog is open, so the open section has to add the
    // administration part by itself.
    ASSERT_TRUE(services->localAuth().unlockAdmin(adminPassword).ok);
    EXPECT_TRUE(testsupport::waitUntil([&] { return dialog->findChild<QWidget *>(u"administration"_s) != nullptr; }));
    EXPECT_EQ(find<QLabel>(u"installedVersion"_s)->text(), u"Installierte Version: 1.6.0"_s);
    QTest::keyClicks(find<QLineEdit>(u"accountName"_s), u"Dr. B"_s);
    QTest::keyClicks(find<QLineEdit>(u"accountPassword"_s), password);
    QTest::keyClicks(find<QLineEdit>(u"accountConfirmation"_s), password);
    find<QPushButton>(u"createUserButton"_s)->click();
    // Creating the account runs in the background, and the label exists before it is visible. The
    // limit is far above the time needed, for slow machines.
    EXPECT_TRUE(testsupport::waitUntil([&] { return find<QLabel>(u"createdUser"_s)->isVisible(); }, 20000));
    EXPECT_EQ(find<QLabel>(u"createdUser"_s)->text(), u"Benutzer \"Dr. B\" wurde angelegt."_s);
    QStringList badges;
    // The new account has to join the badges without reopening; Dr. A is the user the fixture
    // created.
    for (auto *badge : find<QWidget>(u"accountBadges"_s)->findChildren<QLabel *>())
        badges << badge->text();
    EXPECT_EQ(badges, (QStringList {u"Dr. A"_s, u"Dr. B"_s}));

    find<QCheckBox>(u"debugLogging"_s)->click();
    EXPECT_TRUE(testsupport::waitUntil([&] { return services->desktopIntegration().debugLoggingEnabled(); }));
    EXPECT_EQ(rowOf(find<QCheckBox>(u"debugLogging"_s))->description(), services->desktopIntegration().logFilePath());
}

TEST_F(SettingsModalTest, ResetAsksThenRemovesThePatientDataAndKeepsTheMirrorAccountsAndSettings)
{
    // One item is laid down in each place the reset is checked against: the history, the
    // dictionary, the folders for recordings, chats, records and PDFs, and the note mirror.
    services->transcriptions().addTranscription({.text = u"Befund Müller"_s});
    services->settings().setCustomDictionary({u"Halvix"_s, u"Metoprolol"_s});
    services->settings().setAgentName(u"Hera"_s);
    services->settings().setTheme(u"dark"_s);
    writeFile(u"audio/transcription_1.wav"_s);
    writeFile(u"Chatverlauf/2025-03-14_0900_abcdefgh.json"_s);
    writeFile(u"eakte/0d2c/eAkte Müller.md"_s);
    writeFile(u"generated-pdfs/77aa/1_Anamnese_ausgefuellt.pdf"_s);
    writeFile(u"Notizspiegel/Allgemein/Notiz.md"_s);
    // Unlocked before opening, because the reset button does not exist while the administration is
    // locked.
    ASSERT_TRUE(services->localAuth().unlockAdmin(adminPassword).ok);
    open(SettingsSectionType::system);

    answer = false;
    find<QPushButton>(u"resetAllData"_s)->click();
    // Stops the test if there is no question, since the next lines read questions[0].
    ASSERT_EQ(questions.size(), 1);
    EXPECT_TRUE(questions[0].startsWith(u"Alle Daten zurücksetzen: "_s));
    EXPECT_TRUE(questions[0].contains(u"Der Ordner des Notiz-Spiegels ("_s + mirrorDir() + u") gehört Ihnen und bleibt unverändert."_s));
    EXPECT_TRUE(exists(u"Chatverlauf/2025-03-14_0900_abcdefgh.json"_s)) << "declined: nothing happens";
    EXPECT_EQ(services->database().getTranscriptions().size(), 1);

    // The same button is used again, so declining must have left it working.
    answer = true;
    find<QPushButton>(u"resetAllData"_s)->click();
    EXPECT_TRUE(testsupport::waitUntil([&] { return find<QLabel>(u"resetDone"_s)->isVisible(); }));
    EXPECT_TRUE(services->database().getTranscriptions().isEmpty());
    EXPECT_TRUE(services->transcriptions().items().isEmpty()) << "the history shows the emptied table";
    // Exactly one reload over both clicks: the declined attempt must not reload the notes.
    EXPECT_EQ(notesReloaded, 1);
    for (const QString &gone : {u"audio/transcription_1.wav"_s, u"Chatverlauf"_s, u"eakte"_s, u"generated-pdfs"_s})
        EXPECT_FALSE(exists(gone)) << gone.toStdString();
    EXPECT_TRUE(exists(u"Notizspiegel/Allgemein/Notiz.md"_s)) << "the mirror is the user's own";
    // Metoprolol and Halvix are gone; the agent's name stays because it is a setting that is kept.
    // The list in memory and the database table have to agree.
    EXPECT_EQ(services->settings().customDictionary(), QStringList {u"Hera"_s});
    EXPECT_EQ(services->database().getDictionary(), QStringList {u"Hera"_s});
    EXPECT_EQ(services->settings().theme(), u"dark"_s);
    // The reset neither signs the user out nor closes the dialog.
    EXPECT_TRUE(services->localAuth().currentUser());
    EXPECT_TRUE(dialog->isVisible());
}

} // namespace
