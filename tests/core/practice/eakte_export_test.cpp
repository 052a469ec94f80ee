/*
 * Checks how exportEAkteSelection turns chosen record entries into a folder holding one Markdown
 * excerpt plus the documents attached to the entries. The fixture supplies the temporary data
 * directory, a fixed clock, the patient and a fake download callback, and exportEntries runs the
 * whole task to its end before a test looks at anything. Tests register documents and adjust the
 * patient first, then export, then compare the returned paths and rejections with the files on
 * disk. Expected names and texts are spelled out literally, so a change to the wording or the
 * clock time has to be repeated here.
 */
#include "core/practice/context/fhir_context_selection.h"
#include "core/practice/fhir/fhir_error.h"
#include "core/practice/record/eakte_context_service.h"

#include "support/await_task.h"
#include "support/fakes/manual_clock.h"
#include "support/file_mode.h"
#include "support/temp_app_data.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace Qt::StringLiterals;
using testsupport::awaitTask;

// Without a title the export falls back to the key, so document "d-2" shows up as "Dokument d-2"
// in the excerpt and in rejections.
EAkteDocumentRef document(const QString &key, const std::optional<QString> &title = std::nullopt)
{
    return {key, title, u"application/pdf"_s};
}

// Lets a test name only the fields it cares about; designated initializers must follow the
// declaration order of EAkteEntry::Fields.
EAkteEntry entry(EAkteEntry::Fields fields)
{
    return EAkteEntry(std::move(fields));
}

// A file that cannot be opened reads as an empty string, the same as an empty file, so tests that
// depend on existence ask QFile::exists instead.
QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The practice system's documents by key: a file, a failure, or neither (an untrusted
// certificate). Records every download it is asked for.
class FakeDocuments final {
public:
    void addFile(const QString &key, const QString &fileName, const QByteArray &bytes = "%PDF-1.7")
    {
        m_files.insert(key, EAkteDocumentFile(bytes, u"application/pdf"_s, fileName));
    }
    void addFailure(const QString &key, FhirError::Kind kind, const QString &message)
    {
        m_failures.insert(key, FhirError(kind, message));
    }

    // The callback captures this, so the fake must outlive the export; exportEntries guarantees
    // that by waiting for the task.
    EAkteDocumentDownload download()
    {
        return [this](QString key) { return fetch(std::move(key)); };
    }

    QStringList requested;

private:
    // The key is taken by value because a reference could dangle once the coroutine is suspended.
    QCoro::Task<FhirEAkteDocumentResult> fetch(QString key)
    {
        // Recorded before the outcome is decided, so failed downloads count as requests too.
        requested.append(key);
        // A failure wins over a file registered under the same key. Thrown inside the coroutine,
        // it reaches the exporter when the task is awaited.
        if (const auto failure = m_failures.constFind(key); failure != m_failures.cend())
            throw *failure;
        // A key with neither entry yields a result whose file stays unset, which the exporter
        // reports as an unconfirmed certificate rather than as an exception.
        FhirEAkteDocumentResult result;
        if (const auto file = m_files.constFind(key); file != m_files.cend())
            result.file = *file;
        co_return result;
    }

    QHash<QString, EAkteDocumentFile> m_files;
    QHash<QString, FhirError> m_failures;
};

class EAkteExportTest : public ::testing::Test {
protected:
    // Blocks until the coroutine has finished, and lets its exception through to the caller, which
    // the EXPECT_THROW at the end relies on.
    EAkteContextExport exportEntries(const QList<EAkteEntry> &entries, bool includeDocuments = true)
    {
        return awaitTask(exportEAkteSelection(authorLabels, directory(), entries, documents.download(),
            includeDocuments, patient, clock));
    }

