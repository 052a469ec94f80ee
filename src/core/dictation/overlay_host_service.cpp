/*
 * Mirrors the dictation's state into two overlays drawn by the host, "icon" and "preview", and
 * turns the host's events and hotkeys back into dictation actions. Changes of dictation, settings
 * or language run sync(), which builds the full payloads and sends those whose JSON differs from
 * the last one sent; clearing a remembered JSON text therefore forces a resend. Calls from the
 * host enter through onCall(). Hotkeys are still handled while the service is disabled, so that a
 * running recording can be ended, but nothing is mirrored then.
 */
#include "core/dictation/overlay_host_service.h"

#include "channels/method_channel.h"
#include "core/dictation/hotkey_capture.h"
#include "core/dictation/hotkey_utils.h"
#include "core/platform/database_service.h"
#include "core/platform/host_messenger_binding.h"
#include "core/platform/i18n_service.h"
#include "core/settings/settings_store.h"
#include "foundation/async_tasks.h"
#include "foundation/dictation_text_snippets.h"

#include <QDebug>
#include <QJsonDocument>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <exception>

using namespace Qt::StringLiterals;

namespace {

const QString hostChannelName = u"halvix/overlay_host"_s;
// These names travel both ways: as "name" in calls to the host and as "overlay" in its events.
const QString iconOverlay = u"icon"_s;
const QString previewOverlay = u"preview"_s;

// Serves only to compare payloads. QVariantMap keeps its keys sorted, so equal content gives equal
// text.
QString jsonText(const QVariant &value)
{
    return QString::fromUtf8(QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact));
}

// The phase as the preview payload spells it. The final phase leaves the switch and shares the
// return with any value outside the enum.
QString phaseName(PreviewPhase phase)
{
    switch (phase) {
    case PreviewPhase::listening:
        return u"listening"_s;
    case PreviewPhase::live:
        return u"live"_s;
    case PreviewPhase::cleanup:
        return u"cleanup"_s;
    case PreviewPhase::finalResult:
        break;
    }
    return u"final"_s;
}

// A text argument, "" when absent; none when it is there but no text.
std::optional<QString> textArgument(const QVariantMap &arguments, const QString &key)
{
    const auto found = arguments.constFind(key);
    // An explicit null counts as absent. A number such as 5 gives no value at all, and onCall()
    // answers that with "bad_arguments".
    if (found == arguments.constEnd() || !found->isValid())
        return QString();
    if (found->typeId() != QMetaType::QString)
        return std::nullopt;
    return found->toString();
}

bool isMapOrNull(const QVariant &value)
{
    return !value.isValid() || value.isNull() || value.typeId() == QMetaType::QVariantMap;
}

} // namespace

AudioRecordingOverlayDictation::AudioRecordingOverlayDictation(AudioRecordingService &recording,
                                                               DatabaseService &database, SettingsStore &settings)
    : m_recording(recording)
    , m_database(database)
    , m_settings(settings)
{
    connect(&m_recording, &AudioRecordingService::changed, this, &OverlayDictation::changed);
}

// A snapshot by value: code that keeps it across a co_await goes on seeing the older moment.
OverlayDictationState AudioRecordingOverlayDictation::state() const
{
    return {
        .isRecording = m_recording.isRecording(),
        .isProcessing = m_recording.isProcessing(),
        .elapsedMs = m_recording.elapsedMs(),
        .previewVisible = m_recording.previewVisible(),
        .previewPhase = m_recording.previewPhase(),
        .previewText = m_recording.previewText(),
        .partialTranscript = m_recording.partialTranscript(),
        .previewError = m_recording.previewError(),
        .dictationFailed = m_recording.dictationFailed(),
        .activePlaceholderIndex = m_recording.activePlaceholderIndex(),
        .placeholderStep = m_recording.placeholderStep(),
    };
}

QCoro::Task<> AudioRecordingOverlayDictation::toggleRecording()
{
    return m_recording.toggleRecording();
}

