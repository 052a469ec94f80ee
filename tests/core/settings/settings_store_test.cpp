/*
 * Drives a settings store against a real JSON file in a temporary folder and checks what it loads,
 * writes, announces and survives. A table with one row per preference key supplies the default,
 * stored value, loaded value, getter and setter, and several tests walk it, so a new row is
 * covered by each of them. Start-up and the hand-over to other services run against fakes that log
 * their calls into one list, which makes the order checkable. File values are present only once
 * init() has been awaited, and a second store on the same path shows what really reached the file.
 */
#include "core/settings/settings_store.h"

#include "support/await_task.h"
#include "support/qt_printers.h"

#include <QCoroTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using testsupport::awaitTask;
using Json = nlohmann::ordered_json;

namespace {

using Getter = std::function<QVariant(const SettingsStore &)>;
using Setter = std::function<void(SettingsStore &)>;

// Wrapping getter results in a QVariant lets one table hold keys of text, number, boolean and list
// type and compare them all with the same ==.
template <typename T>
QVariant variantOf(const T &value)
{
    return QVariant::fromValue(value);
}

// The more specialised overload, so it is chosen for optionals. An empty optional becomes an
// invalid QVariant, which is how the tables spell "no value", as in the default of
// chatContextTokens.
template <typename T>
QVariant variantOf(const std::optional<T> &value)
{
    return value ? QVariant::fromValue(*value) : QVariant();
}

// QDebug prints the type of a variant beside its value, so a failure message can tell an invalid
// variant from an empty string or a number from its text.
std::string describe(const QVariant &value)
{
    QString text;
    QDebug(&text) << value;
    return text.toStdString();
}

// One preference key: its default, a stored value unlike the default, the value that loads from
// it, how to read it and how a setter gives the same stored value (none for read-only keys).
struct KeyCase {
    // Spelled exactly as in the file. The group and notification tables further down look rows up
    // by this text, so a renamed key must be changed there too.
    QString key;
    // What the getter gives when the key is absent or has the wrong type; an invalid QVariant
    // stands for an empty optional.
    QVariant defaultValue;
    Json stored;
    QVariant loaded;
    Getter get;
    // Null for keys without a setter, so loops over the table must test it before calling; calling
    // an empty std::function throws.
    Setter set;
};

// Records as the preference holds them: the compact JSON text of the array of their JSON forms.
template <typename Record>
QString recordsJson(const QList<Record> &records)
{
    // Starting from an explicit array matters for an empty list: a default-constructed value would
    // dump as null, while the expected default is [].
    Json array = Json::array();
    for (const Record &record : records)
        array.push_back(record.toJson());
    return QString::fromStdString(array.dump());
}

// The text and the record list below it describe the same single message, as do the two snippet
// constants. Some checks compare the text and others the records, so each pair has to be changed
// together.
const QString storedConversation = uR"([{"role":"user","content":"Hallo"}])"_s;
const QList<ReasoningMessage> conversation {ReasoningMessage(u"user"_s, u"Hallo"_s)};
const QString storedConversationId = u"2025-03-02_09-05-03_abcdef12"_s;
const QString storedSnippets = uR"([{"id":"1","trigger":"mfg","text":"Mit freundlichen Grüßen"}])"_s;
const QList<DictationTextSnippet> snippets {{u"1"_s, u"mfg"_s, u"Mit freundlichen Grüßen"_s}};

// Every key in load order.
const std::vector<KeyCase> &keyCases()
{
    using S = SettingsStore;
    // The order of the rows matters to tests that run the setters on one store. agentName comes
    // before customDictionary: once the name is Nova, the list Nova, Beta already holds it and
    // stays as given. With the name still Halvix, the store would put Halvix in front and the
    // loaded value would not match. The retention value 5000000000 does not fit into 32 bits, so a
    // narrowing anywhere on the way shows up.
    static const std::vector<KeyCase> cases {
        {u"theme"_s, u"auto"_s, "dark", u"dark"_s, [](const S &s) { return variantOf(s.theme()); },
         [](S &s) { s.setTheme(u"dark"_s); }},
        {u"uiLanguage"_s, u"de"_s, "EN-us", u"en"_s, [](const S &s) { return variantOf(s.uiLanguage()); },
         [](S &s) { awaitTask(s.setUiLanguage(u"EN-us"_s)); }},
        {u"preferredLanguage"_s, u"de"_s, "auto", u"auto"_s, [](const S &s) { return variantOf(s.preferredLanguage()); },
         [](S &s) { s.setPreferredLanguage(u"auto"_s); }},
        {u"onboardingCompleted"_s, false, true, true, [](const S &s) { return variantOf(s.onboardingCompleted()); },
         [](S &s) { s.setOnboardingCompleted(); }},
        {u"dictationKey"_s, u"GLOBE"_s, "Control+Space", u"Control+Space"_s,
         [](const S &s) { return variantOf(s.dictationKey()); }, [](S &s) { s.setDictationKey(u" Control+Space "_s); }},
        {u"activationMode"_s, u"tap"_s, "push", u"push"_s, [](const S &s) { return variantOf(s.activationMode()); },
         [](S &s) { s.setActivationMode(u"push"_s); }},
        {u"editableDictationPopupHotkey"_s, u"Command+V"_s, "Alt+Enter", u"Alt+Enter"_s,
         [](const S &s) { return variantOf(s.editableDictationPopupHotkey()); },
         [](S &s) { s.setEditableDictationPopupHotkey(u"Alt+Enter "_s); }},
        {u"dictationTextSnippetNextPlaceholderHotkey"_s, u"Control+Alt+N"_s, "Alt+Tab", u"Alt+Tab"_s,
         [](const S &s) { return variantOf(s.dictationTextSnippetNextPlaceholderHotkey()); },
         [](S &s) { s.setDictationTextSnippetNextPlaceholderHotkey(u"\tAlt+Tab"_s); }},
        {u"editableDictationPopupEnabled"_s, true, false, false,
         [](const S &s) { return variantOf(s.editableDictationPopupEnabled()); },
         [](S &s) { s.setEditableDictationPopupEnabled(false); }},
        {u"editableDictationPopupLlmPostProcessingEnabled"_s, true, false, false,
         [](const S &s) { return variantOf(s.editableDictationPopupLlmPostProcessingEnabled()); },
         [](S &s) { s.setEditableDictationPopupLlmPostProcessingEnabled(false); }},
        {u"autoPasteEnabled"_s, true, false, false, [](const S &s) { return variantOf(s.autoPasteEnabled()); },
         [](S &s) { s.setAutoPasteEnabled(false); }},
        {u"keepTranscriptionInClipboard"_s, true, false, false,
         [](const S &s) { return variantOf(s.keepTranscriptionInClipboard()); },
         [](S &s) { s.setKeepTranscriptionInClipboard(false); }},
        {u"audioCuesEnabled"_s, true, false, false, [](const S &s) { return variantOf(s.audioCuesEnabled()); },
         [](S &s) { s.setAudioCuesEnabled(false); }},
        {u"floatingIconAutoHide"_s, false, true, true, [](const S &s) { return variantOf(s.floatingIconAutoHide()); },
         [](S &s) { s.setFloatingIconAutoHide(true); }},
        {u"lastLocalUserName"_s, u""_s, "anna", u"anna"_s, [](const S &s) { return variantOf(s.lastLocalUserName()); },
         [](S &s) { s.setLastLocalUserName(u"  anna "_s); }},
        {u"fhirLaunchBridgePort"_s, qint64 {45224}, 50000, qint64 {50000},
         [](const S &s) { return variantOf(s.fhirLaunchBridgePort()); }, nullptr},
        {u"fhirEnabled"_s, true, false, false, [](const S &s) { return variantOf(s.fhirEnabled()); },
         [](S &s) { awaitTask(s.setFhirEnabled(false)); }},
        {u"eakteAgentToolsEnabled"_s, true, false, false, [](const S &s) { return variantOf(s.eakteAgentToolsEnabled()); },
         [](S &s) { awaitTask(s.setEAkteAgentToolsEnabled(false)); }},
        {u"fhirBaseUrl"_s, u"https://127.0.0.1:16596/aps/fhir/api/r4"_s, "https://praxis.local/fhir",
         u"https://praxis.local/fhir"_s, [](const S &s) { return variantOf(s.fhirBaseUrl()); },
         [](S &s) { awaitTask(s.setFhirBaseUrl(u" https://praxis.local/fhir "_s)); }},
        {u"fhirLaunchBridgeHost"_s, u"127.0.0.1"_s, "10.0.0.9", u"10.0.0.9"_s,
         [](const S &s) { return variantOf(s.fhirLaunchBridgeHost()); },
         [](S &s) { awaitTask(s.setFhirLaunchBridgeHost(u"10.0.0.9 "_s)); }},
        {u"fhirDefaultPractitionerId"_s, u""_s, "pr-1", u"pr-1"_s,
         [](const S &s) { return variantOf(s.fhirDefaultPractitionerId()); },
         [](S &s) { awaitTask(s.setFhirDefaultPractitionerId(u" pr-1"_s)); }},
        {u"fhirDefaultOrganizationId"_s, u""_s, "org-1", u"org-1"_s,
         [](const S &s) { return variantOf(s.fhirDefaultOrganizationId()); },
         [](S &s) { awaitTask(s.setFhirDefaultOrganizationId(u"org-1"_s)); }},
        {u"selectedMicDeviceId"_s, u"0"_s, "3", u"3"_s, [](const S &s) { return variantOf(s.selectedMicDeviceId()); },
         [](S &s) { s.setSelectedMicDeviceId(u"3"_s); }},
        {u"whisperServerBaseUrl"_s, u"http://127.0.0.1:8178"_s, "localhost:9000", u"http://localhost:9000"_s,
         [](const S &s) { return variantOf(s.whisperServerBaseUrl()); },
         [](S &s) { s.setWhisperServerBaseUrl(u"localhost:9000"_s); }},
        {u"whisperModel"_s, u"large-v3"_s, "small", u"small"_s, [](const S &s) { return variantOf(s.whisperModel()); },
         [](S &s) { s.setWhisperModel(u"small"_s); }},
        {u"showTranscriptionPreview"_s, true, false, false,
         [](const S &s) { return variantOf(s.showTranscriptionPreview()); }, nullptr},
        {u"useCleanupModel"_s, false, true, true, [](const S &s) { return variantOf(s.useCleanupModel()); },
         [](S &s) { s.setUseCleanupModel(true); }},
        {u"chatContextTokens"_s, QVariant(), 8192, qint64 {8192},
         [](const S &s) { return variantOf(s.chatContextTokens()); }, [](S &s) { s.setChatContextTokens(8192); }},
        {u"ollamaBaseUrl"_s, u"http://127.0.0.1:11434"_s, "192.168.1.5", u"http://192.168.1.5:11434"_s,
         [](const S &s) { return variantOf(s.ollamaBaseUrl()); }, [](S &s) { s.setOllamaBaseUrl(u"192.168.1.5"_s); }},
        {u"cleanupModel"_s, u"gemma4:latest"_s, "llama3:8b", u"llama3:8b"_s,
         [](const S &s) { return variantOf(s.cleanupModel()); }, [](S &s) { s.setCleanupModel(u"llama3:8b"_s); }},
        {u"useDictationAgent"_s, true, false, false, [](const S &s) { return variantOf(s.useDictationAgent()); },
         [](S &s) { s.setUseDictationAgent(false); }},
        {u"agentName"_s, u"Halvix"_s, "Nova", u"Nova"_s, [](const S &s) { return variantOf(s.agentName()); },
         [](S &s) { s.setAgentName(u" Nova "_s); }},
        {u"dictationAgentModel"_s, u"gemma4:latest"_s, "qwen3:4b", u"qwen3:4b"_s,
         [](const S &s) { return variantOf(s.dictationAgentModel()); },
         [](S &s) { s.setDictationAgentModel(u"qwen3:4b"_s); }},
        {u"dictationTextSnippets"_s, u"[]"_s, storedSnippets.toStdString(), storedSnippets,
         [](const S &s) { return variantOf(recordsJson(s.dictationTextSnippets())); },
         [](S &s) { s.setDictationTextSnippets(snippets); }},
        {u"customDictionary"_s, QStringList {u"Halvix"_s}, Json::array({"Nova", "Beta"}),
         QStringList {u"Nova"_s, u"Beta"_s}, [](const S &s) { return variantOf(s.customDictionary()); },
         [](S &s) { s.setCustomDictionary({u"Nova"_s, u"Beta"_s}); }},
        {u"autoLearnCorrections"_s, true, false, false, [](const S &s) { return variantOf(s.autoLearnCorrections()); },
         [](S &s) { s.setAutoLearnCorrections(false); }},
        {u"dataRetentionEnabled"_s, true, false, false, [](const S &s) { return variantOf(s.dataRetentionEnabled()); },
         [](S &s) { s.setDataRetentionEnabled(false); }},
        {u"audioRetentionDays"_s, qint64 {14}, 5000000000, qint64 {5000000000},
         [](const S &s) { return variantOf(s.audioRetentionDays()); },
         [](S &s) { s.setAudioRetentionDays(5000000000); }},
        {u"noteFilesEnabled"_s, false, true, true, [](const S &s) { return variantOf(s.noteFilesEnabled()); },
         [](S &s) { awaitTask(s.setNoteFilesEnabled(true)); }},
        {u"noteFilesPath"_s, u""_s, "/srv/notes", u"/srv/notes"_s, [](const S &s) { return variantOf(s.noteFilesPath()); },
         nullptr},
        {u"aiAgentConversation"_s, u"[]"_s, storedConversation.toStdString(), storedConversation,
         [](const S &s) { return variantOf(recordsJson(s.aiAgentConversation())); },
         [](S &s) { s.openAiAgentConversation(storedConversationId, conversation); }},
        {u"aiAgentConversationId"_s, QVariant(), storedConversationId.toStdString(), storedConversationId,
         [](const S &s) { return variantOf(s.aiAgentConversationId()); }, nullptr},
    };
    return cases;
}

// A complete file in which each key of the table holds a value unlike its default, so a key that
// is skipped on loading is noticed.
Json storedPreferences()
{
    Json stored = Json::object();
    for (const KeyCase &c : keyCases())
        stored[c.key.toStdString()] = c.stored;
    return stored;
}

// A value of another type than the stored one.
Json wronglyTyped(const Json &stored)
{
    // Each replacement is valid JSON of an unexpected type, so the file as a whole still parses
    // and only the one key is at fault.
    if (stored.is_string())
        return 5;
    if (stored.is_boolean())
        return "yes";
    // Still a number but no integer, which the integer keys must refuse rather than round to 1.
    if (stored.is_number())
        return 1.5;
    // Reached only for the list key. One element that is not text is enough to discard the whole
    // list, so "ok" must not appear in the loaded dictionary.
    return Json::array({"ok", 7});
}

// Fakes of the services the store asks and of those that follow its signals; every call is
// recorded in order.
struct FakeServices {
    // One log for hooks and signal handlers together; that is what lets a test compare the order
    // between asking a service and notifying it.
    QStringList calls;
    // Holds the default model, so an ordinary linked start finds it installed and keeps the
    // choice.
    QStringList installedModels {u"large-v3"_s};
    // The fake dictionary table: read by the dictionaryTable hook and replaced as a whole when the
    // store announces a stored dictionary.
    QStringList table;
    // The last message list saved for each chat id; a later save under the same id replaces the
    // earlier one.
    QHash<QString, QList<ReasoningMessage>> savedChats;
    // Read when a hook runs, not when it is created, so a test may switch it on after the links
    // were handed out.
    bool failing = false;

