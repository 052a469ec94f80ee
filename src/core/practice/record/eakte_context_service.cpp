/*
 * Turns the chosen record entries into files in one folder: the documents first, then a Markdown
 * excerpt for the entries these do not replace. Document keys link the steps: the downloads file a
 * key under a saved name or a failure reason, the coverage test reads the saved names to decide
 * which entries still need their text, and the excerpt prints both as each document's status. So
 * the downloads have to finish before the entries are picked. Documents and excerpt draw their
 * names from one shared registry, which keeps them from replacing each other.
 */
#include "core/practice/record/eakte_context_service.h"

#include "core/practice/context/fhir_context_selection.h"
#include "core/practice/fhir/fhir_error.h"
#include "core/practice/record/eakte_record_source.h"
#include "foundation/atomic_file.h"
#include "foundation/log_categories.h"
#include "foundation/owner_only_folder.h"
#include "foundation/user_error.h"

#include <QDebug>
#include <QDir>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Thrown when a download ends without a file, so this case reaches the rejected list the same way
// as a failed request.
const QString untrustedReason = u"FHIR-Zertifikat nicht bestätigt"_s;

// Hands out file names that no earlier name of the same export matches in any letter case:
// "Befund.pdf", then "Befund (2).pdf", "Befund (3).pdf" and so on.
class UniqueNames final {
public:
    QString take(const QString &name)
    {
        QString candidate = name;
        // Compared in lower case because some file systems treat "Befund.pdf" and "befund.PDF" as
        // one file, and the later write would replace the earlier; here the second becomes "befund
        // (2).PDF".
        for (int number = 2; m_used.contains(candidate.toLower()); ++number)
            candidate = numbered(name, number);
        m_used.insert(candidate.toLower());
        return candidate;
    }

private:
    static QString numbered(const QString &name, int number)
    {
        // Only the last dot counts: "a.tar.gz" becomes "a.tar (2).gz", and a name without a dot
        // gets the number at its end.
        const qsizetype dot = name.lastIndexOf(u'.');
        const QString stem = dot < 0 ? name : name.left(dot);
        const QString extension = dot < 0 ? QString() : name.mid(dot);
        return stem % u" ("_s % QString::number(number) % u')' % extension;
    }

    QSet<QString> m_used;
};

// The documents of the entries once per key, in entry and reference order; a later reference to
// a key already seen keeps the first one's place but gives the title its label is made from.
QList<EAkteDocumentRef> distinctDocuments(const QList<EAkteEntry> &entries)
{
    QList<EAkteDocumentRef> documents;
    // Holds indexes into the list, which stay valid while the list grows.
    QHash<QString, qsizetype> positions;
    for (const EAkteEntry &entry : entries) {
        for (const EAkteDocumentRef &document : entry.documents()) {
            const auto seen = positions.constFind(document.key);
            if (seen == positions.cend()) {
                positions.insert(document.key, documents.size());
                documents.append(document);
            } else {
                documents[*seen].title = document.title;
            }
        }
    }
    return documents;
}

// Applied to both the entry text and the candidates, so that letter case and line breaks cannot
// prevent a match.
QString normalized(const QString &text)
{
    return text.toLower().simplified();
}

QString withoutExtension(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return dot < 0 ? fileName : fileName.left(dot);
}

bool hasLetterOrNumber(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isLetterOrNumber(); });
}

// Whether the entry's saved documents fully stand in for it: it has documents, all of them were
// saved, and its text names nothing but the entry and its documents.
bool coveredByDocuments(const EAkteEntry &entry, const QHash<QString, QString> &savedNames)
{
    // Without documents the text is all there is, so the entry stays in the excerpt.
    if (entry.documents().isEmpty())
        return false;
    QStringList candidates {entry.title(), entry.kind()};
    for (const EAkteDocumentRef &document : entry.documents()) {
        const auto saved = savedNames.constFind(document.key);
        // One unsaved document is enough to keep the entry, so its status is still reported;
        // without any downloads every entry is kept.
        if (saved == savedNames.cend())
            return false;
        candidates << document.label() << *saved << withoutExtension(*saved);
    }
    QStringList reduced;
    for (const QString &candidate : std::as_const(candidates)) {
        const QString text = normalized(candidate);
        if (!text.isEmpty())
            reduced.append(text);
    }
    // Longest first, or a short candidate would break up a longer one: with "befund" removed
    // first, "befund labor" would leave "labor", and the entry would wrongly count as not covered.
    std::stable_sort(reduced.begin(), reduced.end(),
        [](const QString &a, const QString &b) { return a.size() > b.size(); });
    QString rest = normalized(entry.text());
    for (const QString &candidate : std::as_const(reduced))
        rest.replace(candidate, u" "_s);
    // Left-over punctuation such as dashes or brackets says nothing of its own; an empty text
    // therefore counts as covered too.
    return !hasLetterOrNumber(rest);
}

