#pragma once

#include "core/settings/reasoning_models.h"

#include <QCoroTask>
#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class DesktopIntegrationService;
class I18nService;
class NoteListRow;
class NoteStore;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class ReasoningService;
class SettingsStore;

// The personal notes: on the left the folder filter and the notes of the filter, on the right
// the editor of the active note. Every keystroke is stored at once; the fields are loaded only
// when the active note changes, so the store's notices of the user's own typing never move the
// cursor. "KI-Formatierung" has the language model clean up the note's text.
class PersonalNotesView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PersonalNotesView)

public:
    // Asks for a new folder's name; none when the user cancelled.
    using FolderNameQuestion = std::function<std::optional<QString>(QWidget *parent)>;

    struct Services {
        NoteStore &notes;
        SettingsStore &settings;
        I18nService &i18n;
        ReasoningService &reasoning;
        DesktopIntegrationService &desktop;
    };

    explicit PersonalNotesView(Services services, QWidget *parent = nullptr);
    ~PersonalNotesView() override;

    void setFolderNameQuestion(FolderNameQuestion question) { m_askFolderName = std::move(question); }

    bool isEnhancing() const { return m_enhancing; }
    QCoro::Task<> enhanceActiveNote();
    void showCreateFolderDialog();

private:
    // What became of a formatting: an empty answer changes nothing; an answer is stored only
    // when the note still holds the text that was sent, else the typed text is kept.
    enum class FormatOutcome { unchanged, stored, keptTypedText };
    struct FormatResult {
        FormatOutcome outcome = FormatOutcome::unchanged;
        QString answer;
        // The language model was not reached; the offline clean-up made the answer.
        bool offline = false;
    };
    // The line above the note's text after a formatting.
    enum class Notice { changedWhileFormatting, formattedOffline };

    // Runs without the view: a formatting the view outlives is still stored.
    static QCoro::Task<FormatResult> formatNote(NoteStore &notes, ReasoningService &reasoning, ReasoningConfig config,
                                                qint64 noteId, QString sent);

    QWidget *buildListColumn();
    QWidget *buildEditorColumn();
    QWidget *buildEmptyEditor();
    void refresh();
    void refreshFolderFilter();
    void refreshList();
    void syncActiveNote();
    void setEnhancing(bool enhancing);
    void finishEnhancing(qint64 noteId, const std::optional<FormatResult> &result);
    void showNotice(std::optional<Notice> notice);
    QString noticeText(Notice notice) const;

    NoteStore &m_notes;
    SettingsStore &m_settings;
    I18nService &m_i18n;
    ReasoningService &m_reasoning;
    DesktopIntegrationService &m_desktop;
    FolderNameQuestion m_askFolderName;

    QComboBox *m_folderFilter = nullptr;
    QToolButton *m_newNote = nullptr;
    QToolButton *m_newFolder = nullptr;
    QToolButton *m_copy = nullptr;
    QLabel *m_noSelection = nullptr;
    QPushButton *m_createNote = nullptr;
    QScrollArea *m_list = nullptr;
    QVBoxLayout *m_rows = nullptr;
    QList<NoteListRow *> m_rowWidgets;
    QLabel *m_emptyList = nullptr;
    QLabel *m_saveError = nullptr;
    QStackedWidget *m_editorPages = nullptr;
    QLineEdit *m_title = nullptr;
    QPushButton *m_enhance = nullptr;
    QLabel *m_notice = nullptr;
    std::optional<Notice> m_shownNotice;
    QPlainTextEdit *m_content = nullptr;

    std::optional<qint64> m_syncedNoteId;
    bool m_loadingFields = false;
    bool m_enhancing = false;
};
