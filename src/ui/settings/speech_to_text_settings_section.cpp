/*
 * Builds two groups, the speech server with its status and address editor, and the list of local
 * models, and fills them with texts in the current language. The constructor creates the widgets
 * with empty texts and ends in refresh, which reads the stored address and the connection state
 * anew and writes them into the same widgets. The status row's action goes to the editor, which
 * saves and tests through the callbacks of speechServerConfig. Both the settings store and the
 * transcription service are held by reference and have to outlive the section.
 */
#include "ui/settings/speech_to_text_settings_section.h"

#include "core/dictation/transcription_service.h"
#include "core/platform/i18n_service.h"
#include "core/settings/settings_store.h"
#include "foundation/async_tasks.h"
#include "ui/settings/server_endpoint_editor.h"
#include "ui/settings/server_status_row.h"
#include "ui/settings/settings_controls.h"
#include "ui/settings/settings_panel.h"
#include "ui/settings/settings_panel_row.h"
#include "ui/settings/settings_section_header.h"
#include "ui/settings/whisper_model_list.h"

using namespace Qt::StringLiterals;

namespace {

ServerEndpointConfig speechServerConfig(const SettingsServices &services)
{
    // The callbacks below run long after this function has returned. They capture these
    // references, which stay bound to the store and the service themselves, and not the services
    // parameter.
    SettingsStore &settings = services.settings;
    TranscriptionService &transcription = services.transcription;
    return {
        .defaultPort = AppConstants::whisperDefaultPort,
        .defaultAddress = AppConstants::defaultWhisperServerBaseUrl(),
        .defaultButtonGerman = u"Standard (127.0.0.1:8178)"_s,
        .defaultButtonEnglish = u"Default (127.0.0.1:8178)"_s,
        .portHint = u"8181"_s,
        .hostFieldName = u"whisper-host-input"_s,
        .portFieldName = u"whisper-port-input"_s,
        .saveButtonName = u"whisper-save-test"_s,
        .footnoteGerman = u"Beispiel auf dem Server-PC: whisper-server -m ggml-large-v3.bin --host 0.0.0.0 --port 8181"_s,
        .footnoteEnglish = u"Server start example: whisper-server -m ggml-large-v3.bin --host 0.0.0.0 --port 8181"_s,
        .storedAddress = [&settings] { return settings.whisperServerBaseUrl(); },
        .store = [&settings](const QString &url) { settings.setWhisperServerBaseUrl(url); },
        .test = [&transcription](QString url) -> QCoro::Task<> {
            // The address is a by-value parameter, so the coroutine keeps its own copy while the
            // check is suspended.
            co_await transcription.checkWhisperServerConnection(url);
        },
    };
}

} // namespace

SpeechToTextSettingsSection::SpeechToTextSettingsSection(SettingsContext &context, QWidget *parent)
    : SettingsSection(parent)
    , m_context(context)
{
    const SettingsServices &services = context.services;
    // The editor gets no parent here; the panel row takes it over further down.
    m_editor = new ServerEndpointEditor(speechServerConfig(services), services.i18n);
    // The action looks up m_editor through this when it is triggered, and runs the coroutine
    // detached because a callback cannot await it.
    m_status = new ServerStatusRow([this] { runDetached(m_editor->saveAndTest(), "Speech-server check"); });
    m_status->setObjectName(u"whisperStatus"_s);
    m_serverHeader = new SettingsSectionHeader({});
    addGroup(m_serverHeader, new SettingsPanel({new SettingsPanelRow(m_status), new SettingsPanelRow(m_editor)}));

    // The texts are handed over as functions, so each call uses the language and the server
    // address that are current at that moment.
    m_models = new WhisperModelList(
        [&transcription = services.transcription] { return transcription.listWhisperModels(); }, services.settings,
        {.details = true,
         .emptyText =
             [this] {
                 const QString stored = m_context.services.settings.whisperServerBaseUrl();
                 // With a loopback address the local models matter, so the text just says that
                 // none were found. With any other address it names the server that does the
                 // transcription, so that the empty list does not read as an error.
                 if (AppConstants::isLoopbackUrl(stored))
                     return pick(u"Keine lokal heruntergeladenen Sprachmodelle gefunden."_s,
                                 u"No locally downloaded speech models found."_s);
                 return pick(u"Keine lokalen Sprachmodelle auf diesem Gerät installiert (Transkription läuft über "_s
                                 + stored + u")."_s,
                             u"No local speech models installed on this device (transcription uses "_s + stored
                                 + u")."_s);
             },
         .installedText = [this] { return pick(u"Lokal installiert"_s, u"Installed locally"_s); },
         .recommendedText = [this] { return pick(u"Empfohlen"_s, u"Recommended"_s); }});
    m_modelsHeader = new SettingsSectionHeader({});
    addGroup(m_modelsHeader, m_models);
    // The headers and the status row have no texts until this call, so it has to come after all
    // widgets exist.
    refresh();
}

