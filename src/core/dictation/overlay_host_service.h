#pragma once

#include "core/dictation/audio_recording_service.h"
#include "core/platform/host_messenger_binding.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <functional>

class DatabaseService;
class I18nService;
class QTimer;
class SettingsStore;

namespace halvix {
class BinaryMessenger;
struct MethodCall;
struct MethodReply;
}

// What the overlays show of the dictation at one moment.
struct OverlayDictationState {
    bool isRecording = false;
    bool isProcessing = false;
    qint64 elapsedMs = 0;
    bool previewVisible = false;
    PreviewPhase previewPhase = PreviewPhase::listening;
    QString previewText;
    QString partialTranscript;
    std::optional<QString> previewError;
    // The last dictation ended without a text; previewError says why.
    bool dictationFailed = false;
    int activePlaceholderIndex = 0;
    int placeholderStep = 0;
};

// The dictation as the overlays and the hot keys drive it.
class OverlayDictation : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OverlayDictation)

public:
    using QObject::QObject;

    virtual OverlayDictationState state() const = 0;
    virtual QCoro::Task<> toggleRecording() = 0;
    virtual QCoro::Task<> startRecording() = 0;
    virtual QCoro::Task<> stopRecording() = 0;
    virtual QCoro::Task<> cancelRecording() = 0;
    virtual QCoro::Task<> advancePlaceholder() = 0;
    virtual void setActivePlaceholderIndex(int index) = 0;
    virtual void updatePreviewEditableText(const QString &text) = 0;
    // The words the insert added to the dictionary.
    virtual QCoro::Task<QStringList> insertFromPreview() = 0;
    virtual QCoro::Task<> runPreviewLlmPostProcess() = 0;
    virtual void hidePreview() = 0;
    virtual void clearPreviewText() = 0;
    // Takes words an insert added back out of the dictionary.
    virtual void undoLearnedWords(const QStringList &words) = 0;

Q_SIGNALS:
    void changed();
};

// The dictation state machine with the dictionary of the database and the settings.
class AudioRecordingOverlayDictation final : public OverlayDictation {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AudioRecordingOverlayDictation)

public:
    AudioRecordingOverlayDictation(AudioRecordingService &recording, DatabaseService &database, SettingsStore &settings);

    OverlayDictationState state() const override;
    QCoro::Task<> toggleRecording() override;
    QCoro::Task<> startRecording() override;
    QCoro::Task<> stopRecording() override;
    QCoro::Task<> cancelRecording() override;
    QCoro::Task<> advancePlaceholder() override;
    void setActivePlaceholderIndex(int index) override;
    void updatePreviewEditableText(const QString &text) override;
    QCoro::Task<QStringList> insertFromPreview() override;
    QCoro::Task<> runPreviewLlmPostProcess() override;
    void hidePreview() override;
    void clearPreviewText() override;
    void undoLearnedWords(const QStringList &words) override;

private:
    AudioRecordingService &m_recording;
    DatabaseService &m_database;
    SettingsStore &m_settings;
};

// The main engine's end of the host channel "halvix/overlay_host": keeps the floating icon, the
// preview and the host's hot keys in step with the dictation, the settings and the language, and
// turns hot-key presses and overlay events into dictation operations. Payloads cross the channel
// only when their JSON text changed. The control panel enables it while it is shown.
class OverlayHostService final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OverlayHostService)

public:
    static constexpr std::chrono::milliseconds defaultPreloadDelay {1000};

    OverlayHostService(OverlayDictation &dictation, SettingsStore &settings, const I18nService &i18n,
                       const HostMessengerBinding &host, std::chrono::milliseconds preloadDelay = defaultPreloadDelay,
                       QObject *parent = nullptr);
    ~OverlayHostService() override;

    void enable();
    void disable();
    // Hears the host's reports of hot-key registrations before the bridge is enabled (the first-run
    // setup), and has the host take the stored dictation key, so a key it cannot take is known.
    void watchHotkeyRegistrations();
    bool isEnabled() const { return m_enabled; }
    // The host answered the last call (true until a call finds no host side).
    bool nativeHostAvailable() const { return m_nativeHostAvailable; }

    // Per hot-key slot ("dictation", "nextPlaceholder", "popupTransfer"), the key the host could
    // not grab, because another program holds it; a slot leaves once it registers.
    const QHash<QString, QString> &failedHotkeySlots() const { return m_failedHotkeys; }
    bool isHotkeyRegistrationFailed(const QString &hotkey) const;
    // The host could not take the dictation key: another program holds it, or no key of the
    // keyboard has its name.
    bool isDictationKeyUnavailable() const { return m_failedHotkeys.contains(QStringLiteral("dictation")); }

    // Names a key the hot-key recorder saw pressed, in the host's keyboard layout.
    QCoro::Task<HostKeyDescription> describeKey(quint32 keycode, quint32 state) const;
    // True only when the host pasted; false for every failure, a missing host included.
    QCoro::Task<bool> pasteToTargetApp(QString text, bool closePreview);
    QCoro::Task<> handleEvent(QString overlay, QString name, QVariantMap arguments);
    QCoro::Task<> handleHotkeyEvent(QString slot, QString action);

    QVariantMap buildIconPayload() const;
    // Counts a new text version first when the dictation's text changed.
    QVariantMap buildPreviewPayload();
    QVariantMap buildHotkeySet() const;

Q_SIGNALS:
    void changed();

private:
    void installHandler();
    QCoro::Task<halvix::MethodReply> onCall(halvix::MethodCall call);
    void onHotkeyRegistration(const QVariantMap &arguments);
    void sync();
    void setShown(bool &shown, bool visible, const QString &overlay);
    void sendIfChanged(QString &lastJson, const QString &method, const QVariant &arguments);
    void preloadOverlays();
    void preloadNow();
    QStringList overlayNames() const;
    void invokeDetached(const QString &method, const QVariant &arguments);
    QCoro::Task<> invoke(QString method, QVariant arguments);
    void setNativeHostAvailable(bool available);
    QCoro::Task<> handleIconEvent(const QString &name, const QVariantMap &arguments);
    QCoro::Task<> cancelRecordingThen(std::function<void()> after);
    static QCoro::Task<> finished();
    QCoro::Task<> insertFromPreview();
    QCoro::Task<> dispatchHotkey(const QString &slot, const QString &action);
    QVariantMap previewLabels(int activePlaceholderIndex) const;
    QString failedTitle() const;

    OverlayDictation &m_dictation;
    SettingsStore &m_settings;
    const I18nService &m_i18n;
    const HostMessengerBinding &m_host;
    std::chrono::milliseconds m_preloadDelay;

    bool m_nativeHostAvailable = true;
    bool m_enabled = false;
    HostChannelHandler m_handler;
    bool m_dictationKeyDown = false;
    bool m_iconShown = false;
    bool m_previewShown = false;
    QString m_lastIconPayloadJson;
    QString m_lastPreviewPayloadJson;
    QString m_lastHotkeysJson;
    QSet<QString> m_preloadedOverlays;
    QTimer *m_preloadTimer = nullptr;
    QString m_lastPreviewText;
    int m_previewTextVersion = 0;
    QStringList m_lastLearnedWords;
    QHash<QString, QString> m_failedHotkeys;
    QList<QMetaObject::Connection> m_sourceConnections;
};
