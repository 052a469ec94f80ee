#pragma once

#include "core/dictation/transcription_service.h"

#include <QWidget>

#include <functional>

class QLabel;
class QVBoxLayout;
class SettingsStore;

// The recogniser models installed on this machine as a settings panel, one row each with a mark
// that selects it. The list is read again at every refresh; rows are rebuilt only when it changed.
class WhisperModelList final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WhisperModelList)

public:
    struct Options {
        // With the "recommended" badge, the file path and a heavier selected label.
        bool details = false;
        // The text of the single row shown without models.
        std::function<QString()> emptyText;
        // The text of the "installed" badge.
        std::function<QString()> installedText;
        // The text of the "recommended" badge, shown with the details.
        std::function<QString()> recommendedText;
    };

    using ModelSource = std::function<QList<LocalModelStatus>()>;

    WhisperModelList(ModelSource installedModels, SettingsStore &settings, Options options, QWidget *parent = nullptr);

    void refresh();

private:
    void rebuild();
    QWidget *createModelRow(const LocalModelStatus &model);

    ModelSource m_installedModels;
    SettingsStore &m_settings;
    Options m_options;
    QVBoxLayout *m_layout = nullptr;
    QWidget *m_panel = nullptr;
    QLabel *m_emptyText = nullptr;
    QList<LocalModelStatus> m_models;
    bool m_built = false;
};
