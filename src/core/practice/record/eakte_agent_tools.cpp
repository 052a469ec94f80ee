/*
 * Answers the tool calls `list_eakte`, `search_eakte` and `read_eakte` of a language model on one
 * patient's record and returns JSON. `call` dispatches; listing and searching parse a filter, load
 * the record window, filter it locally and rank by query terms, and searching also fetches and
 * reads the documents first. `load` gives entries and documents short ids such as E1 and D1, which
 * the model hands back to `read_eakte`. Loaded entries, ids, page texts, author labels, warnings
 * and used sources stay in the object between calls, while a cache passed in keeps complete page
 * texts and labels per server. After each wait on the record source or the text extraction the
 * code checks that the run is still current before it stores anything.
 */
#include "core/practice/record/eakte_agent_tools.h"

#include "core/assistant/agent/agent_reply_format.h"
#include "core/assistant/agent/pdf_chat_tool_cancelled.h"
#include "core/practice/fhir/fhir_error.h"
#include "core/practice/record/eakte_document_cache.h"
#include "core/practice/record/eakte_record_source.h"
#include "core/practice/record/eakte_tool_filter.h"
#include "foundation/log_categories.h"
#include "foundation/user_error.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>

using namespace Qt::StringLiterals;
using JsonText::Json;
using JsonText::utf8;

namespace {

constexpr int listDefaultLimit = 30;
constexpr int searchDefaultLimit = 15;
constexpr int snippetLength = 280;
constexpr int snippetLead = 80;
// Limits the page snippets per entry in a search answer; the full number of hits still goes out as
// `matchingPages`.
constexpr int documentMatchesShown = 5;
// The refusal text in `read` spells out 8 and 3, so a change of these two limits has to change
// that text too.
constexpr int maxReadEntries = 8;
constexpr int maxReadDocuments = 3;
// Counted in characters over one whole `read_eakte` call. Three long documents get 8000, then the
// remaining 4000, then nothing: the third is answered with `notLoadedText`.
constexpr qint64 readBudget = 12000;
constexpr qint64 entryTextLimit = 4000;
constexpr qint64 documentTextLimit = 8000;

const QString notLoadedText = u"(Nicht geladen: Umfang dieses Aufrufs erschöpft. Einzeln erneut lesen.)"_s;
// Eleven characters long, and counted against the budget by `ReadBudget::clip`.
const QString cutMark = u"… (gekürzt)"_s;

// Inside `call` the exception becomes an error answer for the model, so the message should tell it
// what to change in its arguments. As the function does not return, callers may use the checked
// value right after it.
[[noreturn]] void formatFailure(const QString &message)
{
    throw FhirError(FhirError::Kind::format, message);
}

// Used for the log and for the warnings. The pointer must hold an exception, since rethrowing a
// null one is undefined; the callers pass what `std::current_exception` gave them in a handler.
QString fullText(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        return fhirTextForm(error);
    } catch (...) {
        return u"Unbekannter Fehler"_s;
    }
}

// What the model is told of a failure: the message of a format or state failure, else the
// full text.
QString modelText(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        return fhirFailureMessage(error);
    } catch (...) {
        return u"Unbekannter Fehler"_s;
    }
}

std::string dayText(const QDate &day)
{
    return utf8(AgentReplyFormat::formatDate(day));
}

QString entryLabel(const EAkteEntry &entry)
{
    const QString date = entry.date() ? formatEAkteDate(*entry.date()) : u"Ohne Datum"_s;
    return date + u" – "_s + entry.title();
}

// The mark for image recognition goes into the source line, so a page whose text was recognised
// from a picture can be told from one with real text.
QString pageSource(const EAkteDocumentRef &document, const EAkteEntry &entry, const DocumentTextPage &page)
{
    return u"Dokument „"_s + document.label() + u"“, Seite "_s + QString::number(page.page)
        + (page.vision ? u" [KI-Bilderkennung]"_s : QString()) + u" ("_s + entryLabel(entry) + u")"_s;
}

bool isBlank(const QString &text)
{
    return text.trimmed().isEmpty();
}

// Only the text is expected in lower case by name, but the terms must be too, or they do not
// match. An empty list gives false, so callers that treat "no terms" as "everything" test for that
// first.
bool containsAny(const QString &lowerText, const QStringList &terms)
{
    return std::any_of(terms.cbegin(), terms.cend(), [&lowerText](const QString &term) { return lowerText.contains(term); });
}

// Parts of one character are dropped: "CRP, HbA1c x" gives "crp" and "hba1c". If nothing is left,
// `readDocument` behaves as if no query had been given.
QStringList splitReadTerms(const QString &query)
{
    static const QRegularExpression separators(u"[\\s,;]+"_s);
    QStringList terms;
    for (const QString &part : query.toLower().split(separators, Qt::SkipEmptyParts)) {
        if (part.size() >= 2)
            terms.append(part);
    }
    return terms;
}

// The ids of "read_eakte" under `key`, trimmed, in upper case, each once.
QStringList ids(const Json &arguments, const char *key)
{
    // A missing key and null both mean an empty list. Anything else must be an array of strings
    // only; one number in it refuses the whole call instead of being skipped.
    const auto value = arguments.find(key);
    if (value == arguments.end() || value->is_null())
        return {};
    const bool allTexts = value->is_array()
        && std::all_of(value->begin(), value->end(), [](const Json &element) { return element.is_string(); });
    if (!allTexts)
        formatFailure(QString::fromLatin1(key) + u" muss eine Liste von IDs sein"_s);
    QStringList result;
    for (const Json &element : *value) {
        // The ids handed out by `load` have a capital letter, so [" e3", "E3", ""] becomes just
        // "E3". Removing duplicates here also keeps them from counting towards the limits in
        // `read`.
        const QString id = JsonText::qtext(element.get<std::string>()).trimmed().toUpper();
        if (!id.isEmpty() && !result.contains(id))
            result.append(id);
    }
    return result;
}