// "2025-03-04 09-05": the export time in a file name.
QString fileStamp(const QDateTime &time)
{
    // The time is written with a hyphen because eakteSafeFileName would turn a colon into a blank.
    return QString::number(time.date().year()) % time.toString(u"-MM-dd HH-mm"_s);
}

// The looked-up label wins over the name in the entry; an empty result makes entryBlock leave the
// author out.
QString authorOf(const EAkteEntry &entry, const QMap<QString, QString> &authorLabels)
{
    if (entry.authorId()) {
        const auto label = authorLabels.constFind(*entry.authorId());
        if (label != authorLabels.cend())
            return *label;
    }
    return entry.authorName().value_or(QString());
}

QString documentStatus(
    const EAkteDocumentRef &document, const QHash<QString, QString> &reasons, const QHash<QString, QString> &savedNames)
{
    if (const auto saved = savedNames.constFind(document.key); saved != savedNames.cend())
        return u"angehängt als „"_s % *saved % u"“"_s;
    if (const auto reason = reasons.constFind(document.key); reason != reasons.cend())
        return u"nicht übernommen: "_s % *reason;
    // Neither saved nor failed means that no download was tried, as when the export runs without
    // documents.
    return u"nicht mitgeladen"_s;
}

// The heading reads like "## 04.03.2025 09:05 – Befund"; the kind is added below it only where it
// differs from the title, so that it does not appear twice.
QString entryBlock(const EAkteEntry &entry, const QMap<QString, QString> &authorLabels,
    const QHash<QString, QString> &reasons, const QHash<QString, QString> &savedNames)
{
    const QString date = entry.date() ? formatEAkteDate(*entry.date()) : u"Ohne Datum"_s;
    QString block = u"\n## "_s % date % u" – "_s % entry.title() % u'\n';
    QStringList details;
    if (entry.kind() != entry.title())
        details.append(u"Art: "_s % entry.kind());
    if (const QString author = authorOf(entry, authorLabels); !author.isEmpty())
        details.append(u"Autor: "_s % author);
    if (!details.isEmpty())
        block += details.join(u" · "_s) % u'\n';
    block += u'\n' % (entry.text().isEmpty() ? u"(kein Text)"_s : entry.text()) % u'\n';
    if (!entry.documents().isEmpty()) {
        block += u"\nDokumente:\n"_s;
        for (const EAkteDocumentRef &document : entry.documents())
            block += u"- "_s % document.label() % u" ("_s % documentStatus(document, reasons, savedNames) % u")\n"_s;
    }
    return block;
}

// One export's downloads: what was saved and why the rest was not, by document key.
class DocumentDownloads final {
public:
    // Keeps a reference to the name registry, which has to outlive this object and is used again
    // for the excerpt.
    DocumentDownloads(QString directory, EAkteDocumentDownload download, UniqueNames &names)
        : m_directory(std::move(directory))
        , m_download(std::move(download))
        , m_names(names)
    {
    }

    QCoro::Task<> downloadAll(QList<EAkteDocumentRef> documents)
    {
        // Each failure is caught inside the loop, so the remaining documents are still tried. With
        // distinct keys, a key ends up either in the saved names or in the reasons, not in both.
        for (const EAkteDocumentRef &document : std::as_const(documents)) {
            try {
                co_await save(document.key);
            } catch (const std::exception &error) {
                const QString reason = fhirFailureMessage(error);
                reasons.insert(document.key, reason);
                rejected.append(document.label() % u": "_s % reason);
            }
        }
    }

    QHash<QString, QString> savedNames;
    QHash<QString, QString> reasons;
    QStringList paths;
    QStringList rejected;

private:
    // Takes the key by value so that the coroutine owns it across the suspension.
    QCoro::Task<> save(QString key)
    {
        const FhirEAkteDocumentResult result = co_await m_download(key);
        if (!result.file)
            throw UserError(untrustedReason);
        // The name is claimed before the write, so it stays taken even if writing fails.
        const QString name = m_names.take(result.file->fileName());
        const QString path = QDir(m_directory).filePath(name);
        try {
            replaceFileAtomically(path, result.file->bytes());
        } catch (const FileWriteError &error) {
            throw fileWriteFailure(u"Das Dokument konnte nicht gespeichert werden"_s, error);
        }
        // Reached only after the write succeeded: coveredByDocuments may drop an entry's text on
        // the strength of this record.
        savedNames.insert(key, name);
        paths.append(path);
    }

