#pragma once

#include "core/assistant/agent/agent_document.h"
#include "core/platform/desktop_integration_service.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class PdfFormDocument;
class PdfFormService;

// The documents of the current agent conversation and those attached to the message being
// written ("pending"). Imports files one import at a time; `clear` forgets everything, also what
// a running import is still reading. The store holds each document's form and releases it
// (drops its listeners) when the document leaves. Every change notifies.
class AgentDocumentStore final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AgentDocumentStore)

public:
    // Reads a file that is neither a PDF nor an image as text, with its title; throws UserError.
    using FileReader = std::function<QCoro::Task<ImportedDocument>(QString path)>;

    static constexpr qint64 maxImageBytes = 20971520;

    AgentDocumentStore(PdfFormService &forms, FileReader readFile, QObject *parent = nullptr);
    ~AgentDocumentStore() override;

    // All documents, in the order they came.
    QList<AgentDocument> documents() const;
    // The forms of the documents that have one, in the same order.
    QList<PdfFormDocument *> pdfs() const;
    // The pending documents, in attaching order.
    QList<AgentDocument> pending() const;
    bool isImporting() const { return m_isImporting; }

    // Imports the files in order and returns one error text per file that failed ("<file name>:
    // <message>"). A file that is already in the store (also through a link) is not read
    // again. Throws UserError when another import runs.
    QCoro::Task<QStringList> importPaths(QStringList paths, bool addToPending = true);
    // Empties the pending list; the documents stay.
    void clearPending();
    // Makes these documents, those still in the store, the pending list again, in this order.
    // Throws UserError when documents are pending already.
    void restorePending(const QList<AgentDocument> &documents);
    // Takes the id off the pending list and, with `removeDocument`, the document out of the store.
    void removePending(const QString &id, bool removeDocument);
    // Forgets every document and the pending list; a running import stores nothing more.
    void clear();

Q_SIGNALS:
    void changed();

private:
    struct Imported {
        AgentDocument document;
        bool reused = false;
    };

    QCoro::Task<Imported> importPath(QString path);
    QCoro::Task<AgentDocument> readPdf(QString path, QString resolved);
    AgentDocument readImage(const QString &path, const QString &resolved) const;
    QCoro::Task<AgentDocument> readOtherFile(QString path, QString resolved);
    void store(const AgentDocument &document, bool addToPending);
    const AgentDocument *find(const QString &id) const;
    const AgentDocument *findByPath(const QString &resolvedPath) const;

    PdfFormService &m_forms;
    FileReader m_readFile;
    std::vector<AgentDocument> m_documents;
    QStringList m_pendingIds;
    bool m_isImporting = false;
    quint64 m_generation = 0;
};
