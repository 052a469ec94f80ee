/*
 * Runs the audio storage service against a real temporary folder while the desktop and the
 * database are replaced by recorders. The fixture builds services whose revealer, folder opener,
 * row flags and clock it controls, then compares the files left on disk with the calls that were
 * recorded. Tasks are driven to their end on the test's thread. Tests about threading first block
 * a worker, check that nothing has happened yet, and then let it go. The retention cases set file
 * times relative to the same fixed moment the clock starts from, so ages come out exact.
 */
#include "core/history/audio_storage_service.h"

#include "support/await_task.h"
#include "support/fakes/manual_clock.h"
#include "support/file_size_limit.h"
#include "support/gate.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using namespace Qt::StringLiterals;
using testsupport::awaitTask;

namespace {

// Records the flag changes the service asks for, in place of a database, so a test can check which
// rows were touched and on which thread.
class RecordingRowFlags final : public AudioRowFlags {
public:
    void markHasAudio(qint64 id, std::optional<qint64> durationMs) override
    {
        // Throws before recording, so a failed mark leaves `marked` empty just as a refused
        // database write leaves the row unchanged.
        if (markFails)
            throw std::runtime_error("attempt to write a readonly database");
        marked.append({id, durationMs});
    }
    void clearHasAudio(const QList<qint64> &ids) override
    {
        // Keeps the ids of one call together as one entry, so a test can tell a single batch from
        // several and an empty batch from no call.
        cleared.append(ids);
        clearedOn = QThread::currentThread();
    }
    void clearAllHasAudio() override { ++clearedAll; }

    QList<std::pair<qint64, std::optional<qint64>>> marked;
    QList<QList<qint64>> cleared;
    QThread *clearedOn = nullptr;
    int clearedAll = 0;
    bool markFails = false;
};

// Serves both as the clock's starting time and as the base for file ages in `writeFile`. Taking
// the two from different times would make the age limits in the retention cases inexact.
const QDateTime now = QDateTime(QDate(2024, 5, 31), QTime(12, 0));

// Owns the folder and the recorders that the services write to. The callbacks given to a service
// capture this fixture, so a service must not outlive the test that made it.
class AudioStorageTest : public ::testing::Test {
protected:
    QTemporaryDir dataDir;
    std::shared_ptr<RecordingRowFlags> flags = std::make_shared<RecordingRowFlags>();
    QStringList revealed;
    // The answer of the default revealer; false plays a desktop where no file manager took the
    // request.
    bool revealerAnswers = true;
    QList<QUrl> opened;
    ManualClock clock {now};

    // An empty revealer selects the recording one below; a test of the real D-Bus path passes its
    // own. The writer defaults to the global pool, which `HeldWorker` can block.
    AudioStorageService makeService(AudioStorageService::FileRevealer revealer = {},
        QThreadPool *writer = QThreadPool::globalInstance())
    {
        if (!revealer)
            revealer = [this](QString path) -> QCoro::Task<bool> {
                // The path is a by-value parameter, so the coroutine frame holds its own copy and
                // does not depend on the caller's string.
                revealed << path;
                co_return revealerAnswers;
            };
        return AudioStorageService(dataDir.path(), flags, std::move(revealer),
            [this](const QUrl &url) {
                opened << url;
                return true;
            },
            clock, writer);
    }