    // Only a path: the fixture does not create the folder, since doing so is part of what the
    // export is tested for.
    QString directory() const { return QDir(appData.path()).filePath(u"eakte/0f8fad5b-d9cb-469f-a165-70867728950e"_s); }
    QString pathOf(const QString &name) const { return QDir(directory()).filePath(name); }
    // Repeats the patient label and clock time as literals, with the seconds dropped and a hyphen
    // between hour and minute. A test that changes patientLabel cannot use it. The suffix goes
    // before the extension, as in "09-05 (2).md".
    QString markdownPath(const QString &suffix = {}) const
    {
        return pathOf(u"eAkte Muster, Max 2025-03-04 09-05"_s + suffix + u".md"_s);
    }
    QStringList filesWritten() const { return QDir(directory()).entryList(QDir::Files, QDir::Name); }

    testsupport::TempAppData appData;
    ManualClock clock {QDateTime(QDate(2025, 3, 4), QTime(9, 5, 30))};
    FhirPatientContext patient {u"p-1"_s, std::nullopt, u"Muster, Max"_s, u"k-1"_s, {}, u"pr-1"_s, u"o-1"_s, {}};
    // Only pr-1 has a label here, so other authors appear under the name carried by the entry.
    QMap<QString, QString> authorLabels {{u"pr-1"_s, u"Dr. Anna Berg"_s}};
    FakeDocuments documents;
};

TEST_F(EAkteExportTest, WithoutDocumentsListsEveryEntryAndDownloadsNothing)
{
    // Each entry covers different fallbacks. C1 takes its author from authorLabels instead of
    // "Berg", loses the spaces around its document title and omits "Art" because kind equals
    // title. C2 has no date, an author without a label and no text. C3 is stamped midnight, so
    // only its date is printed. The entries keep the given order and are not sorted by date.
    const QList<EAkteEntry> entries {
        entry({.key = u"C1"_s, .date = QDateTime(QDate(2025, 2, 1), QTime(10, 30)), .title = u"Befund"_s,
            .kind = u"Befund"_s, .text = u"Zeile 1\nZeile 2"_s, .authorId = u"pr-1"_s, .authorName = u"Berg"_s,
            .documents = {document(u"d-1"_s, u" Röntgen "_s)}}),
        entry({.key = u"C2"_s, .title = u"Notiz"_s, .kind = u"Dokumentation"_s, .authorId = u"pr-9"_s,
            .authorName = u"Schmidt"_s, .documents = {document(u"d-2"_s)}}),
        entry({.key = u"C3"_s, .date = QDateTime(QDate(2025, 1, 3), QTime(0, 0)), .title = u"Labor"_s,
            .kind = u"Labor"_s, .text = u"Hb 14"_s}),
    };
    documents.addFile(u"d-1"_s, u"Röntgen.pdf"_s);

    const EAkteContextExport result = exportEntries(entries, false);

    EXPECT_TRUE(documents.requested.isEmpty());
    EXPECT_TRUE(result.rejected.isEmpty());
    EXPECT_EQ(result.paths, QStringList {markdownPath()});
    EXPECT_EQ(readText(markdownPath()),
        u"# Auszug aus der t2med-eAkte\n"
        "\n"
        "- Patient: Muster, Max (Patienten-ID nicht verfügbar)\n"
        "- Einträge: 3\n"
        "- Exportiert: 04.03.2025 09:05\n"
        "\n"
        "## 01.02.2025 10:30 – Befund\n"
        "Autor: Dr. Anna Berg\n"
        "\n"
        "Zeile 1\n"
        "Zeile 2\n"
        "\n"
        "Dokumente:\n"
        "- Röntgen (nicht mitgeladen)\n"
        "\n"
        "## Ohne Datum – Notiz\n"
        "Art: Dokumentation · Autor: Schmidt\n"
        "\n"
        "(kein Text)\n"
        "\n"
        "Dokumente:\n"
        "- Dokument d-2 (nicht mitgeladen)\n"
        "\n"
        "## 03.01.2025 – Labor\n"
        "\n"
        "Hb 14\n"_s);
    // Patient data lands here, so the folder must be accessible to its owner only.
    EXPECT_EQ(testsupport::fileModeOf(directory()), 0700u);
}

