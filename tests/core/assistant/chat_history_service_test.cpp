/*
 * Checks the store that keeps each conversation as a JSON file named by its id in the folder
 * "Chatverlauf" of a data directory. A test saves, loads, lists or deletes through the service and
 * then compares the files on disk, or plants files and sees what the service makes of them. The
 * fixture's clock supplies the save times, and a callback supplies the selected patient at the
 * moment it is needed. The service must be initialised before use, as init prepares the folder. A
 * second service on the same directory plays a later run of the program, which knows just what the
 * files say.
 */
#include "core/assistant/agent/chat_history_service.h"

#include "support/await_task.h"
#include "support/fakes/manual_clock.h"
#include "support/file_mode.h"
#include "support/warning_capture.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using testsupport::awaitTask;
using testsupport::fileModeOf;
using testsupport::WarningCapture;

namespace {

// Without a timestamp the message has no time of its own, which matters for "createdAt": it then
// comes from a later message or from the clock.
ReasoningMessage user(const QString &content, std::optional<QString> timestamp = std::nullopt)
{
    return ReasoningMessage(u"user"_s, content, std::move(timestamp));
}

// Has a fixed time, so two calls with the same text give equal messages and a saved conversation
// can be compared with a newly built one.
ReasoningMessage assistant(const QString &content)
{
    return ReasoningMessage(u"assistant"_s, content, u"2026-03-02T09:00:05.000"_s);
}

ReasoningAttachment pdf(const QString &title)
{
    return ReasoningAttachment {u"doc-1"_s, title, u"application/pdf"_s, u"/tmp/x.pdf"_s, false};
}

// A file that cannot be opened reads as empty, so a missing file shows up as a failed comparison
// or parse in the test that asked for it.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // ASSERT_TRUE needs a function returning void, and it leaves just this helper: the test is
    // marked as failed but carries on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

} // namespace

// Lets GoogleTest print an entry in a failed comparison. It finds this function through the
// namespace of ChatHistoryEntry, so it has to stand outside the unnamed namespace, which is why
// that is closed above and opened again below. Milliseconds are printed because the comparisons
// include them.
void PrintTo(const ChatHistoryEntry &entry, std::ostream *out)
{
    *out << QStringList {entry.id, entry.title, entry.updatedAt.toString(Qt::ISODateWithMs),
                         QString::number(entry.messageCount), entry.patient.value_or(u"-"_s)}
                .join(u" | "_s)
                .toStdString();
}

namespace {

// Fixture with a service that is ready to use on a fresh directory. The order of the members
// counts: the service is built from the directory and the clock, so both are declared before it
// and destroyed after it.
class ChatHistoryTest : public ::testing::Test {
protected:
    QTemporaryDir dataDir;
    ManualClock clock {QDateTime(QDate(2026, 3, 2), QTime(9, 30, 15, 250))};
    // What the program would report as the selected patient. The service asks through the callback
    // given to init, so a change here counts from the next save on.
    std::optional<QString> selectedPatient;
    ChatHistoryService history {dataDir.path(), clock};

    void SetUp() override { history.init([this] { return selectedPatient; }); }