QCoro::Task<> AudioRecordingOverlayDictation::startRecording()
{
    co_await m_recording.startRecording();
}

QCoro::Task<> AudioRecordingOverlayDictation::stopRecording()
{
    return m_recording.stopRecording();
}

QCoro::Task<> AudioRecordingOverlayDictation::cancelRecording()
{
    return m_recording.cancelRecording();
}

QCoro::Task<> AudioRecordingOverlayDictation::advancePlaceholder()
{
    return m_recording.advancePlaceholder();
}

void AudioRecordingOverlayDictation::setActivePlaceholderIndex(int index)
{
    m_recording.setActivePlaceholderIndex(index);
}

void AudioRecordingOverlayDictation::updatePreviewEditableText(const QString &text)
{
    m_recording.updatePreviewEditableText(text);
}

QCoro::Task<QStringList> AudioRecordingOverlayDictation::insertFromPreview()
{
    return m_recording.insertFromPreview();
}

QCoro::Task<> AudioRecordingOverlayDictation::runPreviewLlmPostProcess()
{
    return m_recording.runPreviewLlmPostProcess();
}

void AudioRecordingOverlayDictation::hidePreview()
{
    m_recording.hidePreview();
}

void AudioRecordingOverlayDictation::clearPreviewText()
{
    m_recording.clearPreviewText();
}

// The database changes first and the settings then take over its dictionary, so both hold the same
// words.
void AudioRecordingOverlayDictation::undoLearnedWords(const QStringList &words)
{
    m_database.undoLearnedCorrections(words);
    m_settings.setCustomDictionary(m_database.getDictionary());
}

OverlayHostService::OverlayHostService(OverlayDictation &dictation, SettingsStore &settings, const I18nService &i18n,
                                       const HostMessengerBinding &host, std::chrono::milliseconds preloadDelay,
                                       QObject *parent)
    : QObject(parent)
    , m_dictation(dictation)
    , m_settings(settings)
    , m_i18n(i18n)
    , m_host(host)
    , m_preloadDelay(preloadDelay)
    , m_handler(host, hostChannelName)
{
}

OverlayHostService::~OverlayHostService() = default;

void OverlayHostService::enable()
{
    // A second call would connect the signals again and run sync() twice per change.
    if (m_enabled)
        return;
    // Set before sync(), which does nothing while this is false. The handler is installed before
    // the first message goes out, so calls the host makes in response find it.
    m_enabled = true;
    installHandler();
    const auto onSourceChanged = [this] { sync(); };
    m_sourceConnections = {
        connect(&m_dictation, &OverlayDictation::changed, this, onSourceChanged),
        connect(&m_settings, &SettingsStore::appearanceChanged, this, onSourceChanged),
        connect(&m_settings, &SettingsStore::dictationChanged, this, onSourceChanged),
        connect(&m_i18n, &I18nService::changed, this, onSourceChanged),
    };
    sync();
}

// Lets the service follow hotkeys without being enabled. Only the dictation key is sent then,
// enough to end a running recording; once enabled, sync() sends the full set. This message is not
// remembered in m_lastHotkeysJson, so it cannot suppress that later one.
void OverlayHostService::watchHotkeyRegistrations()
{
    installHandler();
    if (!m_enabled)
        invokeDetached(u"updateHotkeys"_s, QVariantMap {{u"dictationKey"_s, m_settings.dictationKey()}});
}