TEST_F(EAkteExportTest, NoEntriesCreateTheFolderAndWriteNothing)
{
    const EAkteContextExport result = exportEntries({});

    EXPECT_TRUE(QDir(directory()).exists());
    EXPECT_TRUE(filesWritten().isEmpty());
    EXPECT_TRUE(result.paths.isEmpty());
    EXPECT_TRUE(result.rejected.isEmpty());
}

// An entry is dropped from the excerpt when its text adds nothing beyond its title, its kind and
// the names of its documents, and all of those documents were saved.
TEST_F(EAkteExportTest, EntriesCoveredByTheirSavedDocumentsAreLeftOut)
{
    struct Case {
        QString text;
        bool secondDocumentFails;
        bool covered;
    };
    // The second text is covered although it repeats words and varies case, spacing and
    // punctuation. "Aufnahme" counts through the file name alone, as d-2 has no title. "auffällig"
    // and "2" are found in none of the names, so those entries stay. The last case has no text,
    // but a failed document keeps it listed so that the failure is visible.
    const Case cases[] = {
        {u""_s, false, true},
        {u"  Befund:\n Röntgen Thorax.pdf; röntgen  THORAX – Arztbrief, Aufnahme "_s, false, true},
        {u"Befund Röntgen Thorax Aufnahme"_s, false, true},
        {u"Befund Röntgen Thorax auffällig"_s, false, false},
        {u"Befund 2"_s, false, false},
        {u""_s, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const QString folder = directory();
        // Files from the previous case would otherwise distort the existence check below.
        QDir(folder).removeRecursively();
        documents = FakeDocuments();
        documents.addFile(u"d-1"_s, u"Röntgen Thorax.pdf"_s);
        if (c.secondDocumentFails)
            documents.addFailure(u"d-2"_s, FhirError::Kind::state, u"Dokument nicht gefunden"_s);
        else
            documents.addFile(u"d-2"_s, u"Aufnahme.pdf"_s);
        const EAkteEntry befund = entry({.key = u"C1"_s, .title = u"Befund"_s, .kind = u"Arztbrief"_s,
            .text = c.text, .documents = {document(u"d-1"_s, u"Röntgen Thorax"_s), document(u"d-2"_s)}});

        const EAkteContextExport result = exportEntries({befund});

        QStringList savedDocuments {pathOf(u"Röntgen Thorax.pdf"_s)};
        if (!c.secondDocumentFails)
            savedDocuments.append(pathOf(u"Aufnahme.pdf"_s));
        // The excerpt comes first in the paths when it is written, followed by the documents in
        // entry order.
        EXPECT_EQ(result.paths, c.covered ? savedDocuments : QStringList {markdownPath()} + savedDocuments);
        EXPECT_EQ(QFile::exists(markdownPath()), !c.covered);
        if (c.secondDocumentFails) {
            EXPECT_EQ(result.rejected, QStringList {u"Dokument d-2: Dokument nicht gefunden"_s});
            const QString markdown = readText(markdownPath());
            EXPECT_TRUE(markdown.contains(u"\n(kein Text)\n"_s)) << markdown.toStdString();
            EXPECT_TRUE(markdown.contains(u"- Röntgen Thorax (angehängt als „Röntgen Thorax.pdf“)\n"
                                          "- Dokument d-2 (nicht übernommen: Dokument nicht gefunden)\n"_s))
                << markdown.toStdString();
        }
    }
}

// Names that differ only in case must not collide, because on a case-insensitive file system the
// second would overwrite the first.
TEST_F(EAkteExportTest, NamesStayUniqueAcrossLetterCaseAndSharedDocumentsDownloadOnce)
{
    documents.addFile(u"d-1"_s, u"Befund.pdf"_s, "erstes");
    documents.addFile(u"d-2"_s, u"BEFUND.PDF"_s, "zweites");
    // This document has exactly the name the excerpt would get. The document keeps it and the
    // excerpt moves to " (2)".
    documents.addFile(u"d-3"_s, u"eAkte Muster, Max 2025-03-04 09-05.md"_s, "drittes");
    documents.addFailure(u"d-4"_s, FhirError::Kind::general, u"Der Server antwortete mit 500."_s);
    const QList<EAkteEntry> entries {
        entry({.key = u"C1"_s, .title = u"Brief"_s, .kind = u"Arztbrief"_s, .text = u"Bitte prüfen."_s,
            .documents = {document(u"d-1"_s, u"Befund"_s), document(u"d-2"_s), document(u"d-3"_s)}}),
        entry({.key = u"C2"_s, .title = u"Nachtrag"_s, .kind = u"Arztbrief"_s, .text = u"Siehe Befund, neu."_s,
            .documents = {document(u"d-4"_s, u"Labor"_s), document(u"d-1"_s, u"Befund neu"_s), document(u"d-5"_s)}}),
    };

    const EAkteContextExport result = exportEntries(entries);

    // d-1 belongs to both entries but is requested once, at its first appearance.
    EXPECT_EQ(documents.requested, (QStringList {u"d-1"_s, u"d-2"_s, u"d-3"_s, u"d-4"_s, u"d-5"_s}));
    EXPECT_EQ(result.paths,
        (QStringList {markdownPath(u" (2)"_s), pathOf(u"Befund.pdf"_s), pathOf(u"BEFUND (2).PDF"_s),
            pathOf(u"eAkte Muster, Max 2025-03-04 09-05.md"_s)}));
    // An error of kind general is shown with "Exception: " in front, whereas the state error in
    // the test above appears as its bare message.
    EXPECT_EQ(result.rejected,
        (QStringList {u"Labor: Exception: Der Server antwortete mit 500."_s,
            u"Dokument d-5: FHIR-Zertifikat nicht bestätigt"_s}));
    EXPECT_EQ(readText(pathOf(u"Befund.pdf"_s)), u"erstes"_s);
    EXPECT_EQ(readText(pathOf(u"BEFUND (2).PDF"_s)), u"zweites"_s);
    EXPECT_EQ(readText(markdownPath()), u"drittes"_s);
    const QString markdown = readText(markdownPath(u" (2)"_s));
    // Both entries point to the one saved copy, even though each gives d-1 a different title.
    EXPECT_EQ(markdown.count(u"(angehängt als „Befund.pdf“)"_s), 2) << markdown.toStdString();
    EXPECT_TRUE(markdown.contains(u"- Labor (nicht übernommen: Exception: Der Server antwortete mit 500.)\n"_s))
        << markdown.toStdString();
    EXPECT_TRUE(markdown.contains(u"- Dokument d-5 (nicht übernommen: FHIR-Zertifikat nicht bestätigt)\n"_s))
        << markdown.toStdString();
}

TEST_F(EAkteExportTest, TheExcerptCountsOnlyTheEntriesItLists)
{
    documents.addFile(u"d-1"_s, u"Scan.pdf"_s);
    patient.patientNumber = u"4711"_s;
    // C1 has no text and its document is saved, so it is left out and the count is 1 instead of 2.
    const QList<EAkteEntry> entries {
        entry({.key = u"C1"_s, .title = u"Scan"_s, .kind = u"Scan"_s, .documents = {document(u"d-1"_s, u"Scan"_s)}}),
        entry({.key = u"C2"_s, .title = u"Notiz"_s, .kind = u"Notiz"_s, .text = u"Rückruf"_s}),
    };

    const EAkteContextExport result = exportEntries(entries);

    const QString markdown = readText(markdownPath());
    EXPECT_TRUE(markdown.startsWith(u"# Auszug aus der t2med-eAkte\n\n- Patient: Muster, Max (Patienten-ID 4711)\n"
                                    "- Einträge: 1\n"_s))
        << markdown.toStdString();
    EXPECT_FALSE(markdown.contains(u"## Ohne Datum – Scan"_s));
}

TEST_F(EAkteExportTest, ALongPatientLabelCutsTheStampFromTheFileName)
{
    patient.patientLabel = QString(190, u'x');
    const EAkteEntry note = entry({.key = u"C1"_s, .title = u"Notiz"_s, .kind = u"Notiz"_s, .text = u"Text"_s});

    const EAkteContextExport result = exportEntries({note});

    // The uncut name has 6 + 190 + 17 = 213 characters before the extension. It is cut to 200,
    // which leaves 4 characters of the stamp, " 202", and ".md" is added afterwards.
    const QString expected = u"eAkte "_s + QString(190, u'x') + u" 202.md"_s;
    EXPECT_EQ(result.paths, QStringList {pathOf(expected)});
}

// A family name and a document title long in a script of three bytes a character are cut to
// fit, never rejected.
TEST_F(EAkteExportTest, LongNamesInOtherScriptsAreSaved)
{
    const QString han = u"\u75C5"_s;
    // 80 characters are 240 bytes in UTF-8, and with "eAkte ", the stamp and ".md" the name would
    // reach 266. At 103 characters before the extension it is well under 200, so here the byte
    // length forces the cut.
    patient.patientLabel = han.repeated(80);
    documents.addFile(u"d-1"_s, eakteSafeFileName(han.repeated(72)) + u".pdf"_s);
    const EAkteEntry befund = entry({.key = u"C1"_s, .title = u"Befund"_s, .kind = u"Befund"_s, .text = u"Text"_s,
        .documents = {document(u"d-1"_s, han.repeated(72))}});

    const EAkteContextExport result = exportEntries({befund});

    EXPECT_EQ(result.rejected, QStringList {});
    ASSERT_EQ(result.paths.size(), 2);
    for (const QString &path : result.paths) {
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
        // Common Linux file systems limit a name to 255 bytes, not characters, hence the UTF-8
        // size.
        EXPECT_LE(QFileInfo(path).fileName().toUtf8().size(), 255) << path.toStdString();
    }
    EXPECT_TRUE(QFileInfo(result.paths.first()).fileName().startsWith(u"eAkte "_s + han.repeated(60)));
}

// Why a document could not be saved reads in German, without the data folder's path.
TEST_F(EAkteExportTest, ADocumentThatCannotBeWrittenIsExplainedWithoutThePath)
{
    // The fake passes this name of 304 bytes on unchanged, and the export does not shorten it, so
    // writing the file fails.
    documents.addFile(u"d-1"_s, QString(300, u'x') + u".pdf"_s);
    const EAkteEntry befund = entry({.key = u"C1"_s, .title = u"Befund"_s, .kind = u"Befund"_s, .text = u"Text"_s,
        .documents = {document(u"d-1"_s)}});

    const EAkteContextExport result = exportEntries({befund});

    // A failed write rejects only that document; the excerpt is still written and gives the same
    // reason.
    EXPECT_EQ(result.rejected,
        QStringList {u"Dokument d-1: Das Dokument konnte nicht gespeichert werden: Der Dateiname ist zu lang."_s});
    EXPECT_TRUE(readText(markdownPath()).contains(
        u"nicht übernommen: Das Dokument konnte nicht gespeichert werden: Der Dateiname ist zu lang."_s));
}

TEST_F(EAkteExportTest, AFolderThatCannotBeCreatedIsThrown)
{
    // A plain file where the parent folder "eakte" belongs makes creating the export folder
    // impossible. Unlike a failed document, this ends the whole export with a UserError.
    QFile blocker(QDir(appData.path()).filePath(u"eakte"_s));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    const EAkteEntry note = entry({.key = u"C1"_s, .title = u"Notiz"_s, .kind = u"Notiz"_s, .text = u"Text"_s});

    EXPECT_THROW(exportEntries({note}), UserError);
}

} // namespace
