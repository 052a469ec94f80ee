/*
 * Runs the application's service root as a whole: each test builds the services on a temporary
 * folder, mostly runs the start-up steps, and checks what reached files, database and the other
 * services. Preferences that must count from the start are written to the file before the root is
 * created. The start-up steps hand the services to the engine, so destroying the engine destroys
 * them too. Start-up also sets off requests that outlast it, and most tests wait for these before
 * the engine goes. The later tests change settings and watch the mirror, chat history, dictionary
 * and audio follow.
 */
#include "core/app_services.h"

#include "core/platform/preference_store.h"
#include "engine/engine.h"
#include "ui/shell/main.h"

#include "support/await_task.h"
#include "support/servers/fake_ollama_server.h"
#include "support/servers/fake_speech_server.h"
#include "support/temp_app_data.h"
#include "support/test_pdf_builder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;
using testsupport::awaitTask;

namespace {

// The services of one main engine on a temporary data folder, with the speech and
// language-model servers pointed at local fakes before the start-up reads the preferences.
class AppServicesTest : public ::testing::Test {
protected:
    // Runs before each test body, so the server addresses are in the file before a root reads it.
    // Tests with further preferences add them to the same file.
    void SetUp() override
    {
        PreferenceStore preferences(appData.preferencesPath());
        ASSERT_TRUE(preferences.open());
        ASSERT_TRUE(preferences.setValue(u"ollamaBaseUrl"_s, ollama.baseUrl()));
        ASSERT_TRUE(preferences.setValue(u"whisperServerBaseUrl"_s, speech.baseUrl()));
        // The server offers a single model. The tests wait until cleanupModel has become this
        // name, which shows that the model list was fetched and applied.
        ollama.setDefault(u"/api/tags"_s,
                          testsupport::FakeOllamaServer::jsonAnswer({{"models", {{{"name", "llama3:8b"}, {"size", 1}}}}}));
    }

    // Data folder, preference file and assets folder, in this order. The assets are the program's
    // own, not temporary ones.
    AppFolders folders() const { return {appData.path(), appData.preferencesPath(), AppPaths::assetsDir()}; }

