#pragma once

#include "core/assistant/agent/agent_attachment_registry.h"
#include "core/assistant/agent/chat_history_service.h"
#include "core/assistant/agent/pdf_chat_tool_service.h"
#include "core/platform/i18n_service.h"
#include "core/practice/context/fhir_context_selection.h"
#include "core/settings/settings_store.h"
#include "foundation/app_paths.h"
#include "foundation/user_error.h"
#include "ui/assistant/ai_agent_controller.h"
#include "ui/assistant/ai_agent_ports.h"

#include "support/await_task.h"
#include "support/fakes/manual_clock.h"
#include "support/form_documents.h"
#include "support/latch.h"
#include "support/temp_app_data.h"

#include <QDir>
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include <deque>
#include <exception>
#include <functional>
#include <memory>

namespace agenttest {

// A document store on plain files: a text file becomes a text document, a .png an image, a
// .pdf a document with a PDF type (without a loaded form). Missing files fail as the real
// store's do. Imports can be held in flight.
class FakeAgentDocuments final : public AgentDocumentPort {
public:
    bool acceptsFiles() const override { return true; }
    QList<AgentDocumentEntry> documents() const override { return m_documents; }
    QList<AgentDocumentEntry> pending() const override
    {
        QList<AgentDocumentEntry> result;
        for (const QString &id : m_pendingIds) {
            for (const AgentDocumentEntry &document : m_documents) {
                if (document.id == id)
                    result.append(document);
            }
        }
        return result;
    }
    bool isImporting() const override { return m_importing; }

    QCoro::Task<QStringList> importPaths(QStringList paths, bool addToPending) override
    {
        imports.append({paths, addToPending});
        m_importing = true;
        Q_EMIT changed();
        if (holdImports)
            co_await *holdImports;
        QStringList errors;
        for (const QString &path : paths) {
            const QFileInfo info(path);
            if (!info.exists()) {
                errors.append(info.fileName() + QStringLiteral(": Die Datei wurde nicht gefunden"));
                continue;
            }
            const AgentDocumentEntry document = entryFor(info);
            m_documents.erase(std::remove_if(m_documents.begin(), m_documents.end(),
                                  [&](const AgentDocumentEntry &known) { return known.id == document.id; }),
                m_documents.end());
            m_documents.append(document);
            if (addToPending && !m_pendingIds.contains(document.id))
                m_pendingIds.append(document.id);
        }
        m_importing = false;
        Q_EMIT changed();
        co_return errors;
    }

    void clearPending() override
    {
        m_pendingIds.clear();
        Q_EMIT changed();
    }
    void restorePending(const QList<AgentDocumentEntry> &documents) override
    {
        for (const AgentDocumentEntry &document : documents)
            m_pendingIds.append(document.id);
        Q_EMIT changed();
    }
    void removePending(const QString &id, bool removeDocument) override
    {
        m_pendingIds.removeAll(id);
        if (removeDocument)
            m_documents.erase(std::remove_if(m_documents.begin(), m_documents.end(),
                                  [&](const AgentDocumentEntry &known) { return known.id == id; }),
                m_documents.end());
        Q_EMIT changed();
    }
    void clear() override
    {
        m_documents.clear();
        m_pendingIds.clear();
        ++clears;
        Q_EMIT changed();
    }

    // Attaches the file as the real store does after a successful import.
    void attach(const QString &path)
    {
        const AgentDocumentEntry document = entryFor(QFileInfo(path));
        m_documents.append(document);
        m_pendingIds.append(document.id);
        Q_EMIT changed();
    }
    // Attaches the PDF as a loaded form with the given fields, as the real store does for PDFs.
    std::shared_ptr<PdfFormDocument> attachForm(const QString &path, std::vector<PdfFormFieldData> fields = {})
    {
        AgentDocumentEntry document = entryFor(QFileInfo(path));
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        document.form = std::make_shared<PdfFormDocument>(file.readAll(), makePdfFormFields(std::move(fields)),
            QFileInfo(path).fileName(), false, document.id, 1, document.path, QString());
        m_documents.append(document);
        m_pendingIds.append(document.id);
        Q_EMIT changed();
        return document.form;
    }
    void setImporting(bool importing)
    {
        m_importing = importing;
        Q_EMIT changed();
    }

