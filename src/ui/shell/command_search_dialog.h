#pragma once

#include "core/platform/app_models.h"
#include "ui/settings/settings_modal.h"
#include "ui/shell/control_panel_navigation.h"

#include <QCoroTask>
#include <QDialog>
#include <QList>

class I18nService;
class NoteSearchService;
class NoteStore;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class SettingsStore;
class TranscriptionStore;

// The quick-open dialog of the control panel: from one field it offers the views, the settings
// and the notes, text snippets and history entries that match. Choosing an entry closes the
// dialog and asks for the view or settings section that holds it. The notes are searched off
// the window's thread; a result that a newer query overtook is dropped.
class CommandSearchDialog final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CommandSearchDialog)

public:
    struct Services {
        NoteStore &notes;
        NoteSearchService &noteSearch;
        SettingsStore &settings;
        TranscriptionStore &transcriptions;
        const I18nService &i18n;
    };

    static constexpr int notesWithoutQuery = 5;
    static constexpr int notesFound = 8;
    static constexpr int snippetsShown = 5;
    static constexpr int historyShown = 5;

    explicit CommandSearchDialog(Services services, QWidget *parent = nullptr);
    ~CommandSearchDialog() override;

    // The typed text, trimmed and in lower case.
    QString query() const;

Q_SIGNALS:
    void navigate(ControlPanelView view);
    // The settings dialog, opened at this section.
    void openSettings(SettingsSectionType section);

private:
    enum class EntryKind { view, settings, note, snippet, history };

    void queryChanged();
    QCoro::Task<> searchNotes(QString query);
    void showEntries();
    void addHeading(const QString &text);
    void addEntry(EntryKind kind, const QVariant &value, const QString &title, const QString &detail = {});
    void choose(QListWidgetItem *item);

    NoteStore &m_notes;
    NoteSearchService &m_noteSearch;
    SettingsStore &m_settings;
    TranscriptionStore &m_transcriptions;
    const I18nService &m_i18n;
    QLineEdit *m_field = nullptr;
    QListWidget *m_entries = nullptr;
    QList<NoteItem> m_foundNotes;
};