    // Declared first and so destroyed last: the folder is still there while the fake servers shut
    // down.
    testsupport::TempAppData appData;
    testsupport::FakeOllamaServer ollama;
    testsupport::FakeSpeechServer speech;
};

TEST_F(AppServicesTest, StartUpOpensEverythingOnTheDataFolderAndWiresTheServicesToEachOther)
{
    auto engine = std::make_unique<halvix::Engine>(u"main"_s);
    // The QPointer turns null when the object is destroyed, which lets the test observe the end of
    // the services without owning them.
    const QPointer<AppServices> services = new AppServices(folders(), engine->messenger());
    // Awaiting the steps completes the start-up itself, including the hand-over to the engine.
    // Requests to the servers may still be running, hence the waits further down.
    awaitTask(runStartupSteps(appStartupSteps(engine.get(), *services)));
    ASSERT_FALSE(services.isNull());
    EXPECT_EQ(services->parent(), engine.get()) << "the binding hands the services to the engine";

    EXPECT_EQ(services->database().databasePath(), appData.filePath(u"transcriptions.db"_s));
    EXPECT_FALSE(services->database().isInMemoryFallback());
    EXPECT_TRUE(services->secrets().secretsFilePath().startsWith(appData.path() + u'/'));
    EXPECT_EQ(services->i18n().t(u"controlPanel.history.dateGroups.today"_s), u"Heute"_s)
        << "the tables come from the assets folder";
    EXPECT_EQ(services->settings().whisperServerBaseUrl(), speech.baseUrl()) << "read from the preference file";

    // The settings store reached the database, the language-model client and the speech
    // client of this root, and those read the settings of this root.
    EXPECT_EQ(services->database().getDictionary(), QStringList {u"Halvix"_s});
    EXPECT_TRUE(QTest::qWaitFor([&] { return services->settings().cleanupModel() == u"llama3:8b"_s; }, 5000))
        << "the model list replaces a model the server does not list";
    EXPECT_EQ(services->settings().dictationAgentModel(), u"llama3:8b"_s);
    EXPECT_FALSE(ollama.requests(u"/api/tags"_s).isEmpty());
    // The connection check runs on after start-up; it has to end before the engine is destroyed
    // below.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !services->transcription().connectionChecking(); }, 5000));

    engine.reset();
    EXPECT_TRUE(services.isNull()) << "the services go with their engine";
}

// Two complete roots live in one process, each with its own engine and data folder. A change in
// one must not show in the other, and the end of one must leave the other working.
TEST_F(AppServicesTest, TwoRootsKeepTheirFilesApartAndTearDownOnTheirOwn)
{
    testsupport::TempAppData otherData;
    halvix::Engine first(u"main"_s);
    // On the heap, unlike the first engine, so that the test can destroy it while the first lives
    // on.
    auto second = std::make_unique<halvix::Engine>(u"main"_s);
    const QPointer<AppServices> firstServices = new AppServices(folders(), first.messenger());
    // This root has a data folder without prepared preferences, so it is not pointed at the fakes.
    const QPointer<AppServices> secondServices = new AppServices(
        {otherData.path(), otherData.preferencesPath(), AppPaths::assetsDir()}, second->messenger());
    awaitTask(runStartupSteps(appStartupSteps(&first, *firstServices)));
    awaitTask(runStartupSteps(appStartupSteps(second.get(), *secondServices)));

    secondServices->settings().setAgentName(u"Nova"_s);
    EXPECT_EQ(firstServices->settings().agentName(), u"Halvix"_s);
    EXPECT_EQ(secondServices->database().databasePath(), otherData.filePath(u"transcriptions.db"_s));
    // The second root has no fake model list to wait for, so the test waits only until the loading
    // has ended, whatever its result.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !secondServices->reasoning().isLoading(); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !secondServices->transcription().connectionChecking(); }, 5000));

    second.reset();
    EXPECT_TRUE(secondServices.isNull());
    ASSERT_FALSE(firstServices.isNull());
    EXPECT_EQ(firstServices->database().getDictionary(), QStringList {u"Halvix"_s}) << "the other root still works";
}

// The document import reads a PDF's text through the form service, every page of it.
TEST_F(AppServicesTest, ImportedPdfGivesTheTextOfAllItsPages)
{
    // Without messenger and start-up steps, and on the stack: reading a file needs neither, and no
    // engine takes ownership.
    AppServices services(folders(), nullptr);
    // The upper-case extension is intended; the title expected below is the file name without it.
    const QString path = appData.filePath(u"Befund.PDF"_s);
    testsupport::writeTestFile(path, testsupport::plainPdf({u"Erste Seite Größe"_s, u"Zweite Seite"_s}));

    const ImportedDocument document = awaitTask(services.desktopIntegration().readImportedFile(path));

    EXPECT_EQ(document.title, u"Befund"_s);
    // The pages follow each other in order, separated by CR LF, and the umlaut and the sharp s
    // survive the reading.
    EXPECT_EQ(document.content, u"Erste Seite Größe\r\nZweite Seite"_s);
}

} // namespace