    QString folder() const { return dataDir.filePath(u"Chatverlauf"_s); }
    QString chatFile(const QString &id) const { return QDir(folder()).filePath(id + u".json"_s); }
    JsonText::Json chatJson(const QString &id) const { return JsonText::parse(readAll(chatFile(id))); }
    QString loadFailure(const QString &id) { return loadFailure(history, id); }
    // Takes the service as a parameter so that one with another size limit can be tested the same
    // way.
    static QString loadFailure(ChatHistoryService &service, const QString &id)
    {
        try {
            awaitTask(service.load(id));
        } catch (const std::runtime_error &error) {
            // Only runtime errors become text. An invalid_argument, which stands for a refused id,
            // is no runtime_error and passes on to fail the test.
            return QString::fromUtf8(error.what());
        }
        return u"(loaded)"_s;
    }
};

TEST(ChatHistoryIds, NewIdNamesTheLocalTimeAndEightHexDigits)
{
    // Month, day, hour, minute and second all have one digit here, so the pattern also proves the
    // padding with zeros.
    const QString id = ChatHistoryService::newId(QDateTime(QDate(2025, 3, 2), QTime(9, 5, 3)));
    EXPECT_TRUE(QRegularExpression(u"^2025-03-02_09-05-03_[0-9a-f]{8}$"_s).match(id).hasMatch()) << id.toStdString();
    EXPECT_TRUE(ChatHistoryService::isValidId(id));
    // Both ids are made within moments and may share the same second; the random digits at the end
    // have to tell them apart.
    EXPECT_NE(ChatHistoryService::newId(), ChatHistoryService::newId());
    EXPECT_TRUE(ChatHistoryService::isValidId(ChatHistoryService::newId()));
}

TEST(ChatHistoryIds, OnlyTheIdFormBecomesAPath)
{
    // Allowed are 1 to 80 ASCII letters, digits, underscores and hyphens. As dots and slashes are
    // refused, an id cannot lead out of the folder. The id ending in a line break is there because
    // "$" in a regular expression also matches just before a final line break, so a carelessly
    // anchored pattern would let it through.
    const QList<std::pair<QString, bool>> cases {
        {u"a"_s, true},
        {QString(80, u'x'), true},
        {u"2025-03-02_09-05-03_0a1b2c3d"_s, true},
        {u"A_b-9"_s, true},
        {u""_s, false},
        {QString(81, u'x'), false},
        {u"chat.v2"_s, false},
        {u"a/b"_s, false},
        {u".."_s, false},
        {u"../Chatverlauf"_s, false},
        {u"abc\n"_s, false},
        {u" abc"_s, false},
        {u"Müller"_s, false},
    };
    for (const auto &[id, valid] : cases)
        EXPECT_EQ(ChatHistoryService::isValidId(id), valid) << id.toStdString();
}

TEST(ChatHistoryTitles, FirstUserLineElseAttachmentElseChat)
{
    const QString line80 = QString(80, u'a');
    const QString line81 = QString(81, u'b');
    // Its own text "[Dokument]" must not become the title; the attachment's name does, with the
    // blanks around it removed.
    ReasoningMessage onlyPdf(u"user"_s, u"[Dokument]"_s, std::nullopt, std::nullopt, {pdf(u"  Befund.pdf  "_s)});
    // A title made of blanks counts as none, so the search ends at the fixed word "Chat".
    ReasoningMessage blankAttachment(u"user"_s, u""_s, std::nullopt, std::nullopt, {pdf(u"   "_s)});
    struct Case {
        const char *name;
        QList<ReasoningMessage> messages;
        QString title;
    };
    // The limit is 80 characters with the ellipsis included: 80 stay as they are, while 81 become
    // the first 79 and "…". Blank lines are skipped, also across messages, until a user message
    // yields a line.
    const QList<Case> cases {
        {"blank lines, then a line of blanks around the word", {user(u"\n\r\n   Arztbrief  \r\nmehr Text\n"_s)}, u"Arztbrief"_s},
        {"80 characters stay whole", {user(line80)}, line80},
        {"81 characters are cut to 79 and an ellipsis", {user(line81)}, QString(79, u'b') + u"…"_s},
        {"assistant text never titles", {assistant(u"Antwort"_s), user(u"  \n "_s), user(u"Frage"_s)}, u"Frage"_s},
        {"display text is what the user saw", {ReasoningMessage(u"user"_s, u"Prompt"_s, std::nullopt, u"Gezeigt"_s)}, u"Gezeigt"_s},
        {"an attached PDF without text", {onlyPdf}, u"Befund.pdf"_s},
        {"neither text nor attachment titles", {blankAttachment, assistant(u""_s)}, u"Chat"_s},
        {"no messages", {}, u"Chat"_s},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ChatHistoryService::titleFor(c.messages), c.title) << c.name;
}

TEST_F(ChatHistoryTest, TheFolderAndItsFilesAreTheOwnersAlone)
{
    ASSERT_EQ(history.directoryPath(), folder());
    awaitTask(history.save(u"chat-1"_s, {user(u"Hallo"_s)}));

    // The conversations hold patient data, so the folder is closed to other users of the machine,
    // and the file has its own mode in case it is ever moved elsewhere.
    EXPECT_EQ(fileModeOf(folder()), 0700u);
    EXPECT_EQ(fileModeOf(chatFile(u"chat-1"_s)), 0600u);
    // The file is written under a temporary name and then renamed, and a finished save must leave
    // just the final file.
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files), QStringList {u"chat-1.json"_s}) << "no temporary file stays";
}