    QString m_directory;
    EAkteDocumentDownload m_download;
    UniqueNames &m_names;
};

} // namespace

// The count in the header is that of the entries passed in. An export of five entries, two of them
// covered by their documents, therefore says 3.
QString buildEAkteMarkdown(const QMap<QString, QString> &authorLabels, const QHash<QString, QString> &reasons,
    const QHash<QString, QString> &savedNames, const QList<EAkteEntry> &entries, const QDateTime &exportTime,
    const FhirPatientContext &patient)
{
    QString text = u"# Auszug aus der t2med-eAkte\n\n- Patient: "_s % patient.patientLabel % u" (Patienten-ID "_s
        % patient.patientNumber.value_or(u"nicht verfügbar"_s) % u")\n- Einträge: "_s
        % QString::number(entries.size()) % u"\n- Exportiert: "_s % formatEAkteDate(exportTime) % u'\n';
    for (const EAkteEntry &entry : entries)
        text += entryBlock(entry, authorLabels, reasons, savedNames);
    return text;
}

QCoro::Task<EAkteContextExport> exportEAkteSelection(QMap<QString, QString> authorLabels, QString directory,
    QList<EAkteEntry> entries, EAkteRecordSource &records, bool includeDocuments, FhirPatientContext patient,
    const Clock &clock)
{
    // Captures the record source by reference, so the source has to live until the export has
    // finished.
    EAkteDocumentDownload download = [&records](QString key) { return records.downloadEAkteDocument(std::move(key)); };
    QCoro::Task<EAkteContextExport> exported = exportEAkteSelection(std::move(authorLabels), std::move(directory),
        std::move(entries), std::move(download), includeDocuments, std::move(patient), clock);
    co_return co_await std::move(exported);
}

QCoro::Task<EAkteContextExport> exportEAkteSelection(QMap<QString, QString> authorLabels, QString directory,
    QList<EAkteEntry> entries, EAkteDocumentDownload download, bool includeDocuments, FhirPatientContext patient,
    const Clock &clock)
{
    // Read once before the downloads, so the excerpt's header and its file name show the same
    // moment however long they take.
    const QDateTime exportTime = clock.now();
    if (!createOwnerOnlyFolder(directory)) {
        qCWarning(lcPractice).noquote() << "The record excerpt's folder could not be created:" << directory;
        throw UserError(u"Der Ordner für den eAkte-Auszug konnte nicht angelegt werden."_s);
    }
    UniqueNames names;
    DocumentDownloads downloads(directory, std::move(download), names);
    if (includeDocuments) {
        const QList<EAkteDocumentRef> documents = distinctDocuments(entries);
        co_await downloads.downloadAll(documents);
    }

    // Has to follow the downloads, since coverage depends on what was really saved; copying in
    // order keeps the order of the selection.
    QList<EAkteEntry> listed;
    std::copy_if(entries.cbegin(), entries.cend(), std::back_inserter(listed),
        [&downloads](const EAkteEntry &entry) { return !coveredByDocuments(entry, downloads.savedNames); });
    EAkteContextExport result {downloads.paths, downloads.rejected};
    // No excerpt is needed when the saved documents say everything, or when nothing was chosen.
    if (listed.isEmpty())
        co_return result;

    // The extension is added after the clean-up, which may shorten the name and could otherwise
    // cut it off. The name is claimed after those of the documents, so on a clash the excerpt gets
    // the number.
    const QString baseName = eakteSafeFileName(u"eAkte "_s % patient.patientLabel % u' ' % fileStamp(exportTime));
    const QString path = QDir(directory).filePath(names.take(baseName + u".md"_s));
    const QString markdown = buildEAkteMarkdown(
        authorLabels, downloads.reasons, downloads.savedNames, listed, exportTime, patient);
    try {
        replaceFileAtomically(path, markdown.toUtf8());
    } catch (const FileWriteError &error) {
        throw fileWriteFailure(u"Der eAkte-Auszug konnte nicht gespeichert werden"_s, error);
    }
    // Written last because it reports how the downloads ended, yet listed first for the caller.
    result.paths.prepend(path);
    co_return result;
}
