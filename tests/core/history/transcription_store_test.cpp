#include "core/history/transcription_store.h"

#include "core/dictation_wiring.h"
#include "core/history/audio_storage_service.h"
#include "core/platform/database_service.h"
#include "foundation/sqlite_database.h"

#include "support/await_task.h"
#include "support/fakes/manual_clock.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Qt::StringLiterals;
using testsupport::awaitTask;

// Lets GoogleTest print items readably. It stands outside the unnamed namespace because it is
// looked up in the namespace of the item type.
void PrintTo(const TranscriptionItem &item, std::ostream *out)
{
    // Prints a missing text as a bare null and a present one in quotes, so an empty text and a
    // missing one look different in a failure message.
    const auto optional = [](const std::optional<QString> &text) {
        return text ? u'"' + *text + u'"' : u"null"_s;
    };
    *out << "{id " << item.id << ", text \"" << item.text.toStdString() << "\", rawText "
         << optional(item.rawText).toStdString() << ", timestamp " << item.timestamp.toStdString() << ", hasAudio "
         << item.hasAudio << ", provider " << optional(item.provider).toStdString() << '}';
}

namespace {

// The 123 milliseconds show that stored times keep their fraction; the text below is the exact
// form expected in the columns, without a time zone suffix.
const QDateTime fixedNow(QDate(2024, 3, 5), QTime(7, 8, 9, 123));
const QString fixedNowText = u"2024-03-05T07:08:09.123"_s;

// Records the audio deletions and the rows present at each call; can fail or throw on request.
class RecordingAudioStorage final : public TranscriptionAudioStorage {
public:
    // `fail` reports false as the result, while `raise` ends the task with an exception that
    // surfaces where the caller awaits it.
    enum class Outcome { succeed, fail, raise };

    explicit RecordingAudioStorage(DatabaseService &db)
        : m_db(db)
    {
    }

    QCoro::Task<bool> deleteTranscriptionAudio(qint64 transcriptionId) override
    {
        // Noting the row count at the moment of the call is what proves the order: a row deleted
        // before its audio would already be missing from it.
        calls << u"delete %1 (rows %2)"_s.arg(transcriptionId).arg(rowCount());
        if (outcome == Outcome::raise)
            throw std::runtime_error("disk gone");
        co_return outcome == Outcome::succeed;
    }

    QCoro::Task<> deleteAllAudio() override
    {
        // Deleting all audio returns no value, so `fail` behaves like `succeed` here; just `raise`
        // makes a difference.
        calls << u"delete all (rows %1)"_s.arg(rowCount());
        if (outcome == Outcome::raise)
            throw std::runtime_error("disk gone");
        co_return;
    }

    Outcome outcome = Outcome::succeed;
    QStringList calls;

private:
    qint64 rowCount()
    {
        // A COUNT query yields one row even for an empty table, so taking the first is valid.
        return m_db.rawDb().query(u"SELECT COUNT(*) AS c FROM transcriptions"_s).rows.first().value(u"c"_s).toLongLong();
    }

    DatabaseService &m_db;
};

// Sets up a store on an initialized database with recorded audio deletions. Tests reach past the
// store through `m_db` when they need a state it did not create.
class TranscriptionStoreTest : public ::testing::Test {
protected:
    // The tables have to exist before a test adds rows, so the initialization is awaited to its
    // end.
    void SetUp() override { awaitTask(m_db.init()); }

    TranscriptionItem add(const QString &text, const std::optional<QString> &rawText = std::nullopt)
    {
        return m_store.addTranscription({.text = text, .provider = u"local-whisper"_s, .rawText = rawText});
    }

    // Reads the raw columns, including those an item does not carry, such as the model and the
    // sync status. The row must exist, as the first result is taken without a check.
    SqliteRow storedRow(qint64 id)
    {
        return m_db.rawDb().query(u"SELECT * FROM transcriptions WHERE id = ?"_s, {id}).rows.first();
    }

    QList<qint64> itemIds() const
    {
        QList<qint64> ids;
        for (const TranscriptionItem &item : m_store.items())
            ids << item.id;
        return ids;
    }