TEST_F(ChatHistoryTest, AFolderLeftOpenToOthersIsClosedAtInit)
{
    ASSERT_TRUE(QFile::setPermissions(folder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                                    | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    // Has the name of a temporary file whose save was interrupted, with half a JSON text inside.
    writeFile(QDir(folder()).filePath(u"chat-1.json.tmp-Ab12Cd"_s), "{\"half");

    // The fixture's service has already run its init, so a second one on the same directory stands
    // for the next start, which finds the folder in the state prepared above.
    ChatHistoryService again(dataDir.path(), clock);
    again.init({});

    EXPECT_EQ(fileModeOf(folder()), 0700u);
    EXPECT_TRUE(QDir(folder()).entryList(QDir::Files).isEmpty()) << "the left-over temporary file is removed";
}

TEST_F(ChatHistoryTest, SaveWritesTheFileInItsLayout)
{
    selectedPatient = u"  Mustermann, Erika (12.03.1960)  "_s;
    // The first timestamp is no date, so "createdAt" below comes from the second message:
    // 09:00:01.5, written with three decimals. "updatedAt" is the clock's time.
    const QList<ReasoningMessage> messages {user(u"Bitte zusammenfassen"_s, u"kein Datum"_s),
                                            user(u"Noch etwas"_s, u"2026-03-02T09:00:01.5"_s), assistant(u"Gern."_s)};

    awaitTask(history.save(u"chat-1"_s, messages));

    const QByteArray text = readAll(chatFile(u"chat-1"_s));
    // Fixes the order of the keys and the indentation of two blanks. The patient appears without
    // the blanks that surrounded the selected name.
    const QByteArray head = "{\n"
                            "  \"version\": 1,\n"
                            "  \"id\": \"chat-1\",\n"
                            "  \"title\": \"Bitte zusammenfassen\",\n"
                            "  \"createdAt\": \"2026-03-02T09:00:01.500\",\n"
                            "  \"updatedAt\": \"2026-03-02T09:30:15.250\",\n"
                            "  \"patient\": \"Mustermann, Erika (12.03.1960)\",\n"
                            "  \"messages\": [\n"
                            "    {\n";
    EXPECT_TRUE(text.startsWith(head)) << text.toStdString();
    const JsonText::Json json = JsonText::parse(text);
    ASSERT_EQ(json["messages"].size(), 3u);
    QList<ReasoningMessage> read;
    for (const JsonText::Json &message : json["messages"])
        read << ReasoningMessage::fromJson(message);
    // The messages come back equal, including the timestamp that is no date: it is ignored for
    // "createdAt" but kept as it was.
    EXPECT_EQ(read, messages);
}

TEST_F(ChatHistoryTest, CreatedAtIsTheFirstMessageTimeInItsStoredForm)
{
    struct Case {
        QList<std::optional<QString>> timestamps;
        QString createdAt;
    };
    // Six decimals stay six, while none or one is filled up to three. An offset is converted to
    // UTC, so 08:07:06.5+01:00 becomes 07:07:06.500Z. The impossible February 30 is passed over
    // for the next usable time, and with no usable time the clock's time is taken.
    const QList<Case> cases {
        {{u"2026-03-01T08:07:06.123456"_s}, u"2026-03-01T08:07:06.123456"_s},
        {{u"2026-03-01T08:07:06Z"_s}, u"2026-03-01T08:07:06.000Z"_s},
        {{u"2026-03-01T08:07:06.5+01:00"_s}, u"2026-03-01T07:07:06.500Z"_s},
        {{std::nullopt, u"2026-02-30T08:00:00"_s, u"2026-03-01 10:11"_s}, u"2026-03-01T10:11:00.000"_s},
        {{std::nullopt, u"gestern"_s}, u"2026-03-02T09:30:15.250"_s},
    };
    for (const Case &c : cases) {
        QList<ReasoningMessage> messages;
        for (const std::optional<QString> &timestamp : c.timestamps)
            messages << user(u"Frage"_s, timestamp);
        // The cases save over the same id, so they also show that "createdAt" is worked out from
        // the messages each time and not carried over from the file before.
        awaitTask(history.save(u"chat-1"_s, messages));
        EXPECT_EQ(JsonText::qtext(chatJson(u"chat-1"_s)["createdAt"]), c.createdAt) << c.createdAt.toStdString();
    }
}

TEST_F(ChatHistoryTest, ASaveWithoutPatientKeepsThePatientOfTheFile)
{
    selectedPatient = u"Mustermann, Erika"_s;
    awaitTask(history.save(u"chat-1"_s, {user(u"Frage"_s)}));

    // A new run knows no labels yet and no patient is selected: the file's patient stays.
    ChatHistoryService nextRun(dataDir.path(), clock);
    // A name of blanks counts as no patient; taken literally, it would overwrite the patient in
    // the file. The callback below reads this variable by reference, so the later assignments take
    // effect.
    std::optional<QString> nextPatient = u"   "_s;
    nextRun.init([&] { return nextPatient; });
    awaitTask(nextRun.save(u"chat-1"_s, {user(u"Frage"_s), assistant(u"Antwort"_s)}));
    EXPECT_EQ(JsonText::qtext(chatJson(u"chat-1"_s)["patient"]), u"Mustermann, Erika"_s);
    EXPECT_EQ(chatJson(u"chat-1"_s)["messages"].size(), 2u);

    // A save while a patient is selected takes that patient.
    nextPatient = u"Musterfrau, Maria"_s;
    awaitTask(nextRun.save(u"chat-1"_s, {user(u"Frage"_s)}));
    EXPECT_EQ(JsonText::qtext(chatJson(u"chat-1"_s)["patient"]), u"Musterfrau, Maria"_s);

    // A conversation never saved with a patient has no "patient" key.
    nextPatient.reset();
    // The service has handled another chat with a patient by now. The new id must not inherit that
    // name, so the label is kept per conversation.
    awaitTask(nextRun.save(u"chat-2"_s, {user(u"Frage"_s)}));
    EXPECT_FALSE(chatJson(u"chat-2"_s).contains("patient"));
}

TEST_F(ChatHistoryTest, DeleteRemovesTheFileAndForgetsThePatient)
{
    selectedPatient = u"Mustermann, Erika"_s;
    awaitTask(history.save(u"chat-1"_s, {user(u"Frage"_s)}));

    awaitTask(history.deleteChat(u"chat-1"_s));
    EXPECT_FALSE(QFile::exists(chatFile(u"chat-1"_s)));
    awaitTask(history.deleteChat(u"chat-1"_s)); // a missing file is no failure

    selectedPatient.reset();
    // The same id is saved again by the same service, with no patient selected. A label still
    // remembered from before the deletion would turn up in this new file.
    awaitTask(history.save(u"chat-1"_s, {user(u"Neu"_s)}));
    EXPECT_FALSE(chatJson(u"chat-1"_s).contains("patient"));
}

TEST_F(ChatHistoryTest, InvalidIdsAndEmptyConversationsTouchNoFile)
{
    const QString outside = dataDir.filePath(u"victim.json"_s);
    // This file lies one level above the chat folder, exactly where the id "../victim" would lead
    // if it were joined to the folder's path.
    writeFile(outside, "{}");
    // A file that really exists under a refused id: deleting "chat.v2" must leave it alone.
    writeFile(QDir(folder()).filePath(u"chat.v2.json"_s), "{}");

    // Saving and deleting ignore a refused id silently, but loading throws, because its caller
    // expects a conversation back.
    for (const QString &id : {u"../victim"_s, u"chat.v2"_s, QString(81, u'a'), u""_s}) {
        awaitTask(history.save(id, {user(u"Frage"_s)}));
        awaitTask(history.deleteChat(id));
        EXPECT_THROW(awaitTask(history.load(id)), std::invalid_argument) << id.toStdString();
    }
    // The id is valid here; with no messages there is nothing to store, so no file may appear.
    awaitTask(history.save(u"chat-1"_s, {}));

    EXPECT_EQ(readAll(outside), "{}");
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files), QStringList {u"chat.v2.json"_s});
}