namespace {

// The settings store places and switches the Markdown mirror that the note store rewrites.
TEST_F(AppServicesTest, NoteMirrorFollowsTheSettings)
{
    const QString mirror = appData.filePath(u"Notizen-Spiegel"_s);
    {
        // The block ends the life of this preference store before the services open the same file.
        PreferenceStore preferences(appData.preferencesPath());
        ASSERT_TRUE(preferences.open());
        ASSERT_TRUE(preferences.setValue(u"noteFilesPath"_s, mirror));
    }
    auto engine = std::make_unique<halvix::Engine>(u"main"_s);
    AppServices *services = new AppServices(folders(), engine->messenger());
    awaitTask(runStartupSteps(appStartupSteps(engine.get(), *services)));
    // The notes are initialized separately after the start-up steps, before the first note is
    // created.
    awaitTask(services->notes().initialize());

    const NoteItem note = *services->notes().createNote();
    // The mirror file lies in the folder "Personal" and is named by title and id: a note with id 1
    // would be "Neue Notiz_1.md".
    const QString file = QDir(mirror).filePath(u"Personal/Neue Notiz_%1.md"_s.arg(note.id));
    // Even an explicit rebuild writes nothing while the mirror is off; not even the configured
    // folder is created.
    awaitTask(services->noteMirror().rebuild());
    EXPECT_FALSE(QDir(mirror).exists()) << "the mirror is off by default";

    // Awaiting the setter covers the writing as well, so the file is checked without a further
    // wait. The note was created before the switch and still gets its file.
    awaitTask(services->settings().setNoteFilesEnabled(true));
    EXPECT_TRUE(QFileInfo::exists(file)) << "switching it on writes every note at once";
    EXPECT_EQ(services->noteMirror().effectivePath(), mirror);

    // The start-up's own requests end before the engine goes.
    EXPECT_TRUE(QTest::qWaitFor([&] { return services->settings().cleanupModel() == u"llama3:8b"_s; }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !services->transcription().connectionChecking(); }, 5000));
    engine.reset();
}

// What writes killed in the middle left in the program's own output folders goes at start-up;
// the finished files stay.
TEST_F(AppServicesTest, StartUpRemovesWhatKilledWritesLeftInTheOutputFolders)
{
    // The ending of an unfinished write: ".tmp-" and 32 hexadecimal digits, appended to the full
    // name of the target file.
    const QString hex = u".tmp-0123456789abcdef0123456789abcdef"_s;
    // Each leftover is the only file in its run folder, so the listings below also show that a
    // folder left empty disappears. The finished files stand in run folders of their own.
    const QStringList leftovers {u"eakte/run-1/Befund.pdf"_s + hex, u"generated-pdfs/run-2/1_Antrag_ausgefuellt.pdf"_s + hex};
    const QStringList finished {u"eakte/run-3/Befund.pdf"_s, u"generated-pdfs/run-4/1_Antrag_ausgefuellt.pdf"_s};
    // The files are empty; only their names decide here whether they stay.
    for (const QString &name : leftovers + finished) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(appData.filePath(name)).path()));
        QFile file(appData.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // A run folder without any file, which must go as well: the listing below expects only run-4.
    ASSERT_TRUE(QDir().mkpath(appData.filePath(u"generated-pdfs/run-5"_s)));

    auto engine = std::make_unique<halvix::Engine>(u"main"_s);
    auto *services = new AppServices(folders(), engine->messenger());
    awaitTask(runStartupSteps(appStartupSteps(engine.get(), *services)));

    for (const QString &name : finished)
        EXPECT_TRUE(QFileInfo::exists(appData.filePath(name))) << name.toStdString();
    // No wait is needed before these listings, because the cleaning belongs to the awaited
    // start-up steps. Listing all entries would also reveal an emptied folder that was left
    // behind.
    EXPECT_EQ(QDir(appData.filePath(u"eakte"_s)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList {u"run-3"_s});
    EXPECT_EQ(QDir(appData.filePath(u"generated-pdfs"_s)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList {u"run-4"_s});
    EXPECT_TRUE(QTest::qWaitFor([&] { return services->settings().cleanupModel() == u"llama3:8b"_s; }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !services->transcription().connectionChecking(); }, 5000));
    engine.reset();
}

} // namespace