// An optional integer argument of "read_eakte" of at least `minimum`.
std::optional<qint64> readNumber(const Json &arguments, const char *key, qint64 minimum)
{
    // Missing and null give no value, which the caller can tell from a given one. With the minimum
    // 1 a page of 0 is refused, while an offset of 0 passes with the minimum 0; both arguments
    // share one message.
    const auto value = arguments.find(key);
    if (value == arguments.end() || value->is_null())
        return std::nullopt;
    const std::optional<qint64> number = EAkteToolFilter::integerValue(*value);
    if (!number || *number < minimum)
        formatFailure(u"page muss positiv und offset nicht negativ sein"_s);
    return number;
}

// Gives a text file the same shape as an extracted document: a single page with number 1, no image
// recognition and no error.
QList<DocumentTextPage> plainTextPage(const QByteArray &bytes)
{
    // Stateless makes a multi-byte character cut off at the end of the file count as an error,
    // instead of being held back for a next chunk that never comes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The type must stay `QString`: `decode` returns a lazy object, and the bytes are converted
    // only when it is turned into a string. With `auto` the error test below would run before any
    // decoding.
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        formatFailure(u"Das Textdokument ist kein gültiges UTF-8."_s);
    return {DocumentTextPage {1, text.trimmed(), false, std::nullopt}};
}

// The entries that match at least one term, those matching more terms first, equal ones in
// their given order.
QList<EAkteEntry> rankedByTerms(const QList<EAkteEntry> &entries, const QStringList &terms,
    const std::function<bool(const EAkteEntry &, const QString &)> &matches)
{
    // The score is the number of different terms that match, not the number of occurrences: an
    // entry with two of three terms comes before one that repeats a single term ten times. Without
    // terms no entry scores and the result is empty, so callers handle an empty query beforehand.
    QList<QPair<qsizetype, EAkteEntry>> scored;
    for (const EAkteEntry &entry : entries) {
        const qsizetype score = std::count_if(
            terms.cbegin(), terms.cend(), [&](const QString &term) { return matches(entry, term); });
        if (score > 0)
            scored.append({score, entry});
    }
    // The stable sort keeps the order the filter asked for, such as by date, among entries with
    // the same score.
    std::stable_sort(scored.begin(), scored.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    QList<EAkteEntry> ranked;
    for (const auto &item : std::as_const(scored))
        ranked.append(item.second);
    return ranked;
}

// Turns "Praxis Nord · ID 42" into "Praxis Nord". Only a suffix at the very end is removed.
QString withoutIdSuffix(const QString &label)
{
    static const QRegularExpression suffix(u" · ID \\S+$"_s);
    return QString(label).remove(suffix).trimmed();
}

} // namespace

// What one "read_eakte" call may still return.
struct EAkteAgentTools::ReadBudget {
    // Can fall below zero, because the cut mark is added after the cut; test it with `<= 0` or `>
    // 0`, not for equality with zero.
    qint64 left = readBudget;

    // The text cut to the smaller of `maximum` and what is left, with the cut mark; what it
    // returns counts against the budget, the mark included.
    QString clip(const QString &text, qint64 maximum)
    {
        // For a text of 5000 characters with 12000 left and a maximum of 4000, the first 4000 are
        // kept, the mark makes it 4011, and 7989 remain.
        const qint64 limit = std::min(maximum, left);
        QString result = text;
        if (text.size() > limit) {
            // `QString::left` returns the whole string for a negative count, so a negative limit
            // needs its own case.
            const QString kept = limit < 0 ? QString() : text.left(limit);
            // White space before the cut is dropped so that the mark follows the last word
            // directly.
            qsizetype end = kept.size();
            while (end > 0 && kept.at(end - 1).isSpace())
                --end;
            result = kept.left(end) + cutMark;
        }
        left -= result.size();
        return result;
    }
};

EAkteAgentTools::EAkteAgentTools(
    EAkteRecordSource &records, const DocumentTextService &documentTexts, EAkteDocumentCache &cache, Run run)
    : m_records(records)
    , m_documentTexts(documentTexts)
    , m_cache(cache)
    , m_run(std::move(run))
{
}

EAkteAgentTools::~EAkteAgentTools() = default;

// The order is that of the first warning for each document, kept in `m_warningIds`; a text
// replaced later keeps its place.
QStringList EAkteAgentTools::warnings() const
{
    QStringList result;
    for (const QString &id : m_warningIds)
        result.append(m_warnings.value(id));
    return result;
}

// Failures become an answer with `error`, so the model can correct its arguments and go on. Only a
// cancellation leaves as an exception, which ends the call without an answer. Name and arguments
// are taken by value because the coroutine still needs them after it has been suspended.
QCoro::Task<Json> EAkteAgentTools::call(QString name, Json arguments)
{
    checkCurrent();
    std::exception_ptr failure;
    try {
        if (name == u"list_eakte"_s)
            co_return co_await list(std::move(arguments));
        if (name == u"search_eakte"_s)
            co_return co_await search(std::move(arguments));
        if (name == u"read_eakte"_s)
            co_return co_await read(std::move(arguments));
        // Thrown inside the `try` on purpose of the flow: an unknown tool name is answered like
        // any other failure.
        formatFailure(u"Unbekanntes eAkte-Werkzeug: "_s + name);
    } catch (const PdfChatToolCancelled &) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    co_return Json {{"error", utf8(modelText(failure))}};
}