    // The call is logged before the throw, so a failed request still shows up in the expected
    // order.
    void record(const QString &call)
    {
        calls << call;
        if (failing)
            throw std::runtime_error("unavailable");
    }

    // The hooks capture this object by pointer. It must therefore stay in place and outlive each
    // store that uses them; as a fixture member it does, because the stores are locals of the test
    // body.
    SettingsStoreLinks links()
    {
        SettingsStoreLinks links;
        links.installedWhisperModelIds = [this] {
            record(u"models"_s);
            return installedModels;
        };
        links.dictionaryTable = [this] {
            calls << u"table"_s;
            // Throws an int on purpose: a store that caught only std::exception would let it
            // escape from init().
            if (failing)
                throw 42;
            return table;
        };
        // The parameter is a reference and is not copied into the coroutine frame, so it is read
        // before the first co_await; after the suspension the caller's string may be gone. Only
        // state reached through the captured pointer is used later.
        links.setUiLocale = [this](const QString &code) -> QCoro::Task<> {
            calls << u"locale:"_s + code;
            // A real suspension, however short, gives a test the chance to look at the store while
            // the step is still running.
            co_await QCoro::sleepFor(5ms);
            if (failing)
                throw std::runtime_error("no translations");
        };
        links.configureNoteMirror = [this](const QString &folder, bool enabled, bool skipRebuild) -> QCoro::Task<> {
            // The flags are written as 1 or 0 after the folder. "mirror:/srv/notes,1,1" means
            // enabled with the rebuild skipped, and an empty folder leaves nothing between the
            // colon and the first comma.
            calls << u"mirror:%1,%2,%3"_s.arg(folder).arg(enabled).arg(skipRebuild);
            co_await QCoro::sleepFor(5ms);
            if (failing)
                throw std::runtime_error("no folder");
        };
        links.newChatId = [this] {
            record(u"newChatId"_s);
            // A fixed id keeps expectations exact. A second new chat in the same test would get
            // this id again, so tests tell new chats apart by the logged call and not by the id.
            return u"2025-01-01_00-00-00_0123abcd"_s;
        };
        return links;
    }