QString SpeechToTextSettingsSection::pick(const QString &german, const QString &english) const
{
    return germanOrEnglish(m_context.services.i18n, german, english);
}

bool SpeechToTextSettingsSection::validate()
{
    // The only input that can be held unsaved here is the editor's address, so its verdict is the
    // section's.
    return m_editor->validate();
}

void SpeechToTextSettingsSection::refresh()
{
    const TranscriptionService &transcription = m_context.services.transcription;
    const QString stored = m_context.services.settings.whisperServerBaseUrl();
    m_serverHeader->setTexts(
        pick(u"Whisper-Server (LAN / Lokal)"_s, u"Whisper Server (LAN / Local)"_s),
        pick(u"Verbindet sich per IP und Port mit einem whisper.cpp-Server im Netzwerk oder lokal ("_s + stored
                 + u"). Bei einer LAN-IP (z. B. 192.168.100.27:8181) ist kein lokales Whisper-Modell auf diesem Gerät nötig."_s,
             u"Connect via IP and port to a whisper.cpp server in your network or locally ("_s + stored
                 + u"). No local Whisper model is required on this PC when using a LAN server."_s));

    QString description;
    // The first match wins: a reachable server shows its address, otherwise the service's own
    // message is shown, and only without one does the text speak of a check.
    if (transcription.serverReachable())
        description = pick(u"Verbunden mit "_s, u"Connected to "_s) + stored;
    else if (!transcription.statusMessage().isEmpty())
        description = transcription.statusMessage();
    else
        description = pick(u"Verbindung zu "_s + stored + u" wird geprüft…"_s,
                           u"Checking connection to "_s + stored + u"…"_s);
    // Not connected is the starting value, and the branches below replace it.
    QString badge = pick(u"Nicht verbunden"_s, u"Not connected"_s);
    AppBadgeVariant variant = AppBadgeVariant::outline;
    // Reachable is asked before checking, so a new check of a server still counted as reachable
    // keeps the Connected badge. An unreachable server under check shows Checking in the outline
    // style.
    if (transcription.serverReachable()) {
        badge = pick(u"Verbunden"_s, u"Connected"_s);
        variant = AppBadgeVariant::success;
    } else if (transcription.connectionChecking()) {
        badge = pick(u"Prüft…"_s, u"Checking…"_s);
    }
    m_status->showStatus(pick(u"Whisper-Server-Status"_s, u"Whisper Server Status"_s), description, badge, variant,
                         pick(u"Whisper-Server-Verbindung prüfen"_s, u"Test Whisper server connection"_s));
    // The editor and the model list show texts of their own, so they have to be refreshed along
    // with the section for a change of language to reach them.
    m_editor->refresh();

    m_modelsHeader->setTexts(
        pick(u"Lokale Spracherkennung (On-Device-Fallback)"_s, u"Local Speech Recognition (On-Device Fallback)"_s),
        pick(u"Wird auf diesem Gerät genutzt, wenn der Whisper-Server auf 127.0.0.1 steht und kein lokaler Server aktiv ist."_s,
             u"Used automatically on this device when the Whisper server points to 127.0.0.1 and no local server is running."_s));
    m_models->refresh();
}