void OverlayHostService::disable()
{
    // Reset before the check, because presses are tracked while disabled too, and a stale one
    // would swallow the next press.
    m_dictationKeyDown = false;
    if (!m_enabled)
        return;
    m_enabled = false;
    for (const QMetaObject::Connection &connection : std::as_const(m_sourceConnections))
        disconnect(connection);
    m_sourceConnections.clear();
    // Deleted at once, so no preload can fire afterwards; deleting a null pointer does nothing.
    delete m_preloadTimer;
    m_preloadTimer = nullptr;
    // Forgetting what was shown, preloaded and sent makes the next enable() start from nothing.
    // The handler and the list of failed hotkeys stay.
    m_preloadedOverlays.clear();
    m_iconShown = false;
    m_previewShown = false;
    m_lastIconPayloadJson.clear();
    m_lastPreviewPayloadJson.clear();
    m_lastHotkeysJson.clear();
    // Sent without looking at the shown flags, which were just reset.
    invokeDetached(u"hide"_s, QVariantMap {{u"name"_s, iconOverlay}});
    invokeDetached(u"hide"_s, QVariantMap {{u"name"_s, previewOverlay}});
}

// Looks through the failed keys of all slots and leaves the comparison to HotkeyUtils instead of
// comparing the texts.
bool OverlayHostService::isHotkeyRegistrationFailed(const QString &hotkey) const
{
    for (const QString &failed : m_failedHotkeys) {
        if (HotkeyUtils::areHotkeysEqual(failed, hotkey))
            return true;
    }
    return false;
}

QCoro::Task<HostKeyDescription> OverlayHostService::describeKey(quint32 keycode, quint32 state) const
{
    return requestKeyDescription(m_host, keycode, state);
}

QCoro::Task<bool> OverlayHostService::pasteToTargetApp(QString text, bool closePreview)
{
    // Any outcome other than pasted counts as false.
    co_return co_await requestPasteToTargetApp(m_host, std::move(text), closePreview) == HostPaste::pasted;
}

void OverlayHostService::installHandler()
{
    // The handler may still be called after the service is gone; the guarded pointer then makes it
    // answer success without touching the object.
    const QPointer<OverlayHostService> self(this);
    m_handler.install([self](halvix::MethodCall call) -> QCoro::Task<halvix::MethodReply> {
        if (!self)
            co_return halvix::MethodReply::success();
        co_return co_await self->onCall(std::move(call));
    });
}

// Entry point for the host's calls. Arguments of the wrong type get "bad_arguments", an exception
// from an action becomes an "error" reply, and unknown methods are answered with success.
QCoro::Task<halvix::MethodReply> OverlayHostService::onCall(halvix::MethodCall call)
{
    const QVariantMap arguments = call.arguments.toMap();
    try {
        if (call.method == u"hotkey"_s) {
            if (!isMapOrNull(call.arguments))
                co_return halvix::MethodReply::error(u"bad_arguments"_s, u"hotkey expects a map"_s);
            // A hotkey call without an action counts as a press.
            const QString action = arguments.value(u"action"_s, u"down"_s).toString();
            co_await handleHotkeyEvent(arguments.value(u"slot"_s).toString(), action);
        } else if (call.method == u"event"_s) {
            const std::optional<QString> overlay = textArgument(arguments, u"overlay"_s);
            const std::optional<QString> name = textArgument(arguments, u"name"_s);
            if (call.arguments.typeId() != QMetaType::QVariantMap || !overlay || !name)
                co_return halvix::MethodReply::error(u"bad_arguments"_s, u"event expects a map with texts"_s);
            // Other events are dropped while disabled, but "ready" always passes, since it also
            // records that the host is there.
            if (m_enabled || *name == u"ready"_s)
                co_await handleEvent(*overlay, *name, arguments.value(u"args"_s).toMap());
        } else if (call.method == u"hotkeyRegistration"_s) {
            onHotkeyRegistration(arguments);
        }
    } catch (const std::exception &error) {
        co_return halvix::MethodReply::error(u"error"_s, QString::fromUtf8(error.what()));
    }
    co_return halvix::MethodReply::success();
}

