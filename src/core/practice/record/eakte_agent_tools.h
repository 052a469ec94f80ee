#pragma once

#include "core/assistant/agent/document_text_service.h"
#include "core/assistant/agent/eakte_tool_set.h"
#include "core/practice/context/fhir_context_selection.h"
#include "core/practice/record/eakte_models.h"
#include "core/practice/record/eakte_tool_filter.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <optional>

class EAkteDocumentCache;
class EAkteRecordSource;

// The record tools of one agent run: "list_eakte" filters the selected patient's record by
// its metadata, "search_eakte" also reads up to 20 documents and searches their pages, and
// "read_eakte" returns entry texts and document pages within a budget per call, citing what it
// returned. The model sees short ids (E1, D1) that keep their meaning for the whole run. The
// record is loaded through a window that only widens; document texts are kept for the run and,
// when every page came out, in the screen's cache for later runs.
class EAkteAgentTools final : public EAkteToolSet {
public:
    using Json = JsonText::Json;
    using IsCurrent = std::function<bool()>;
    // Told (document title, document number, documents, page, pages) while a search reads.
    using Progress = std::function<void(const QString &title, int document, int documents, int page, int pages)>;

    // What one agent run gives the tools.
    struct Run {
        FhirPatientContext patient;
        std::optional<QDate> scopeFrom; // first day of the research scope
        std::optional<QDate> scopeTo; // last day of the research scope
        IsCurrent isCurrent;
        Progress onProgress = {};
    };

    // The documents one search reads at most.
    static constexpr int maxIndexedDocuments = 20;

    // Sends no request.
    EAkteAgentTools(EAkteRecordSource &records, const DocumentTextService &documentTexts, EAkteDocumentCache &cache,
        Run run);
    ~EAkteAgentTools() override;

    QString patientLabel() const override { return m_run.patient.patientLabel; }
    std::optional<QDate> scopeFrom() const override { return m_run.scopeFrom; }
    std::optional<QDate> scopeTo() const override { return m_run.scopeTo; }
    QStringList usedSources() const override { return m_usedSources; }
    QStringList warnings() const override;

    QCoro::Task<Json> call(QString name, Json arguments) override;

    // At most 280 characters of the text (white space folded) around the first of the terms,
    // with "…" where text was left out.
    static QString snippet(const QString &text, const QStringList &terms);

private:
    struct DocumentSlot {
        EAkteDocumentRef document;
        EAkteEntry entry;
    };
    struct ReadBudget;

    QCoro::Task<Json> list(Json arguments);
    QCoro::Task<Json> search(Json arguments);
    QCoro::Task<Json> read(Json arguments);
    QCoro::Task<Json> readDocument(QString id, ReadBudget &budget, const QStringList &terms,
        std::optional<qint64> page, qint64 offset);
    QCoro::Task<QList<EAkteEntry>> load(std::optional<QDate> from, std::optional<QDate> to);
    // The entries of the filter's days that pass it, in its order; author labels looked up
    // where the filter or the entries need them.
    QCoro::Task<QList<EAkteEntry>> loadFiltered(EAkteToolFilter filter);
    QCoro::Task<> ensureAuthorLabels(bool force);
    QCoro::Task<QList<DocumentTextPage>> documentText(QString documentId, EAkteDocumentRef document,
        DocumentTextService::PageProgress onPage = {});

    void checkCurrent() const;
    // Passes a cancellation on, and turns a failure of a run that is no longer current into one.
    void rethrowIfCancelled(const std::exception_ptr &failure) const;
    Json emptyScopeResponse() const;
    void addScopeRestrictions(Json &result, const EAkteToolFilter &filter) const;
    QList<EAkteEntry> applyLocalFilters(const QList<EAkteEntry> &entries, const EAkteToolFilter &filter) const;
    bool searchMatches(const EAkteEntry &entry, const QString &term, const QSet<QString> &fileTypes) const;
    Json documentMatches(const EAkteEntry &entry, const QStringList &terms, const QSet<QString> &fileTypes) const;
    Json describe(const EAkteEntry &entry, const QSet<QString> &fileTypes) const;
    std::optional<QString> authorLabel(const EAkteEntry &entry) const;
    QString entryId(const EAkteEntry &entry) const { return m_entryIds.value(entry.key()); }
    QString documentId(const EAkteDocumentRef &document) const { return m_documentIds.value(document.key); }
    void setWarning(const QString &documentId, const QString &text);
    void addSource(const QString &line);

    EAkteRecordSource &m_records;
    const DocumentTextService &m_documentTexts;
    EAkteDocumentCache &m_cache;
    Run m_run;

    bool m_loaded = false;
    std::optional<QDate> m_loadedFrom;
    std::optional<QDate> m_loadedTo;
    QList<EAkteEntry> m_entries;
    QHash<QString, QString> m_entryIds; // entry key to id
    QHash<QString, EAkteEntry> m_entriesById;
    QHash<QString, QString> m_documentIds; // document key to id
    QHash<QString, DocumentSlot> m_documentsById;
    QHash<QString, QList<DocumentTextPage>> m_pageTexts; // by document id
    QHash<QString, QString> m_authorLabels; // practitioner id to label
    bool m_authorLabelsRequested = false;
    QStringList m_warningIds; // in the order of their first warning
    QHash<QString, QString> m_warnings; // by document id
    QStringList m_usedSources;
};