TEST_F(ChatHistoryTest, ListIsNewestFirstAndSkipsWhatIsNoChatFile)
{
    awaitTask(history.save(u"older"_s, {user(u"Erste Frage"_s), assistant(u"A"_s)}));
    // Gives the second chat a later "updatedAt", 09:35:15.250 instead of 09:30:15.250, which
    // decides the order of the list.
    clock.advance(std::chrono::minutes(5));
    selectedPatient = u"Mustermann, Erika"_s;
    awaitTask(history.save(u"newer"_s, {user(u"Zweite Frage"_s)}));
    // Without "updatedAt" the file's modification time counts; without "title" the id.
    const QString plain = chatFile(u"no-dates"_s);
    // Valid JSON, but "messages" is no list. The listing still shows the file and counts 0
    // messages.
    writeFile(plain, R"({"messages": "none"})");
    QFile plainFile(plain);
    // The modification time can be set only on an open file, and ReadWrite opens it without
    // emptying it. Its date, the day before, places the entry last.
    ASSERT_TRUE(plainFile.open(QIODevice::ReadWrite));
    ASSERT_TRUE(plainFile.setFileTime(QDateTime(QDate(2026, 3, 1), QTime(12, 0)), QFileDevice::FileModificationTime));
    plainFile.close();
    writeFile(chatFile(u"a-list"_s), "[1, 2]");
    writeFile(chatFile(u"broken"_s), "{\"title\": ");
    writeFile(QDir(folder()).filePath(u"newer.json.tmp-x1Y2z3"_s), "{}");
    writeFile(QDir(folder()).filePath(u"bad.name.json"_s), "{}");
    writeFile(QDir(folder()).filePath(u"notes.txt"_s), "{}");

    // Debug lines are captured too, so the single line expected below proves that the JSON list,
    // the temporary file, the refused id and the text file are passed over without a word. Just
    // the file that cannot be parsed is reported.
    WarningCapture log(WarningCapture::Lines::warningsAndDebug);
    const QList<ChatHistoryEntry> entries = awaitTask(history.list());

    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0], (ChatHistoryEntry {u"newer"_s, u"Zweite Frage"_s,
                                             QDateTime(QDate(2026, 3, 2), QTime(9, 35, 15, 250)), 1,
                                             u"Mustermann, Erika"_s}));
    EXPECT_EQ(entries[1], (ChatHistoryEntry {u"older"_s, u"Erste Frage"_s,
                                             QDateTime(QDate(2026, 3, 2), QTime(9, 30, 15, 250)), 2, std::nullopt}));
    EXPECT_EQ(entries[2], (ChatHistoryEntry {u"no-dates"_s, u"no-dates"_s,
                                             QDateTime(QDate(2026, 3, 1), QTime(12, 0)), 0, std::nullopt}));
    ASSERT_EQ(log.lines().size(), 1) << log.text().toStdString();
    EXPECT_TRUE(log.lines()[0].startsWith(u"Chatverlauf-Datei übersprungen ("_s + chatFile(u"broken"_s) + u"): "_s))
        << log.text().toStdString();
}