// Keeps the failed key of each slot and emits changed() only when that record really changes. "F8"
// failing twice in one slot emits once; "F9" failing there next replaces it and emits again.
void OverlayHostService::onHotkeyRegistration(const QVariantMap &arguments)
{
    const QString slot = arguments.value(u"slot"_s).toString();
    const QString key = arguments.value(u"key"_s).toString();
    const bool registered = arguments.value(u"registered"_s).toBool();
    if (slot.isEmpty())
        return;
    if (registered) {
        if (m_failedHotkeys.remove(slot) == 0)
            return;
    } else {
        // value() gives an empty text for an unknown slot, so without contains() a first failure
        // with an empty key would look already recorded.
        if (m_failedHotkeys.value(slot) == key && m_failedHotkeys.contains(slot))
            return;
        m_failedHotkeys.insert(slot, key);
    }
    Q_EMIT changed();
}

// Brings the host in line with the current state. It can run on every signal, since the helpers
// below send only what changed.
void OverlayHostService::sync()
{
    if (!m_enabled)
        return;
    const OverlayDictationState state = m_dictation.state();
    // The learned words belong to the preview's undo offer, which ends when the preview is hidden.
    if (!state.previewVisible && !m_lastLearnedWords.isEmpty())
        m_lastLearnedWords = {};
    // With auto-hide on, the icon appears only during recording or processing and after a failure.
    // Its payload is sent even while it is hidden, so it is current when shown.
    setShown(m_iconShown,
             !m_settings.floatingIconAutoHide() || state.isRecording || state.isProcessing || state.dictationFailed,
             iconOverlay);
    sendIfChanged(m_lastIconPayloadJson, u"send"_s,
                  QVariantMap {{u"name"_s, iconOverlay}, {u"payload"_s, buildIconPayload()}});
    setShown(m_previewShown, state.previewVisible, previewOverlay);
    if (state.previewVisible) {
        sendIfChanged(m_lastPreviewPayloadJson, u"send"_s,
                      QVariantMap {{u"name"_s, previewOverlay}, {u"payload"_s, buildPreviewPayload()}});
    } else {
        // Makes the next opening send its payload even if it equals the last one.
        m_lastPreviewPayloadJson.clear();
    }
    sendIfChanged(m_lastHotkeysJson, u"updateHotkeys"_s, buildHotkeySet());
    preloadOverlays();
}

// The flag is one of the members, passed by reference; it remembers the last state asked for, so a
// message goes out only when that changes.
void OverlayHostService::setShown(bool &shown, bool visible, const QString &overlay)
{
    if (shown == visible)
        return;
    shown = visible;
    invokeDetached(visible ? u"show"_s : u"hide"_s, QVariantMap {{u"name"_s, overlay}});
}

void OverlayHostService::sendIfChanged(QString &lastJson, const QString &method, const QVariant &arguments)
{
    QString json = jsonText(arguments);
    if (json == lastJson)
        return;
    // Remembered at sending, whatever the reply turns out to be.
    lastJson = std::move(json);
    invokeDetached(method, arguments);
}

void OverlayHostService::preloadOverlays()
{
    // One timer at a time; changes during the delay share its run.
    if (m_preloadTimer)
        return;
    const QStringList names = overlayNames();
    // More can become pending later. If only "icon" was preloaded and a setting then turns the
    // preview on, "preview" is missing from the set and a new timer starts.
    const bool pending = std::any_of(names.cbegin(), names.cend(),
                                     [this](const QString &name) { return !m_preloadedOverlays.contains(name); });
    if (!pending)
        return;
    m_preloadTimer = new QTimer(this);
    m_preloadTimer->setSingleShot(true);
    m_preloadTimer->setInterval(m_preloadDelay);
    connect(m_preloadTimer, &QTimer::timeout, this, &OverlayHostService::preloadNow);
    m_preloadTimer->start();
}

// The preview is included only when one of the two settings that use it is on.
QStringList OverlayHostService::overlayNames() const
{
    QStringList names {iconOverlay};
    if (m_settings.showTranscriptionPreview() || m_settings.editableDictationPopupEnabled())
        names.append(previewOverlay);
    return names;
}