// Call this after each wait on something outside and before writing to members or the cache, so
// that a run that is no longer current leaves no results behind.
void EAkteAgentTools::checkCurrent() const
{
    if (!m_run.isCurrent())
        throw PdfChatToolCancelled();
}

// Covers two cases: the failure is itself a cancellation, or it is another error that arrived when
// the run was no longer current, where `checkCurrent` raises the cancellation in its place. It
// returns normally only for a genuine failure of a current run.
void EAkteAgentTools::rethrowIfCancelled(const std::exception_ptr &failure) const
{
    try {
        std::rethrow_exception(failure);
    } catch (const PdfChatToolCancelled &) {
        throw;
    } catch (...) {
        checkCurrent();
    }
}

// Holds one text per document. A later warning replaces the earlier one, and the id is added to
// the order list only the first time.
void EAkteAgentTools::setWarning(const QString &documentId, const QString &text)
{
    if (!m_warnings.contains(documentId))
        m_warningIds.append(documentId);
    m_warnings.insert(documentId, text);
}

// Reading the same page twice, for instance with a following offset, still gives one source line.
void EAkteAgentTools::addSource(const QString &line)
{
    if (!m_usedSources.contains(line))
        m_usedSources.append(line);
}

// Cuts a window of 280 characters that begins 80 before the earliest hit. With 1000 characters and
// a hit at 500 it shows 420 to 700 with an ellipsis on both sides; with a hit at 950 the start is
// pulled back to 720, so the window stays full and ends with the text. Without a hit it shows the
// beginning. The terms must be in lower case.
QString EAkteAgentTools::snippet(const QString &text, const QStringList &terms)
{
    static const QRegularExpression whiteSpace(u"\\s+"_s);
    // Line breaks and runs of spaces are folded before measuring, so the positions below refer to
    // the folded text and not to the original.
    const QString folded = QString(text).replace(whiteSpace, u" "_s).trimmed();
    const qsizetype length = folded.size();
    if (length <= snippetLength)
        return folded;
    const QString lower = folded.toLower();
    // The earliest hit of all the terms counts, whichever term it belongs to.
    std::optional<qsizetype> first;
    for (const QString &term : terms) {
        const qsizetype at = lower.indexOf(term);
        if (at >= 0 && (!first || at < *first))
            first = at;
    }
    const qsizetype start = std::max<qsizetype>(0, std::min(first.value_or(0) - snippetLead, length - snippetLength));
    const qsizetype end = std::min<qsizetype>(start + snippetLength, length);
    return (start > 0 ? u"…"_s : QString()) + folded.mid(start, end - start).trimmed()
        + (end < length ? u"…"_s : QString());
}

// The record window.

QCoro::Task<QList<EAkteEntry>> EAkteAgentTools::load(std::optional<QDate> from, std::optional<QDate> to)
{
    // Members go out as const: QCoro would move a non-const lvalue out of its place.
    const bool covered = m_loaded && (!m_loadedFrom || (from && *from >= *m_loadedFrom))
        && (!m_loadedTo || (to && *to <= *m_loadedTo));
    // A missing bound means open on that side. With January to March loaded, a request for
    // February is served from memory, but one without a start date is not, as it reaches further
    // back. The entries returned may cover more than was asked; `applyLocalFilters` cuts them to
    // the days.
    if (covered)
        co_return std::as_const(m_entries);
    // The window only grows. With March loaded and January asked for, January to March is fetched
    // as a whole, so that no gap in February is later mistaken for loaded days.
    std::optional<QDate> newFrom = from;
    std::optional<QDate> newTo = to;
    if (m_loaded) {
        // If either the loaded window or the request is open on this side, the new window is open
        // too.
        newFrom = m_loadedFrom && from ? std::optional<QDate>(std::min(*m_loadedFrom, *from)) : std::nullopt;
        newTo = m_loadedTo && to ? std::optional<QDate>(std::max(*m_loadedTo, *to)) : std::nullopt;
    }
    // One calendar day more on each side: the days are filtered exactly afterwards.
    const std::optional<QString> start =
        newFrom ? std::optional<QString>(AgentReplyFormat::formatDate(newFrom->addDays(-1))) : std::nullopt;
    const std::optional<QString> end =
        newTo ? std::optional<QString>(AgentReplyFormat::formatDate(newTo->addDays(1))) : std::nullopt;
    const FhirEAkteLoadResult result = co_await m_records.loadEAkte(m_run.patient.patientId, start, end);
    checkCurrent();
    // The certificate question cannot be answered from a tool call, so it is raised as a state
    // failure whose message tells where to confirm it.
    if (result.certificateTrust) {
        throw FhirError(FhirError::Kind::state,
            u"FHIR-Zertifikat nicht bestätigt. Bitte im FHIR-Kontext-Dialog bestätigen."_s);
    }

    // Nothing before this line has changed a member, so a failed load leaves the previous entries
    // and window usable.
    m_entries = EAkteFilter().apply(result.entries);
    for (const EAkteEntry &entry : std::as_const(m_entries)) {
        // Numbers follow the first appearance, starting with E1, and are kept by the entry's key.
        // An id from an earlier answer therefore still means the same entry after the window was
        // widened. This rests on `m_entryIds` not losing elements, as the next number comes from
        // its size.
        if (!m_entryIds.contains(entry.key()))
            m_entryIds.insert(entry.key(), u"E"_s + QString::number(m_entryIds.size() + 1));
        m_entriesById.insert(entryId(entry), entry);
        for (const EAkteDocumentRef &document : entry.documents()) {
            if (!m_documentIds.contains(document.key))
                m_documentIds.insert(document.key, u"D"_s + QString::number(m_documentIds.size() + 1));
            // A document attached to several entries has one id, and its slot names the entry that
            // was processed last.
            m_documentsById.insert(documentId(document), DocumentSlot {document, entry});
        }
    }
    // Set together with the entries and only after success, because the coverage test above trusts
    // these three members.
    m_loadedFrom = newFrom;
    m_loadedTo = newTo;
    m_loaded = true;
    co_return std::as_const(m_entries);
}