TEST_F(ChatHistoryTest, LoadReadsTheMessagesBack)
{
    // Has a separate display text and an attachment, so the comparison covers these optional parts
    // as well.
    ReasoningMessage withPdf(u"user"_s, u"Inhalt"_s, u"2026-03-02T09:00:00.000"_s, u"Frage"_s, {pdf(u"Befund.pdf"_s)});
    awaitTask(history.save(u"chat-1"_s, {withPdf, assistant(u"Antwort"_s)}));
    EXPECT_EQ(awaitTask(history.load(u"chat-1"_s)), (QList<ReasoningMessage> {withPdf, assistant(u"Antwort"_s)}));

    // Entries that are no objects are dropped one by one; they neither fail the load nor take a
    // place in the list.
    writeFile(chatFile(u"mixed"_s), R"({"messages": [{"role": "user", "content": "A"}, 5, "x", {"role": "assistant", "content": "B"}]})");
    const QList<ReasoningMessage> mixed = awaitTask(history.load(u"mixed"_s));
    ASSERT_EQ(mixed.size(), 2);
    EXPECT_EQ(mixed[1].content(), u"B"_s);
}

TEST_F(ChatHistoryTest, LoadRecordsThePatientOfTheFile)
{
    writeFile(chatFile(u"chat-1"_s), R"({"patient": "Mustermann, Erika", "messages": [{"role": "user", "content": "A"}]})");
    awaitTask(history.load(u"chat-1"_s));
    // No patient is selected, and yet the file keeps its name after the save.
    awaitTask(history.save(u"chat-1"_s, {user(u"A"_s)}));
    EXPECT_EQ(JsonText::qtext(chatJson(u"chat-1"_s)["patient"]), u"Mustermann, Erika"_s);

    // A loaded file without a patient is known to have none.
    writeFile(chatFile(u"chat-2"_s), R"({"messages": []})");
    awaitTask(history.load(u"chat-2"_s));
    // The file gets a patient behind the service's back after the load. The save must go by what
    // the load found, namely none, so the name written here disappears.
    writeFile(chatFile(u"chat-2"_s), R"({"patient": "Später geschrieben", "messages": []})");
    awaitTask(history.save(u"chat-2"_s, {user(u"A"_s)}));
    EXPECT_FALSE(chatJson(u"chat-2"_s).contains("patient"));
}

