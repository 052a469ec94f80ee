// Screenshots of the agent page's transfer to the practice system in both themes, saved next to
// the build for a person to look at: the controls, an open selection with PDF choices and a
// ticked message, and the confirmation dialog.
#include "ui/agent_transfer_dialog.h"
#include "ui/ai_agent_view.h"

#include "ui/theme.h"

#include "ai_agent_fakes.h"
#include "support/saved_look.h"

#include <QDir>
#include <QImage>
#include <QTest>

namespace {

class AgentTransferScreenshots : public agenttest::AgentServicesFixture {
protected:
    // The ASSERT macros return from the function they stand in, so this must return void. A failed
    // picture is reported and ends only this call, and the test goes on to the next one.
    static void shoot(QWidget &widget, const QString &name)
    {
        // Delivers posted layout and update requests before the grab, so the picture shows the
        // finished state.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        const QImage image = widget.grab().toImage();
        const QString path = QDir(QString::fromUtf8(HALVIX_ARTEFACTS_DIR)).filePath(name + QStringLiteral(".png"));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        ASSERT_TRUE(image.save(path)) << path.toStdString();
    }
};

TEST_F(AgentTransferScreenshots, ControlsSelectionAndConfirmationInBothThemes)
{
    // Lives for the whole test, because the loop changes the theme of the whole application.
    const testsupport::SavedLook saved;
    const std::pair<QString, AppTheme> themes[] = {
        {QStringLiteral("light"), AppTheme::lightTheme()}, {QStringLiteral("dark"), AppTheme::darkTheme()}};
    // Both files have the same name in different folders, so only the path tells the two PDFs
    // apart.
    const QString first = writeFile(QStringLiteral("Praxis/Befundbericht.pdf"), "%PDF-a");
    const QString second = writeFile(QStringLiteral("Archiv/Befundbericht.pdf"), "%PDF-b");
    // Carries the first PDF as an attachment of the conversation; the second is attached to the
    // open documents in the loop.
    const ReasoningMessage question(QStringLiteral("user"), QStringLiteral("Schreibe einen kurzen Befund."),
        QStringLiteral("2026-03-05T09:07:02"), QStringLiteral("Schreibe einen kurzen Befund."),
        {ReasoningAttachment {QStringLiteral("a"), QStringLiteral("Befundbericht.pdf"), QStringLiteral("application/pdf"),
            first, false}});
    const ReasoningMessage answer(QStringLiteral("assistant"),
        QStringLiteral("Befund: Sonographie des Abdomens ohne pathologischen Befund. Leber normal groß."),
        QStringLiteral("2026-03-05T09:08:30"),
        QStringLiteral("Befund: Sonographie des Abdomens ohne pathologischen Befund. Leber normal groß."), {});
    for (const auto &[themeName, theme] : themes) {
        theme.applyToApplication();
        // Documents and settings belong to the fixture and outlast a round, so they are reset to
        // give both themes the same starting point.
        documents.clear();
        settings.setAiAgentConversation({question, answer});
        documents.attach(second);
        // Built anew in each round, after the theme has been applied.
        AiAgentView view(transferServices(), {});
        view.resize(1100, 760);
        view.show();
        shoot(view, QStringLiteral("transfer-") + themeName + QStringLiteral("-controls"));

        AgentTransferController &transfer = *view.transfer();
        // The mode that includes PDFs is set before the selection opens and a PDF is picked.
        transfer.setTransferMode(FhirTransferMode::textAndPdf);
        transfer.openSelection();
        transfer.toggleMessage(answer);
        // Taking the first entry requires a list that is not empty; the PDFs set up above are
        // there for it.
        transfer.selectPdf(transfer.availablePdfs().first().second, true);
        shoot(view, QStringLiteral("transfer-") + themeName + QStringLiteral("-selection"));

        // Filled by hand, so the picture needs neither a chosen patient nor a real transfer. One
        // PDF has a note about changes and the other has none, which shows both kinds of row.
        FhirTransferConfirmation confirmation;
        confirmation.title = QStringLiteral("Übertragung an t2med bestätigen");
        confirmation.patientLine = QStringLiteral("Aktuelles Übertragungsziel: Erika Mustermann · Patienten-ID 4711");
        confirmation.textLine = QStringLiteral("1 ausgewählte Textnachricht(en)");
        confirmation.pdfs = {{QStringLiteral("PDF: Befundbericht.pdf"), first, QStringLiteral("Aktuelle Formularänderungen enthalten")},
            {QStringLiteral("PDF: Befundbericht.pdf"), second, std::nullopt}};
        confirmation.changesInfo = QStringLiteral(
            "Formularänderungen werden in einer PDF-Kopie übertragen. Die Originaldatei bleibt unverändert.");
        confirmation.cancelText = QStringLiteral("Abbrechen");
        confirmation.sendText = QStringLiteral("Jetzt übertragen");
        AgentTransferDialog dialog(confirmation, &view);
        // show() returns at once, unlike exec(), so the test can take the picture while the dialog
        // is open.
        dialog.show();
        shoot(dialog, QStringLiteral("transfer-") + themeName + QStringLiteral("-confirm"));
    }
}

} // namespace
