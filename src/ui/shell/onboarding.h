#pragma once

#include "core/dictation/microphone_capture.h"
#include "core/dictation/transcription_service.h"
#include "core/platform/host_messenger_binding.h"

#include <QCoroTask>
#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class HotkeyRecorderInput;
class I18nService;
class LanguageSelectorDropdown;
class OnboardingStepBar;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class SegmentedChoice;
class SettingsRow;
class SettingsSectionHeader;
class SettingsStore;
class WhisperModelList;

// What the first-run setup looks at on this machine.
struct OnboardingChecks {
    // The recogniser models installed here; none without.
    std::function<QList<LocalModelStatus>()> installedModels;
    // The microphones the system offers now; none without.
    std::function<QCoro::Task<QList<MicrophoneDeviceInfo>>()> findMicrophones;
    // Whether dictations can be pasted into other programs; by default, whether this is an X11
    // session rather than a Wayland one.
    std::function<bool()> autoPasteAvailable;
    // Whether the speech server answers at its configured address; no without.
    std::function<QCoro::Task<bool>()> speechServerReachable;
    // Whether the language-model server answers at its configured address; no without.
    std::function<QCoro::Task<bool>()> languageModelReachable;
    // Names a key the dictation key's recorder saw pressed; without it the key is read from the event.
    std::function<QCoro::Task<HostKeyDescription>(quint32 keycode, quint32 state)> describeKey;
    // Has the host take the stored dictation key, now and after each change of it, and calls
    // onReport (while the context lives) whenever the host reports how that went.
    std::function<void(QObject *context, std::function<void()> onReport)> followDictationKey;
    // Whether the host could not take the dictation key.
    std::function<bool()> dictationKeyUnavailable;
};

// The first-run setup: languages; recogniser model and the assistant's name; a check of the
// microphone, the automatic paste, the speech recogniser and the language model; the dictation
// key and activation mode. Every choice but
// the name is stored at once; the name when the setup ends. Ending it, by finishing or skipping,
// marks it complete and hands control back through onComplete.
class OnboardingFlow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OnboardingFlow)

public:
    static constexpr int lastStep = 3;

    OnboardingFlow(SettingsStore &settings, I18nService &i18n, std::function<void()> onComplete,
                   OnboardingChecks checks = {}, QWidget *parent = nullptr);

    int step() const { return m_step; }
    // Checks the microphone, the paste and the two servers again; the result shows when it
    // arrives.
    QCoro::Task<> runSystemCheck();

private:
    QWidget *buildProgress();
    QWidget *buildWelcome();
    QWidget *buildModels();
    QWidget *buildSystemCheck();
    QWidget *buildActivation();
    void goTo(int step);
    void advance();
    void refresh();
    void refreshProgress();
    void refreshSystemCheck();
    QString speechRecognizerText() const;
    QString languageModelText() const;
    QString shownMicrophone(const QList<MicrophoneDeviceInfo> &microphones) const;
    void finishOnboarding();

    SettingsStore &m_settings;
    I18nService &m_i18n;
    std::function<void()> m_onComplete;
    OnboardingChecks m_checks;
    int m_step = 0;

    QList<OnboardingStepBar *> m_progressBars;
    QList<QLabel *> m_progressTitles;
    QStackedWidget *m_steps = nullptr;
    QPushButton *m_skip = nullptr;
    QPushButton *m_back = nullptr;
    QPushButton *m_next = nullptr;

    SettingsRow *m_uiLanguageRow = nullptr;
    LanguageSelectorDropdown *m_uiLanguage = nullptr;
    SettingsRow *m_dictationLanguageRow = nullptr;
    LanguageSelectorDropdown *m_dictationLanguage = nullptr;

    WhisperModelList *m_models = nullptr;
    QLabel *m_welcomeTitle = nullptr;
    QLabel *m_welcomeText = nullptr;
    QLabel *m_modelsTitle = nullptr;
    QLabel *m_modelsText = nullptr;
    QLabel *m_agentNameLabel = nullptr;
    QLineEdit *m_agentName = nullptr;

    QLabel *m_checkHeading = nullptr;
    SettingsRow *m_microphoneRow = nullptr;
    SettingsRow *m_pasteRow = nullptr;
    SettingsRow *m_speechRow = nullptr;
    SettingsRow *m_languageModelRow = nullptr;
    QPushButton *m_recheck = nullptr;
    std::optional<QList<MicrophoneDeviceInfo>> m_microphones; // none until the first check ends
    bool m_pasteAvailable = false;
    std::optional<bool> m_speechServerReachable; // none while a check runs
    std::optional<bool> m_languageModelReachable;

    QLabel *m_activationHeading = nullptr;
    SettingsRow *m_hotkeyRow = nullptr;
    HotkeyRecorderInput *m_hotkey = nullptr;
    QLabel *m_hotkeyUnavailable = nullptr;
    SettingsRow *m_modeRow = nullptr;
    SegmentedChoice *m_mode = nullptr;
};
