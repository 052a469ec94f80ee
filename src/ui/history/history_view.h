#pragma once

#include "ui/history/history_entry_delegate.h"
#include "ui/history/history_list.h"
#include "ui/widgets/widgets.h"

#include <QWidget>

#include <functional>
#include <optional>

class AudioStorageService;
class Clock;
class DesktopIntegrationService;
class DictationButton;
class DictationControl;
class HistoryListModel;
class I18nService;
class QFrame;
class QLabel;
class QModelIndex;
class QPlainTextEdit;
class QPushButton;
class QTextEdit;
class SettingsStore;
class TranscriptionStore;

// What the history does on the desktop: copy a text, reveal an entry's audio file.
class HistoryDesktop : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HistoryDesktop)

public:
    using QObject::QObject;

    // Started, not awaited; failures are the services' own.
    virtual void copyToClipboard(const QString &text) = 0;
    virtual void showAudioInFolder(qint64 id) = 0;
};

// The desktop of the main engine's services.
class ServiceHistoryDesktop final : public HistoryDesktop {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ServiceHistoryDesktop)

public:
    ServiceHistoryDesktop(DesktopIntegrationService &desktop, AudioStorageService &audio);

    void copyToClipboard(const QString &text) override;
    void showAudioInFolder(qint64 id) override;

private:
    DesktopIntegrationService &m_desktop;
    AudioStorageService &m_audio;
};

// The history of dictations, newest first and grouped by day, with copying, correcting, deleting
// and locating the audio of each entry, clearing the whole history, and a dictation button.
class HistoryView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HistoryView)

public:
    // Asks the user whether to clear the whole history.
    using ConfirmClearAll = ConfirmAction;

    struct Services {
        TranscriptionStore &transcriptions;
        SettingsStore &settings;
        I18nService &i18n;
        DictationControl &dictation;
        HistoryDesktop &desktop;
        const Clock &clock;
    };

    HistoryView(Services services, ConfirmClearAll confirmClearAll, QWidget *parent = nullptr);
    ~HistoryView() override;

    HistoryList *list() const { return m_list; }
    HistoryListModel *model() const { return m_model; }
    HistoryEntryDelegate *delegate() const { return m_delegate; }
    std::optional<qint64> editingId() const { return m_editingId; }
    // The entry whose text lies in the reader, where it can be selected and copied in part.
    std::optional<qint64> readingId() const { return m_readingId; }

private:
    QWidget *buildHeader();
    QWidget *buildEmptyCard();
    void refresh();
    void refreshTexts();
    void onAction(HistoryEntryDelegate::Action action, qint64 id);
    void toggleEditor(qint64 id);
    void closeEditor();
    void saveCorrection();
    bool storeCorrection(qint64 id, const QString &text, const std::optional<QString> &rawText);
    void clearAll();
    void placeEditor();
    int editorHeight() const;
    std::optional<QRect> textArea(std::optional<qint64> id) const;
    QTextEdit *buildReader();
    void followPointer(const QModelIndex &index);
    void openReader(qint64 id);
    void closeReader();
    void placeReader();

    Services m_services;
    ConfirmClearAll m_confirmClearAll;
    QLabel *m_title = nullptr;
    QLabel *m_hotkeyLine = nullptr;
    QLabel *m_hotkeyUnavailable = nullptr;
    DictationButton *m_dictation = nullptr;
    QPushButton *m_clearAll = nullptr;
    QFrame *m_notice = nullptr;
    QLabel *m_noticeText = nullptr;
    QLabel *m_saveError = nullptr;
    QWidget *m_loadingRow = nullptr;
    QFrame *m_emptyCard = nullptr;
    QLabel *m_emptyTitle = nullptr;
    QLabel *m_emptyDescription = nullptr;
    HistoryListModel *m_model = nullptr;
    HistoryEntryDelegate *m_delegate = nullptr;
    HistoryList *m_list = nullptr;
    QWidget *m_editor = nullptr;
    QPlainTextEdit *m_editorText = nullptr;
    QPushButton *m_save = nullptr;
    std::optional<qint64> m_editingId;
    QTextEdit *m_reader = nullptr;
    std::optional<qint64> m_readingId;
};