void OverlayHostService::preloadNow()
{
    // The timer is still emitting its signal, so it must not be deleted directly. The cleared
    // pointer lets preloadOverlays() start another.
    m_preloadTimer->deleteLater();
    m_preloadTimer = nullptr;
    if (!m_enabled)
        return;
    // Read again, as the settings may have changed during the delay.
    const QStringList names = overlayNames();
    const std::optional<halvix::MethodChannel> channel = m_host.channel(hostChannelName);
    for (const QString &name : std::as_const(names)) {
        if (m_preloadedOverlays.contains(name))
            continue;
        // Marked even without a channel or when the call fails; otherwise every later sync() would
        // start the timer again. disable() clears the marks.
        m_preloadedOverlays.insert(name);
        // Preload failures are of no interest: the overlay then starts when first shown.
        if (channel)
            runDetached(channel->call(u"preload"_s, QVariantMap {{u"name"_s, name}}), "Overlay preload");
    }
}

void OverlayHostService::invokeDetached(const QString &method, const QVariant &arguments)
{
    runDetached(invoke(method, arguments), "Overlay host call");
}

// Takes its arguments by value because the detached coroutine outlives the caller's variables.
QCoro::Task<> OverlayHostService::invoke(QString method, QVariant arguments)
{
    const std::optional<halvix::MethodChannel> channel = m_host.channel(hostChannelName);
    if (!channel)
        co_return;
    // The service may be destroyed while the reply is awaited, so no member is touched before this
    // is tested.
    const QPointer<OverlayHostService> self(this);
    const halvix::MethodReply reply = co_await channel->call(method, arguments);
    if (!self)
        co_return;
    // Success and "not implemented" settle whether the host supports the overlays. An error reply,
    // like a missing channel, leaves the last answer standing.
    if (reply.isSuccess())
        setNativeHostAvailable(true);
    else if (reply.isNotImplemented())
        setNativeHostAvailable(false);
}

void OverlayHostService::setNativeHostAvailable(bool available)
{
    // Every reply comes through here, so changed() must not be emitted for an unchanged answer.
    if (m_nativeHostAvailable == available)
        return;
    m_nativeHostAvailable = available;
    Q_EMIT changed();
}

// Not a coroutine itself: each branch acts at once and returns either the task of its action or a
// finished one, which onCall() awaits.
QCoro::Task<> OverlayHostService::handleEvent(QString overlay, QString name, QVariantMap arguments)
{
    // A host that reports ready may hold none of the earlier payloads. Clearing all the remembered
    // texts makes sync() send them again; while disabled, sync() sends nothing.
    if (name == u"ready"_s) {
        setNativeHostAvailable(true);
        m_lastIconPayloadJson.clear();
        m_lastPreviewPayloadJson.clear();
        m_lastHotkeysJson.clear();
        sync();
        return finished();
    }
    // Any overlay name other than "icon" is handled as the preview.
    if (overlay == iconOverlay)
        return handleIconEvent(name, arguments);
    if (name == u"textChanged"_s) {
        const QString text = arguments.value(u"text"_s).toString();
        // The user's own edit is no new version: the preview must not set its text again.
        m_lastPreviewText = text;
        // Called after the text is remembered, as a change signal raised here would run sync() and
        // compare against it.
        m_dictation.updatePreviewEditableText(text);
    } else if (name == u"insert"_s) {
        return insertFromPreview();
    } else if (name == u"postProcess"_s) {
        return m_dictation.runPreviewLlmPostProcess();
    } else if (name == u"nextPlaceholder"_s) {
        return m_dictation.advancePlaceholder();
    } else if (name == u"selectPlaceholder"_s) {
        // Accepts any number: 2.9 selects index 2, and a missing index selects 0.
        m_dictation.setActivePlaceholderIndex(static_cast<int>(std::trunc(arguments.value(u"index"_s).toDouble())));
    } else if (name == u"clear"_s) {
        // Clearing and closing both cancel the recording first and touch the preview only once
        // that has finished.
        return cancelRecordingThen([this] { m_dictation.clearPreviewText(); });
    } else if (name == u"close"_s) {
        return cancelRecordingThen([this] { m_dictation.hidePreview(); });
    } else if (name == u"undo"_s) {
        m_dictation.undoLearnedWords(m_lastLearnedWords);
        // Emptied so the undo offer disappears. The cleared payload text below makes a visible
        // preview get an answer even if the list was empty before.
        m_lastLearnedWords = {};
        m_lastPreviewPayloadJson.clear();
        sync();
    }
    return finished();
}