// Fetches names for authors that are known only by id. It does so when some entry lacks a name or,
// with `force`, when the filter asks for an author. `load` must have run before, since `m_entries`
// is examined.
QCoro::Task<> EAkteAgentTools::ensureAuthorLabels(bool force)
{
    const bool wanted = force || std::any_of(m_entries.cbegin(), m_entries.cend(), [](const EAkteEntry &entry) {
        return entry.authorId() && isBlank(entry.authorName().value_or(QString()));
    });
    if (m_authorLabelsRequested || !wanted)
        co_return;
    // Set before the request, so that a failure is not followed by another attempt at each later
    // call on this object.
    m_authorLabelsRequested = true;
    const QString server = m_run.patient.fhirBaseUrl;
    // The labels are kept per server because the same practitioner id may stand for someone else
    // on another one.
    const auto cached = m_cache.practitionerLabels.constFind(server);
    if (cached != m_cache.practitionerLabels.cend()) {
        m_authorLabels = *cached;
        co_return;
    }
    std::exception_ptr failure;
    try {
        const FhirResourceChoicesResult result = co_await m_records.searchPractitioners();
        checkCurrent();
        // Names are an extra: without a confirmed certificate the entries simply stay without
        // these labels, and nothing is put into the cache.
        if (result.certificateTrust)
            co_return;
        QHash<QString, QString> labels;
        for (const FhirResourceChoice &choice : result.choices) {
            const QString label = withoutIdSuffix(choice.label);
            // A label that is empty or just the resource type says nothing about the person, so
            // the author is better left out.
            if (!label.isEmpty() && label != u"Practitioner"_s)
                labels.insert(choice.id, label);
        }
        m_authorLabels = labels;
        m_cache.practitionerLabels.insert(server, labels);
    } catch (const PdfChatToolCancelled &) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    // The failure is only logged, and the tool call goes on without the labels.
    if (failure)
        qCDebug(lcPractice) << "The practitioners' labels could not be read:" << fullText(failure);
}

// The name in the entry itself wins over the label looked up by id. No value means that neither is
// known, or that `ensureAuthorLabels` has not filled the labels.
std::optional<QString> EAkteAgentTools::authorLabel(const EAkteEntry &entry) const
{
    const QString name = entry.authorName().value_or(QString()).trimmed();
    if (!name.isEmpty())
        return name;
    if (entry.authorId()) {
        const auto label = m_authorLabels.constFind(*entry.authorId());
        if (label != m_authorLabels.cend())
            return *label;
    }
    return std::nullopt;
}

// Looks in three places in turn: the texts held by this object, the cache passed in, and then the
// server with extraction. A failed download raises and stores nothing, so a later call tries it
// again.
QCoro::Task<QList<DocumentTextPage>> EAkteAgentTools::documentText(
    QString documentId, EAkteDocumentRef document, DocumentTextService::PageProgress onPage)
{
    checkCurrent();
    // Server and patient belong to the key, so that an equal document key from another record
    // cannot bring up the wrong text.
    const EAkteDocumentCache::Key key {m_run.patient.fhirBaseUrl, m_run.patient.patientId, document.key};
    if (const auto held = m_pageTexts.constFind(documentId); held != m_pageTexts.cend())
        co_return *held;
    if (const auto cached = m_cache.pages.find(key); cached != m_cache.pages.end()) {
        // Cached pages are copied into `m_pageTexts` as well, because the matching in
        // `searchMatches` and `documentMatches` looks only there.
        m_pageTexts.insert(documentId, cached->second);
        co_return std::as_const(cached->second);
    }

    const FhirEAkteDocumentResult download = co_await m_records.downloadEAkteDocument(document.key);
    checkCurrent();
    // A result without a file is reported as an unconfirmed certificate.
    if (!download.file)
        throw FhirError(FhirError::Kind::state, u"FHIR-Zertifikat nicht bestätigt"_s);
    QList<DocumentTextPage> pages;
    if (download.file->contentType() == u"text/plain"_s) {
        pages = plainTextPage(download.file->bytes());
    } else {
        pages = co_await m_documentTexts.extract(
            download.file->contentType(), download.file->bytes(), m_run.isCurrent, std::move(onPage));
        checkCurrent();
    }

    // Pages can fail singly, and the readable ones are still used. The errors are joined into one
    // warning for the document.
    QStringList pageErrors;
    for (const DocumentTextPage &page : std::as_const(pages)) {
        if (page.error)
            pageErrors.append(u"Seite "_s + QString::number(page.page) + u": "_s + *page.error);
    }
    // A document with a failed page is tried again in a later message.
    if (pageErrors.isEmpty())
        m_cache.pages.insert_or_assign(key, pages);
    else
        setWarning(documentId, document.label() + u": "_s + pageErrors.join(u"; "_s));
    // Held even with failed pages, so within this object the document is not downloaded and
    // extracted a second time.
    m_pageTexts.insert(documentId, pages);
    co_return pages;
}

// Filters and descriptions.

Json EAkteAgentTools::emptyScopeResponse() const
{
    // Answers without loading anything. `complete` is true because no part of the permitted period
    // was left unsearched.
    Json result {{"totalLoadedEntries", 0}, {"matches", 0}, {"documentsIndexed", false}, {"complete", true}};
    if (m_run.scopeFrom)
        result["scopeRestrictedFrom"] = dayText(*m_run.scopeFrom);
    if (m_run.scopeTo)
        result["scopeRestrictedTo"] = dayText(*m_run.scopeTo);
    result["entries"] = Json::array();
    result["hint"] = "Der angefragte Zeitraum liegt außerhalb des aktuell eingestellten eAkte-Filters.";
    return result;
}