    // The chat history and the dictionary table, subscribed as the composition root subscribes them.
    void follow(SettingsStore &store)
    {
        // The store is also the context object, so the connections end with it and no handler runs
        // for a store that is gone.
        QObject::connect(&store, &SettingsStore::conversationStored, &store,
                         [this](const QString &id, const QList<ReasoningMessage> &messages) {
                             savedChats[id] = messages;
                             calls << u"saveChat:"_s + id;
                         });
        QObject::connect(&store, &SettingsStore::conversationEmptied, &store,
                         [this](const QString &id) { calls << u"deleteChat:"_s + id; });
        QObject::connect(&store, &SettingsStore::customDictionaryStored, &store, [this, &store](const QStringList &words) {
            table = words;
            calls << u"replaceTable:"_s + words.join(u',');
            if (failing)
                store.reportDictionaryCopyFailed();
        });
    }
};

// Gives each test its own temporary folder and fakes. The helpers come in two kinds: those that
// touch the file directly, behind the back of a running store, and those that build a store with
// or without the fake services.
class SettingsStoreTest : public ::testing::Test {
public:
    // The two nested folders do not exist at first. writeRaw() creates them itself, and a store
    // started without a file has to do so before its first write.
    QString path() const { return m_dir.filePath(u"config/Halvix/Halvix.json"_s); }

