#pragma once

#include "core/settings/reasoning_models.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class AgentDocumentPort;
class AgentPdfOutputs;
class AgentRecordExcerpt;
class AiAgentController;
class I18nService;
class SettingsStore;
class QWidget;

// What the agent screen makes of the record and of PDFs: the record excerpt taken over as
// attachments, the PDF forms dialog over the loaded forms, a message's PDF opened there, and a
// filled copy saved under a new name. Every step after a wait checks that the screen still
// exists and the user has not moved on.
class AgentRecordOutputs final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AgentRecordOutputs)

public:
    struct Services {
        AiAgentController &controller;
        SettingsStore &settings;
        I18nService &i18n;
        AgentDocumentPort &documents;
        // None: the screen offers no record excerpt, or no PDF outputs.
        AgentRecordExcerpt *excerpt = nullptr;
        AgentPdfOutputs *pdfs = nullptr;
        QString appDataDir;
    };

    // The dialogs open over `screen`, which owns this object.
    AgentRecordOutputs(Services services, QWidget *screen);

    bool offersExcerpt() const { return m_excerpt != nullptr; }
    bool offersPdfs() const { return m_pdfs != nullptr; }
    bool isLoadingEAkte() const { return m_isLoadingEAkte; }
    // The last confirmation of a saved copy, until the next save starts.
    const std::optional<QString> &message() const { return m_message; }

    // Lets the user choose record entries and imports their excerpt as pending attachments.
    QCoro::Task<> openEAkte();
    // The forms dialog over the loaded PDF forms, starting with the given one.
    QCoro::Task<> openPdfForms(std::optional<QString> documentId = std::nullopt);
    // Opens a message's PDF in the forms dialog, loading it again when it is not loaded.
    QCoro::Task<> openPdfAttachment(ReasoningAttachment attachment);
    // Saves a filled copy under a name the user chooses; never over a loaded or attached PDF.
    QCoro::Task<> saveGeneratedPdf(ReasoningAttachment attachment);

Q_SIGNALS:
    void changed();

private:
    QString newExportFolder() const;
    QStringList protectedPaths() const;
    void setLoading(bool loading);

    AiAgentController &m_controller;
    SettingsStore &m_settings;
    I18nService &m_i18n;
    AgentDocumentPort &m_documents;
    AgentRecordExcerpt *m_excerpt;
    AgentPdfOutputs *m_pdfs;
    QString m_appDataDir;
    QPointer<QWidget> m_screen;
    bool m_isLoadingEAkte = false;
    std::optional<QString> m_message;
};