TEST_F(ChatHistoryTest, LoadFailsForMissingAndMisshapenFiles)
{
    EXPECT_THROW(awaitTask(history.load(u"missing"_s)), std::runtime_error);
    // In order: the top level is no object, "messages" is no list, the text breaks off.
    for (const QByteArray &content : {QByteArray("[]"), QByteArray(R"({"messages": {}})"), QByteArray("{")}) {
        writeFile(chatFile(u"odd"_s), content);
        try {
            awaitTask(history.load(u"odd"_s));
            ADD_FAILURE() << "loaded " << content.toStdString();
        } catch (const std::invalid_argument &) {
            ADD_FAILURE() << "an invalid-argument error for " << content.toStdString();
        } catch (const std::runtime_error &error) {
            // For the text that breaks off, the reason comes from the JSON decoder, so its wording
            // is not fixed here. The other two must name the file.
            if (content != "{") {
                EXPECT_EQ(QString::fromUtf8(error.what()), u"Ungültige Chatverlauf-Datei: "_s + chatFile(u"odd"_s));
            }
        }
    }
}

// What others may plant in the folder: a link to a conversation elsewhere, a link to an endless
// device, a pipe that never ends, a folder. None is listed, and opening one says why.
TEST_F(ChatHistoryTest, OnlyRegularFilesOfTheFolderItselfAreListedOrLoaded)
{
    awaitTask(history.save(u"eigen"_s, {user(u"Frage"_s)}));
    QTemporaryDir elsewhere;
    const QString outside = elsewhere.filePath(u"fremd.json"_s);
    writeFile(outside, R"({"title": "Fremd", "messages": [{"role": "user", "content": "A"}]})");
    // The target is a proper conversation that would be listed if links were followed, so its
    // absence proves that they are not.
    ASSERT_TRUE(QFile::link(outside, chatFile(u"fremd"_s)));
    ASSERT_TRUE(QFile::link(u"/dev/zero"_s, chatFile(u"null"_s)));
    // Opening a pipe for reading normally waits until someone writes to it, so a service that did
    // not check the kind of file first could hang here.
    ASSERT_EQ(mkfifo(QFile::encodeName(chatFile(u"pipe"_s)).constData(), 0600), 0);
    ASSERT_TRUE(QDir(folder()).mkdir(u"ordner.json"_s));

    const QList<ChatHistoryEntry> entries = awaitTask(history.list());
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].id, u"eigen"_s);

    // The link to the device is reported as a link, so what the entry itself is gets checked
    // before what it points to.
    const QString link = u"Die Datei ist eine Verknüpfung und wird nicht gelesen."_s;
    const QString irregular = u"Die Datei ist keine gewöhnliche Datei und wird nicht gelesen."_s;
    const std::pair<QString, QString> planted[] = {
        {u"fremd"_s, link}, {u"null"_s, link}, {u"pipe"_s, irregular}, {u"ordner"_s, irregular}};
    for (const auto &[id, reason] : planted) {
        EXPECT_EQ(loadFailure(id), reason) << id.toStdString();
    }
}

// The limit is reached with small files by a history configured for 64 KB; the program's own
// 20 MB refuses the same way and is named in the reason.
TEST_F(ChatHistoryTest, FilesOverTheSizeLimitOrNestedTooDeepAreRefusedWithTheReason)
{
    constexpr qint64 smallLimit = 64 * 1024;
    // Works on the same folder as the fixture's service, so both see the same files with different
    // limits.
    ChatHistoryService small {dataDir.path(), clock, smallLimit};
    small.init([] { return std::optional<QString>(); });

    // Exactly at the limit: a conversation padded with white space; one byte more is too much.
    const QByteArray content = R"({"messages": [{"role": "user", "content": "A"}]})";
    // White space after the object is valid JSON, so the padding changes nothing but the size: the
    // content plus the blanks make exactly 65536 bytes.
    writeFile(chatFile(u"grenze"_s), content + QByteArray(smallLimit - content.size(), ' '));
    EXPECT_EQ(awaitTask(small.load(u"grenze"_s)).size(), 1);
    writeFile(chatFile(u"knapp"_s), content + QByteArray(smallLimit + 1 - content.size(), ' '));
    EXPECT_EQ(loadFailure(small, u"knapp"_s), u"Die Datei ist zu groß (höchstens 64 KB)."_s);

    QFile large(chatFile(u"gross"_s));
    ASSERT_TRUE(large.open(QIODevice::WriteOnly));
    // Sets the size to one byte over the limit without writing the content out, which keeps the
    // test quick.
    ASSERT_TRUE(large.resize(ChatHistoryService::maxFileBytes + 1));
    large.close();
    // 100000 nested lists take about 200 KB, far below the 20 MB of the fixture's service, so
    // there the file is refused for its depth and not for its size.
    writeFile(chatFile(u"tief"_s), R"({"messages": )" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}");

    const std::pair<QString, QString> refused[] = {
        {u"gross"_s, u"Die Datei ist zu groß (höchstens 20 MB)."_s},
        {u"tief"_s, u"Keine gültige JSON-Datei: JSON ist tiefer als 256 Ebenen verschachtelt"_s},
    };
    for (const auto &[id, reason] : refused) {
        EXPECT_EQ(loadFailure(id), reason) << id.toStdString();
    }
    // With the small limit, three of the four files drop out of the list and the one exactly at
    // the limit stays.
    const QList<ChatHistoryEntry> entries = awaitTask(small.list());
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].id, u"grenze"_s);
}