    // Opening with WriteOnly truncates, so the content replaces the file. A failed ASSERT only
    // leaves this helper and marks the test failed; the calling test runs on.
    void writeRaw(const QByteArray &content)
    {
        QDir().mkpath(QFileInfo(path()).absolutePath());
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // Writes exactly the given object. Keys that are not in it are missing from the file
    // afterwards, even if an earlier store had saved them.
    void writePreferences(const Json &preferences) { writeRaw(QByteArray::fromStdString(preferences.dump())); }

    // A missing file and an empty one look the same here: both give an empty array.
    QByteArray readRaw() const
    {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Without a file the result is a JSON null. contains() is then false, so an "is not there"
    // check passes, whereas at() throws and fails the test.
    Json readPreferences() const
    {
        const QByteArray bytes = readRaw();
        return bytes.isEmpty() ? Json() : Json::parse(bytes.cbegin(), bytes.cend());
    }

    // No links are given, so start-up cannot ask for models or dictionary words; what this store
    // shows comes from the file or the defaults.
    std::unique_ptr<SettingsStore> startStore()
    {
        auto store = std::make_unique<SettingsStore>(path());
        awaitTask(store->init());
        return store;
    }

    // A store that asks the fake services and is followed by them.
    std::unique_ptr<SettingsStore> linkedStore()
    {
        auto store = std::make_unique<SettingsStore>(path(), m_services.links());
        // Subscribed before init() runs, because start-up itself can emit signals that must be
        // logged, such as the saving of a conversation that had no id.
        m_services.follow(*store);
        return store;
    }

    std::unique_ptr<SettingsStore> startLinkedStore()
    {
        auto store = linkedStore();
        awaitTask(store->init());
        return store;
    }

    // Makes every later write fail: the folder of the preference file becomes a file.
    void blockWrites()
    {
        // The parent folder has to exist already, since opening a file for writing creates no
        // folders. Everything stored so far is deleted with the folder. To lift the block, a test
        // removes the file that took the folder's place.
        const QString folder = QFileInfo(path()).absolutePath();
        ASSERT_TRUE(QDir(folder).removeRecursively());
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }

    FakeServices m_services;

private:
    // Deletes itself and its content with the fixture, and a new fixture is made for each test, so
    // no preference file is carried over.
    QTemporaryDir m_dir;
};

TEST_F(SettingsStoreTest, EveryKeyHasItsDefaultBeforeAndAfterStartingOnAnEmptyStore)
{
    // init() is deliberately not called on this one: the getters must already give usable defaults
    // before the file has been read.
    SettingsStore fresh(path());
    const auto started = startStore();
    for (const KeyCase &c : keyCases()) {
        EXPECT_EQ(c.get(fresh), c.defaultValue) << c.key.toStdString() << ": " << describe(c.get(fresh));
        EXPECT_EQ(c.get(*started), c.defaultValue) << c.key.toStdString() << ": " << describe(c.get(*started));
    }
    // fhirBaseUrl() returns its default either way, so this flag is what tells an address the user
    // saved from the built-in one.
    EXPECT_FALSE(started->hasStoredFhirBaseUrl());
    EXPECT_EQ(started->themeMode(), ThemeMode::system);
}

TEST_F(SettingsStoreTest, EveryStoredKeyLoads)
{
    // The store has no links here. Otherwise start-up could change loaded values, for instance
    // replace the model "small", which the fake does not list as installed.
    writePreferences(storedPreferences());
    const auto store = startStore();
    for (const KeyCase &c : keyCases())
        EXPECT_EQ(c.get(*store), c.loaded) << c.key.toStdString() << ": " << describe(c.get(*store));
    EXPECT_TRUE(store->hasStoredFhirBaseUrl());
}

TEST_F(SettingsStoreTest, EverySetterSurvivesARoundTripThroughTheFile)
{
    {
        // The inner scope destroys the store before the file is read again, so nothing can be
        // answered from its memory.
        const auto store = startStore();
        for (const KeyCase &c : keyCases()) {
            if (c.set)
                c.set(*store);
        }
    }
    const auto reloaded = startStore();
    for (const KeyCase &c : keyCases()) {
        // The conversation id has no setter of its own, but opening a conversation stores it along
        // with the messages, so it is expected back. The other keys without a setter were never
        // written and show their defaults.
        const QVariant expected = c.set || c.key == u"aiAgentConversationId" ? c.loaded : c.defaultValue;
        EXPECT_EQ(c.get(*reloaded), expected) << c.key.toStdString() << ": " << describe(c.get(*reloaded));
    }
    const Json file = readPreferences();
    // The getters alone would not notice a number or flag saved as text, so the JSON types in the
    // file are checked too. Snippets and conversation are the opposite case: they must be text
    // that itself contains JSON.
    EXPECT_TRUE(file.at("audioRetentionDays").is_number_integer());
    EXPECT_TRUE(file.at("customDictionary").is_array());
    EXPECT_TRUE(file.at("fhirEnabled").is_boolean());
    EXPECT_EQ(file.at("dictationTextSnippets"), storedSnippets.toStdString()) << "written as the records write it";
    EXPECT_EQ(file.at("aiAgentConversation"), storedConversation.toStdString());
}

TEST_F(SettingsStoreTest, AWronglyTypedKeyFallsBackAloneAndTheKeysAfterItStillLoad)
{
    // Breaks one key at a time in an otherwise full file and then checks all keys, which shows
    // both the fallback of the broken one and that loading went on behind it.
    for (const KeyCase &broken : keyCases()) {
        SCOPED_TRACE(broken.key.toStdString());
        Json stored = storedPreferences();
        stored[broken.key.toStdString()] = wronglyTyped(broken.stored);
        writePreferences(stored);

        const auto store = startStore();
        for (const KeyCase &c : keyCases()) {
            // Two keys depend on each other. With a broken dictionary the default Halvix remains
            // and the stored name Nova is put in front. With a broken agent name the name stays
            // Halvix, which is then put in front of the stored Nova, Beta.
            QVariant expected = c.key == broken.key ? c.defaultValue : c.loaded;
            if (c.key == broken.key && c.key == u"customDictionary")
                expected = QStringList {u"Nova"_s, u"Halvix"_s}; // the stored agent name joins the default
            if (broken.key == u"agentName" && c.key == u"customDictionary")
                expected = QStringList {u"Halvix"_s, u"Nova"_s, u"Beta"_s};
            EXPECT_EQ(c.get(*store), expected) << c.key.toStdString() << ": " << describe(c.get(*store));
        }
    }
}

TEST_F(SettingsStoreTest, StoredValuesAreLoadedInTheirCanonicalForm)
{
    struct Case {
        const char *key;
        Json stored;
        QVariant expected;
        Getter get;
    };
    // Unsupported or unusable values give the default: "fr" becomes "de" and an ftp address is
    // refused. Damaged record lists become empty, but a bad element costs only itself: of the
    // three snippets the 7 is dropped, the first gets the id snippet-1, and " x " is trimmed to
    // "x" with an empty text. A stored 100 for chatContextTokens loads although the setter refuses
    // it, as the lower bound is not applied on loading.
    const Case cases[] = {
        {"uiLanguage", "fr", u"de"_s, [](const SettingsStore &s) { return variantOf(s.uiLanguage()); }},
        {"uiLanguage", " en ", u"en"_s, [](const SettingsStore &s) { return variantOf(s.uiLanguage()); }},
        {"whisperServerBaseUrl", "ftp://x", u"http://127.0.0.1:8178"_s,
         [](const SettingsStore &s) { return variantOf(s.whisperServerBaseUrl()); }},
        {"ollamaBaseUrl", "", u"http://127.0.0.1:11434"_s,
         [](const SettingsStore &s) { return variantOf(s.ollamaBaseUrl()); }},
        {"customDictionary", Json::array(), QStringList {u"Halvix"_s},
         [](const SettingsStore &s) { return variantOf(s.customDictionary()); }},
        {"chatContextTokens", 100, qint64 {100}, [](const SettingsStore &s) { return variantOf(s.chatContextTokens()); }},
        {"dictationTextSnippets", "not json", u"[]"_s,
         [](const SettingsStore &s) { return variantOf(recordsJson(s.dictationTextSnippets())); }},
        {"dictationTextSnippets", R"([{"trigger":"mfg","text":"MfG"},7,{"id":" x ","trigger":"a"}])",
         uR"([{"id":"snippet-1","trigger":"mfg","text":"MfG"},{"id":"x","trigger":"a","text":""}])"_s,
         [](const SettingsStore &s) { return variantOf(recordsJson(s.dictationTextSnippets())); }},
        {"aiAgentConversation", "{broken", u"[]"_s,
         [](const SettingsStore &s) { return variantOf(recordsJson(s.aiAgentConversation())); }},
        {"aiAgentConversation", R"({"role":"user"})", u"[]"_s,
         [](const SettingsStore &s) { return variantOf(recordsJson(s.aiAgentConversation())); }},
        {"aiAgentConversation", R"([{"role":"assistant","content":"Ja"},"x"])", uR"([{"role":"assistant","content":"Ja"}])"_s,
         [](const SettingsStore &s) { return variantOf(recordsJson(s.aiAgentConversation())); }},
    };
    for (const Case &c : cases) {
        // The conversation id is stored too, so a conversation that loads does not count as new
        // and start-up has no reason to write an id of its own.
        writePreferences(Json {{c.key, c.stored}, {"aiAgentConversationId", "chat"}});
        const auto store = startLinkedStore();
        EXPECT_EQ(c.get(*store), c.expected) << c.key << ": " << describe(c.get(*store));
        EXPECT_EQ(readPreferences().at(c.key), c.stored) << "the stored text stays until the key is written";
    }
    // Checked once after all cases, since the log is not cleared between them.
    EXPECT_FALSE(m_services.calls.contains(u"newChatId"_s));
}

TEST_F(SettingsStoreTest, StartUpReconcilesWithTheOtherServicesInOrder)
{
    // The conversation is stored without an id, which forces the step that gives it one.
    writePreferences(Json {{"noteFilesEnabled", true},
                           {"noteFilesPath", "/srv/notes"},
                           {"uiLanguage", "en"},
                           {"aiAgentConversation", storedConversation.toStdString()}});
    const auto store = linkedStore();
    // Logged in the same list as the service calls, so its place after all of them is part of the
    // comparison.
    QObject::connect(store.get(), &SettingsStore::changed, [this] { m_services.calls << u"changed"_s; });
    awaitTask(store->init());

    // The conversation first gets an id and is saved under it. Models and table are then asked
    // for, and the empty table is filled with the default dictionary. The two awaited steps,
    // locale and mirror, follow one after the other, the mirror with its rebuild skipped.
    // Listeners hear of the result once, at the very end.
    const QStringList expected {
        u"newChatId"_s,
        u"saveChat:2025-01-01_00-00-00_0123abcd"_s,
        u"models"_s,
        u"table"_s,
        u"replaceTable:Halvix"_s,
        u"locale:en"_s,
        u"mirror:/srv/notes,1,1"_s,
        u"changed"_s,
    };
    EXPECT_EQ(m_services.calls, expected);
    EXPECT_EQ(store->aiAgentConversationId(), u"2025-01-01_00-00-00_0123abcd"_s);
    // The new id must be in the file as well; otherwise the next start would find the conversation
    // without one and create another chat.
    EXPECT_EQ(readPreferences().at("aiAgentConversationId"), "2025-01-01_00-00-00_0123abcd");
}

TEST_F(SettingsStoreTest, AFailingReconciliationStepIsContainedAndTheStartGoesOn)
{
    writePreferences(Json {{"theme", "dark"},
                           {"whisperModel", "tiny"},
                           {"noteFilesEnabled", true},
                           {"aiAgentConversation", storedConversation.toStdString()}});
    m_services.failing = true;
    // Had this list been delivered, the stored "tiny" would give way to "base". Because the
    // request throws, not knowing the models must leave the choice alone.
    m_services.installedModels = {u"base"_s};
    const auto store = linkedStore();
    QSignalSpy changed(store.get(), &SettingsStore::changed);

    ASSERT_NO_THROW(awaitTask(store->init()));

    // Each step is still tried after the one before it failed. Follow-ups are missing: without an
    // id no chat is saved, and without the table's words no replacement is sent.
    const QStringList expected {u"newChatId"_s, u"models"_s, u"table"_s, u"locale:de"_s, u"mirror:,1,1"_s};
    EXPECT_EQ(m_services.calls, expected);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(store->theme(), u"dark"_s);
    EXPECT_EQ(store->whisperModel(), u"tiny"_s);
    // The messages stay available in memory even though no id could be made for them.
    EXPECT_EQ(store->aiAgentConversation(), conversation);
    EXPECT_EQ(store->customDictionary(), QStringList {u"Halvix"_s});
}

TEST_F(SettingsStoreTest, TheRecogniserModelFollowsTheInstalledModels)
{
    struct Case {
        QStringList installed;
        QString expected;
    };
    // Nothing is stored, so the choice starts at large-v3. It gives way to "base", the first
    // entry, only when other models are installed and it is not. When it is installed its position
    // does not matter, and an empty list changes nothing.
    const Case cases[] = {
        {{u"base"_s, u"small"_s}, u"base"_s},
        {{u"base"_s, u"large-v3"_s}, u"large-v3"_s},
        {{}, u"large-v3"_s},
    };
    for (const Case &c : cases) {
        writePreferences(Json::object());
        m_services.installedModels = c.installed;
        EXPECT_EQ(startLinkedStore()->whisperModel(), c.expected) << c.installed.join(u',').toStdString();
        // This store has no links and cannot ask for models, so it can know "base" only from the
        // file.
        EXPECT_EQ(startStore()->whisperModel(), c.expected) << "written to the store";
    }
}

TEST_F(SettingsStoreTest, TheDictionaryTakesTheTableWordsInMemoryOnly)
{
    writePreferences(Json {{"customDictionary", Json::array({"Beta", "Gamma"})}});
    m_services.table = {u"Alpha"_s, u"Beta"_s};
    const auto store = startLinkedStore();

    // The parts appear in order: the agent name, the stored list as it was, then table words not
    // yet present. Beta is in both and is not added again.
    EXPECT_EQ(store->customDictionary(), (QStringList {u"Halvix"_s, u"Beta"_s, u"Gamma"_s, u"Alpha"_s}));
    EXPECT_EQ(readPreferences().at("customDictionary"), Json::array({"Beta", "Gamma"}));
    // A table that already has words is left as it is; only an empty one is filled.
    EXPECT_EQ(m_services.table, (QStringList {u"Alpha"_s, u"Beta"_s}));
}

TEST_F(SettingsStoreTest, AligningTheDictionaryKeepsTheStoredListAndAppendsNewTableWordsExactly)
{
    struct Case {
        const char *what;
        QStringList stored;
        QStringList table;
        QStringList dictionary;
        QStringList tableAfter;
    };
    // Words are compared exactly, so ibuprofen and Ibuprofen are two entries, while the agent name
    // is looked for ignoring case. That is why halvix from the table keeps Halvix from being put
    // in front. Repeats within the stored list survive, repeats in the table are added once. The
    // empty table receives Beta and Gamma without the agent name, which is not part of the stored
    // list.
    const QList<Case> cases {
        {"case differences are different words", {u"ibuprofen"_s}, {u"Ibuprofen"_s, u"ibuprofen"_s, u"Ramipril"_s},
         {u"Halvix"_s, u"ibuprofen"_s, u"Ibuprofen"_s, u"Ramipril"_s}, {u"Ibuprofen"_s, u"ibuprofen"_s, u"Ramipril"_s}},
        {"a table word repeated is taken once", {u"Beta"_s}, {u"Alpha"_s, u"Beta"_s, u"Alpha"_s, u"Gamma"_s, u"Alpha"_s},
         {u"Halvix"_s, u"Beta"_s, u"Alpha"_s, u"Gamma"_s}, {u"Alpha"_s, u"Beta"_s, u"Alpha"_s, u"Gamma"_s, u"Alpha"_s}},
        {"repeats in the stored list stay", {u"Beta"_s, u"Beta"_s}, {u"Beta"_s, u"Gamma"_s},
         {u"Halvix"_s, u"Beta"_s, u"Beta"_s, u"Gamma"_s}, {u"Beta"_s, u"Gamma"_s}},
        {"the agent name from the table in another case", {u"Beta"_s}, {u"halvix"_s, u"Delta"_s},
         {u"Beta"_s, u"halvix"_s, u"Delta"_s}, {u"halvix"_s, u"Delta"_s}},
        {"an empty table is filled from the stored list", {u"Beta"_s, u"Gamma"_s}, {},
         {u"Halvix"_s, u"Beta"_s, u"Gamma"_s}, {u"Beta"_s, u"Gamma"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Json stored = Json::array();
        for (const QString &word : c.stored)
            stored.push_back(word.toStdString());
        writePreferences(Json {{"customDictionary", stored}});
        // Set afresh for each case, because the last case lets the store replace it.
        m_services.table = c.table;

        EXPECT_EQ(startLinkedStore()->customDictionary(), c.dictionary);
        EXPECT_EQ(m_services.table, c.tableAfter);
        EXPECT_EQ(readPreferences().at("customDictionary"), stored) << "the preference is not rewritten";
    }
}

TEST_F(SettingsStoreTest, SettersThatAwaitAStepNotifyOnceAfterIt)
{
    struct Case {
        const char *name;
        std::function<QCoro::Task<>(SettingsStore &)> call;
        Getter get;
        QVariant expected;
        QString hookCall;
    };
    // The expected hook text shows a difference to start-up: here the mirror gets 0 as its last
    // flag, so switching the files on does not skip the rebuild. "English" checks on the way that
    // a language name is reduced to its code.
    const Case cases[] = {
        {"setUiLanguage", [](SettingsStore &s) { return s.setUiLanguage(u"English"_s); },
         [](const SettingsStore &s) { return variantOf(s.uiLanguage()); }, u"en"_s, u"locale:en"_s},
        {"setNoteFilesEnabled", [](SettingsStore &s) { return s.setNoteFilesEnabled(true); },
         [](const SettingsStore &s) { return variantOf(s.noteFilesEnabled()); }, true, u"mirror:,1,0"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto store = startLinkedStore();
        QSignalSpy changed(store.get(), &SettingsStore::changed);
        // Drops the calls logged during start-up, which already include one for the locale and one
        // for the mirror.
        m_services.calls.clear();

        // A QCoro task starts running at the call and returns at its first suspension, here the
        // sleep in the fake. The setter must have changed the value before that point and must not
        // have notified yet.
        QCoro::Task<> pending = c.call(*store);
        EXPECT_EQ(c.get(*store), c.expected) << "the value is new while the step runs";
        EXPECT_EQ(changed.count(), 0);
        // The spy can only rise to 1 while this runs, so the notification belongs after the
        // awaited step.
        awaitTask(std::move(pending));
        EXPECT_EQ(changed.count(), 1);
        EXPECT_EQ(m_services.calls, QStringList {c.hookCall});

        awaitTask(c.call(*store));
        EXPECT_EQ(changed.count(), 2) << "the same value again takes the step and notifies again";
        EXPECT_EQ(m_services.calls, (QStringList {c.hookCall, c.hookCall}));
    }
}

TEST_F(SettingsStoreTest, PracticeSystemSettersNotifyOnlyOnceWritten)
{
    struct Case {
        const char *key;
        std::function<QCoro::Task<>(SettingsStore &)> call;
        Getter get;
        QVariant expected;
    };
    // Each setter is given a value unlike the default, so reading it back proves a change. The
    // address has blanks around it, which must be trimmed.
    const Case cases[] = {
        {"fhirEnabled", [](SettingsStore &s) { return s.setFhirEnabled(false); },
         [](const SettingsStore &s) { return variantOf(s.fhirEnabled()); }, false},
        {"eakteAgentToolsEnabled", [](SettingsStore &s) { return s.setEAkteAgentToolsEnabled(false); },
         [](const SettingsStore &s) { return variantOf(s.eakteAgentToolsEnabled()); }, false},
        {"fhirBaseUrl", [](SettingsStore &s) { return s.setFhirBaseUrl(u" https://pvs/fhir "_s); },
         [](const SettingsStore &s) { return variantOf(s.fhirBaseUrl()); }, u"https://pvs/fhir"_s},
        {"fhirLaunchBridgeHost", [](SettingsStore &s) { return s.setFhirLaunchBridgeHost(u"host"_s); },
         [](const SettingsStore &s) { return variantOf(s.fhirLaunchBridgeHost()); }, u"host"_s},
        {"fhirDefaultPractitionerId", [](SettingsStore &s) { return s.setFhirDefaultPractitionerId(u"p"_s); },
         [](const SettingsStore &s) { return variantOf(s.fhirDefaultPractitionerId()); }, u"p"_s},
        {"fhirDefaultOrganizationId", [](SettingsStore &s) { return s.setFhirDefaultOrganizationId(u"o"_s); },
         [](const SettingsStore &s) { return variantOf(s.fhirDefaultOrganizationId()); }, u"o"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        // Starts each case without a file, so the contains() check below can only be met by this
        // case's own write.
        QFile::remove(path());
        const auto store = startStore();
        QSignalSpy changed(store.get(), &SettingsStore::changed);
        awaitTask(c.call(*store));
        EXPECT_EQ(changed.count(), 1);
        EXPECT_TRUE(readPreferences().contains(c.key));

        awaitTask(c.call(*store));
        EXPECT_EQ(changed.count(), 2) << "written and notified again even when unchanged";

        QFile::remove(path());
        // The store is started before the folder is blocked, and the order matters. A store that
        // cannot open its file at start keeps changes in memory and does not throw; this one
        // opened it, so the later write has to fail loudly.
        const auto failing = startStore();
        blockWrites();
        QSignalSpy failingChanged(failing.get(), &SettingsStore::changed);
        // The caller learns of the failure from the exception and listeners hear nothing, although
        // the getter already returns the new value. A caller that wants the old value back must
        // set it itself.
        EXPECT_THROW(awaitTask(c.call(*failing)), PreferenceWriteError);
        EXPECT_EQ(c.get(*failing), c.expected) << "the value in memory has changed";
        EXPECT_EQ(failingChanged.count(), 0);
        // Removes the blocking file, or the next case could not create its folder and its first
        // write would fail.
        ASSERT_TRUE(QFile::remove(QFileInfo(path()).absolutePath()));
    }
}

TEST_F(SettingsStoreTest, PlainSettersNotifyOnEveryCall)
{
    const auto store = startStore();
    QSignalSpy changed(store.get(), &SettingsStore::changed);

    // Blanks are trimmed before storing, and the write goes to the file at once without any
    // signal.
    store->setLastLocalUserName(u" anna "_s);
    EXPECT_EQ(store->lastLocalUserName(), u"anna"_s);
    EXPECT_EQ(readPreferences().at("lastLocalUserName"), "anna");
    EXPECT_EQ(changed.count(), 0) << "the last user name never notifies";

    store->setTheme(u"dark"_s);
    store->setTheme(u"dark"_s);
    // Trimmed, this is the value the key already had by default; it counts all the same. Two calls
    // for the theme and this one make three.
    store->setDictationKey(u"GLOBE "_s);
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(store->themeMode(), ThemeMode::dark);

    store->setOnboardingCompleted();
    store->setOnboardingCompleted();
    EXPECT_EQ(changed.count(), 5);
}

// Each setter wakes the listeners of its key's group and of changed(), and no other group's:
// a screen that follows one group is not refreshed by another group's change.
TEST_F(SettingsStoreTest, ASetterWakesOnlyTheListenersOfItsGroup)
{
    using GroupSignal = void (SettingsStore::*)();
    // Pointers to the signals let one loop attach a spy to each of them. The names are matched
    // with those in the table below, so both must use the same spelling.
    const std::vector<std::pair<QString, GroupSignal>> groups {
        {u"appearance"_s, &SettingsStore::appearanceChanged},
        {u"language"_s, &SettingsStore::languageChanged},
        {u"onboarding"_s, &SettingsStore::onboardingChanged},
        {u"dictation"_s, &SettingsStore::dictationChanged},
        {u"dictionary"_s, &SettingsStore::dictionaryChanged},
        {u"servers"_s, &SettingsStore::serversChanged},
        {u"practiceSystem"_s, &SettingsStore::practiceSystemChanged},
        {u"privacy"_s, &SettingsStore::privacyChanged},
        {u"conversation"_s, &SettingsStore::conversationChanged},
    };
    // lastLocalUserName is left out deliberately: value() then gives an empty text, which matches
    // no group, and the test expects silence. A new key with a setter needs an entry here, or its
    // signal counts as unexpected.
    const QHash<QString, QString> groupOfKey {
        {u"theme"_s, u"appearance"_s}, {u"floatingIconAutoHide"_s, u"appearance"_s},
        {u"uiLanguage"_s, u"language"_s}, {u"preferredLanguage"_s, u"language"_s},
        {u"onboardingCompleted"_s, u"onboarding"_s},
        {u"dictationKey"_s, u"dictation"_s}, {u"activationMode"_s, u"dictation"_s},
        {u"editableDictationPopupHotkey"_s, u"dictation"_s},
        {u"dictationTextSnippetNextPlaceholderHotkey"_s, u"dictation"_s},
        {u"editableDictationPopupEnabled"_s, u"dictation"_s},
        {u"editableDictationPopupLlmPostProcessingEnabled"_s, u"dictation"_s},
        {u"autoPasteEnabled"_s, u"dictation"_s}, {u"keepTranscriptionInClipboard"_s, u"dictation"_s},
        {u"audioCuesEnabled"_s, u"dictation"_s}, {u"selectedMicDeviceId"_s, u"dictation"_s},
        {u"useCleanupModel"_s, u"dictation"_s}, {u"useDictationAgent"_s, u"dictation"_s},
        {u"dictationTextSnippets"_s, u"dictation"_s},
        {u"customDictionary"_s, u"dictionary"_s}, {u"agentName"_s, u"dictionary"_s},
        {u"autoLearnCorrections"_s, u"dictionary"_s},
        {u"whisperServerBaseUrl"_s, u"servers"_s}, {u"whisperModel"_s, u"servers"_s},
        {u"chatContextTokens"_s, u"servers"_s}, {u"ollamaBaseUrl"_s, u"servers"_s},
        {u"cleanupModel"_s, u"servers"_s}, {u"dictationAgentModel"_s, u"servers"_s},
        {u"fhirEnabled"_s, u"practiceSystem"_s}, {u"eakteAgentToolsEnabled"_s, u"practiceSystem"_s},
        {u"fhirBaseUrl"_s, u"practiceSystem"_s}, {u"fhirLaunchBridgeHost"_s, u"practiceSystem"_s},
        {u"fhirDefaultPractitionerId"_s, u"practiceSystem"_s}, {u"fhirDefaultOrganizationId"_s, u"practiceSystem"_s},
        {u"dataRetentionEnabled"_s, u"privacy"_s}, {u"audioRetentionDays"_s, u"privacy"_s},
        {u"noteFilesEnabled"_s, u"privacy"_s},
        {u"aiAgentConversation"_s, u"conversation"_s},
    };
    struct Case {
        QString name;
        Setter set;
        QString group; // empty: the setter notifies no one
    };
    // Rows of the key table supply most cases. The conversation setters added afterwards are not
    // the setter of any row, so they have to be listed by hand.
    std::vector<Case> cases;
    for (const KeyCase &c : keyCases()) {
        if (c.set)
            cases.push_back({c.key, c.set, groupOfKey.value(c.key)});
    }
    cases.push_back({u"setAiAgentConversation"_s, [](SettingsStore &s) { s.setAiAgentConversation(conversation); },
                     u"conversation"_s});
    cases.push_back({u"clearAiAgentConversation"_s, [](SettingsStore &s) { s.clearAiAgentConversation(); },
                     u"conversation"_s});
    cases.push_back({u"setLatestAiAgentTrace"_s,
                     [](SettingsStore &s) {
                         s.setLatestAiAgentTrace({u"fasse zusammen"_s, u"Kurz"_s, u"dictation-command"_s, {}});
                     },
                     u"conversation"_s});

    // One store serves all cases and keeps its values between them. This works because a setter
    // notifies even when its value is not new.
    const auto store = startLinkedStore();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // New spies for each case, so the counts belong to one setter call. They are held by
        // pointer because a spy cannot be copied or moved into the vector.
        std::vector<std::unique_ptr<QSignalSpy>> spies;
        for (const auto &[name, signal] : groups)
            spies.push_back(std::make_unique<QSignalSpy>(store.get(), signal));
        QSignalSpy changed(store.get(), &SettingsStore::changed);

        c.set(*store);

        int woken = 0;
        for (std::size_t i = 0; i < groups.size(); ++i) {
            const bool own = groups[i].first == c.group;
            // Exactly the own group must be heard. With an empty group the comparison asks for
            // silence from all nine.
            EXPECT_EQ(spies[i]->isEmpty(), !own) << groups[i].first.toStdString() << " heard " << spies[i]->count();
            woken += spies[i]->count();
        }
        // The sum is compared rather than 1, because setAgentName also updates the dictionary and
        // sends its group signal twice; changed() must then come twice as well, and not at all for
        // the last user name.
        EXPECT_EQ(changed.count(), woken) << "changed() follows every group signal";
    }
}

// A setter called with the value the store already holds still writes it and notifies: the
// file catches up with memory, and listeners such as the interface language hear of it.
TEST_F(SettingsStoreTest, EverySetterWritesAndNotifiesAgainWithTheSameValue)
{
    const auto store = startLinkedStore();
    // Only the exceptions are listed; other keys fall back to one notification. Setting the agent
    // name counts twice because the dictionary is rewritten with it.
    const QHash<QString, int> notifications {{u"lastLocalUserName"_s, 0}, {u"agentName"_s, 2}};
    for (const KeyCase &c : keyCases()) {
        if (!c.set)
            continue;
        SCOPED_TRACE(c.key.toStdString());
        c.set(*store);
        // After the first call memory holds the value, and the file is then emptied from outside.
        // A setter that skipped equal values would leave the key missing below.
        writePreferences(Json::object());
        QSignalSpy changed(store.get(), &SettingsStore::changed);

        c.set(*store);
        EXPECT_TRUE(readPreferences().contains(c.key.toStdString())) << "written again";
        EXPECT_EQ(changed.count(), notifications.value(c.key, 1));
        EXPECT_EQ(c.get(*store), c.loaded);
    }

    // The conversation setters, with nothing to change.
    store->clearAiAgentConversation();
    QSignalSpy changed(store.get(), &SettingsStore::changed);
    m_services.calls.clear();
    store->clearAiAgentConversation();
    store->setAiAgentConversation(conversation);
    store->setAiAgentConversation(conversation);
    EXPECT_EQ(changed.count(), 3);
    const QString id = *store->aiAgentConversationId();
    // Clearing an empty conversation notifies but touches no chat file. The first of the two equal
    // lists creates the id and is saved, and the second is saved again under that id without
    // asking for a new one.
    EXPECT_EQ(m_services.calls, (QStringList {u"newChatId"_s, u"saveChat:"_s + id, u"saveChat:"_s + id}));
}

// A setter that stores at once cannot fail its caller, but a write that did not reach the file is
// never passed over in silence: each is reported with its key.
TEST_F(SettingsStoreTest, EveryWriteThatFailsIsReportedWithItsKey)
{
    // As the file could be opened at this point, the store knows it as writable and the writes
    // below count as failures.
    const auto store = startLinkedStore();
    blockWrites();
    for (const KeyCase &c : keyCases()) {
        if (!c.set)
            continue;
        SCOPED_TRACE(c.key.toStdString());
        QSignalSpy failed(store.get(), &SettingsStore::writeFailed);
        // Setters that await their write throw, plain ones return normally. Both ways are accepted
        // here, since the test is only about the report.
        try {
            c.set(*store);
        } catch (const PreferenceWriteError &) {
        }
        ASSERT_FALSE(failed.isEmpty());
        // Only the first report is compared, because a setter may write a second key after its
        // own, as the agent name does with the dictionary.
        EXPECT_EQ(failed.first().first().toString(), c.key);
    }
}

TEST_F(SettingsStoreTest, ChatContextTokensHaveALowerBound)
{
    const auto store = startStore();
    QSignalSpy changed(store.get(), &SettingsStore::changed);
    try {
        store->setChatContextTokens(1023);
        // Reached only if no exception came; without it a setter that accepts 1023 would go
        // unnoticed in this block.
        FAIL() << "1023 was accepted";
    } catch (const InvalidArgumentError &error) {
        EXPECT_EQ(error.argumentName(), u"tokens"_s);
        EXPECT_EQ(error.message(), u"Must be at least 1024"_s);
    }
    // The refusal must come before anything is changed, so there is no value, no write and no
    // notification.
    EXPECT_EQ(store->chatContextTokens(), std::nullopt);
    EXPECT_EQ(changed.count(), 0);

    store->setChatContextTokens(1024);
    // A second store reads the file while the first is still alive, so the value has to be on disk
    // when the setter returns.
    EXPECT_EQ(startStore()->chatContextTokens(), 1024);
    // Having no value is expressed by removing the key, not by storing a null. The two accepted
    // calls make the two notifications.
    store->setChatContextTokens(std::nullopt);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_FALSE(readPreferences().contains("chatContextTokens"));
    EXPECT_EQ(startStore()->chatContextTokens(), std::nullopt);
}

TEST_F(SettingsStoreTest, TheAgentNameLeadsTheDictionary)
{
    const auto store = startLinkedStore();
    QSignalSpy changed(store.get(), &SettingsStore::changed);

    // Entries are trimmed, empty ones dropped and exact repeats removed, so " a " and "a" become
    // one while B and b both stay. Halvix is missing from the input and is put in front.
    store->setCustomDictionary({u" a "_s, u"a"_s, u""_s, u"B"_s, u"b"_s});
    EXPECT_EQ(store->customDictionary(), (QStringList {u"Halvix"_s, u"a"_s, u"B"_s, u"b"_s}));
    // The table gets the cleaned list including the name, not the list as it was passed in.
    EXPECT_EQ(m_services.table, store->customDictionary());

    store->setCustomDictionary({u"Halvix"_s, u"Foo"_s});
    // A blank name is ignored: the old one stays and no signal is sent, so the count remains at
    // the two dictionary changes.
    store->setAgentName(u"   "_s);
    EXPECT_EQ(store->agentName(), u"Halvix"_s);
    EXPECT_EQ(changed.count(), 2);

    // The new name takes the place of the old one, which leaves the list, while Foo is kept. Name
    // and dictionary each notify, which raises the count from 2 to 4.
    store->setAgentName(u"Nova"_s);
    EXPECT_EQ(changed.count(), 4);
    EXPECT_EQ(store->customDictionary(), (QStringList {u"Nova"_s, u"Foo"_s}));
    EXPECT_EQ(m_services.table, (QStringList {u"Nova"_s, u"Foo"_s}));
    EXPECT_EQ(readPreferences().at("customDictionary"), Json::array({"Nova", "Foo"}));

    store->setCustomDictionary({u"Foo"_s, u"nova"_s});
    EXPECT_EQ(store->customDictionary(), (QStringList {u"Foo"_s, u"nova"_s})) << "the name is there ignoring case";
    // Setting the name is stricter than setting the list: the differently cased nova is removed
    // and Nova goes to the front, whereas the list setter left nova where it was.
    store->setAgentName(u"Nova"_s);
    EXPECT_EQ(store->customDictionary(), (QStringList {u"Nova"_s, u"Foo"_s}));
}

TEST_F(SettingsStoreTest, TheConversationKeepsItsChatFileInStep)
{
    const auto store = startLinkedStore();
    // The log already holds the start-up calls; cleared, it shows only what the conversation
    // setters cause.
    m_services.calls.clear();
    QSignalSpy changed(store.get(), &SettingsStore::changed);

    store->setAiAgentConversation(conversation);
    const QString id = u"2025-01-01_00-00-00_0123abcd"_s;
    EXPECT_EQ(store->aiAgentConversationId(), id);
    EXPECT_EQ(readPreferences().at("aiAgentConversationId"), id.toStdString());

    EXPECT_EQ(m_services.savedChats.value(id), conversation);

    // Setting an empty list ends the chat: the id is removed from memory and file and deletion of
    // the chat file is announced, but the conversation key stays as "[]".
    store->setAiAgentConversation({});
    EXPECT_EQ(store->aiAgentConversationId(), std::nullopt);
    EXPECT_FALSE(readPreferences().contains("aiAgentConversationId"));
    EXPECT_EQ(readPreferences().at("aiAgentConversation"), "[]");

    // An opened chat brings its own id and is not saved again, so no save for "older" may appear
    // in the log.
    store->openAiAgentConversation(u"older"_s, conversation);
    EXPECT_EQ(readPreferences().at("aiAgentConversationId"), "older");
    // Clearing removes both keys and, unlike an empty list, leaves the saved chat in the history.
    store->clearAiAgentConversation();
    EXPECT_FALSE(readPreferences().contains("aiAgentConversation"));
    EXPECT_FALSE(readPreferences().contains("aiAgentConversationId"));
    EXPECT_TRUE(store->aiAgentConversation().isEmpty());

    const QStringList expected {u"newChatId"_s, u"saveChat:"_s + id, u"deleteChat:"_s + id};
    EXPECT_EQ(m_services.calls, expected) << "opening and clearing leave the chat files alone";
    // One for each of the four setter calls, although a call may write two keys.
    EXPECT_EQ(changed.count(), 4);
}

TEST_F(SettingsStoreTest, ADictatedInstructionJoinsTheConversationOnce)
{
    const auto store = startLinkedStore();
    store->setAiAgentConversation(conversation);
    // Created after the conversation was set, so only the calls with a trace are counted.
    QSignalSpy changed(store.get(), &SettingsStore::changed);
    const AiAgentTraceEntry trace {u"fasse zusammen"_s, u"Zusammenfassung"_s, u"dictation-command"_s,
                                   u"2025-03-02T09:05:03"_s};

    store->setLatestAiAgentTrace(trace);
    // The same trace can arrive twice. The second must not add its pair of messages again, or the
    // exchange would appear doubled in the conversation.
    store->setLatestAiAgentTrace(trace);

    // One trace becomes two messages, the instruction from the user and the result from the
    // assistant, both with the timestamp of the trace. Its source does not appear in them.
    const QList<ReasoningMessage> expected {
        conversation.first(),
        ReasoningMessage(u"user"_s, u"fasse zusammen"_s, u"2025-03-02T09:05:03"_s),
        ReasoningMessage(u"assistant"_s, u"Zusammenfassung"_s, u"2025-03-02T09:05:03"_s),
    };
    EXPECT_EQ(store->aiAgentConversation(), expected);
    EXPECT_EQ(changed.count(), 2) << "the repeated trace only notifies";
    const QString id = *store->aiAgentConversationId();
    EXPECT_EQ(m_services.savedChats.value(id), expected);
    // The exact text fixes the stored form: the first message has no timestamp and no key for it,
    // and the two new ones carry it after the content.
    EXPECT_EQ(readPreferences().at("aiAgentConversation"),
              R"([{"role":"user","content":"Hallo"},{"role":"user","content":"fasse zusammen","timestamp":"2025-03-02T09:05:03"},)"
              R"({"role":"assistant","content":"Zusammenfassung","timestamp":"2025-03-02T09:05:03"}])");

    store->setLatestAiAgentTrace({u"nochmal"_s, u"Zusammenfassung 2"_s, u"dictation-command"_s, u"2025-03-02T09:06:00"_s});
    // A trace with other texts and another time is a new exchange: three messages plus two.
    EXPECT_EQ(store->aiAgentConversation().size(), 5);
}

TEST_F(SettingsStoreTest, AStoreThatCannotBeOpenedKeepsChangesInMemory)
{
    struct Case {
        const char *name;
        std::function<void(SettingsStoreTest &)> prepare;
    };
    const Case cases[] = {
        {"folder blocked",
         [](SettingsStoreTest &t) {
             // Writing an empty file first creates the parent folders, which blockWrites() needs
             // in order to put its blocking file there.
             t.writeRaw({});
             t.blockWrites();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Either a folder or a blocking file may be in the way. The first call removes the former,
        // the second the latter, and the one that finds nothing does no harm.
        QDir(QFileInfo(path()).absolutePath()).removeRecursively();
        QFile::remove(QFileInfo(path()).absolutePath());
        c.prepare(*this);
        m_services.table.clear();
        const QByteArray bytesBefore = readRaw();

        // The folder is blocked before the start, so the store never gets its file open and has to
        // work from the defaults.
        const auto store = startLinkedStore();
        EXPECT_EQ(store->theme(), u"auto"_s);
        EXPECT_FALSE(store->hasStoredFhirBaseUrl());

        QSignalSpy changed(store.get(), &SettingsStore::changed);
        store->setTheme(u"light"_s);
        // No exception here, in contrast to a store whose file could be opened and whose later
        // write fails. Three setters give three notifications as usual.
        ASSERT_NO_THROW(awaitTask(store->setFhirBaseUrl(u"https://pvs"_s)));
        store->setCustomDictionary({u"Wort"_s});
        EXPECT_EQ(store->theme(), u"light"_s);
        EXPECT_EQ(store->fhirBaseUrl(), u"https://pvs"_s);
        EXPECT_EQ(changed.count(), 3);
        // A value held only in memory does not count as stored, although the getter returns it.
        EXPECT_FALSE(store->hasStoredFhirBaseUrl());
        EXPECT_EQ(m_services.table, (QStringList {u"Halvix"_s, u"Wort"_s})) << "the table is still written";

        EXPECT_EQ(readRaw(), bytesBefore);
    }
}

// A file that cannot be read is kept beside its place; the run starts from the defaults and its
// changes are saved, so the next start has them.
TEST_F(SettingsStoreTest, AnUnreadableFileIsKeptAsideAndChangesAreSavedFromTheDefaults)
{
    // The text breaks off after the comma, so it is not valid JSON. The theme in it is not
    // rescued, and the store begins with "auto".
    const QByteArray broken = R"({"theme": "dark",)";
    writeRaw(broken);
    {
        const auto store = startStore();
        EXPECT_EQ(store->theme(), u"auto"_s);
        store->setTheme(u"light"_s);
        ASSERT_NO_THROW(awaitTask(store->setFhirBaseUrl(u"https://pvs"_s)));
        // Unlike with a blocked folder, this run can write, so the address counts as stored.
        EXPECT_TRUE(store->hasStoredFhirBaseUrl());
    }
    const QDir folder(QFileInfo(path()).absolutePath());
    // The name has a varying ending, so it is searched by pattern. Exactly one match is expected,
    // since the broken file was met by one start only.
    const QStringList aside = folder.entryList({u"Halvix.json.unreadable-*"_s}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    QFile kept(folder.filePath(aside.first()));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // Compared byte for byte: the file is kept as it was found, so its content can still be
    // recovered by hand.
    EXPECT_EQ(kept.readAll(), broken);

    // The first store is gone by now, so both values come from the new file written in place of
    // the broken one.
    const auto restarted = startStore();
    EXPECT_EQ(restarted->theme(), u"light"_s);
    EXPECT_EQ(restarted->fhirBaseUrl(), u"https://pvs"_s);
}

TEST_F(SettingsStoreTest, TheLanguageModelFollowsItsScope)
{
    struct Case {
        QString cleanupModel;
        QString dictationAgentModel;
        InferenceScope scope;
        QString expected;
    };
    const QString builtIn = u"google_gemma-4-31B-it-Q4_K_M"_s;
    // Each scope reads its own key and ignores the other. A name that is empty or only blanks
    // gives the built-in model, but " chat " is passed on untrimmed, so the blanks count only when
    // deciding whether there is a name at all.
    const Case cases[] = {
        {u"chat"_s, u"agent"_s, InferenceScope::chatIntelligence, u"chat"_s},
        {u"chat"_s, u"agent"_s, InferenceScope::dictationAgent, u"agent"_s},
        {u"  "_s, u"agent"_s, InferenceScope::chatIntelligence, builtIn},
        {u"chat"_s, u""_s, InferenceScope::dictationAgent, builtIn},
        {u" chat "_s, u"agent"_s, InferenceScope::chatIntelligence, u" chat "_s},
    };
    const auto store = startStore();
    for (const Case &c : cases) {
        store->setCleanupModel(c.cleanupModel);
        store->setDictationAgentModel(c.dictationAgentModel);
        EXPECT_EQ(store->getResolvedLLMConfig(c.scope).model, c.expected);
    }
}

TEST_F(SettingsStoreTest, TheThemeModeFollowsTheTheme)
{
    const auto store = startStore();
    // The comparison is exact: "Dark" with a capital is not recognised and follows the system like
    // "auto".
    const std::pair<QString, ThemeMode> cases[] = {
        {u"light"_s, ThemeMode::light}, {u"dark"_s, ThemeMode::dark}, {u"auto"_s, ThemeMode::system},
        {u"Dark"_s, ThemeMode::system}};
    for (const auto &[theme, mode] : cases) {
        store->setTheme(theme);
        // The mode is read straight after the setter on the same store, so it must follow the
        // theme without a restart.
        EXPECT_EQ(store->themeMode(), mode) << theme.toStdString();
    }
}

} // namespace