namespace {

// The agent conversation of the preferences is kept as a chat-history file: a conversation an
// earlier run stored without an id gets one at start-up, every stored change rewrites the file,
// and emptying it deletes the file, while starting a new chat keeps it.
TEST_F(AppServicesTest, TheAgentConversationIsKeptInTheChatHistory)
{
    {
        PreferenceStore preferences(appData.preferencesPath());
        ASSERT_TRUE(preferences.open());
        // A stored conversation with one user message and no id beside it, as the start-up has to
        // complete it. Its text becomes the title of the history entry below.
        ASSERT_TRUE(preferences.setValue(u"aiAgentConversation"_s,
                                         uR"([{"role": "user", "content": "Arztbrief für Frau M."}])"_s));
    }
    auto engine = std::make_unique<halvix::Engine>(u"main"_s);
    AppServices *services = new AppServices(folders(), engine->messenger());
    awaitTask(runStartupSteps(appStartupSteps(engine.get(), *services)));
    SettingsStore &settings = services->settings();
    ChatHistoryService &history = services->chatHistory();

    ASSERT_EQ(history.directoryPath(), appData.filePath(u"Chatverlauf"_s));
    const std::optional<QString> id = settings.aiAgentConversationId();
    ASSERT_TRUE(id && ChatHistoryService::isValidId(*id));
    QList<ChatHistoryEntry> entries = awaitTask(history.list());
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].id, *id);
    EXPECT_EQ(entries[0].title, u"Arztbrief für Frau M."_s);
    EXPECT_FALSE(entries[0].patient) << "no patient is selected";
    {
        // A second store reads the file while the services are running, so the id is proven to be
        // on disk and not just in memory.
        PreferenceStore preferences(appData.preferencesPath());
        ASSERT_TRUE(preferences.open());
        EXPECT_EQ(preferences.value(u"aiAgentConversationId"_s), std::optional<PreferenceValue>(*id)) << "the id is stored at once";
    }

    // Takes the conversation loaded from the preferences and adds an answer, so the rewritten file
    // must count two messages and still be the same entry.
    QList<ReasoningMessage> messages = settings.aiAgentConversation();
    messages << ReasoningMessage(u"assistant"_s, u"Gern."_s);
    settings.setAiAgentConversation(messages);
    // value(0) gives a default entry when the list is empty, so a missing file fails the
    // comparison and does not end the program.
    EXPECT_EQ(awaitTask(history.list()).value(0).messageCount, 2);

    settings.clearAiAgentConversation();
    EXPECT_EQ(awaitTask(history.list()).size(), 1) << "a new chat keeps the previous file";

    // The cleared chat no longer stands for the old file, so that file is opened again under its
    // id. Only then does storing an empty conversation delete it, and the id goes with it.
    settings.openAiAgentConversation(*id, awaitTask(history.load(*id)));
    settings.setAiAgentConversation({});
    EXPECT_TRUE(awaitTask(history.list()).isEmpty());
    EXPECT_FALSE(settings.aiAgentConversationId());

    EXPECT_TRUE(QTest::qWaitFor([&] { return services->settings().cleanupModel() == u"llama3:8b"_s; }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !services->transcription().connectionChecking(); }, 5000));
}