// A listing keeps each file's line in the folder's hidden index and takes it from there while the
// file is unchanged, so the files are not read whole again; a changed or deleted file counts as
// it is now.
TEST_F(ChatHistoryTest, AListingTakesUnchangedFilesFromItsIndexAndReadsChangedOnes)
{
    awaitTask(history.save(u"eins"_s, {user(u"Erste Frage"_s), assistant(u"A"_s)}));
    clock.advance(std::chrono::minutes(5));
    selectedPatient = u"Mustermann, Erika"_s;
    awaitTask(history.save(u"zwei"_s, {user(u"Zweite Frage"_s)}));
    // The first listing reads both files and writes the index that the following steps work on.
    const QList<ChatHistoryEntry> first = awaitTask(history.list());
    ASSERT_EQ(first.size(), 2);

    const QString indexPath = QDir(folder()).filePath(u".index.json"_s);
    EXPECT_EQ(fileModeOf(indexPath), 0600u);
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files), (QStringList {u"eins.json"_s, u"zwei.json"_s}))
        << "the index is hidden among the chats";
    JsonText::Json index = JsonText::parse(readAll(indexPath));
    ASSERT_TRUE(index.is_object()) << readAll(indexPath).toStdString();
    // Puts a title into the index that the chat file does not have. If it turns up in the next
    // listing, the entry came from the index and the file was not read.
    index["chats"]["eins"]["title"] = "Aus dem Index";
    writeFile(indexPath, JsonText::compact(index));

    const QList<ChatHistoryEntry> second = awaitTask(history.list());
    ASSERT_EQ(second.size(), 2);
    EXPECT_EQ(second[0], first[0]);
    // The list is newest first, so index 1 is the older chat, the one whose title was changed in
    // the index.
    ChatHistoryEntry fromIndex = first[1];
    fromIndex.title = u"Aus dem Index"_s;
    EXPECT_EQ(second[1], fromIndex) << "the unchanged file was not read";

    clock.advance(std::chrono::minutes(5));
    selectedPatient.reset();
    // Rewriting the file makes its line in the index out of date. The next listing must show the
    // new title, three messages and 09:40:15.250, two steps of five minutes after the start.
    awaitTask(history.save(u"eins"_s, {user(u"Neue Frage"_s), assistant(u"B"_s), user(u"Noch eine"_s)}));
    awaitTask(history.deleteChat(u"zwei"_s));
    const QList<ChatHistoryEntry> third = awaitTask(history.list());
    EXPECT_EQ(third, (QList<ChatHistoryEntry> {{u"eins"_s, u"Neue Frage"_s,
                          QDateTime(QDate(2026, 3, 2), QTime(9, 40, 15, 250)), 3, std::nullopt}}));
    index = JsonText::parse(readAll(indexPath));
    EXPECT_FALSE(index["chats"].contains("zwei")) << "a deleted chat leaves the index";
}