// The references need to last only for the call, since this is no coroutine and invoke() copies
// what it keeps.
QCoro::Task<> OverlayHostService::handleIconEvent(const QString &name, const QVariantMap &arguments)
{
    if (name == u"tap"_s)
        return m_dictation.toggleRecording();
    if (name == u"openMain"_s)
        return invoke(u"showMainWindow"_s, QVariantMap {{u"name"_s, QString()}});
    // Only a true value turns auto-hide on; a missing one turns it off.
    if (name == u"setAutoHide"_s)
        m_settings.setFloatingIconAutoHide(arguments.value(u"value"_s) == QVariant(true));
    return finished();
}

// The function is taken by value so that it lives in the coroutine's frame during the wait. If
// cancelling throws, it is not run and the host gets the error.
QCoro::Task<> OverlayHostService::cancelRecordingThen(std::function<void()> after)
{
    co_await m_dictation.cancelRecording();
    after();
}

// A completed task for branches that have nothing to await.
QCoro::Task<> OverlayHostService::finished()
{
    co_return;
}

QCoro::Task<> OverlayHostService::insertFromPreview()
{
    // The returned words go into the payload as "learned" and are what a later "undo" event takes
    // back. Clearing the payload text sends them to a preview that is still visible.
    m_lastLearnedWords = co_await m_dictation.insertFromPreview();
    m_lastPreviewPayloadJson.clear();
    sync();
}

QCoro::Task<> OverlayHostService::handleHotkeyEvent(QString slot, QString action)
{
    const bool dictation = slot == u"dictation"_s;
    const bool down = action == u"down"_s;
    // Handled before the capture check, so a release during a hotkey capture still clears the
    // flag. Otherwise the next press would be taken for a repeat and dropped.
    if (dictation && !down) {
        // A release without an accepted press is dropped.
        if (!m_dictationKeyDown)
            co_return;
        m_dictationKeyDown = false;
    }
    // A press during a capture is never marked as accepted, so its release is dropped later, even
    // if the capture has ended by then.
    if (hotkeyCaptureActive())
        co_return;
    if (dictation && down) {
        // Drops repeated presses of a held key: down, down, up reaches dispatchHotkey() as one
        // press and one release.
        if (m_dictationKeyDown)
            co_return;
        m_dictationKeyDown = true;
    }
    co_await dispatchHotkey(slot, action);
}

// A coroutine with reference parameters, so the caller has to await it while its texts live, as
// handleHotkeyEvent() does.
QCoro::Task<> OverlayHostService::dispatchHotkey(const QString &slot, const QString &action)
{
    const OverlayDictationState state = m_dictation.state();
    const bool down = action == u"down"_s;
    const bool push = m_settings.activationMode() == u"push"_s;
    if (slot == u"dictation"_s) {
        // The comparison picks the event that ends a recording in each mode: in push mode the
        // release (down false, push true), otherwise the press (down true, push false).
        if (!m_enabled) {
            // Signed out: a running recording can still be ended, nothing new starts.
            if (state.isRecording && down != push)
                co_await m_dictation.stopRecording();
        } else if (push && down) {
            // Nothing starts while an earlier dictation is still being processed.
            if (!state.isRecording && !state.isProcessing)
                co_await m_dictation.startRecording();
        } else if (push) {
            if (state.isRecording)
                co_await m_dictation.stopRecording();
        } else if (down) {
            // Outside push mode the release has no effect.
            co_await m_dictation.toggleRecording();
        }
        co_return;
    }
    // The remaining slots act on the press alone and only while enabled.
    if (!m_enabled || !down)
        co_return;
    if (slot == u"nextPlaceholder"_s) {
        if (state.previewVisible)
            co_await m_dictation.advancePlaceholder();
    } else if (slot == u"popupTransfer"_s) {
        // Text is transferred only in the final phase, so a transcript still in progress is not
        // inserted.
        if (state.previewVisible && state.previewPhase == PreviewPhase::finalResult)
            co_await insertFromPreview();
    }
}

