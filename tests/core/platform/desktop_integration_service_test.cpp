/*
 * Checks the desktop service's clipboard, paste, import, link and debug log behaviour against real
 * system parts: Qt's clipboard, child processes and files in temporary folders. The fixture plays
 * the outside world: it holds the host's end of the overlay channel, hands the service its URL
 * opener, PDF reader and sleep function, and writes shell scripts that take the place of xdotool.
 * Tests first arrange PATH, host reply and clipboard, then run a service coroutine through
 * awaitTask and compare the outcome with what the fixture recorded. The docx and odt import cases
 * need a real pandoc on the PATH.
 */
#include "core/platform/desktop_integration_service.h"
#include "core/platform/host_messenger_binding.h"

#include "channels/binary_messenger.h"
#include "channels/method_channel.h"
#include "core/platform/i18n_service.h"
#include "foundation/app_paths.h"
#include "foundation/user_error.h"

#include "support/await_task.h"
#include "support/coarse_timer.h"

#include <QClipboard>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using halvix::ChannelSide;
using halvix::MethodCall;
using halvix::MethodChannel;
using halvix::MethodReply;
using testsupport::awaitTask;

namespace {

// ASSERT_TRUE returns from the enclosing function, so this helper has to return void. After a
// failed open the calling test still runs on.
void writeText(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// PATH for one test: a folder of stand-in programs first, or nothing else at all.
class ScopedPath final {
public:
    // The value replaces the whole PATH, so scripts run under it must name their tools by absolute
    // path, as in /bin/cat, or keep to shell built-ins. m_previous is read in the initializer
    // list, before the body overwrites the variable.
    explicit ScopedPath(const QString &value)
        : m_previous(qgetenv("PATH"))
    {
        qputenv("PATH", value.toUtf8());
    }
    // Also runs when an ASSERT leaves the test early, so later tests find the real programs again.
    ~ScopedPath() { qputenv("PATH", m_previous); }
    Q_DISABLE_COPY_MOVE(ScopedPath)

private:
    QByteArray m_previous;
};

// Members are built in the order written. The service comes last because it takes the data folder,
// the binding and the texts from the members before it, and its callbacks write into the lists
// before it.
class DesktopIntegrationTest : public ::testing::Test {
protected:
    QTemporaryDir dataDir;
    QTemporaryDir programsDir;
    halvix::BinaryMessenger messenger;
    HostMessengerBinding host {&messenger};
    // Until hostReplies sets a handler on this end, a paste request meets a host without one,
    // which is what the noHandler case relies on.
    MethodChannel hostChannel {u"halvix/overlay_host"_s, &messenger, ChannelSide::host};
    QList<QVariantMap> hostPastes;
    QList<std::chrono::milliseconds> sleeps;
    // Counts the delays that have run out, while sleeps grows as soon as one starts; the two
    // differ as long as a step is pending.
    qsizetype sleepsDone = 0;
    // Gets one entry whenever the fallback delay starts, holding the keystrokes logged up to then.
    // A paste that waits before typing leaves an empty entry.
    QList<QStringList> keystrokesAtFallbackDelay;
    QList<QUrl> opened;
    I18nService texts {AppPaths::assetsDir()};
    // The URL opener reports success without opening anything. The PDF reader builds its text from
    // the file name, so tests need no valid PDF. The sleep function notes the delay and then
    // really waits, which is what gives the elapsed-time checks their meaning.
    DesktopIntegrationService service {dataDir.path(), host, texts,
        [this](const QUrl &url) {
            opened << url;
            return true;
        },
        [](QString path) -> QCoro::Task<QString> { co_return u"  PDF-Text von "_s + QFileInfo(path).fileName() + u"\n"_s; },
        [this](std::chrono::milliseconds delay) -> QCoro::Task<> {
            sleeps << delay;
            if (delay == DesktopIntegrationService::keystrokeFallbackDelay)
                keystrokesAtFallbackDelay.append(keystrokes());
            co_await DesktopIntegrationService::sleep(delay);
            ++sleepsDone;
        }};

    // Every delayed step has run: a clipboard restore happens right after its delay.
    bool delayedStepsDone() { return QTest::qWaitFor([this] { return sleepsDone == sleeps.size(); }); }

    QString xdotoolLog() const { return programsDir.filePath(u"xdotool.log"_s); }

    // A stand-in xdotool that records its arguments and exits with the given code.
    void installXdotool(int exitCode)
    {
        const QString script = programsDir.filePath(u"xdotool"_s);
        // A run appends one line with its arguments joined by spaces: "xdotool key
        // --clearmodifiers ctrl+v" is logged as "key --clearmodifiers ctrl+v". Appending keeps
        // repeated keystrokes countable.
        writeText(script,
            QString(u"#!/bin/sh\nprintf '%s\\n' \"$*\" >> '"_s + xdotoolLog() + u"'\nexit "_s + QString::number(exitCode)
                + u"\n"_s)
                .toUtf8());
        // QFile does not create files as executable; without the owner's execute bit the script
        // could not be started.
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QStringList keystrokes() const
    {
        QFile log(xdotoolLog());
        // No log file means the script has not run, which counts as no keystrokes.
        if (!log.open(QIODevice::ReadOnly))
            return {};
        // The log ends with a newline; skipping empty parts keeps that from adding an empty last
        // keystroke.
        return QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    // The host answers pasteToTargetApp with this reply.
    void hostReplies(MethodReply reply)
    {
        // Calling hostReplies again sets a new handler, so one test can go through several
        // replies. The reply is captured by value because the handler outlives this call.
        hostChannel.setMethodCallHandler([this, reply](MethodCall call) -> QCoro::Task<MethodReply> {
            if (call.method != u"pasteToTargetApp"_s)
                co_return MethodReply::notImplemented();
            // Noted before the answer is given, so a paste the host declines is listed as well.
            hostPastes << call.arguments.toMap();
            co_return reply;
        });
    }

    static void setClipboard(const QString &text) { QGuiApplication::clipboard()->setText(text); }
    static QString clipboardText() { return QGuiApplication::clipboard()->text(); }
};

TEST_F(DesktopIntegrationTest, ClipboardHoldsPlainText)
{
    awaitTask(service.writeClipboard(u"Blutdruck 120/80 – unauffällig"_s));
    // Read back once directly through Qt and once through the service, so that a mistake made
    // alike in writing and reading cannot cancel itself out. The dash and the umlaut take the text
    // beyond ASCII.
    EXPECT_EQ(clipboardText(), u"Blutdruck 120/80 – unauffällig"_s);
    EXPECT_EQ(awaitTask(service.readClipboard()), u"Blutdruck 120/80 – unauffällig"_s);
}

TEST_F(DesktopIntegrationTest, HostPasteNeedsNoKeystroke)
{
    ScopedPath path(programsDir.path());
    // This xdotool would succeed, so a needless keystroke would show up in the log.
    installXdotool(0);
    hostReplies(MethodReply::success(true));

    EXPECT_TRUE(awaitTask(service.pasteText(u"Befund"_s, true)));
    EXPECT_EQ(clipboardText(), u"Befund"_s);
    ASSERT_EQ(hostPastes.size(), 1);
    // The second argument of pasteText reaches the host as closePreview.
    EXPECT_EQ(hostPastes[0], (QVariantMap {{u"text"_s, u"Befund"_s}, {u"closePreview"_s, true}}));
    EXPECT_TRUE(keystrokes().isEmpty());
    // Neither the fallback delay nor a clipboard restore was started.
    EXPECT_TRUE(sleeps.isEmpty());
}

// A host that cannot handle the paste, paired with a state of xdotool. The result then depends on
// xdotool alone: true for exit code 0, false for exit code 1 or a missing program.
struct FallbackCase {
    const char *name;
    std::optional<MethodReply> hostReply; // none: the host has no handler at all
    std::optional<int> xdotoolExit; // none: xdotool is not installed
    bool expectedOk;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of the struct's raw bytes.
void PrintTo(const FallbackCase &c, std::ostream *os)
{
    *os << c.name;
}

class PasteFallbackTest : public DesktopIntegrationTest, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(PasteFallbackTest, KeystrokeFollowsSixtyMillisecondsAfterTheHostFailed)
{
    const FallbackCase &c = GetParam();
    ScopedPath path(programsDir.path());
    // Asks whether a code is present, not what it is: exit code 0 installs the script too.
    if (c.xdotoolExit)
        installXdotool(*c.xdotoolExit);
    if (c.hostReply)
        hostReplies(*c.hostReply);

    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(awaitTask(service.pasteText(u"Diagnose"_s)), c.expectedOk);
    // Qt's coarse timers may fire up to 5 percent early, so the limit goes through
    // coarseLowerBound instead of being a bare 60 ms.
    EXPECT_GE(timer.elapsed(), testsupport::coarseLowerBound(60ms));
    // A single delay also shows that no clipboard restore was started, as the call did not ask for
    // one.
    EXPECT_EQ(sleeps, QList<std::chrono::milliseconds> {60ms});
    // One outer entry means the fallback delay ran once; the empty list inside it means nothing
    // had been typed when it began.
    EXPECT_EQ(keystrokesAtFallbackDelay, QList<QStringList> {QStringList {}}) << "no keystroke before the delay";
    if (c.xdotoolExit) {
        EXPECT_EQ(keystrokes(), QStringList {u"key --clearmodifiers ctrl+v"_s});
    }
    // The text stays on the clipboard in the failing cases too.
    EXPECT_EQ(clipboardText(), u"Diagnose"_s);
}

// The case names become part of the test names, where GoogleTest allows no spaces.
INSTANTIATE_TEST_SUITE_P(HostFailures, PasteFallbackTest,
    ::testing::Values(FallbackCase {"noHandler", std::nullopt, 0, true},
        FallbackCase {"notImplemented", MethodReply::notImplemented(), 0, true},
        FallbackCase {"keystrokeFails", std::nullopt, 1, false},
        FallbackCase {"noXdotool", std::nullopt, std::nullopt, false}),
    [](const auto &info) { return std::string(info.param.name); });

// A host that answered but did not paste found the window the text was meant for gone or
// changed: a scripted keystroke would put the dictation into whatever window is in front now.
TEST_F(DesktopIntegrationTest, AHostThatDeclinedIsNeverOverruledByAKeystroke)
{
    ScopedPath path(programsDir.path());
    installXdotool(0);
    // Just a boolean true counts as pasted. The string "true" and an error still come from a host
    // that knows the method, so they end the paste, unlike notImplemented, which leads to the
    // keystroke.
    const QList<std::pair<const char *, MethodReply>> declines {
        {"false", MethodReply::success(false)},
        {"not a bool", MethodReply::success(u"true"_s)},
        {"error", MethodReply::error(u"paste_failed"_s, u"kein Ziel"_s)},
    };
    for (const auto &[name, reply] : declines) {
        SCOPED_TRACE(name);
        hostReplies(reply);
        EXPECT_FALSE(awaitTask(service.pasteText(u"Diagnose"_s)));
        // Neither sleeps nor the xdotool log is cleared between rounds, so these checks cover the
        // earlier replies as well.
        EXPECT_TRUE(sleeps.isEmpty());
        EXPECT_TRUE(keystrokes().isEmpty());
        EXPECT_EQ(clipboardText(), u"Diagnose"_s);
    }
}

TEST_F(DesktopIntegrationTest, ClipboardComesBackAfterASuccessfulPaste)
{
    hostReplies(MethodReply::success(true));
    // Has to be set before the paste, since this is the content the service must bring back.
    setClipboard(u"vorher kopiert"_s);

    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(awaitTask(service.pasteText(u"Diktat"_s, false, true)));
    EXPECT_EQ(clipboardText(), u"Diktat"_s) << "the result does not wait for the restore";
    // qWaitFor keeps the event loop running, which the restore's timer needs in order to fire.
    EXPECT_TRUE(QTest::qWaitFor([] { return clipboardText() == u"vorher kopiert"_s; }, 3000));
    EXPECT_GE(timer.elapsed(), testsupport::coarseLowerBound(350ms));
    // The lone 350 ms entry also shows that the 60 ms fallback was not entered.
    EXPECT_EQ(sleeps, QList<std::chrono::milliseconds> {350ms});
}

TEST_F(DesktopIntegrationTest, ClipboardIsLeftAloneWhenThePasteFailedOrTheUserCopiedAgain)
{
    ScopedPath path(programsDir.path());
    // No host handler is set yet, so the paste goes on to xdotool, which exits with 1 and makes
    // pasteText return false.
    installXdotool(1);
    setClipboard(u"vorher"_s);
    EXPECT_FALSE(awaitTask(service.pasteText(u"Diktat"_s, false, true)));
    ASSERT_TRUE(delayedStepsDone());
    EXPECT_EQ(clipboardText(), u"Diktat"_s) << "a failed paste keeps the dictated text";
    // The restore was not even started, so nothing can replace the text later.
    EXPECT_FALSE(sleeps.contains(350ms));

    hostReplies(MethodReply::success(true));
    setClipboard(u"vorher"_s);
    EXPECT_TRUE(awaitTask(service.pasteText(u"Zweites Diktat"_s, false, true)));
    // Copied while the restore is pending. When the delay ends, the clipboard no longer holds
    // "Zweites Diktat", so the older "vorher" must not be put over the user's copy.
    setClipboard(u"vom Benutzer kopiert"_s);
    ASSERT_TRUE(delayedStepsDone());
    EXPECT_EQ(clipboardText(), u"vom Benutzer kopiert"_s);

    // Called without the third argument, so the pasted text stays on the clipboard.
    EXPECT_TRUE(awaitTask(service.pasteText(u"Ohne Wiederherstellung"_s)));
    ASSERT_TRUE(delayedStepsDone());
    EXPECT_EQ(clipboardText(), u"Ohne Wiederherstellung"_s);
}

// Runs the real pandoc and so must be called while PATH is untouched. pandoc picks the output
// format from the target's extension.
QString makeWithPandoc(const QString &dir, const QString &name)
{
    const QString source = QDir(dir).filePath(u"quelle.md"_s);
    writeText(source, "# Arztbrief\n\nDie Patientin klagt über Kopfschmerzen seit drei Tagen.\n");
    const QString target = QDir(dir).filePath(name);
    QProcess pandoc;
    pandoc.start(u"pandoc"_s, {source, u"-o"_s, target});
    // waitForFinished also returns false when the program could not be started. ADD_FAILURE
    // records the failure without returning, which an ASSERT could not do in a function that
    // returns a value.
    if (!pandoc.waitForFinished(60000) || pandoc.exitCode() != 0)
        ADD_FAILURE() << "pandoc could not make " << name.toStdString();
    return target;
}

struct ImportCase {
    const char *name;
    QString fileName;
    QByteArray bytes; // empty: made with pandoc from a small letter
    // The file name up to its last dot, so werte.2024.csv gives werte.2024. A dot at the very
    // start does not count: .notiz stays whole, while .entwurf.md gives .entwurf.
    QString title;
    // The text with white space cut from both ends; line breaks inside it stay.
    QString content;
};

void PrintTo(const ImportCase &c, std::ostream *os)
{
    *os << c.name;
}

class DocumentImportTest : public DesktopIntegrationTest, public ::testing::WithParamInterface<ImportCase> {};

TEST_P(DocumentImportTest, ReadsTheFileAsTextWithItsTitle)
{
    const ImportCase &c = GetParam();
    QTemporaryDir files;
    // Empty bytes select pandoc, so this table cannot describe an empty file.
    const QString path = c.bytes.isEmpty() ? makeWithPandoc(files.path(), c.fileName) : files.filePath(c.fileName);
    if (!c.bytes.isEmpty())
        writeText(path, c.bytes);

    const ImportedDocument document = awaitTask(service.readImportedFile(path));
    EXPECT_EQ(document.title, c.title);
    EXPECT_EQ(document.content, c.content);
}

// Must match the source text in makeWithPandoc: the heading loses its # mark and the final newline
// is trimmed.
const QString letter = u"Arztbrief\n\nDie Patientin klagt über Kopfschmerzen seit drei Tagen."_s;

// Brief.DOCX shows that the extension's case does not matter. Markdown, JSON and CSV keep their
// marks, while HTML loses its tags, has its entities resolved and gets a blank line between
// heading and paragraph. An unknown extension such as .log is read as text.
INSTANTIATE_TEST_SUITE_P(Formats, DocumentImportTest,
    ::testing::Values(ImportCase {"txt", u"Notiz.txt"_s, "  Ärztin: Befund ok \n\n", u"Notiz"_s, u"Ärztin: Befund ok"_s},
        ImportCase {"md", u"Befund.MD"_s, "# Befund\n\n- Puls 72\n", u"Befund"_s, u"# Befund\n\n- Puls 72"_s},
        ImportCase {"markdown", u"plan.markdown"_s, "Plan\n", u"plan"_s, u"Plan"_s},
        ImportCase {"json", u"daten.json"_s, "{\"puls\": 72}\n", u"daten"_s, u"{\"puls\": 72}"_s},
        ImportCase {"csv", u"werte.2024.csv"_s, "datum;wert\n2024-05-01;7\n", u"werte.2024"_s, u"datum;wert\n2024-05-01;7"_s},
        ImportCase {"html", u"seite.html"_s, "<html><body><h1>Titel</h1><p>Blutdruck &amp; Puls</p></body></html>",
            u"seite"_s, u"Titel\n\nBlutdruck & Puls"_s},
        ImportCase {"unknownExtension", u"protokoll.log"_s, " Zeile 1\nZeile 2 \n", u"protokoll"_s, u"Zeile 1\nZeile 2"_s},
        ImportCase {"leadingDotIsNoExtension", u".notiz"_s, "Rückruf morgen\n", u".notiz"_s, u"Rückruf morgen"_s},
        ImportCase {"leadingDotWithExtension", u".entwurf.md"_s, "Entwurf\n", u".entwurf"_s, u"Entwurf"_s},
        ImportCase {"docx", u"Brief.DOCX"_s, {}, u"Brief"_s, letter},
        ImportCase {"odt", u"bericht.odt"_s, {}, u"bericht"_s, letter}),
    [](const auto &info) { return std::string(info.param.name); });

// Turns the outcome into a string to compare. An import that succeeds gives "(no error)", so the
// mismatch is readable; exceptions other than UserError pass through to the test.
QString importError(DesktopIntegrationService &service, const QString &path, int timeoutMs = 10000)
{
    try {
        awaitTask(service.readImportedFile(path), timeoutMs);
    } catch (const UserError &error) {
        return error.message();
    }
    return u"(no error)"_s;
}

TEST_F(DesktopIntegrationTest, ImportErrorsNameTheFileAndNeverShowRawBytes)
{
    QTemporaryDir files;
    const QString missing = files.filePath(u"weg.txt"_s);
    EXPECT_EQ(importError(service, missing), u"Datei nicht gefunden: "_s + missing);
    EXPECT_EQ(importError(service, files.path()), u"Datei nicht gefunden: "_s + files.path()) << "a folder";

    const QString broken = files.filePath(u"kaputt.docx"_s);
    writeText(broken, QByteArray("PK\x03\x04 kein echtes Archiv", 24));
    const QString conversion = importError(service, broken);
    // Just the start is compared, because the reason after "pandoc:" is worded by that program.
    EXPECT_TRUE(conversion.startsWith(u"Die Datei konnte nicht in Text umgewandelt werden: "_s + broken + u" (pandoc: "_s))
        << conversion.toStdString();
    // The path is taken out first, since a temporary folder's random name could itself contain PK.
    // This works on a copy because remove changes the string in place.
    EXPECT_FALSE(QString(conversion).remove(broken).contains(u"PK"_s)) << conversion.toStdString();

    // Text that is not UTF-8 fails instead of reaching the assistant with replacement characters.
    const QString latin1 = files.filePath(u"brief.txt"_s);
    // In UTF-8 the byte c4 must be followed by a continuation byte; here an r follows, so decoding
    // fails at the first letter.
    writeText(latin1, "\xc4rztin: Befund unauff\xe4llig");
    EXPECT_EQ(importError(service, latin1), u"Datei konnte nicht gelesen werden: "_s + latin1);
    const QString spreadsheet = files.filePath(u"werte.xlsx"_s);
    // The length is given because the data contains zero bytes: built from the bare literal, the
    // array would end after five bytes.
    writeText(spreadsheet, QByteArray("PK\x03\x04\x14\x00\x06\x00\x08\x00\x00\x00!\x00\xe3\x9b", 16));
    EXPECT_EQ(importError(service, spreadsheet), u"Datei konnte nicht gelesen werden: "_s + spreadsheet);

    const QString letterDoc = files.filePath(u"alt.doc"_s);
    writeText(letterDoc, "\xd0\xcf\x11\xe0 binary word records");
    const QString html = files.filePath(u"seite.htm"_s);
    writeText(html, "<p>Nur <b>Text</b></p>");
    // programsDir is empty in this test, so neither converter can be found. It has to come after
    // the first import of the broken file, which needs pandoc to start and fail; the same file now
    // gets a different message.
    ScopedPath nothingInstalled(programsDir.path());
    EXPECT_EQ(importError(service, broken), u"Das Umwandlungsprogramm ist nicht installiert (pandoc): "_s + broken);
    EXPECT_EQ(importError(service, letterDoc), u"Das Umwandlungsprogramm ist nicht installiert (catdoc): "_s + letterDoc);
    EXPECT_EQ(awaitTask(service.readImportedFile(html)).content, u"Nur Text"_s) << "HTML is also read in-process";
}

// A file over the limit is refused by its size, before anything reads or converts it.
TEST_F(DesktopIntegrationTest, ImportsOverTheSizeLimitAreRefusedUnread)
{
    QTemporaryDir files;
    // The extensions cover plain text, a converted format and HTML, so the size check has to come
    // before these ways part.
    for (const QString &name : {u"riesig.md"_s, u"riesig.txt"_s, u"riesig.docx"_s, u"riesig.html"_s}) {
        const QString path = files.filePath(name);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // One byte over the limit is the smallest size refused. resize sets the length without the
        // test having to build that much data.
        ASSERT_TRUE(file.resize(DesktopIntegrationService::maxImportBytes + 1));
        file.close();
        EXPECT_EQ(importError(service, path), u"Die Datei ist zu groß (höchstens 20 MB): "_s + path);
    }
    const QString atLimit = files.filePath(u"grenze.txt"_s);
    // Six letters plus the limit less six spaces make exactly the limit, which is still accepted;
    // trimming then leaves the word alone.
    writeText(atLimit, "Befund" + QByteArray(DesktopIntegrationService::maxImportBytes - 6, ' '));
    EXPECT_EQ(awaitTask(service.readImportedFile(atLimit)).content, u"Befund"_s);
}

// Stand-in converters that would run without end: each is stopped at its bound with a reason.
TEST_F(DesktopIntegrationTest, AConverterIsStoppedAtItsOutputMemoryAndTimeBounds)
{
    QTemporaryDir files;
    const QString document = files.filePath(u"brief.docx"_s);
    // The content does not matter, as the scripts below ignore it.
    writeText(document, "PK");
    const QString limit = u"Die Umwandlung brauchte zu viel Zeit oder Speicher und wurde abgebrochen: "_s + document;
    struct Case {
        const char *name;
        QByteArray script;
        QString failure;
        // The converter's wall time: where another bound is to stop it, long enough that only
        // that bound can have.
        std::chrono::milliseconds timeout;
    };
    // The scripts use absolute paths because PATH holds programsDir alone, and exec lets the tool
    // take over the shell's process, so that stopping this process stops the tool. The awk program
    // doubles one character 29 times, to 536,870,912 bytes, twice the memory bound set below. The
    // empty loop burns processor time, while sleep uses almost none and so is left to the wall
    // time.
    const Case cases[] = {
        {"endless output", "exec /bin/cat /dev/zero", u"Der Text der Datei ist zu lang (höchstens 20 MB): "_s + document,
            10s},
        {"memory", "exec /usr/bin/awk 'BEGIN { s = \"x\"; for (i = 0; i < 29; i++) s = s s; print length(s) }'", limit,
            10s},
        {"processor time", "while :; do :; done", limit, 10s},
        {"wall time", "exec /bin/sleep 30", limit, 500ms},
    };
    DesktopIntegrationService::ConverterBounds bounds;
    bounds.memoryBytes = 256LL * 1024 * 1024;
    // One second is far below the 10 s wall time, so the empty loop meets this bound first.
    bounds.cpuSeconds = 1;
    ScopedPath onlyStandIns(programsDir.path());
    for (const Case &c : cases) {
        bounds.timeout = c.timeout;
        service.setConverterBounds(bounds);
        const QString pandoc = programsDir.filePath(u"pandoc"_s);
        // Overwrites the script of the previous round, so the service finds this case's program
        // under the same name.
        writeText(pandoc, "#!/bin/sh\n" + c.script + "\n");
        QFile::setPermissions(pandoc, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QElapsedTimer clock;
        clock.start();
        // The wait outlasts the converter's own time, so that the service ends the run.
        EXPECT_EQ(importError(service, document, 30000), c.failure) << c.name;
        // Memory, processor time and wall time share one message, so the clock has to tell them
        // apart. The 500 ms case is left out, as the wall time is meant to stop it.
        if (c.timeout == 10s)
            EXPECT_LT(clock.elapsed(), 10000) << c.name << ": stopped only by the wall time";
    }
}

// Qt's HTML reader, used when no converter is installed, cannot be interrupted: deeply nested
// HTML is refused before it starts.
TEST_F(DesktopIntegrationTest, HtmlWithTooManyTagsIsNotReadInProcess)
{
    QTemporaryDir files;
    const QString html = files.filePath(u"tief.html"_s);
    // 400,000 tags in about 2.2 MB, far below the 20 MB limit, so it is the tags and not the size
    // that cause the refusal.
    writeText(html, QByteArray("<div>").repeated(200000) + "Text" + QByteArray("</div>").repeated(200000));
    ScopedPath nothingInstalled(programsDir.path());
    QElapsedTimer clock;
    clock.start();
    // With in-process reading ruled out, pandoc is the remaining way, so the error is the one for
    // a missing converter.
    EXPECT_EQ(importError(service, html), u"Das Umwandlungsprogramm ist nicht installiert (pandoc): "_s + html);
    EXPECT_LT(clock.elapsed(), 10000);
}

TEST_F(DesktopIntegrationTest, PdfTextComesFromThePdfReaderUntrimmed)
{
    QTemporaryDir files;
    const QString pdf = files.filePath(u"Formular.PDF"_s);
    writeText(pdf, "%PDF-1.4");
    const ImportedDocument document = awaitTask(service.readImportedFile(pdf));
    EXPECT_EQ(document.title, u"Formular"_s);
    // The leading spaces and the final newline survive, unlike in the text formats, where both
    // ends are trimmed.
    EXPECT_EQ(document.content, u"  PDF-Text von Formular.PDF\n"_s);
}

TEST_F(DesktopIntegrationTest, WithoutAPdfReaderAPdfImportFailsInTheInterfaceLanguage)
{
    QTemporaryDir files;
    const QString pdf = files.filePath(u"Formular.pdf"_s);
    writeText(pdf, "%PDF-1.4");
    // The empty braces leave out the URL opener, the PDF reader and the sleep function.
    DesktopIntegrationService withoutReader {dataDir.path(), host, texts, {}, {}, {}};
    EXPECT_EQ(importError(withoutReader, pdf), u"PDF-Text kann hier noch nicht gelesen werden: "_s + pdf);
    awaitTask(texts.init());
    awaitTask(texts.setLocale(u"en"_s));
    // The service was not rebuilt after the language change, so the message is looked up when the
    // error arises.
    EXPECT_EQ(importError(withoutReader, pdf), u"PDF text cannot be read here yet: "_s + pdf);
}

TEST_F(DesktopIntegrationTest, LinksOpenOnlyForWebAddresses)
{
    const QStringList accepted {u"https://praxis.example/device?code=AB-12"_s, u"  http://127.0.0.1:8080/login  "_s,
        u"HTTPS://Example.org/"_s};
    // Covers blank text, option-like words, file paths, other schemes and an http address without
    // a host.
    const QStringList refused {u""_s, u"   "_s, u"-x"_s, u"--help"_s, u"file:///etc/passwd"_s, u"/etc/passwd"_s,
        u"javascript:alert(1)"_s, u"mailto:praxis@example.org"_s, u"ftp://example.org/a"_s, u"http:///ohne-host"_s,
        u"x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone"_s};
    // Both lists go through the same call; the comparison then demands the three accepted
    // addresses in order and nothing from the refused ones.
    for (const QString &text : accepted + refused)
        awaitTask(service.openExternalUrl(text));
    EXPECT_EQ(opened, (QList<QUrl> {QUrl(u"https://praxis.example/device?code=AB-12"_s), QUrl(u"http://127.0.0.1:8080/login"_s),
                          QUrl(u"https://example.org/"_s)}));
}

TEST_F(DesktopIntegrationTest, LocalPathsOpenOnlyWhenAbsoluteAndPresent)
{
    const QString folder = dataDir.filePath(u"chat-history"_s);
    ASSERT_TRUE(QDir().mkpath(folder));
    // The bare name chat-history is refused although a folder of that name exists in dataDir,
    // because it is relative; fehlt is absolute but missing.
    for (const QString &path : {folder, u""_s, u"-x"_s, u"chat-history"_s, dataDir.filePath(u"fehlt"_s)})
        awaitTask(service.openLocalPath(path));
    EXPECT_EQ(opened, QList<QUrl> {QUrl::fromLocalFile(folder)});

    awaitTask(service.openAccessibilitySettings());
    awaitTask(service.openMicPrivacySettings());
    EXPECT_EQ(opened.size(), 1) << "the privacy panes have no counterpart here";
}

TEST_F(DesktopIntegrationTest, FilePickerOutagesGetTheirOwnText)
{
    const QString unavailable = u"Der Dateidialog ist nicht verfügbar."_s;
    EXPECT_TRUE(service.describeFilePickerError(halvix::ChannelNotImplemented(u"halvix/file_selector"_s, u"openFiles"_s))
                    .startsWith(unavailable));
    EXPECT_TRUE(service
                    .describeFilePickerError(halvix::ChannelError(u"channel-error"_s,
                        u"Unable to establish connection on channel: halvix/file_selector.openFiles"_s))
                    .startsWith(unavailable));
    // The code channel-error is not enough to count as an outage. With another message the text
    // becomes code, colon and message.
    EXPECT_EQ(service.describeFilePickerError(halvix::ChannelError(u"channel-error"_s, u"anderer Kanal"_s)),
        u"channel-error: anderer Kanal"_s);
    // A UserError already carries text meant for the user and is passed on unchanged.
    EXPECT_EQ(service.describeFilePickerError(UserError(u"Die Datei ist zu groß"_s)), u"Die Datei ist zu groß"_s);
}

TEST_F(DesktopIntegrationTest, DebugLogGetsOneLineWhenSwitchedOn)
{
    // Created before the first call, as the spy records just the signals sent after it is
    // attached.
    QSignalSpy changes(&service, &DesktopIntegrationService::changed);
    EXPECT_EQ(service.logFilePath(), dataDir.filePath(u"logs/halvix-debug.log"_s));

    awaitTask(service.setDebugLogging(true));
    EXPECT_TRUE(service.debugLoggingEnabled());
    QFile log(service.logFilePath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString content = QString::fromUtf8(log.readAll());
    // Closed so that the later open starts again from the beginning and reads the whole file for
    // the comparison.
    log.close();
    EXPECT_TRUE(QRegularExpression(u"^\\[\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] Debug logging enabled\\n$"_s)
                    .match(content)
                    .hasMatch())
        << content.toStdString();

    awaitTask(service.setDebugLogging(false));
    EXPECT_FALSE(service.debugLoggingEnabled());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(log.readAll()), content) << "switching off writes nothing";
    awaitTask(service.setDebugLogging(false));
    // The three calls are on, off and off again.
    EXPECT_EQ(changes.size(), 3) << "every call notifies, also when the switch stays off";
}

} // namespace