// The store calls none of the services that follow it: each reacts to the signal its setter
// emits, in the root's wiring. Each case changes one setting and waits for the service's own
// state to show the change.
TEST_F(AppServicesTest, TheServicesThatFollowTheSettingsReactToTheirSignals)
{
    auto engine = std::make_unique<halvix::Engine>(u"main"_s);
    AppServices *services = new AppServices(folders(), engine->messenger());
    awaitTask(runStartupSteps(appStartupSteps(engine.get(), *services)));
    SettingsStore &settings = services->settings();
    ChatHistoryService &history = services->chatHistory();
    const QString oldAudio = QDir(services->audioStorage().audioDir()).filePath(u"transcription_1.wav"_s);

    // One change of a setting and the condition that shows the service has followed. The text
    // names the case in a failure.
    struct Case {
        const char *what;
        std::function<void()> set;
        std::function<bool()> followed;
    };
    const QList<ReasoningMessage> conversation {ReasoningMessage(u"user"_s, u"Befund zusammenfassen"_s)};
    // The cases build on each other and must keep their order: the second empties the conversation
    // stored by the first, and the fourth expects the word from the third beside the new name,
    // which replaces "Halvix".
    const Case cases[] = {
        {"the chat history saves a stored conversation", [&] { settings.setAiAgentConversation(conversation); },
         [&] { return awaitTask(history.list()).size() == 1; }},
        {"the chat history deletes the file of an emptied conversation", [&] { settings.setAiAgentConversation({}); },
         [&] { return awaitTask(history.list()).isEmpty(); }},
        {"the dictionary table takes the words", [&] { settings.setCustomDictionary({u"Ramipril"_s}); },
         [&] { return services->database().getDictionary() == QStringList {u"Halvix"_s, u"Ramipril"_s}; }},
        {"the dictionary table takes a new agent name", [&] { settings.setAgentName(u"Nova"_s); },
         [&] { return services->database().getDictionary() == QStringList {u"Nova"_s, u"Ramipril"_s}; }},
        {"a shorter retention period deletes the older audio",
         [&] {
             // The file is planted only when its case runs. An ASSERT in here leaves the lambda,
             // not the test, so the wait that follows still takes place.
             QDir().mkpath(QFileInfo(oldAudio).absolutePath());
             QFile file(oldAudio);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             // Ten days old by its modification time, so the new period of seven days makes it
             // expire.
             ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addDays(-10), QFileDevice::FileModificationTime));
             // Closed before the setting changes, because an open file can resist deletion on
             // Windows.
             file.close();
             settings.setAudioRetentionDays(7);
         },
         [&] { return !QFile::exists(oldAudio); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.set();
        // Polls for up to five seconds, since a service may finish its work after the setter has
        // returned. A failed case does not stop the later ones.
        EXPECT_TRUE(QTest::qWaitFor(c.followed, 5000));
    }

    EXPECT_TRUE(QTest::qWaitFor([&] { return services->settings().cleanupModel() == u"llama3:8b"_s; }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !services->transcription().connectionChecking(); }, 5000));
}

// The retention scan grows with the stored audio: start-up leaves it alone, the first frame starts
// it with the stored period, and afterwards only a new period runs it again.
TEST_F(AppServicesTest, TheAudioRetentionRunsWhenStartedAndOnANewPeriodNotAtStartUp)
{
    {
        PreferenceStore preferences(appData.preferencesPath());
        ASSERT_TRUE(preferences.open());
        ASSERT_TRUE(preferences.setValue(u"audioRetentionDays"_s, qint64 {5}));
    }
    const QString audioDir = appData.filePath(u"audio"_s);
    // Creates an empty recording named by id, dated back by the given number of days, and returns
    // its path. It uses EXPECT because ASSERT needs a function that returns nothing.
    const auto plantAudio = [&](qint64 id, int ageDays) {
        QDir().mkpath(audioDir);
        QFile file(QDir(audioDir).filePath(u"transcription_%1.wav"_s.arg(id)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_TRUE(file.setFileTime(QDateTime::currentDateTime().addDays(-ageDays), QFileDevice::FileModificationTime));
        return file.fileName();
    };
    // Ten days old against a stored period of five, so it has already expired when the start-up
    // runs.
    const QString first = plantAudio(1, 10);

    auto engine = std::make_unique<halvix::Engine>(u"main"_s);
    AppServices *services = new AppServices(folders(), engine->messenger());
    // The recording was planted before the services existed, so this makes sure that they look in
    // the same folder.
    ASSERT_EQ(services->audioStorage().audioDir(), audioDir);
    awaitTask(runStartupSteps(appStartupSteps(engine.get(), *services)));
    // Counting deletes nothing: a result of 1 means that the expired recording outlived the
    // start-up.
    const int expiredAtStart = awaitTask(services->audioStorage().countExpiredAudio(5));
    EXPECT_EQ(expiredAtStart, 1) << "start-up deletes no audio";

    services->startAudioRetention();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(first); }, 5000)) << "started with the stored period";

    // Four days old lies within the stored period of five but beyond the new one of three, so only
    // a scan with the new period can remove it.
    const QString second = plantAudio(2, 4);
    services->settings().setAudioRetentionDays(3);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(second); }, 5000)) << "a new period runs it";

    EXPECT_TRUE(QTest::qWaitFor([&] { return services->settings().cleanupModel() == u"llama3:8b"_s; }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !services->transcription().connectionChecking(); }, 5000));
}

} // namespace