// Reports the bounds really applied and, where the filter was narrowed by the run's scope, the
// scope's own bound. The model can thus tell a period it chose from one that was imposed on it.
void EAkteAgentTools::addScopeRestrictions(Json &result, const EAkteToolFilter &filter) const
{
    if (filter.from)
        result["activeFrom"] = dayText(*filter.from);
    if (filter.to)
        result["activeTo"] = dayText(*filter.to);
    if (filter.fromRestricted && m_run.scopeFrom)
        result["scopeRestrictedFrom"] = dayText(*m_run.scopeFrom);
    if (filter.toRestricted && m_run.scopeTo)
        result["scopeRestrictedTo"] = dayText(*m_run.scopeTo);
}

// `EAkteFilter` does the exact days, the document condition and the sorting; the loop then tests
// file types and words. Author terms are compared with the labels, so these must be loaded
// beforehand.
QList<EAkteEntry> EAkteAgentTools::applyLocalFilters(const QList<EAkteEntry> &entries, const EAkteToolFilter &filter) const
{
    EAkteFilter dates;
    dates.from = filter.from;
    dates.to = filter.to;
    dates.onlyWithDocuments = filter.onlyWithDocuments;
    dates.sort = filter.sort;
    QList<EAkteEntry> kept;
    for (const EAkteEntry &entry : dates.apply(entries, m_authorLabels)) {
        const QList<EAkteDocumentRef> &documents = entry.documents();
        // One document of a wanted type is enough to keep the entry; `describe` later leaves out
        // its other documents.
        const bool typed = filter.fileTypes.isEmpty()
            || std::any_of(documents.cbegin(), documents.cend(), [&filter](const EAkteDocumentRef &document) {
                   return EAkteToolFilter::matchesFileTypes(document, filter.fileTypes);
               });
        QStringList labels;
        for (const EAkteDocumentRef &document : documents)
            labels.append(document.label());
        // Title terms are also sought in the document labels, and kind terms in kind, title and
        // labels. The line breaks keep a word from matching across the end of one label and the
        // start of the next.
        const QString titleText = (QStringList {entry.title()} + labels).join(u'\n').toLower();
        const QString kindText = (QStringList {entry.kind(), entry.title()} + labels).join(u'\n').toLower();
        const QString author = authorLabel(entry).value_or(QString()).toLower();
        // Every term has to occur, though not side by side. An empty list is fulfilled by any
        // text, so an unused filter excludes nothing.
        const auto allIn = [](const QStringList &terms, const QString &text) {
            return std::all_of(terms.cbegin(), terms.cend(), [&text](const QString &term) { return text.contains(term); });
        };
        if (typed && allIn(filter.kindTerms, kindText) && allIn(filter.titleTerms, titleText)
            && allIn(filter.authorTerms, author))
            kept.append(entry);
    }
    return kept;
}

// Optional keys are left out rather than sent empty. The kind is given only when it differs from
// the title, and documents only when they pass the file types.
Json EAkteAgentTools::describe(const EAkteEntry &entry, const QSet<QString> &fileTypes) const
{
    Json description {{"id", utf8(entryId(entry))}};
    if (entry.date())
        description["date"] = utf8(formatEAkteDate(*entry.date()));
    description["title"] = utf8(entry.title());
    if (entry.kind() != entry.title())
        description["kind"] = utf8(entry.kind());
    if (const std::optional<QString> author = authorLabel(entry); author && !author->isEmpty())
        description["author"] = utf8(*author);
    Json documents = Json::array();
    for (const EAkteDocumentRef &document : entry.documents()) {
        if (!EAkteToolFilter::matchesFileTypes(document, fileTypes))
            continue;
        Json item {{"id", utf8(documentId(document))}, {"title", utf8(document.label())}};
        if (!document.contentType.value_or(QString()).isEmpty())
            item["type"] = utf8(*document.contentType);
        documents.push_back(std::move(item));
    }
    if (!documents.empty())
        description["documents"] = std::move(documents);
    return description;
}

// The order matters: the labels step examines the entries just loaded, and the filter compares
// author terms with those labels.
QCoro::Task<QList<EAkteEntry>> EAkteAgentTools::loadFiltered(EAkteToolFilter filter)
{
    const QList<EAkteEntry> loaded = co_await load(filter.from, filter.to);
    co_await ensureAuthorLabels(!filter.authorTerms.isEmpty());
    co_return applyLocalFilters(loaded, filter);
}

// "list_eakte"