    // The order of these members matters: each service takes references to ones declared above it.
    // Destruction runs in reverse, so the store goes before the database, and the database closes
    // before its folder is removed.
    QTemporaryDir m_dir;
    ManualClock m_clock {fixedNow};
    DatabaseService m_db {m_dir.path(), m_clock};
    RecordingAudioStorage m_audio {m_db};
    TranscriptionStore m_store {m_db, &m_audio};
};

TEST_F(TranscriptionStoreTest, AddSavesACompletedRowAndPutsItFirst)
{
    const TranscriptionItem older = add(u"Erster Befund"_s);
    // Created after the first row was added, so it counts the signal of the second one alone.
    QSignalSpy changed(&m_store, &TranscriptionStore::changed);
    const TranscriptionItem item = m_store.addTranscription({.text = u"Blutdruck 120/80"_s,
                                                             .provider = u"local-whisper"_s,
                                                             .rawText = u"blutdruck hundertzwanzig zu achtzig"_s,
                                                             .audioDurationMs = 4200,
                                                             .hasAudio = true,
                                                             .model = u"large-v3"_s});
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(itemIds(), (QList<qint64> {item.id, older.id}));
    EXPECT_EQ(item, (TranscriptionItem {item.id, u"Blutdruck 120/80"_s, u"blutdruck hundertzwanzig zu achtzig"_s,
                                        fixedNowText, true, u"local-whisper"_s}));

    const SqliteRow row = storedRow(item.id);
    EXPECT_EQ(row.value(u"timestamp"_s).toString(), fixedNowText);
    EXPECT_EQ(row.value(u"created_at"_s).toString(), fixedNowText);
    EXPECT_EQ(row.value(u"has_audio"_s).toLongLong(), 1);
    EXPECT_EQ(row.value(u"audio_duration_ms"_s).toLongLong(), 4200);
    EXPECT_EQ(row.value(u"model"_s).toString(), u"large-v3"_s);
    EXPECT_EQ(row.value(u"status"_s).toString(), u"completed"_s);
    // A NULL column reads as an invalid variant, so these checks tell NULL from an empty text.
    EXPECT_FALSE(row.value(u"error_message"_s).isValid());
    EXPECT_FALSE(row.value(u"error_code"_s).isValid());
    EXPECT_EQ(row.value(u"sync_status"_s).toString(), u"pending"_s);
    EXPECT_FALSE(row.value(u"deleted_at"_s).isValid());
    // The client id must be a random (version 4) UUID; the next line checks that two rows do not
    // share one.
    EXPECT_EQ(QUuid(row.value(u"client_transcription_id"_s).toString()).version(), QUuid::Random);
    EXPECT_NE(row.value(u"client_transcription_id"_s), storedRow(older.id).value(u"client_transcription_id"_s));

    const TranscriptionItem snippet = m_store.addTranscription({.text = u"Mit freundlichen Grüßen"_s,
                                                                .provider = u"snippet"_s,
                                                                .rawText = u"gruss"_s,
                                                                .audioDurationMs = 900});
    const SqliteRow snippetRow = storedRow(snippet.id);
    // This input sets neither the audio flag nor a model: the flag defaults to false and is stored
    // as 0, while the model stays NULL.
    EXPECT_FALSE(snippet.hasAudio);
    EXPECT_EQ(snippetRow.value(u"has_audio"_s).toLongLong(), 0);
    EXPECT_FALSE(snippetRow.value(u"model"_s).isValid());
}

TEST_F(TranscriptionStoreTest, FailedInsertThrowsAndLeavesTheList)
{
    add(u"Befund"_s);
    // The trigger makes SQLite itself refuse the insert, so the error takes the real path through
    // the database code.
    m_db.rawDb().execute(u"CREATE TRIGGER refuse BEFORE INSERT ON transcriptions BEGIN SELECT RAISE(ABORT, 'no'); END"_s);
    QSignalSpy changed(&m_store, &TranscriptionStore::changed);
    EXPECT_THROW(add(u"Zweiter"_s), SqliteError);
    // An entry added to the list before the insert succeeded would show up here as a second item
    // with no row behind it.
    EXPECT_EQ(m_store.items().size(), 1);
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(TranscriptionStoreTest, InitializeShowsTheNewest200VisibleRows)
{
    {
        // Groups the 205 inserts into one commit, which spares a disk sync for each row.
        SqliteTransaction transaction(m_db.rawDb());
        // Saved through the database, so the store's list does not know of these rows until it is
        // initialized. The clock stands still, so they share one timestamp and newest first has to
        // be settled by id.
        for (int i = 1; i <= 205; ++i)
            m_db.saveTranscription({.text = QString::number(i)});
        transaction.commit();
    }
    // Any value in `deleted_at` hides a row from the list; the content does not have to be a valid
    // date.
    m_db.rawDb().execute(u"UPDATE transcriptions SET deleted_at = 'x' WHERE id = 204"_s);

    QList<bool> loadingSeen;
    // Samples the loading state at each signal, so the sequence shows when loading began and ended
    // as a listener would see it.
    QObject::connect(&m_store, &TranscriptionStore::changed, [&] { loadingSeen << m_store.isLoading(); });
    awaitTask(m_store.initialize());
    EXPECT_EQ(loadingSeen, (QList<bool> {true, false}));

    const QList<TranscriptionItem> items = m_store.items();
    ASSERT_EQ(items.size(), 200);
    EXPECT_EQ(items.first().id, 205);
    EXPECT_EQ(items.at(1).id, 203);
    // Of 205 rows one is hidden, leaving 204. The newest 200 are id 205 and the 199 ids from 203
    // down to 5, so ids 4 to 1 fall outside the limit.
    EXPECT_EQ(items.last().id, 5);
    // A marked row is still found by its id.
    EXPECT_TRUE(m_db.getTranscriptionById(204).has_value());
    EXPECT_FALSE(m_db.getTranscriptionById(999).has_value());
}

TEST_F(TranscriptionStoreTest, FailedInitializeKeepsTheListAndRethrows)
{
    add(u"Befund"_s);
    // Dropping the table makes the read fail after loading has already been announced.
    m_db.rawDb().execute(u"DROP TABLE transcriptions"_s);
    QList<bool> loadingSeen;
    QObject::connect(&m_store, &TranscriptionStore::changed, [&] { loadingSeen << m_store.isLoading(); });
    EXPECT_THROW(awaitTask(m_store.initialize()), SqliteError);
    // The loading state has to end on failure too; otherwise a view would keep showing progress
    // for a load that is over.
    EXPECT_EQ(loadingSeen, (QList<bool> {true, false}));
    EXPECT_EQ(m_store.items().size(), 1);
}

TEST_F(TranscriptionStoreTest, UpdateKeepsOrReplacesTheRawText)
{
    // `rawText` is what the caller passes and `stored` is what the row must hold afterwards. An
    // absent value means keep, whereas an empty text is a real new value.
    const struct {
        const char *name;
        std::optional<QString> rawText;
        std::optional<QString> stored;
    } cases[] = {
        {"null keeps the stored raw text", std::nullopt, u"roh"_s},
        {"empty text is stored as empty", u""_s, u""_s},
        {"a new raw text replaces it", u"neu roh"_s, u"neu roh"_s},
    };
    for (const auto &c : cases) {
        // A neighbour in the list that must come through the update unchanged. Both rows are new
        // in each round, so the updated one is first and this one second.
        const TranscriptionItem other = add(u"Anderer"_s, u"x"_s);
        const TranscriptionItem item = add(u"Alt"_s, u"roh"_s);
        QSignalSpy changed(&m_store, &TranscriptionStore::changed);
        m_store.updateTranscription(item.id, u"Korrigiert"_s, c.rawText);
        EXPECT_EQ(changed.count(), 1) << c.name;
        EXPECT_EQ(m_store.items().first().text, u"Korrigiert"_s) << c.name;
        EXPECT_EQ(m_store.items().first().rawText, c.stored) << c.name;
        EXPECT_EQ(m_store.items().at(1), other) << c.name;
        // Converting to text gives an empty string for NULL and for empty text alike, so the
        // validity check below is needed to tell them apart.
        const QVariant stored = storedRow(item.id).value(u"raw_text"_s);
        EXPECT_EQ(stored.toString(), c.stored.value_or(QString())) << c.name;
        EXPECT_TRUE(stored.isValid()) << c.name << ": an empty raw text must not become NULL";
    }
}

TEST_F(TranscriptionStoreTest, UpdateOfAMissingRowChangesNothing)
{
    const TranscriptionItem item = add(u"Befund"_s);
    // Removes the row behind the store's back, so the list still shows an item that the update can
    // no longer find in the database.
    m_db.deleteTranscription(item.id);
    QSignalSpy changed(&m_store, &TranscriptionStore::changed);
    m_store.updateTranscription(item.id, u"Neu"_s, u"roh"_s);
    EXPECT_EQ(changed.count(), 0);
    // The list keeps its old entry as it was: the new text must not appear for a row that could
    // not be updated.
    EXPECT_EQ(m_store.items(), QList<TranscriptionItem> {item});
}

TEST_F(TranscriptionStoreTest, StoredAudioUpdatesItsOneRowInPlace)
{
    // Uses the real audio service and real database flags, so saving goes through the file, the
    // row's mark and the list. Revealing and opening are stubbed out because the test does not
    // need them.
    AudioStorageService audio(m_dir.path(), std::make_shared<DatabaseAudioRowFlags>(m_db),
                              [](QString) -> QCoro::Task<bool> { co_return false; }, [](const QUrl &) { return false; },
                              m_clock);
    StoredDictationHistory history(m_store, audio);
    const qint64 older = history.addTranscription({.text = u"Erster"_s, .provider = u"local-whisper"_s});
    const qint64 id = history.addTranscription({.text = u"Zweiter"_s, .provider = u"local-whisper"_s});
    // With one row on either side, the updated entry sits in the middle, so a move to the front or
    // a change to a neighbour would be noticed.
    const qint64 newer = history.addTranscription({.text = u"Dritter"_s, .provider = u"local-whisper"_s});
    // A row the list does not hold: reading the whole list again would bring it in.
    const qint64 unlisted = m_db.saveTranscription({.text = u"Nicht gelistet"_s}).id;
    // A copy of the list from before the save, against which the two neighbours are compared.
    const QList<TranscriptionItem> before = m_store.items();
    QList<bool> loadingSeen;
    QObject::connect(&m_store, &TranscriptionStore::changed, &m_store, [&] { loadingSeen << m_store.isLoading(); });

    awaitTask(history.saveTranscriptionAudio(id, "RIFF", 1500));

    // A full reload would have given true and then false, as `initialize` does, and would also
    // have brought in the unlisted row.
    EXPECT_EQ(loadingSeen, QList<bool> {false}) << "one notification, and no loading";
    EXPECT_EQ(itemIds(), (QList<qint64> {newer, id, older}));
    EXPECT_TRUE(m_store.items().at(1).hasAudio);
    EXPECT_EQ(m_store.items().at(0), before.at(0));
    EXPECT_EQ(m_store.items().at(2), before.at(2));
    EXPECT_EQ(storedRow(id).value(u"audio_duration_ms"_s).toLongLong(), 1500);

    // A row that is not listed, or is gone from the database, changes nothing.
    m_store.refreshTranscription(unlisted);
    m_db.deleteTranscription(older);
    // The row is gone from the database but still listed. Refreshing it neither drops the entry
    // nor sends a signal.
    m_store.refreshTranscription(older);
    EXPECT_EQ(loadingSeen.size(), 1);
    EXPECT_EQ(itemIds(), (QList<qint64> {newer, id, older}));
}

TEST_F(TranscriptionStoreTest, MarkHasAudioKeepsTheDurationWhenNoneIsGiven)
{
    const TranscriptionItem item = add(u"Befund"_s);
    m_db.markTranscriptionHasAudio(item.id, 3100);
    // Marking again without a duration sets the flag but must not overwrite the 3100 already known
    // with NULL.
    m_db.markTranscriptionHasAudio(item.id, std::nullopt);
    const SqliteRow row = storedRow(item.id);
    EXPECT_EQ(row.value(u"has_audio"_s).toLongLong(), 1);
    EXPECT_EQ(row.value(u"audio_duration_ms"_s).toLongLong(), 3100);
    EXPECT_TRUE(m_db.getTranscriptionById(item.id)->hasAudio);
}

TEST_F(TranscriptionStoreTest, ClearingAudioFlagsNotifiesNoOne)
{
    const TranscriptionItem first = add(u"Eins"_s);
    const TranscriptionItem second = add(u"Zwei"_s);
    m_db.markTranscriptionHasAudio(first.id, 1000);
    m_db.markTranscriptionHasAudio(second.id, 2000);
    // Watches the database's own signal, not the store's, because the flags are cleared there
    // directly.
    QSignalSpy changed(&m_db, &DatabaseService::changed);

    // Names one row, so the second must keep its flag until the call that clears all of them.
    m_db.clearTranscriptionAudioFlags({first.id});
    EXPECT_FALSE(m_db.getTranscriptionById(first.id)->hasAudio);
    EXPECT_TRUE(m_db.getTranscriptionById(second.id)->hasAudio);
    m_db.clearAllTranscriptionAudioFlags();
    EXPECT_FALSE(m_db.getTranscriptionById(second.id)->hasAudio);
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(TranscriptionStoreTest, RemoveDeletesTheAudioFirstAndTheRowEvenWhenThatFails)
{
    // A failed deletion, whether reported as false or thrown, must not keep the user from removing
    // the entry, so all three outcomes share the same expectations.
    for (const auto outcome : {RecordingAudioStorage::Outcome::succeed, RecordingAudioStorage::Outcome::fail,
                               RecordingAudioStorage::Outcome::raise}) {
        const TranscriptionItem kept = add(u"Bleibt"_s);
        const TranscriptionItem removed = add(u"Weg"_s);
        m_audio.outcome = outcome;
        m_audio.calls.clear();
        // Taken afresh in each round, since the kept rows pile up: the table holds 2 rows before
        // the first removal, 3 before the second and 4 before the third.
        const qsizetype rowsBefore = m_db.getTranscriptions().size();
        QSignalSpy changed(&m_store, &TranscriptionStore::changed);
        awaitTask(m_store.removeTranscription(removed.id));
        // The row was still there while its audio was being deleted.
        EXPECT_EQ(m_audio.calls, QStringList {u"delete %1 (rows %2)"_s.arg(removed.id).arg(rowsBefore)});
        // One signal for the whole removal, also when deleting the audio failed.
        EXPECT_EQ(changed.count(), 1);
        EXPECT_FALSE(m_db.getTranscriptionById(removed.id).has_value());
        EXPECT_TRUE(m_db.getTranscriptionById(kept.id).has_value());
        EXPECT_FALSE(itemIds().contains(removed.id));
        EXPECT_TRUE(itemIds().contains(kept.id));
    }
}

TEST_F(TranscriptionStoreTest, ClearAllDeletesAudioThenEveryRow)
{
    // `fail` is left out because deleting all audio has no result through which it could be
    // reported.
    for (const auto outcome : {RecordingAudioStorage::Outcome::succeed, RecordingAudioStorage::Outcome::raise}) {
        add(u"Eins"_s);
        add(u"Zwei"_s);
        m_audio.outcome = outcome;
        m_audio.calls.clear();
        QSignalSpy changed(&m_store, &TranscriptionStore::changed);
        awaitTask(m_store.clearAll());
        // Both rows were still stored when the audio went. The number is 2 in both rounds, as the
        // first one leaves the table empty.
        EXPECT_EQ(m_audio.calls, QStringList {u"delete all (rows 2)"_s});
        EXPECT_EQ(changed.count(), 1);
        EXPECT_TRUE(m_store.items().isEmpty());
        EXPECT_TRUE(m_db.getTranscriptions().isEmpty());
    }
}

// The audio storage is optional: without one the store skips that step and still removes rows. The
// final clear runs on an already empty table and has to cope with that.
TEST(TranscriptionStoreDefaults, WithoutAudioStorageRemovingTouchesNoFiles)
{
    QTemporaryDir dir;
    DatabaseService db(dir.path());
    awaitTask(db.init());
    TranscriptionStore store(db);
    const TranscriptionItem item = store.addTranscription({.text = u"Befund"_s});
    awaitTask(store.removeTranscription(item.id));
    awaitTask(store.clearAll());
    EXPECT_TRUE(db.getTranscriptions().isEmpty());
}

// Covers the conversion on hand-built rows, including value types that SQLite's loose column
// typing allows but the store itself does not write.
TEST(TranscriptionItemFromRow, ReadsEachColumnAsStored)
{
    // Maps column names to positions in the value lists below, so the values of each case must
    // follow this order. The map is shared by all the rows.
    const auto columns = std::make_shared<QHash<QString, int>>(QHash<QString, int> {
        {u"id"_s, 0}, {u"text"_s, 1}, {u"raw_text"_s, 2}, {u"timestamp"_s, 3}, {u"created_at"_s, 4},
        {u"has_audio"_s, 5}, {u"provider"_s, 6}});
    const auto row = [&](QVariantList values) { return SqliteRow(columns, std::move(values)); };
    const QVariant null;
    // Stands for the moment of reading, the last resort when a row has neither a timestamp nor a
    // creation time.
    const QString readAt = u"2024-03-05T07:08:09.123"_s;
    // The time shown is taken from `timestamp`, then `created_at`, then the time of reading. A
    // NULL text becomes an empty one, while a NULL raw text or provider stays absent. Audio counts
    // as present when the value is numerically 1, so true and 1.0 qualify but 2 and the text "1"
    // do not.
    const struct {
        const char *name;
        SqliteRow row;
        TranscriptionItem item;
    } cases[] = {
        {"all set", row({7, u"Text"_s, u"roh"_s, u"2024-01-01T10:00:00.000"_s, u"2023-12-31"_s, 1, u"snippet"_s}),
         {7, u"Text"_s, u"roh"_s, u"2024-01-01T10:00:00.000"_s, true, u"snippet"_s}},
        {"timestamp null shows created_at", row({8, u"T"_s, null, null, u"2023-12-31 09:00:00"_s, 0, null}),
         {8, u"T"_s, std::nullopt, u"2023-12-31 09:00:00"_s, false, std::nullopt}},
        {"both null give the time of reading", row({9, null, null, null, null, null, u"local-agent"_s}),
         {9, u""_s, std::nullopt, readAt, false, u"local-agent"_s}},
        {"has_audio 2 is not 1", row({10, u"T"_s, u""_s, u"t"_s, null, 2, null}),
         {10, u"T"_s, u""_s, u"t"_s, false, std::nullopt}},
        {"has_audio as boolean true", row({11, u"T"_s, null, u"t"_s, null, true, null}),
         {11, u"T"_s, std::nullopt, u"t"_s, true, std::nullopt}},
        {"has_audio as 1.0", row({12, u"T"_s, null, u"t"_s, null, 1.0, null}),
         {12, u"T"_s, std::nullopt, u"t"_s, true, std::nullopt}},
        {"has_audio as text is not the number 1", row({14, u"T"_s, null, u"t"_s, null, u"1"_s, null}),
         {14, u"T"_s, std::nullopt, u"t"_s, false, std::nullopt}},
        {"numeric timestamp converted to text", row({13, u"T"_s, null, 1700000000, null, 0, null}),
         {13, u"T"_s, std::nullopt, u"1700000000"_s, false, std::nullopt}},
    };
    // Compares whole items, so a case also fails when a column it was not written for is read
    // wrongly.
    for (const auto &c : cases)
        EXPECT_EQ(TranscriptionItem::fromRow(c.row, readAt), c.item) << c.name;
}

} // namespace