// Files that are no chat file, too large or broken, are skipped at every listing as before, also
// a file that breaks after it was listed; a broken index is built anew from the files.
TEST_F(ChatHistoryTest, WhatIsNoChatFileIsSkippedAtEveryListingAndABrokenIndexIsRebuilt)
{
    awaitTask(history.save(u"gut"_s, {user(u"Frage"_s)}));
    awaitTask(history.save(u"bald-kaputt"_s, {user(u"Andere Frage"_s)}));
    writeFile(chatFile(u"kaputt"_s), "{\"title\": ");
    writeFile(chatFile(u"liste"_s), "[1, 2]");
    // One byte over the program's own limit. The file is refused for its size before anything in
    // it could matter.
    QFile large(chatFile(u"gross"_s));
    ASSERT_TRUE(large.open(QIODevice::WriteOnly));
    ASSERT_TRUE(large.resize(ChatHistoryService::maxFileBytes + 1));
    large.close();
    const auto listedIds = [this] {
        QStringList ids;
        for (const ChatHistoryEntry &entry : awaitTask(history.list()))
            ids << entry.id;
        // Both good chats are saved at the same clock time, so sorting the ids keeps the
        // comparison independent of their order in the list.
        ids.sort();
        return ids;
    };

    // The second round runs with the index already written. The two warnings, for the broken and
    // the oversized file, must come again: a refused file may not fall silent through the index.
    // The JSON list gives no line.
    for (int listing = 0; listing < 2; ++listing) {
        WarningCapture log(WarningCapture::Lines::warningsAndDebug);
        EXPECT_EQ(listedIds(), (QStringList {u"bald-kaputt"_s, u"gut"_s})) << "listing " << listing;
        EXPECT_EQ(log.lines().size(), 2) << log.text().toStdString();
    }

    // The index still has a good line for this chat from the listings before. As the file has
    // changed it is read again, found broken and left out.
    writeFile(chatFile(u"bald-kaputt"_s), "{\"title\": \"Bald\", \"messages\": [");
    EXPECT_EQ(listedIds(), QStringList {u"gut"_s}) << "a file broken since the last listing";

    // Cuts the index off in the middle. It holds nothing that the chat files do not, so the
    // listing can go back to them and write it afresh.
    writeFile(QDir(folder()).filePath(u".index.json"_s), "{\"version\": 1, \"chats\": [");
    EXPECT_EQ(listedIds(), QStringList {u"gut"_s});
    const JsonText::Json index = JsonText::parse(readAll(QDir(folder()).filePath(u".index.json"_s)));
    EXPECT_TRUE(index.is_object() && index["chats"].contains("gut")) << "the index is written anew";
}

TEST(ChatHistoryWithoutFolder, StoresAndListsNothing)
{
    QTemporaryDir dataDir;
    // The data directory is itself a regular file, so no folder can be created beneath it,
    // whatever rights the test runs with.
    const QString blocked = dataDir.filePath(u"blocked"_s);
    writeFile(blocked, "a file where the folder should go");
    ManualClock clock;
    ChatHistoryService history(blocked, clock);

    WarningCapture warnings;
    history.init({});

    EXPECT_FALSE(history.directoryPath());
    ASSERT_EQ(warnings.lines().size(), 1);
    EXPECT_TRUE(warnings.lines()[0].startsWith(u"Chatverlauf ist nicht verfügbar ("_s + blocked + u"/Chatverlauf): "_s))
        << warnings.text().toStdString();
    // Without a folder, saving and deleting finish without an exception and listing gives nothing.
    // Loading throws as for a refused id, although this one is valid.
    awaitTask(history.save(u"chat-1"_s, {user(u"Frage"_s)}));
    awaitTask(history.deleteChat(u"chat-1"_s));
    EXPECT_TRUE(awaitTask(history.list()).isEmpty());
    EXPECT_THROW(awaitTask(history.load(u"chat-1"_s)), std::invalid_argument);
}

TEST_F(ChatHistoryTest, AFailedWriteFailsTheCallerAndIsPrinted)
{
    // A folder in the file's place makes the rename fail.
    ASSERT_TRUE(QDir(folder()).mkpath(u"chat-1.json/inner"_s));
    WarningCapture warnings;
    // The directory in the file's place is not empty, so the rename cannot replace it. The caller
    // gets the exception, and the warning is printed as well.
    EXPECT_THROW(awaitTask(history.save(u"chat-1"_s, {user(u"Frage"_s)})), std::exception);
    ASSERT_FALSE(warnings.lines().isEmpty());
    EXPECT_TRUE(warnings.lines().last().startsWith(u"Chatverlauf-Dateioperation fehlgeschlagen: "_s))
        << warnings.text().toStdString();

    // Later operations still run.
    awaitTask(history.save(u"chat-2"_s, {user(u"Frage"_s)}));
    // A failed operation must not block those after it, so the next save has to reach the disk.
    EXPECT_TRUE(QFile::exists(chatFile(u"chat-2"_s)));
}

} // namespace
