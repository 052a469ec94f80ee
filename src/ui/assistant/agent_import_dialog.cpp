/*
 * Gathers a list of file paths by two routes: lines typed into a text box, or the file picker
 * handed to the constructor. Both routes store their list in m_result before calling accept(), so
 * a caller that reads result() after acceptance finds it filled, while cancelling goes through
 * reject() and leaves it unset. The paths are passed on as text; nothing here opens the files or
 * checks that they exist.
 */
#include "ui/assistant/agent_import_dialog.h"

#include "core/platform/i18n_service.h"
#include "ui/assistant/ai_agent_controller.h"
#include "ui/widgets/plain_text.h"
#include "ui/widgets/widgets.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

AgentImportDialog::AgentImportDialog(const I18nService &i18n, const QString &pathsText, FilePicker picker,
    QWidget *parent)
    : QDialog(parent)
    , m_picker(std::move(picker))
{
    setObjectName(QStringLiteral("agent-import-dialog"));
    setWindowTitle(i18n.t(QStringLiteral("pdfForms.importTitle"), QStringLiteral("Dateien anhängen")));
    setMinimumWidth(560);
    const bool english = i18n.locale() == QStringLiteral("en");
    const auto pick = [english](const QString &german, const QString &englishText) { return english ? englishText : german; };
    auto *label = new PlainLabel(i18n.t(QStringLiteral("pdfForms.pathsLabel"), QStringLiteral("Dateipfade, einer pro Zeile")), this);
    m_paths = new QPlainTextEdit(pathsText, this);
    m_paths->setObjectName(QStringLiteral("agent-import-paths"));
    m_paths->setPlaceholderText(pick(QStringLiteral("/Pfad/zur/Datei.pdf\n/Pfad/zur/weiteren-Datei.pdf"),
                                     QStringLiteral("/path/to/file.pdf\n/path/to/another-file.pdf")));
    // The box shows between two and five lines of the current font, plus 16 pixels: a line spacing
    // of 20 gives 56 to 116.
    const int line = m_paths->fontMetrics().lineSpacing();
    m_paths->setMinimumHeight(2 * line + 16);
    m_paths->setMaximumHeight(5 * line + 16);
    label->setBuddy(m_paths);
    m_error = createErrorLine(this);

    auto *buttons = new QDialogButtonBox(this);
    auto *select = buttons->addButton(i18n.t(QStringLiteral("pdfForms.selectFiles"), QStringLiteral("Dateien auswählen …")),
        QDialogButtonBox::ActionRole);
    select->setObjectName(QStringLiteral("agent-import-select"));
    auto *cancel = buttons->addButton(i18n.t(QStringLiteral("common.cancel"), QStringLiteral("Abbrechen")),
        QDialogButtonBox::RejectRole);
    auto *load = buttons->addButton(pick(QStringLiteral("Laden"), QStringLiteral("Load")), QDialogButtonBox::AcceptRole);
    load->setObjectName(QStringLiteral("agent-import-load"));
    // Has to follow the last addButton call, because buttons() lists only what has been added so
    // far.
    fillOnlyMainAction(buttons->buttons(), load);
    connect(select, &QPushButton::clicked, this, &AgentImportDialog::selectFiles);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // An empty box is accepted too: the result is then an empty list, which differs from the unset
    // result of a cancelled dialog.
    connect(load, &QPushButton::clicked, this, [this] {
        m_result = splitPaths(m_paths->toPlainText());
        accept();
    });
    createColumn(this, {label, m_paths, m_error, buttons})->setContentsMargins(24, 20, 24, 16);
}

QString AgentImportDialog::pathsText() const
{
    return m_paths->toPlainText();
}

// Blanks inside a path survive, since only the ends of a line are trimmed: "a b.pdf\r\n\n c.pdf "
// gives "a b.pdf" and "c.pdf". Duplicates and the typed order are kept.
QStringList AgentImportDialog::splitPaths(const QString &text)
{
    QStringList paths;
    for (const QString &line : text.split(QRegularExpression(QStringLiteral("\r?\n")))) {
        if (!line.trimmed().isEmpty())
            paths.append(line.trimmed());
    }
    return paths;
}

QString AgentImportDialog::fileFilter()
{
    QStringList patterns;
    for (const QString &extension : AiAgentController::supportedExtensions())
        patterns.append(QStringLiteral("*.") + extension);
    return QStringLiteral("Dokumente und Bilder (%1)").arg(patterns.join(QLatin1Char(' ')));
}

QStringList AgentImportDialog::pickFiles(QWidget *parent, const QString &filter)
{
    return QFileDialog::getOpenFileNames(parent, QString(), QString(), filter);
}

// Chosen files replace the typed paths instead of joining them. An empty choice leaves the dialog
// open with the typed text untouched.
void AgentImportDialog::selectFiles()
{
    setErrorLine(m_error, {});
    const QStringList files = m_picker(this, fileFilter());
    if (files.isEmpty())
        return;
    m_result = files;
    accept();
}