QCoro::Task<Json> EAkteAgentTools::list(Json arguments)
{
    // The filter is parsed against the run's scope before anything is loaded, so a period wholly
    // outside it costs no request.
    const EAkteToolFilter filter =
        EAkteToolFilter::parse(arguments, listDefaultLimit, m_run.scopeFrom, m_run.scopeTo);
    if (filter.outsideScope)
        co_return emptyScopeResponse();
    QList<EAkteEntry> matching = co_await loadFiltered(filter);
    if (!filter.queryTerms.isEmpty()) {
        // The query is matched here with the entry and its author only; no document is downloaded.
        // The requested sort order then decides just between entries with equally many matching
        // terms.
        matching = rankedByTerms(matching, filter.queryTerms, [this](const EAkteEntry &entry, const QString &term) {
            return entry.matchesTerms({term}, authorLabel(entry));
        });
    }
    const QList<EAkteEntry> shown = matching.mid(0, filter.limit);
    // A set of ids, so a document attached to two matching entries is counted once.
    QSet<QString> matchingDocuments;
    for (const EAkteEntry &entry : std::as_const(matching)) {
        for (const EAkteDocumentRef &document : entry.documents()) {
            if (EAkteToolFilter::matchesFileTypes(document, filter.fileTypes))
                matchingDocuments.insert(documentId(document));
        }
    }

    // `totalLoadedEntries` counts the whole window in memory, which can be wider than this
    // request, while `matches` counts the hits before the limit is applied.
    Json result {{"totalLoadedEntries", m_entries.size()}, {"matches", matching.size()},
        {"matchingDocuments", matchingDocuments.size()}, {"documentsIndexed", false}};
    addScopeRestrictions(result, filter);
    Json entries = Json::array();
    for (const EAkteEntry &entry : shown) {
        Json description = describe(entry, filter.fileTypes);
        if (!isBlank(entry.text()))
            description["snippet"] = utf8(snippet(entry.text(), filter.queryTerms));
        entries.push_back(std::move(description));
    }
    result["entries"] = std::move(entries);
    if (matching.isEmpty()) {
        result["hint"] = "Keine Treffer für diese Filter. Zeitraum, Dateitypen oder Titel/Art anpassen.";
    } else if (shown.size() < matching.size()) {
        result["hint"] = utf8(u"Es werden "_s + QString::number(shown.size()) + u" von "_s
            + QString::number(matching.size())
            + u" passenden Einträgen angezeigt. Mit limit, sort oder weiteren Filtern eingrenzen."_s);
    }
    result["documentHint"] = "Es wurden nur Metadaten gefiltert (keine Dateien heruntergeladen). Mit read_eakte "
                             "gezielt die gewünschten D…- oder E…-IDs lesen.";
    co_return result;
}

// "search_eakte"

bool EAkteAgentTools::searchMatches(const EAkteEntry &entry, const QString &term, const QSet<QString> &fileTypes) const
{
    // The entry's own data is tried first, as it is cheaper than going through the page texts.
    // Documents whose text is not held yield no pages and so count as no match, which is why
    // `search` reads them before ranking.
    if (entry.matchesTerms({term}, authorLabel(entry)))
        return true;
    for (const EAkteDocumentRef &document : entry.documents()) {
        if (!EAkteToolFilter::matchesFileTypes(document, fileTypes))
            continue;
        for (const DocumentTextPage &page : m_pageTexts.value(documentId(document))) {
            if (page.text.toLower().contains(term))
                return true;
        }
    }
    return false;
}

// Gives one item per matching page, not per occurrence. Pages with an error are passed over, as
// they are reported under `documentErrors`.
Json EAkteAgentTools::documentMatches(const EAkteEntry &entry, const QStringList &terms, const QSet<QString> &fileTypes) const
{
    Json matches = Json::array();
    for (const EAkteDocumentRef &document : entry.documents()) {
        if (!EAkteToolFilter::matchesFileTypes(document, fileTypes))
            continue;
        const QString id = documentId(document);
        for (const DocumentTextPage &page : m_pageTexts.value(id)) {
            if (page.error || !containsAny(page.text.toLower(), terms))
                continue;
            Json match {{"document", utf8(id)}, {"page", page.page}, {"snippet", utf8(snippet(page.text, terms))}};
            if (page.vision)
                match["vision"] = true;
            matches.push_back(std::move(match));
        }
    }
    return matches;
}

