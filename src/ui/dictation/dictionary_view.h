#pragma once

#include <QStringList>
#include <QWidget>

class FlowLayout;
class I18nService;
class PillBadge;
class QLabel;
class QLineEdit;
class QPushButton;
class SettingsStore;

// The custom dictionary: the words the speech recognition and the language model get as context.
// Adds one or several comma-separated words, removes single words except the assistant's name, and
// resets the list to the assistant's name alone.
class DictionaryView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DictionaryView)

public:
    DictionaryView(SettingsStore &settings, I18nService &i18n, QWidget *parent = nullptr);

    // The terms of the comma-separated text that the words do not hold yet, in the order typed.
    static QStringList newTerms(const QString &typed, const QStringList &words);

private:
    QWidget *buildHeader();
    QWidget *buildInputRow();
    QWidget *buildExplanationRow();
    void refresh();
    void refreshChips();
    void refreshAddButton();
    void add();
    void remove(const QString &word);
    void storeWords(const QStringList &words);

    SettingsStore &m_settings;
    I18nService &m_i18n;
    QLabel *m_title = nullptr;
    PillBadge *m_count = nullptr;
    QPushButton *m_reset = nullptr;
    QLabel *m_description = nullptr;
    QLineEdit *m_input = nullptr;
    QPushButton *m_add = nullptr;
    QLabel *m_saveError = nullptr;
    QWidget *m_chips = nullptr;
    FlowLayout *m_chipFlow = nullptr;
    QPushButton *m_howItWorks = nullptr;
    QLabel *m_howItWorksDetail = nullptr;
    QStringList m_shownWords;
    QString m_shownAgentName;
};