    struct Import {
        QStringList paths;
        bool addToPending = true;
    };
    QList<Import> imports;
    testsupport::Latch *holdImports = nullptr;
    int clears = 0;
    // PDFs are loaded as forms (with one text field), as the real store loads form PDFs.
    bool loadForms = false;

private:
    AgentDocumentEntry entryFor(const QFileInfo &info) const
    {
        AgentDocumentEntry document;
        document.id = info.canonicalFilePath();
        document.title = info.completeBaseName();
        document.path = info.canonicalFilePath();
        const QString extension = info.suffix().toLower();
        std::optional<QString> mime;
        if (extension == QStringLiteral("png")) {
            QFile file(info.filePath());
            file.open(QIODevice::ReadOnly);
            document.imageBytes = file.readAll();
            mime = QStringLiteral("image/png");
            document.promptContent = QStringLiteral("Bild: ") + document.title + QStringLiteral(" (als Bild beigefügt)");
        } else {
            QFile file(info.filePath());
            file.open(QIODevice::ReadOnly);
            if (extension == QStringLiteral("pdf")) {
                mime = QStringLiteral("application/pdf");
                if (loadForms)
                    document.form = testsupport::formDocument(document.id, {testsupport::textFormField(0, QStringLiteral("Name"))});
            }
            document.promptContent = QStringLiteral("Datei: ") + document.title + QStringLiteral("\n")
                + QString::fromUtf8(file.readAll());
        }
        document.metadata = ReasoningAttachment {document.id, document.title, mime, document.path, false};
        return document;
    }

    QList<AgentDocumentEntry> m_documents;
    QStringList m_pendingIds;
    bool m_importing = false;
};

// The model's side: records every turn and answers with the next queued reply, or the failure
// the test set. A held turn waits for the latch; a turn that is no longer current when it is
// let go ends as cancelled, as the tool loop does.
class FakeAgentChat final : public AgentChatPort {
public:
    QCoro::Task<AgentReply> chat(AgentTurn turn) override
    {
        turns.append(turn);
        if (onTurn)
            onTurn(turn);
        if (hold)
            co_await *hold;
        if (cancelWhenStale && !turn.isCurrent())
            throw PdfChatToolCancelled();
        if (failure)
            std::rethrow_exception(failure);
        AgentReply reply;
        if (!replies.empty()) {
            reply = replies.front();
            replies.pop_front();
        }
        co_return reply;
    }

    QList<AgentTurn> turns;
    std::deque<AgentReply> replies;
    std::exception_ptr failure;
    testsupport::Latch *hold = nullptr;
    bool cancelWhenStale = false;
    std::function<void(const AgentTurn &)> onTurn;
};

// Returns the copies the test set and records the values it was asked to write.
class FakeFormFiller final : public AgentFormFiller {
public:
    QCoro::Task<QList<ReasoningAttachment>> fill(QList<PdfFormDocument *>, std::function<bool()>,
        PdfFormSuggestions values) override
    {
        calls.append(values.size());
        QList<ReasoningAttachment> written = copies;
        co_return written;
    }

    QList<ReasoningAttachment> copies;
    QList<std::size_t> calls;
};

class FakeClipboard final : public AgentClipboard {
public:
    QCoro::Task<std::optional<AgentClipboardContents>> read() override
    {
        ++reads;
        co_return contents;
    }

    std::optional<AgentClipboardContents> contents;
    int reads = 0;
};

// PDF files as the form service reads them, without a PDF engine: the document holds the file's
// bytes; an export appends the pending values to them.
class FakePdfFiles final : public AgentPdfFiles {
public:
    QCoro::Task<std::unique_ptr<PdfFormDocument>> openFile(QString path) override
    {
        opened.append(path);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw UserError(QStringLiteral("Datei nicht lesbar: ") + path);
        co_return std::make_unique<PdfFormDocument>(file.readAll(), makePdfFormFields({}), QFileInfo(path).fileName(),
            false, path, 1, path, QString());
    }

    QCoro::Task<QByteArray> exportBytes(const PdfFormDocument &document) override
    {
        QByteArray bytes = document.bytes() + "\n%filled:";
        for (const auto &[index, value] : document.changes())
            bytes += QByteArray::number(index) + "=" + std::get<PdfTextValue>(value).text.toUtf8() + ";";
        co_return bytes;
    }

    QStringList opened;
};

// The practice system's side of a transfer: records every write and answers with the result or
// the failure the test set.
class FakeFhirWriter final : public AgentFhirWriter {
public:
    struct Write {
        std::shared_ptr<const FhirPatientContext> context;
        QList<FhirPdfAttachment> pdfs;
        QString targetKey;
        QString text;
    };