QCoro::Task<Json> EAkteAgentTools::search(Json arguments)
{
    const EAkteToolFilter filter =
        EAkteToolFilter::parse(arguments, searchDefaultLimit, m_run.scopeFrom, m_run.scopeTo);
    if (filter.outsideScope)
        co_return emptyScopeResponse();
    // Without a query there is nothing to seek in the documents. `list` parses the arguments
    // again, so its own default limit of 30 applies instead of 15.
    if (filter.queryTerms.isEmpty())
        co_return co_await list(std::move(arguments));
    const QList<EAkteEntry> filtered = co_await loadFiltered(filter);

    // The documents are read in the requested order of the entries, not by relevance.
    QStringList inScope;
    // The order decides which documents are read when there are more than `maxIndexedDocuments`:
    // those of the entries that the sort puts first. Ids already collected are skipped.
    for (const EAkteEntry &entry : filtered) {
        for (const EAkteDocumentRef &document : entry.documents()) {
            const QString id = documentId(document);
            if (EAkteToolFilter::matchesFileTypes(document, filter.fileTypes) && !inScope.contains(id))
                inScope.append(id);
        }
    }
    const qsizetype documentCount = inScope.size();
    const bool tooMany = documentCount > maxIndexedDocuments;
    const QStringList indexed = inScope.mid(0, maxIndexedDocuments);
    Json documentErrors = Json::array();
    for (qsizetype number = 1; number <= indexed.size(); ++number) {
        checkCurrent();
        const QString id = indexed.at(number - 1);
        // The lookup cannot miss, because `load` has registered the documents of all entries it
        // returned.
        const DocumentSlot &slot = m_documentsById.find(id).value();
        // Copied, so that the document stays valid through the wait below whatever happens to the
        // table.
        const EAkteDocumentRef document = slot.document;
        const Progress progress = m_run.onProgress;
        const int documents = int(indexed.size());
        // The callback owns copies of all it needs, and so does not depend on the variables of
        // this loop pass. `number` counts from 1 for the display.
        DocumentTextService::PageProgress onPage = [progress, title = document.label(), number, documents](
                                                       int page, int pages) {
            if (progress)
                progress(title, int(number), documents, page, pages);
        };
        std::exception_ptr failure;
        try {
            const QList<DocumentTextPage> pages = co_await documentText(id, document, std::move(onPage));
            for (const DocumentTextPage &page : pages) {
                if (page.error)
                    documentErrors.push_back(Json {{"id", utf8(id)}, {"page", page.page}, {"error", utf8(*page.error)}});
            }
        } catch (...) {
            // One unreadable document must not end the search: it is noted as an error and a
            // warning, and the loop goes on. Only a cancellation gets through.
            failure = std::current_exception();
        }
        if (failure) {
            rethrowIfCancelled(failure);
            const QString text = fullText(failure);
            documentErrors.push_back(Json {{"id", utf8(id)}, {"error", utf8(text)}});
            setWarning(id, document.label() + u": "_s + text);
        }
    }

    // Has to come after the loop, since the ranking also counts terms found in the page texts it
    // has just gathered.
    const QList<EAkteEntry> ranked = rankedByTerms(filtered, filter.queryTerms,
        [&](const EAkteEntry &entry, const QString &term) { return searchMatches(entry, term, filter.fileTypes); });
    const QList<EAkteEntry> shown = ranked.mid(0, filter.limit);
    // Counts the documents whose text is held. One with single failed pages is included, one that
    // could not be read at all is not.
    const auto indexedCount = std::count_if(
        indexed.cbegin(), indexed.cend(), [this](const QString &id) { return m_pageTexts.contains(id); });

    Json result {{"totalLoadedEntries", m_entries.size()}, {"filteredEntries", filtered.size()},
        {"matches", ranked.size()}, {"documentCount", documentCount}, {"indexedDocuments", indexedCount}};
    if (tooMany)
        result["skippedDocuments"] = documentCount - maxIndexedDocuments;
    // Worked out before the error list is moved into the result, as the list must not be consulted
    // afterwards. A single failed page is enough to make the search incomplete.
    result["complete"] = documentErrors.empty() && !tooMany;
    addScopeRestrictions(result, filter);
    if (!documentErrors.empty())
        result["documentErrors"] = std::move(documentErrors);
    Json entries = Json::array();
    for (const EAkteEntry &entry : shown) {
        Json description = describe(entry, filter.fileTypes);
        description["snippet"] = utf8(snippet(entry.text(), filter.queryTerms));
        const Json matches = documentMatches(entry, filter.queryTerms, filter.fileTypes);
        Json first = Json::array();
        // With 12 matching pages the model gets five snippets and `matchingPages` 12, so it knows
        // that there is more to read.
        for (std::size_t i = 0; i < matches.size() && i < documentMatchesShown; ++i)
            first.push_back(matches[i]);
        description["documentMatches"] = std::move(first);
        description["matchingPages"] = matches.size();
        entries.push_back(std::move(description));
    }
    result["entries"] = std::move(entries);
    // The hint about skipped documents goes first: when not all were read, having no hits does not
    // prove that there are none.
    if (tooMany) {
        result["hint"] = utf8(u"Im gewählten Filter lagen "_s + QString::number(documentCount)
            + u" Dokumente; aus Zeitgründen wurden nur die ersten "_s + QString::number(maxIndexedDocuments)
            + u" indexiert. Bitte mit from/to, fileTypes, kind, title oder list_eakte weiter eingrenzen."_s);
    } else if (ranked.isEmpty()) {
        result["hint"] = "Keine Treffer. Andere Wortstämme, Synonyme oder einen größeren Zeitraum versuchen.";
    } else if (shown.size() < ranked.size()) {
        result["hint"] = utf8(u"Nur die ersten "_s + QString::number(shown.size())
            + u" Treffer. Suche oder Filter weiter eingrenzen."_s);
    }
    result["documentHint"] = "Dokumentinhalte in den vorgefilterten Einträgen wurden durchsucht. Treffer sind "
                             "Ausschnitte. Mit read_eakte und query oder page lesen; KI-Bilderkennung (vision) kann "
                             "Fehler enthalten. Bei complete=false ist die Suche unvollständig.";
    co_return result;
}

// "read_eakte"

QCoro::Task<Json> EAkteAgentTools::read(Json arguments)
{
    // All arguments are checked before the record is loaded, so a malformed call costs no request.
    const QStringList entryIds = ids(arguments, "entries");
    const QStringList documentIds = ids(arguments, "documents");
    const std::optional<qint64> page = readNumber(arguments, "page", 1);
    const qint64 offset = readNumber(arguments, "offset", 0).value_or(0);
    QStringList terms;
    if (const auto query = arguments.find("query"); query != arguments.end() && !query->is_null()) {
        if (!query->is_string())
            formatFailure(u"query muss Text sein"_s);
        terms = splitReadTerms(JsonText::qtext(query->get<std::string>()));
    }
    if (entryIds.isEmpty() && documentIds.isEmpty())
        formatFailure(u"Mindestens eine Eintrags-ID (E…) oder Dokument-ID (D…) aus den Suchergebnissen angeben."_s);
    if (entryIds.size() > maxReadEntries || documentIds.size() > maxReadDocuments)
        formatFailure(u"Höchstens 8 Einträge und 3 Dokumente pro Aufruf."_s);
    // When reading is the first call on this object, the id tables are still empty. Loading the
    // whole scope fills them.
    if (!m_loaded) {
        const std::optional<QDate> from = m_run.scopeFrom;
        const std::optional<QDate> to = m_run.scopeTo;
        co_await load(from, to);
    }

    // Shared by the entries and then the documents, in that order. Long entries of over 4000
    // characters use it up quickly: two take 4011 each, the third gets 3978 plus the mark and
    // leaves -11, and whatever follows is answered with `notLoadedText`.
    ReadBudget budget;
    Json entries = Json::array();
    for (const QString &id : entryIds) {
        const auto found = m_entriesById.constFind(id);
        if (found == m_entriesById.cend()) {
            // An unknown id is answered in its own item, so the other ids of the call are still
            // read.
            entries.push_back(Json {{"id", utf8(id)}, {"error", "Unbekannte ID"}});
        } else if (budget.left > 0) {
            Json description = describe(*found, {});
            const QString text = found->text().isEmpty() ? u"(kein Text)"_s : found->text();
            description["text"] = utf8(budget.clip(text, entryTextLimit));
            entries.push_back(std::move(description));
            // Recorded only where text was really handed out; entries refused for lack of budget
            // do not become sources.
            addSource(entryLabel(*found));
        } else {
            entries.push_back(Json {{"id", utf8(id)}, {"text", utf8(notLoadedText)}});
        }
    }
    Json documents = Json::array();
    // One after the other, because each document is allowed only what the previous ones have left
    // in the budget.
    for (const QString &id : documentIds)
        documents.push_back(co_await readDocument(id, budget, terms, page, offset));

    Json result = Json::object();
    if (!entries.empty())
        result["entries"] = std::move(entries);
    if (!documents.empty())
        result["documents"] = std::move(documents);
    co_return result;
}

