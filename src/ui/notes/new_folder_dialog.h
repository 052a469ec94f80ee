#pragma once

#include <QDialog>

#include <optional>

class I18nService;
class QLineEdit;

// Asks for the name of a new note folder. "Erstellen" gives the typed name trimmed; "Abbrechen",
// Escape and closing give none. The Return key does not submit.
class NewFolderDialog final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NewFolderDialog)

public:
    explicit NewFolderDialog(const I18nService &i18n, QWidget *parent = nullptr);

    // Shows the dialog modally and returns the name.
    static std::optional<QString> ask(const I18nService &i18n, QWidget *parent);

    std::optional<QString> name() const { return m_name; }

private:
    QLineEdit *m_field = nullptr;
    std::optional<QString> m_name;
};
