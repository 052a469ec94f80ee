// The local database at the size of a busy practice: 100,000 history rows and 100,000 notes in a
// real database file. Measures the history list (the 200 newest rows) and the notes' search as the
// notes view runs it for typed text, plus what one saved dictation costs.
#include "core/platform/database_service.h"
#include "foundation/sqlite_database.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <iostream>
#include <random>

using namespace Qt::StringLiterals;

namespace {

constexpr int rowCount = 100'000;
constexpr int wordsPerNote = 40;
constexpr int vocabularySize = 5'000;

// Every match ranked by relevance, the 20 best shown.
const QString rankEveryMatchSql = u"SELECT n.* FROM notes n JOIN notes_fts fts ON n.id = fts.rowid "
                                  "WHERE notes_fts MATCH ? AND n.deleted_at IS NULL ORDER BY rank LIMIT 20"_s;

DatabaseService *g_db = nullptr;

template <typename Work>
double secondsOf(Work work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void fillHistory(DatabaseService &db)
{
    SqliteTransaction transaction(db.rawDb());
    for (int i = 0; i < rowCount; ++i) {
        db.saveTranscription({.text = u"Patient berichtet über Kopfschmerzen seit %1 Tagen, Blutdruck 135/85."_s.arg(i % 30),
                              .provider = u"local-whisper"_s,
                              .rawText = u"patient berichtet über kopfschmerzen"_s,
                              .audioDurationMs = 4000 + i % 3000,
                              .hasAudio = i % 2 == 0,
                              .model = u"large-v3"_s});
    }
    transaction.commit();
}

// Notes of forty words from a skewed vocabulary, so that some words are everywhere and most are
// rare, plus marker words at known shares: "Patient" in 30 %, "Blutdruck" in 1 %, "Ramipril" in
// ten notes.
void fillNotes(DatabaseService &db)
{
    std::mt19937 random(42);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    SqliteDatabase &raw = db.rawDb();
    SqliteTransaction transaction(raw);
    const auto insert = raw.prepare(u"INSERT INTO notes (title, content, folder_id, created_at, updated_at) "
                                    "VALUES (?, ?, 1, ?, ?)"_s);
    const QString now = db.nowTimestamp();
    for (int i = 0; i < rowCount; ++i) {
        QStringList words;
        for (int w = 0; w < wordsPerNote; ++w)
            words << u"wort%1"_s.arg(int(std::pow(uniform(random), 2.5) * vocabularySize));
        if (i % 10 < 3)
            words << u"Patient"_s;
        if (i % 100 == 0)
            words << u"Blutdruck"_s;
        if (i % 10'000 == 0)
            words << u"Ramipril"_s;
        insert->execute({u"Notiz %1"_s.arg(i), words.join(u' '), now, now});
    }
    transaction.commit();
}

void BM_GetTranscriptions200Newest(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(g_db->getTranscriptions());
}
BENCHMARK(BM_GetTranscriptions200Newest)->Unit(benchmark::kMillisecond);

// The typed text as the notes view searches it (after), beside the same terms ranked over every
// match (before: the query the view ran until ranking was limited to the newest matches).
void BM_NoteSearch(benchmark::State &state, const QString &typed)
{
    qsizetype hits = 0;
    for (auto _ : state) {
        hits = DatabaseService::searchNotes(g_db->rawDb(), typed).size();
        benchmark::DoNotOptimize(hits);
    }
    state.counters["shown"] = double(hits);
}

void BM_NoteSearchRankingEveryMatch(benchmark::State &state, const QString &typed)
{
    const QString match = DatabaseService::fullTextQuery(typed);
    qsizetype hits = 0;
    for (auto _ : state) {
        hits = g_db->rawDb().query(rankEveryMatchSql, {match}).rows.size();
        benchmark::DoNotOptimize(hits);
    }
    state.counters["shown"] = double(hits);
}

// Whole words in 10, 1,000 and 30,000 notes; prefixes as they are typed: one letter that begins
// a word in 30 % of the notes ("p") or in every note ("w", as all the filler words begin with
// it), a four-letter prefix of all 5,000 filler words, a five-letter one of 1,111 words; and a
// part of a word that the index cannot find, which falls back to matching the plain text.
#define HALVIX_NOTE_SEARCH(name, typed)                                                            \
    BENCHMARK_CAPTURE(BM_NoteSearchRankingEveryMatch, name, typed)->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(BM_NoteSearch, name, typed)->Unit(benchmark::kMillisecond)

HALVIX_NOTE_SEARCH(rare_word_10_notes, u"ramipril"_s);
HALVIX_NOTE_SEARCH(word_in_1000_notes, u"blutdruck"_s);
HALVIX_NOTE_SEARCH(two_words, u"ramipril blutdruck"_s);
HALVIX_NOTE_SEARCH(word_in_30000_notes, u"patient"_s);
HALVIX_NOTE_SEARCH(one_letter_prefix_30000_notes, u"p"_s);
HALVIX_NOTE_SEARCH(one_letter_prefix_all_notes, u"w"_s);
HALVIX_NOTE_SEARCH(word_prefix_all_notes, u"wort"_s);
HALVIX_NOTE_SEARCH(five_letter_prefix_1111_words, u"wort1"_s);
HALVIX_NOTE_SEARCH(six_letter_prefix_111_words, u"wort12"_s);
HALVIX_NOTE_SEARCH(inner_part_plain_text_fallback, u"ipri"_s);

// One dictation saved on its own, as the pipeline does: its own commit to the write-ahead log.
void BM_SaveTranscriptionOwnCommit(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(g_db->saveTranscription({.text = u"Befund unauffällig."_s, .provider = u"local-whisper"_s}));
}
BENCHMARK(BM_SaveTranscriptionOwnCommit)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    QTemporaryDir dir;
    DatabaseService db(dir.path());
    QCoro::waitFor(db.init());
    g_db = &db;

    std::cout << "Database file: " << db.databasePath().toStdString() << '\n';
    std::cout << "Insert " << rowCount << " history rows (saveTranscription, one transaction): "
              << secondsOf([&] { fillHistory(db); }) << " s\n";
    std::cout << "Insert " << rowCount << " notes with full-text triggers (one transaction): "
              << secondsOf([&] { fillNotes(db); }) << " s\n";

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