    // Gives a marker text when the file cannot be opened, so a comparison can tell a missing file
    // from an empty one.
    QByteArray readAudio(const QString &name) const
    {
        QFile file(audioPath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    QStringList audioFiles() const
    {
        // Hidden and system entries are included so that leftover temporary files and dangling
        // links show up too. The list comes sorted by name, which lets tests compare it with a
        // fixed list.
        return QDir(dataDir.filePath(u"audio"_s)).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    QString audioPath(const QString &name) const { return dataDir.filePath(u"audio/"_s + name); }

    // Creates the audio folder when needed, so a test can plant files before the service has been
    // used. A name starting with "../" lands beside the audio folder, in the data folder. The
    // assertions end this helper, not the calling test.
    void writeFile(const QString &name, const QByteArray &bytes, std::optional<int> ageDays = {})
    {
        QDir().mkpath(dataDir.filePath(u"audio"_s));
        QFile file(audioPath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // The bytes must reach the file before its time is set. Left in the buffer, they would be
        // written on close and move the modification time back to the present.
        file.flush();
        if (ageDays) {
            ASSERT_TRUE(file.setFileTime(now.addDays(-*ageDays), QFileDevice::FileModificationTime));
        }
    }
};

TEST_F(AudioStorageTest, SavingWritesTheRowsFileOwnerOnlyAndMarksTheRow)
{
    AudioStorageService service = makeService();
    const QByteArray wav("RIFF....WAVEfmt data");
    const std::optional<QString> path = awaitTask(service.saveTranscriptionAudio(42, wav, 1234));

    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, audioPath(u"transcription_42.wav"_s));
    QFile file(*path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), wav);
    // In Qt's permission bits the last two hex digits stand for group and others, so a zero result
    // means that neither can read, write or enter.
    EXPECT_EQ(QFileInfo(dataDir.filePath(u"audio"_s)).permissions() & 0x0077, 0);
    EXPECT_EQ(file.permissions() & 0x0077, 0);
    ASSERT_EQ(flags->marked.size(), 1);
    EXPECT_EQ(flags->marked[0].first, 42);
    EXPECT_EQ(flags->marked[0].second, 1234);

    // A second save replaces the file.
    ASSERT_TRUE(awaitTask(service.saveTranscriptionAudio(42, "neu", std::nullopt)).has_value());
    QFile again(*path);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), "neu");
    // A save without a duration must pass on the missing value, not 0 and not the 1234 of the
    // first save.
    EXPECT_EQ(flags->marked[1].second, std::nullopt);
}

TEST_F(AudioStorageTest, SavingThatCannotWriteGivesNoneAndLeavesTheRow)
{
    AudioStorageService service = makeService();
    // A directory at the file's own path makes the write fail, since no file can be opened there
    // or renamed over it.
    ASSERT_TRUE(QDir().mkpath(audioPath(u"transcription_7.wav"_s)));
    EXPECT_EQ(awaitTask(service.saveTranscriptionAudio(7, "RIFF", 10)), std::nullopt);
    EXPECT_TRUE(flags->marked.isEmpty());
}

// Cut short as by a full disk, the write leaves the previous file whole and the row without a
// claim to audio.
TEST_F(AudioStorageTest, AWriteThatCannotFinishKeepsThePreviousFileAndTheRowUnmarked)
{
    AudioStorageService service = makeService();
    writeFile(u"transcription_7.wav"_s, "previous");
    std::optional<QString> saved;
    {
        testsupport::FileSizeLimit limit(64);
        // Without an active limit the save would succeed and the test would show nothing about an
        // interrupted write.
        ASSERT_TRUE(limit.isActive());
        // 4096 bytes cannot fit under the limit of 64, so the write breaks off partway. The
        // enclosing block confines the limit to this one save.
        saved = awaitTask(service.saveTranscriptionAudio(7, QByteArray(4096, 'w'), 10));
    }
    EXPECT_EQ(saved, std::nullopt);
    EXPECT_EQ(readAudio(u"transcription_7.wav"_s), "previous");
    // The folder listing also proves that the broken write left no temporary file beside the old
    // one.
    EXPECT_EQ(audioFiles(), QStringList {u"transcription_7.wav"_s});
    EXPECT_TRUE(flags->marked.isEmpty());
}

// File and flag go together: when the row cannot take its mark, the written file is removed again,
// so no recording stays behind that its row does not know of.
TEST_F(AudioStorageTest, ARowThatCannotBeMarkedKeepsNoFile)
{
    AudioStorageService service = makeService();
    flags->markFails = true;
    EXPECT_EQ(awaitTask(service.saveTranscriptionAudio(8, "RIFF", 10)), std::nullopt);
    EXPECT_EQ(audioFiles(), QStringList());
}

TEST_F(AudioStorageTest, ALinkAtTheFilesPathIsReplacedAndItsTargetLeftAlone)
{
    AudioStorageService service = makeService();
    // Also creates the audio folder, which has to exist before the link can be placed in it.
    writeFile(u"../elsewhere.wav"_s, "not ours");
    ASSERT_TRUE(QFile::link(dataDir.filePath(u"elsewhere.wav"_s), audioPath(u"transcription_2.wav"_s)));

    ASSERT_TRUE(awaitTask(service.saveTranscriptionAudio(2, "RIFF", 10)).has_value());
    QFile target(dataDir.filePath(u"elsewhere.wav"_s));
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    EXPECT_EQ(target.readAll(), "not ours");
    // Writing through the link would leave it a link and overwrite the target. A plain file here
    // shows that the link itself was replaced.
    EXPECT_FALSE(QFileInfo(audioPath(u"transcription_2.wav"_s)).isSymLink());
    EXPECT_EQ(readAudio(u"transcription_2.wav"_s), "RIFF");
}

// Minutes of audio are megabytes: the caller's thread goes on while a worker writes them.
TEST_F(AudioStorageTest, TheFileIsWrittenByTheWriterWhileTheCallerGoesOn)
{
    QThreadPool writer;
    writer.setMaxThreadCount(1);
    QSemaphore writerBusy;
    // The semaphore starts at zero, so this job occupies the pool's one thread until the release
    // below and the save has to queue behind it.
    writer.start([&writerBusy] { writerBusy.acquire(); });
    AudioStorageService service = makeService({}, &writer);

    // The outer optional tells whether the save has ended, the inner one is its result; a single
    // optional could not tell a failed save from a pending one.
    std::optional<std::optional<QString>> saved;
    // The closure needs a name that lives through the test, because the suspended coroutine
    // reaches its captures through it.
    auto save = [&]() -> QCoro::Task<> { saved = co_await service.saveTranscriptionAudio(4, "RIFF", 10); };
    QCoro::Task<> running = save();
    // Gives a save that did not wait for the writer the chance to finish, so the checks below
    // would catch it. They are non-fatal on purpose: returning before the release would leave the
    // pool's destructor waiting for a blocked job.
    QCoreApplication::processEvents();
    EXPECT_FALSE(saved.has_value()) << "the save returned before its writer could write";
    EXPECT_FALSE(QFile::exists(audioPath(u"transcription_4.wav"_s)));
    EXPECT_TRUE(flags->marked.isEmpty()) << "the row claims audio before the file is there";

    writerBusy.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return saved.has_value(); }));
    EXPECT_EQ(*saved, std::optional(audioPath(u"transcription_4.wav"_s)));
    EXPECT_EQ(readAudio(u"transcription_4.wav"_s), "RIFF");
    EXPECT_EQ(flags->marked.size(), 1);
}