QVariantMap OverlayHostService::buildIconPayload() const
{
    const OverlayDictationState state = m_dictation.state();
    const QString label = HotkeyUtils::formatHotkeyLabel(m_settings.dictationKey(), m_i18n.locale());
    // A new recording or its processing hides an earlier failure; the tooltip below follows the
    // same precedence.
    const bool failed = state.dictationFailed && !state.isRecording && !state.isProcessing;
    QString tooltip;
    if (state.isRecording)
        tooltip = u"Aufnahme stoppen ("_s + label + u')';
    else if (state.isProcessing)
        tooltip = u"Lokale Verarbeitung…"_s;
    else if (failed)
        tooltip = failedTitle() + u": "_s + state.previewError.value_or(QString());
    else
        tooltip = label + u" · Ziehen zum Verschieben"_s;
    // The time is cut to tenths: 12345 ms / 100 = 123, sent as 12.3. Finer ticks leave the JSON
    // unchanged, so they cause no message.
    return {
        {u"dark"_s, m_settings.theme() == u"dark"_s},
        {u"recording"_s, state.isRecording},
        {u"processing"_s, state.isProcessing},
        {u"failed"_s, failed},
        {u"elapsedSeconds"_s, static_cast<double>(state.elapsedMs / 100) / 10.0},
        {u"tooltip"_s, tooltip},
        {u"autoHide"_s, m_settings.floatingIconAutoHide()},
        {u"menu"_s,
         QVariantMap {
             {u"autoHide"_s,
              m_i18n.t(u"settingsPage.general.floatingIcon.menuAutoHide"_s, u"Ausblenden bei Nichtnutzung"_s)},
             {u"openMain"_s, m_i18n.t(u"settingsPage.general.floatingIcon.menuOpenMain"_s, u"Halvix öffnen"_s)},
         }},
    };
}

QVariantMap OverlayHostService::buildPreviewPayload()
{
    const OverlayDictationState state = m_dictation.state();
    // The version rises only when the text differs from the last one sent or typed. At version 4,
    // typing "ab" is remembered by handleEvent() and stays at 4; if processing then makes it "AB",
    // the version becomes 5.
    if (state.previewText != m_lastPreviewText) {
        m_lastPreviewText = state.previewText;
        ++m_previewTextVersion;
    }
    const QString language = m_i18n.locale();
    // A missing error is sent as an explicit null, which keeps it distinct from an empty message.
    return {
        {u"dark"_s, m_settings.theme() == u"dark"_s},
        {u"phase"_s, phaseName(state.previewPhase)},
        {u"partial"_s, state.partialTranscript},
        {u"error"_s, state.previewError ? QVariant(*state.previewError) : QVariant::fromValue(nullptr)},
        {u"failed"_s, state.dictationFailed},
        {u"recording"_s, state.isRecording},
        {u"processing"_s, state.isProcessing},
        {u"text"_s, state.previewText},
        {u"textVersion"_s, m_previewTextVersion},
        {u"activePlaceholder"_s, state.activePlaceholderIndex},
        {u"placeholderStep"_s, state.placeholderStep},
        {u"placeholderCount"_s, DictationTextSnippetsUtil::findSnippetPlaceholders(state.previewText).size()},
        {u"transferLabel"_s, HotkeyUtils::formatHotkeyLabel(m_settings.editableDictationPopupHotkey(), language)},
        {u"nextLabel"_s,
         HotkeyUtils::formatHotkeyLabel(m_settings.dictationTextSnippetNextPlaceholderHotkey(), language)},
        {u"llmEnabled"_s, m_settings.editableDictationPopupLlmPostProcessingEnabled()},
        {u"learned"_s, m_lastLearnedWords},
        {u"labels"_s, previewLabels(state.activePlaceholderIndex)},
    };
}

