/*
 * Asks for a folder name in a modal dialog. ask() builds the dialog on the stack and blocks in
 * exec() until a button or the window closes it, then reads the name that the create button's
 * handler stored. Cancelling goes straight to reject() and stores nothing.
 */
#include "ui/new_folder_dialog.h"

#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

NewFolderDialog::NewFolderDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(u"Neuer Ordner"_s);
    setObjectName(u"newFolderDialog"_s);
    auto *title = new QLabel(u"Neuer Ordner"_s, this);
    QFont titleFont = title->font();
    titleFont.setPixelSize(18);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    m_field = new QLineEdit(this);
    m_field->setObjectName(u"folderName"_s);
    m_field->setPlaceholderText(u"Ordnername…"_s);
    m_field->setMinimumWidth(320);

    auto *cancel = new QPushButton(u"Abbrechen"_s, this);
    cancel->setObjectName(u"cancelButton"_s);
    cancel->setFlat(true);
    // Push buttons in a QDialog are auto-default, so Return in the field would click one of them.
    // With this off for both buttons, Return triggers neither.
    cancel->setAutoDefault(false);
    auto *create = new QPushButton(u"Erstellen"_s, this);
    create->setObjectName(u"createButton"_s);
    create->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(create, &QPushButton::clicked, this, [this] {
        // The name is stored before accept() ends exec(), because ask() reads it right after.
        // Blanks around it are dropped: " Briefe " becomes "Briefe".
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

std::optional<QString> NewFolderDialog::ask(QWidget *parent)
{
    NewFolderDialog dialog(parent);
    dialog.exec();
    return dialog.name();
}