// A write killed midway leaves a temporary file with a patient's voice; the next run removes it.
TEST_F(AudioStorageTest, TemporaryFilesOfAKilledWriteAreRemovedAtTheFirstUse)
{
    writeFile(u"transcription_3.wav"_s, "RIFF");
    // Planted before the service exists, as an earlier run would leave it. The ending after ".wav"
    // sets it apart from a finished recording.
    writeFile(u"transcription_3.wav.tmp-0123456789abcdef0123456789abcdef"_s, "RI");
    writeFile(u"notes.txt"_s, "not ours");
    AudioStorageService service = makeService();
    // Asking for the usage is the first operation here and already triggers the removal. The count
    // of 2 is the recording and the unrelated notes.txt, which stays.
    EXPECT_EQ(awaitTask(service.getAudioStorageUsage()).fileCount, 2);
    EXPECT_EQ(audioFiles(), (QStringList {u"notes.txt"_s, u"transcription_3.wav"_s}));
}

TEST_F(AudioStorageTest, DeletingOneRowsAudio)
{
    AudioStorageService service = makeService();
    writeFile(u"transcription_3.wav"_s, "RIFF");
    EXPECT_TRUE(awaitTask(service.deleteTranscriptionAudio(3)));
    EXPECT_FALSE(QFile::exists(audioPath(u"transcription_3.wav"_s)));
    // Having nothing to delete counts as success, so deleting is safe to repeat.
    EXPECT_TRUE(awaitTask(service.deleteTranscriptionAudio(4))) << "a row without a file";
}