// `budget` and `terms` are references into the caller's frame. That holds because `read` awaits
// the task at once; do not start it and let it outlive that call.
QCoro::Task<Json> EAkteAgentTools::readDocument(
    QString id, ReadBudget &budget, const QStringList &terms, std::optional<qint64> page, qint64 offset)
{
    const auto found = m_documentsById.constFind(id);
    if (found == m_documentsById.cend())
        co_return Json {{"id", utf8(id)}, {"error", "Unbekannte ID"}};
    // Document and entry are copied out of the table, as the iterator may no longer be valid after
    // the wait for the text.
    const EAkteDocumentRef document = found->document;
    const EAkteEntry entry = found->entry;
    Json object {{"id", utf8(id)}, {"title", utf8(document.label())}, {"entry", utf8(entryId(entry))}};
    if (budget.left <= 0) {
        object["text"] = utf8(notLoadedText);
        co_return object;
    }

    std::exception_ptr failure;
    try {
        const QList<DocumentTextPage> pages = co_await documentText(id, document);
        QList<DocumentTextPage> selected;
        for (const DocumentTextPage &candidate : pages) {
            // A page number overrules the query, which then only moves the starting point. With
            // neither, all pages are selected.
            const bool chosen = page ? candidate.page == *page
                                     : terms.isEmpty() || containsAny(candidate.text.toLower(), terms);
            if (chosen)
                selected.append(candidate);
        }
        // Two limits run side by side: at most 8000 characters for this document, and what is left
        // for the call. Both are reduced with each page.
        qint64 allowance = std::min(budget.left, documentTextLimit);
        Json pageObjects = Json::array();
        Json omitted = Json::array();
        bool stopped = false;
        for (const DocumentTextPage &candidate : std::as_const(selected)) {
            // A failed page takes nothing from the allowance, so its error is reported as long as
            // reading has not stopped; after that it is only listed as omitted.
            if (!stopped && candidate.error) {
                pageObjects.push_back(Json {{"page", candidate.page}, {"error", utf8(*candidate.error)}});
                continue;
            }
            // Once the allowance is spent, the model asks for the remaining pages one by one.
            stopped = stopped || allowance <= 0;
            if (stopped) {
                omitted.push_back(candidate.page);
                continue;
            }
            qint64 start = offset;
            // A given offset wins, so that reading on works with the same query. Otherwise the
            // text starts 80 characters before the earliest hit, or at the beginning of the page
            // without one.
            if (offset <= 0 && !terms.isEmpty()) {
                const QString lower = candidate.text.toLower();
                std::optional<qsizetype> first;
                for (const QString &term : terms) {
                    const qsizetype at = lower.indexOf(term);
                    if (at >= 0 && (!first || at < *first))
                        first = at;
                }
                start = first ? std::max<qint64>(0, *first - snippetLead) : 0;
            }
            const qint64 length = candidate.text.size();
            if (start >= length) {
                pageObjects.push_back(Json {{"page", candidate.page}, {"error", "Offset außerhalb der Seite"}});
                continue;
            }
            // For a page of 20000 characters with its first hit at 3000, the text runs from 2920
            // to 10920. `nextOffset` is then 10920, and a call with that page and offset continues
            // without a gap.
            const qint64 end = std::min(start + allowance, length);
            const QString text = candidate.text.mid(start, end - start);
            Json pageObject {{"page", candidate.page}, {"text", utf8(text)}, {"offset", start},
                {"vision", candidate.vision}};
            if (end < length)
                pageObject["nextOffset"] = end;
            pageObjects.push_back(std::move(pageObject));
            budget.left -= text.size();
            allowance -= text.size();
            addSource(pageSource(document, entry, candidate));
        }
        // Counts all pages of the document, not just the selected ones, so the model knows which
        // page numbers it may ask for.
        object["totalPages"] = pages.size();
        // Taken before the array is moved away. It is empty only if no page was selected, because
        // the first selected page always yields text or an error.
        const bool noPage = pageObjects.empty();
        object["pages"] = std::move(pageObjects);
        if (noPage)
            object["hint"] = "Keine passende Seite. page oder query ändern.";
        object["omittedPages"] = std::move(omitted);
    } catch (...) {
        failure = std::current_exception();
    }
    // Apart from a cancellation, the failure stays with this document: the warning gets the full
    // text, the model the shorter one, and `read` goes on with the next id.
    if (failure) {
        rethrowIfCancelled(failure);
        setWarning(id, document.label() + u": "_s + fullText(failure));
        object["error"] = utf8(modelText(failure));
    }
    co_return object;
}