    QCoro::Task<FhirWriteResult> writeSelection(std::shared_ptr<const FhirPatientContext> context,
        QList<FhirPdfAttachment> pdfs, QString targetKey, QString text) override
    {
        writes.append({context, pdfs, targetKey, text});
        if (failure)
            std::rethrow_exception(failure);
        co_return result;
    }

    QList<Write> writes;
    FhirWriteResult result {std::nullopt, true};
    std::exception_ptr failure;
};

// The services of the agent screen on a fresh folder: the real settings store, translations and
// list of attached files, and fakes for the documents, the model, the form filler and the
// clipboard.
class AgentServicesFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::awaitTask(i18n.init());
        testsupport::awaitTask(settings.init());
        settings.setAgentName(QStringLiteral("Hala"));
    }

    // Stored conversations get an id, as in the application.
    static SettingsStoreLinks chatLinks()
    {
        SettingsStoreLinks links;
        links.newChatId = [] { return ChatHistoryService::newId(); };
        return links;
    }

    AiAgentController::Services services()
    {
        return {settings, i18n, documents, chat, forms, clipboard, registry,
            {[this] { return patient; }, [this] { ++patientClears; }}, appData.path(), clock, loadChat};
    }

    // The services with the transfer to the practice system.
    AiAgentController::Services transferServices()
    {
        AiAgentController::Services parts = services();
        parts.fhirWriter = &fhirWriter;
        parts.pdfFiles = &pdfFiles;
        return parts;
    }

    // A file under the test's folder; its canonical path.
    QString writeFile(const QString &name, const QByteArray &bytes = "Befund: alles gut")
    {
        const QString path = QDir(appData.path()).filePath(QStringLiteral("files/") + name);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        return QFileInfo(path).canonicalFilePath();
    }

    QList<ReasoningMessage> conversation() const { return settings.aiAgentConversation(); }

    testsupport::TempAppData appData;
    ManualClock clock {QDateTime(QDate(2026, 3, 5), QTime(9, 7, 2))};
    I18nService i18n {AppPaths::assetsDir()};
    SettingsStore settings {appData.preferencesPath(), chatLinks()};
    AgentAttachmentRegistry registry {appData.path()};
    FakeAgentDocuments documents;
    FakeAgentChat chat;
    FakeFormFiller forms;
    FakeClipboard clipboard;
    FakeFhirWriter fhirWriter;
    FakePdfFiles pdfFiles;
    std::shared_ptr<const FhirPatientContext> patient;
    int patientClears = 0;
    std::function<QCoro::Task<QList<ReasoningMessage>>(QString id)> loadChat;
};

// The record dialog and export: the dialog answers with the next selection; the export writes
// nothing and returns what the test set, or fails. Both can be held in flight.
class FakeRecordExcerpt final : public AgentRecordExcerpt {
public:
    QCoro::Task<std::optional<EAkteSelection>> choose(QWidget *, std::shared_ptr<const FhirPatientContext> patient) override
    {
        chosenFor.append(patient);
        if (holdChoose)
            co_await *holdChoose;
        co_return selection;
    }

    QCoro::Task<EAkteContextExport> exportSelection(EAkteSelection, QString directory,
        std::shared_ptr<const FhirPatientContext> patient) override
    {
        exports.append({directory, patient});
        if (holdExport)
            co_await *holdExport;
        if (failure)
            std::rethrow_exception(failure);
        co_return exported;
    }

    struct Export {
        QString directory;
        std::shared_ptr<const FhirPatientContext> patient;
    };
    std::optional<EAkteSelection> selection = EAkteSelection {};
    EAkteContextExport exported;
    std::exception_ptr failure;
    testsupport::Latch *holdChoose = nullptr;
    testsupport::Latch *holdExport = nullptr;
    QList<std::shared_ptr<const FhirPatientContext>> chosenFor;
    QList<Export> exports;
};

// Records the forms dialogs it was asked to show; saving is the test's to answer.
class FakePdfOutputs final : public AgentPdfOutputs {
public:
    QCoro::Task<> showForms(QWidget *, AgentPdfFormsRequest request) override
    {
        shown.append(request);
        co_return;
    }
    QCoro::Task<std::optional<QString>> chooseSavePath(QWidget *, QString) override { co_return std::nullopt; }
    QCoro::Task<> saveCopy(QString, QString, QStringList) override { co_return; }
    QString describeFailure(const std::exception &error) const override { return QString::fromUtf8(error.what()); }

    QList<AgentPdfFormsRequest> shown;
};

} // namespace agenttest