TEST_F(AudioStorageTest, DeletingAllAudioRemovesPlainFilesAndClearsEveryFlag)
{
    AudioStorageService service = makeService();
    // Runs before this test has put any file in place, so the flags must be cleared even when
    // there is nothing to remove.
    awaitTask(service.deleteAllAudio());
    EXPECT_EQ(flags->clearedAll, 1) << "an empty folder still clears every flag";

    writeFile(u"transcription_1.wav"_s, "RIFF");
    writeFile(u"transcription_2.wav"_s, "RIFF");
    ASSERT_TRUE(QDir().mkpath(audioPath(u"kept"_s)));
    writeFile(u"../outside.wav"_s, "RIFF");
    ASSERT_TRUE(QFile::link(dataDir.filePath(u"outside.wav"_s), audioPath(u"link.wav"_s)));
    awaitTask(service.deleteAllAudio());

    // Lists folders and links as well as files: the two recordings are gone, while the subfolder
    // and the link are left.
    EXPECT_EQ(QDir(dataDir.filePath(u"audio"_s)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        (QStringList {u"kept"_s, u"link.wav"_s}));
    EXPECT_TRUE(QFile::exists(dataDir.filePath(u"outside.wav"_s))) << "a link is not followed";
    EXPECT_EQ(flags->clearedAll, 2);
}

TEST_F(AudioStorageTest, UsageCountsPlainFilesOnly)
{
    AudioStorageService service = makeService();
    EXPECT_EQ(awaitTask(service.getAudioStorageUsage()), AudioStorageUsage::empty);

    writeFile(u"transcription_1.wav"_s, QByteArray(1000, 'a'));
    writeFile(u"transcription_2.wav"_s, QByteArray(536, 'b'));
    ASSERT_TRUE(QDir().mkpath(audioPath(u"sub"_s)));
    const AudioStorageUsage usage = awaitTask(service.getAudioStorageUsage());
    // Two files of 1000 and 536 bytes make 1536; the subfolder adds neither to the count nor to
    // the size.
    EXPECT_EQ(usage.fileCount, 2);
    EXPECT_EQ(usage.totalBytes, 1536);
}

TEST_F(AudioStorageTest, ShowingAudioRevealsTheFileOrOpensTheFolder)
{
    AudioStorageService service = makeService();
    const QUrl folder = QUrl::fromLocalFile(dataDir.filePath(u"audio"_s));

    writeFile(u"transcription_5.wav"_s, "RIFF");
    awaitTask(service.showAudioInFolder(5));
    EXPECT_EQ(revealed, QStringList {audioPath(u"transcription_5.wav"_s)});
    EXPECT_TRUE(opened.isEmpty());

    // The file still exists, so the service asks the revealer first and falls back to opening the
    // folder on its false answer.
    revealerAnswers = false;
    awaitTask(service.showAudioInFolder(5));
    EXPECT_EQ(opened, QList<QUrl> {folder}) << "no file manager answered";

    revealed.clear();
    opened.clear();
    awaitTask(service.showAudioInFolder(6));
    // For a missing file the revealer is not asked at all; the service goes straight to the
    // folder.
    EXPECT_TRUE(revealed.isEmpty());
    EXPECT_EQ(opened, QList<QUrl> {folder}) << "the file is gone";
}

// Stands in for the desktop's file manager on the session bus.
class FakeFileManager final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    QStringList shown;

public Q_SLOTS:
    // The slot's name and its parameters, a string list and a string, form the D-Bus signature a
    // caller must match. The second argument is ignored.
    void ShowItems(const QStringList &uris, const QString &) { shown << uris; }
};