QVariantMap OverlayHostService::previewLabels(int activePlaceholderIndex) const
{
    const auto t = [this](const QString &key, const QString &fallback) { return m_i18n.t(key, fallback); };
    // Labels with a key are translated, with the German text as fallback; the plain ones are the
    // same in every language. The placeholder number counts from 1, so index 0 is announced as 1.
    return {
        {u"listening"_s, t(u"transcriptionPreview.listening"_s, u"Hört zu…"_s)},
        {u"live"_s, t(u"transcriptionPreview.live"_s, u"Live-Transkription"_s)},
        {u"cleanup"_s, t(u"transcriptionPreview.cleanup"_s, u"Lokale KI-Nachbearbeitung…"_s)},
        {u"editable"_s, t(u"transcriptionPreview.editableTitle"_s, u"Bearbeitbares Diktat"_s)},
        {u"failed"_s, failedTitle()},
        {u"speakNow"_s, u"Sprechen Sie jetzt…"_s},
        {u"optimizingText"_s, u"Text wird lokal optimiert…"_s},
        {u"hint"_s, u"Diktierter Text…"_s},
        {u"insert"_s, u"Einfügen"_s},
        {u"optimize"_s, u"KI-Optimierung"_s},
        {u"optimizing"_s, u"Optimiert…"_s},
        {u"placeholders"_s, u"Platzhalter"_s},
        {u"learned"_s, u"Zum Wörterbuch hinzugefügt"_s},
        {u"undo"_s, t(u"app.toasts.undo"_s, u"Rückgängig"_s)},
        {u"close"_s, t(u"common.close"_s, u"Schließen"_s)},
        {u"clear"_s, u"Text leeren"_s},
        {u"recordingPlaceholder"_s,
         m_i18n.t(u"transcriptionPreview.recordingPlaceholder"_s, {},
                  {{u"number"_s, activePlaceholderIndex + 1}})},
        {u"processingPlaceholder"_s, m_i18n.t(u"transcriptionPreview.processingPlaceholder"_s)},
    };
}

// Shared by the icon's tooltip and the preview's labels, so both name a failure alike.
QString OverlayHostService::failedTitle() const
{
    return m_i18n.t(u"transcriptionPreview.failedTitle"_s, u"Diktat fehlgeschlagen"_s);
}

// The keys together with the state that decides whether the preview's keys apply. dispatchHotkey()
// checks visibility and phase again, so a key sent on the basis of an older set is ignored.
QVariantMap OverlayHostService::buildHotkeySet() const
{
    const OverlayDictationState state = m_dictation.state();
    // Stricter than the phase alone: a final text does not count while a recording or its
    // processing is under way.
    const bool previewFinal = state.previewVisible && state.previewPhase == PreviewPhase::finalResult
        && !state.isRecording && !state.isProcessing;
    // Only the yes or no is sent, so edits that leave at least one placeholder in the text cause
    // no hotkey update.
    const bool hasPlaceholders
        = state.previewVisible && !DictationTextSnippetsUtil::findSnippetPlaceholders(state.previewText).isEmpty();
    return {
        {u"dictationKey"_s, m_settings.dictationKey()},
        {u"activationMode"_s, m_settings.activationMode()},
        {u"popupTransferKey"_s, m_settings.editableDictationPopupHotkey()},
        {u"nextPlaceholderKey"_s, m_settings.dictationTextSnippetNextPlaceholderHotkey()},
        {u"previewFinalVisible"_s, previewFinal},
        {u"hasPlaceholders"_s, hasPlaceholders},
    };
}
