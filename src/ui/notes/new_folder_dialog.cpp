/*
 * Builds a small modal form with one field and two buttons. The create button stores the trimmed
 * text before it accepts, and ask() reads that result once the dialog has closed.
 */
#include "ui/notes/new_folder_dialog.h"

#include "core/platform/i18n_service.h"
#include "ui/shell/theme.h"
#include "ui/widgets/plain_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

NewFolderDialog::NewFolderDialog(const I18nService &i18n, QWidget *parent)
    : QDialog(parent)
{
    const QString heading = i18n.t(u"notes.newFolder"_s, u"Neuer Ordner"_s);
    setWindowTitle(heading);
    setObjectName(u"newFolderDialog"_s);
    auto *title = new PlainLabel(heading, this);
    QFont titleFont = title->font();
    titleFont.setPixelSize(18);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    m_field = new QLineEdit(this);
    m_field->setObjectName(u"folderName"_s);
    m_field->setPlaceholderText(i18n.t(u"notes.folderNamePlaceholder"_s, u"Ordnername…"_s));
    m_field->setMinimumWidth(320);

    auto *cancel = new QPushButton(i18n.t(u"common.cancel"_s, u"Abbrechen"_s), this);
    cancel->setObjectName(u"cancelButton"_s);
    cancel->setFlat(true);
    // Push buttons in a dialog are auto-default unless told otherwise, and Return in the field
    // would then click one of them.
    cancel->setAutoDefault(false);
    auto *create = new QPushButton(i18n.t(u"notes.createFolder"_s, u"Erstellen"_s), this);
    create->setObjectName(u"createButton"_s);
    create->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(create, &QPushButton::clicked, this, [this] {
        // The only place that sets the name, so every other way out leaves it without a value. An
        // empty field gives an empty string, not a missing one; callers have to check for that.
        m_name = m_field->text().trimmed();
        accept();
    });

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(create);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(16);
    layout->addWidget(title);
    layout->addWidget(m_field);
    layout->addLayout(buttons);
    m_field->setFocus();
}

std::optional<QString> NewFolderDialog::ask(const I18nService &i18n, QWidget *parent)
{
    NewFolderDialog dialog(i18n, parent);
    // Blocks until the dialog closes; the name is read while the dialog still exists.
    dialog.exec();
    return dialog.name();
}