TEST_F(AudioStorageTest, RevealingAsksTheFileManagerOverTheSessionBus)
{
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus";
    // A separate named connection makes the fake a different peer from the default session
    // connection, so requests travel over the bus as they would to another process.
    QDBusConnection fileManagerBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"fake-file-manager"_s);
    FakeFileManager fileManager;
    // The slots carry no scriptable mark, so all of them must be exported explicitly for
    // `ShowItems` to be reachable.
    ASSERT_TRUE(fileManagerBus.registerObject(u"/org/freedesktop/FileManager1"_s, &fileManager, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(fileManagerBus.registerService(u"org.freedesktop.FileManager1"_s));

    AudioStorageService service = makeService(&AudioStorageService::revealWithFileManager);
    writeFile(u"transcription_9.wav"_s, "RIFF");
    // The fake lives on this same thread, so its slot runs while events are processed during the
    // wait. A reveal that blocked this thread until the reply came would get no answer.
    awaitTask(service.showAudioInFolder(9));

    // Gives up the bus name before the second call, which then finds no file manager of this
    // test's making.
    fileManagerBus.unregisterService(u"org.freedesktop.FileManager1"_s);
    QDBusConnection::disconnectFromBus(u"fake-file-manager"_s);
    EXPECT_EQ(fileManager.shown, QStringList {QUrl::fromLocalFile(audioPath(u"transcription_9.wav"_s)).toString()});
    EXPECT_TRUE(opened.isEmpty());

    awaitTask(service.showAudioInFolder(9));
    EXPECT_EQ(opened.size(), 1) << "without a file manager the folder opens";
}

// One retention period in days and the ids whose audio it must remove.
struct RetentionCase {
    int days;
    QSet<qint64> deleted;
};

// Found by GoogleTest through the type's namespace; it names the period in messages instead of
// dumping the struct's bytes.
void PrintTo(const RetentionCase &c, std::ostream *os)
{
    *os << c.days << " days";
}

class AudioRetentionTest : public AudioStorageTest, public ::testing::WithParamInterface<RetentionCase> {};

TEST_P(AudioRetentionTest, DeletesAudioOlderThanThePeriodAndClearsThoseRows)
{
    const RetentionCase &c = GetParam();
    // Ages in days by row id. The values 15 and 13 sit on either side of a 14-day period, and 0 is
    // a file dated exactly at the clock's time.
    const QMap<qint64, int> ageDaysById {{1, 40}, {2, 15}, {3, 13}, {4, 0}};
    for (auto it = ageDaysById.cbegin(); it != ageDaysById.cend(); ++it)
        writeFile(u"transcription_%1.wav"_s.arg(it.key()), "RIFF", it.value());
    // Older than any tested period, yet it must survive because its name does not belong to a row.
    writeFile(u"notes.txt"_s, "not ours", 400);

    AudioStorageService service = makeService();
    // Count and deletion have to agree, because the count announces what a later run will remove.
    EXPECT_EQ(awaitTask(service.countExpiredAudio(c.days)), c.deleted.size()) << "the count names what goes";
    EXPECT_EQ(audioFiles().size(), ageDaysById.size() + 1) << "counting deletes nothing";
    awaitTask(service.applyAudioRetention(c.days));

    QSet<qint64> gone;
    for (qint64 id : ageDaysById.keys()) {
        if (!QFile::exists(audioPath(u"transcription_%1.wav"_s.arg(id))))
            gone << id;
    }
    EXPECT_EQ(gone, c.deleted);
    EXPECT_TRUE(QFile::exists(audioPath(u"notes.txt"_s)));
    // Merges the batches, so the check holds whether the ids arrive in one call or several.
    QSet<qint64> cleared;
    for (const QList<qint64> &ids : flags->cleared)
        cleared.unite(QSet<qint64>(ids.cbegin(), ids.cend()));
    EXPECT_EQ(cleared, c.deleted);
    EXPECT_EQ(flags->cleared.isEmpty(), c.deleted.isEmpty()) << "nothing to clear, no database write";
    EXPECT_EQ(flags->clearedAll, 0);
}

// With 14 days, ids 1 and 2 (40 and 15 days old) go and id 3 (13 days) stays. With 90 days nothing
// goes. With 0 days even id 4 goes, whose file time equals the clock's time.
INSTANTIATE_TEST_SUITE_P(Periods, AudioRetentionTest,
    ::testing::Values(RetentionCase {14, {1, 2}}, RetentionCase {7, {1, 2, 3}}, RetentionCase {30, {1}},
        RetentionCase {90, {}}, RetentionCase {0, {1, 2, 3, 4}}));

// Holds the global pool's only worker at a gate while it lives, so work handed to the pool waits.
class HeldWorker final {
public:
    HeldWorker()
    {
        // With a single thread allowed, the one blocked job is enough to hold up later work.
        m_pool->setMaxThreadCount(1);
        m_gate.close();
        m_pool->start([this] { m_gate.pass(); });
        // Waits until the job has really reached the gate; otherwise work queued next might not
        // find the worker occupied.
        EXPECT_TRUE(QTest::qWaitFor([this] { return m_gate.held(); }));
    }
    ~HeldWorker()
    {
        // Opening the gate again is harmless when the test has already done so, and it frees the
        // worker if the test returned early.
        release();
        // The job uses the gate inside this object, so it has to finish before the members are
        // destroyed.
        m_pool->waitForDone();
        m_pool->setMaxThreadCount(m_threads);
    }
    Q_DISABLE_COPY_MOVE(HeldWorker)

    void release() { m_gate.open(); }

private:
    QThreadPool *m_pool = QThreadPool::globalInstance();
    // Declared after `m_pool` because it reads through it, and initialized before the constructor
    // body lowers the limit, so it keeps the value to restore.
    int m_threads = m_pool->maxThreadCount();
    testsupport::Gate m_gate;
};

TEST_F(AudioStorageTest, RetentionDeletesOnAWorkerAndClearsTheFlagsOnTheCallersThread)
{
    writeFile(u"transcription_1.wav"_s, "RIFF", 40);
    AudioStorageService service = makeService();
    HeldWorker worker;

    QCoro::Task<> retention = service.applyAudioRetention(14);
    // The coroutine has run up to its first wait by now; with the worker held, a finished task
    // would mean the scan ran on this thread.
    EXPECT_FALSE(retention.isReady()) << "the caller's thread must not scan the folder itself";
    EXPECT_TRUE(QFile::exists(audioPath(u"transcription_1.wav"_s)));
    worker.release();
    awaitTask(std::move(retention));

    EXPECT_FALSE(QFile::exists(audioPath(u"transcription_1.wav"_s)));
    EXPECT_EQ(flags->cleared, (QList<QList<qint64>> {{1}}));
    // The flags reach the database, so they must be cleared back on the thread that asked, not on
    // the worker.
    EXPECT_EQ(flags->clearedOn, QThread::currentThread());
}

// The row flags live in the database, which goes with the services: a scan that ends after the
// service is gone leaves them alone.
TEST_F(AudioStorageTest, RetentionThatEndsAfterTheServiceWentTouchesNoFlags)
{
    writeFile(u"transcription_1.wav"_s, "RIFF", 40);
    // The returned object is built directly in the new allocation, so the service needs no copy or
    // move constructor here; `make_unique` would require one.
    std::unique_ptr<AudioStorageService> service(new AudioStorageService(makeService()));
    HeldWorker worker;

    QCoro::Task<> retention = service->applyAudioRetention(14);
    // Destroys the service while its scan is still queued behind the held worker; the task itself
    // stays with the test.
    service.reset();
    worker.release();
    awaitTask(std::move(retention));

    // The scan still deletes the expired file without the service; what it skips is the step that
    // would touch the flags.
    EXPECT_FALSE(QFile::exists(audioPath(u"transcription_1.wav"_s)));
    EXPECT_TRUE(flags->cleared.isEmpty());
}

} // namespace

#include "audio_storage_service_test.moc"
