/*
 * Connects the language-model settings with the store and with the reasoning service that lists
 * the server's models. Controls write to the store through callbacks, while the address goes
 * through the endpoint editor, which is given its own store and test functions. refresh() reads
 * both sources and redraws everything, handing the model and context menus to refreshModels() and
 * refreshContext(). The section keeps no copy of the connection state, so refresh() must run again
 * whenever the service's state changes.
 */
#include "ui/settings/llms_settings_section.h"

#include "core/assistant/language_model/reasoning_service.h"
#include "core/platform/i18n_service.h"
#include "core/settings/settings_store.h"
#include "foundation/async_tasks.h"
#include "ui/settings/server_endpoint_editor.h"
#include "ui/settings/server_status_row.h"
#include "ui/settings/settings_controls.h"
#include "ui/settings/settings_panel.h"
#include "ui/settings/settings_panel_row.h"
#include "ui/settings/settings_row.h"
#include "ui/settings/settings_section_header.h"
#include "ui/shell/text_styles.h"
#include "ui/widgets/count_text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Sizes in tokens. contextSizes() sorts its own copy, so a new entry may be added at any place.
constexpr qint64 usualContextSizes[] = {8192, 16384, 32768, 65536, 131072, 262144};

// Describes the server to the generic endpoint editor: fixed texts and field names plus three
// functions to read, store and test the address. The functions hold references to the store and
// the reasoning service, so both must outlive the editor.
ServerEndpointConfig languageModelServerConfig(const SettingsServices &services)
{
    SettingsStore &settings = services.settings;
    ReasoningService &reasoning = services.reasoning;
    // Designated initialisers have to follow the order in which the struct declares its members; a
    // reordered entry doesn't compile.
    return {
        .defaultPort = AppConstants::ollamaDefaultPort,
        .defaultAddress = AppConstants::defaultOllamaBaseUrl(),
        .defaultButtonGerman = u"Standard (127.0.0.1:11434)"_s,
        .defaultButtonEnglish = u"Default (127.0.0.1:11434)"_s,
        .portHint = u"11434"_s,
        .hostFieldName = u"ollama-host-input"_s,
        .portFieldName = u"ollama-port-input"_s,
        .saveButtonName = u"ollama-save-test"_s,
        .footnoteGerman = u"Hinweis für LAN-Zugriff: Auf dem Server-PC muss Ollama mit OLLAMA_HOST=0.0.0.0 gestartet sein."_s,
        .footnoteEnglish = u"Note for LAN access: Ollama on the server PC must run with OLLAMA_HOST=0.0.0.0."_s,
        .storedAddress = [&settings] { return settings.ollamaBaseUrl(); },
        .store = [&settings](const QString &url) { settings.setOllamaBaseUrl(url); },
        .test = [&reasoning](QString url) -> QCoro::Task<> { co_await reasoning.fetchOllamaModels(url); },
    };
}

} // namespace

// With 40000 stored the result is 0, 8192, 16384, 32768, 40000, 65536, 131072, 262144. With 32768
// or nothing stored it is 0 and the six usual sizes, because a size already listed isn't added
// twice.
QList<qint64> LlmsSettingsSection::contextSizes(std::optional<qint64> stored)
{
    QList<qint64> sizes(std::begin(usualContextSizes), std::end(usualContextSizes));
    // Without the stored size in the list, the menu would have no entry for a value that was set
    // elsewhere.
    if (stored && !sizes.contains(*stored))
        sizes << *stored;
    std::sort(sizes.begin(), sizes.end());
    sizes.prepend(0);
    return sizes;
}

LlmsSettingsSection::LlmsSettingsSection(SettingsContext &context, QWidget *parent)
    : SettingsSection(parent)
    , m_context(context)
{
    const SettingsServices &services = context.services;
    SettingsStore &settings = services.settings;
    m_cleanup = createSwitch(this, [&settings](bool on) { settings.setUseCleanupModel(on); });
    m_cleanup->setObjectName(u"useCleanupModel"_s);
    m_cleanupRow = new SettingsRow({}, {}, m_cleanup);
    m_editor = new ServerEndpointEditor(languageModelServerConfig(services), services.i18n);
    // A refresh from the status row takes the same path as the editor's save and test, not a bare
    // fetch. The callback can't await, so the task runs detached under a name.
    m_status = new ServerStatusRow([this] { runDetached(m_editor->saveAndTest(), "Language-model list"); });
    m_status->setObjectName(u"ollamaStatus"_s);

    // The menu and the "no models" label share one box, so the row keeps a single control while
    // refreshModels() shows one or the other.
    auto *modelBox = new QWidget(this);
    // One choice sets both the clean-up model and the dictation agent's model. refreshModels()
    // compares with the clean-up model alone, so writing only one of them here would let the two
    // drift apart unseen.
    m_model = createComboBox(modelBox, [&settings](const QVariant &id) {
        settings.setCleanupModel(id.toString());
        settings.setDictationAgentModel(id.toString());
    });
    m_model->setObjectName(u"ollamaModel"_s);
    m_noModels = createStyledLabel(modelBox, TextStyle::small, true);
    m_noModels->setObjectName(u"ollamaNoModels"_s);
    auto *modelLayout = new QHBoxLayout(modelBox);
    modelLayout->setContentsMargins(0, 0, 0, 0);
    modelLayout->addWidget(m_model);
    modelLayout->addWidget(m_noModels);
    m_modelRow = new SettingsRow({}, {}, modelBox);

    m_contextSize = createComboBox(this, [&settings](const QVariant &value) {
        // The entry with value 0 clears the setting instead of storing a zero: 0 becomes
        // std::nullopt, 16384 is stored as 16384. refreshContext() maps the missing value back to
        // 0.
        const qint64 tokens = value.toLongLong();
        settings.setChatContextTokens(tokens == 0 ? std::nullopt : std::optional<qint64>(tokens));
    });
    m_contextSize->setObjectName(u"chat-context-tokens"_s);
    m_contextRow = new SettingsRow({}, {}, m_contextSize);

    m_header = new SettingsSectionHeader({});
    addGroup(m_header, new SettingsPanel({new SettingsPanelRow(m_cleanupRow), new SettingsPanelRow(m_editor),
                                          new SettingsPanelRow(m_status), new SettingsPanelRow(m_modelRow),
                                          new SettingsPanelRow(m_contextRow)}));
    refresh();
}

// For texts written here in both languages; those with a translation key go through i18n.t()
// instead.
QString LlmsSettingsSection::pick(const QString &german, const QString &english) const
{
    return germanOrEnglish(m_context.services.i18n, german, english);
}

// Only the address is typed freely and needs a check; the switch and the menus offer fixed
// choices.
bool LlmsSettingsSection::validate()
{
    return m_editor->validate();
}

void LlmsSettingsSection::refresh()
{
    const I18nService &i18n = m_context.services.i18n;
    const SettingsStore &settings = m_context.services.settings;
    const ReasoningService &reasoning = m_context.services.reasoning;
    const QString stored = settings.ollamaBaseUrl();
    m_header->setTexts(pick(u"KI-Textverarbeitung (Ollama · LAN / Lokal)"_s, u"AI Text Processing (Ollama · LAN / Local)"_s),
                       pick(u"Verbindet sich per IP und Port mit Ollama im LAN oder lokal ("_s + stored
                                + u"), um Diktate zu bereinigen und den KI-Sprachagenten auszuführen."_s,
                            u"Connects via IP and port to Ollama in your network or locally ("_s + stored
                                + u") to clean up dictations and run the AI voice agent."_s));
    m_cleanupRow->setTexts(i18n.t(u"settingsPage.aiModels.enableTextCleanup"_s, u"Automatische lokale KI-Textbereinigung"_s),
                           i18n.t(u"settingsPage.aiModels.enableTextCleanupDescription"_s,
                                  u"Korrigiert Grammatik, Zeichensetzung und Füllwörter über Ollama."_s));
    showSwitch(m_cleanup, settings.useCleanupModel());
    m_editor->refresh();

    // The description prefers a live connection, then the last error, and says "checking" only
    // when there is neither. The badge below is chosen separately and looks at isLoading() instead
    // of the error, so an error text can stand beside a "Loading" badge if the service reports
    // both.
    QString description;
    if (reasoning.isConnected())
        description = countText(i18n, u"settingsPage.aiModels.connected"_s, reasoning.ollamaModels().size(),
                                  u"Verbunden mit {{url}} (1 Modell verfügbar)"_s,
                                  u"Verbunden mit {{url}} ({{count}} Modelle verfügbar)"_s, {{u"url"_s, stored}});
    else if (reasoning.connectionError())
        description = *reasoning.connectionError();
    else
        description = pick(u"Verbindung zu "_s + stored + u" wird geprüft…"_s,
                           u"Checking connection to "_s + stored + u"…"_s);
    QString badge = pick(u"Nicht verbunden"_s, u"Not connected"_s);
    AppBadgeVariant variant = AppBadgeVariant::outline;
    // Connected wins over loading, so reloading the list of a connected server doesn't change the
    // badge.
    if (reasoning.isConnected()) {
        badge = pick(u"Verbunden"_s, u"Connected"_s);
        variant = AppBadgeVariant::success;
    } else if (reasoning.isLoading()) {
        badge = pick(u"Lädt…"_s, u"Loading…"_s);
    }
    m_status->showStatus(pick(u"Ollama-Status"_s, u"Ollama Status"_s), description, badge, variant,
                         pick(u"Ollama-Modelle aktualisieren"_s, u"Refresh Ollama models"_s));
    refreshModels();
    refreshContext();
}

// The menu shows the stored clean-up model, or the first listed one when that is not offered.
void LlmsSettingsSection::refreshModels()
{
    const ReasoningService &reasoning = m_context.services.reasoning;
    const QList<AiModelOption> models = reasoning.ollamaModels();
    m_modelRow->setTexts(pick(u"Ollama-Sprachmodell"_s, u"Ollama Language Model"_s),
                         pick(u"Auswahl des Sprachmodells für Textverarbeitung und KI-Agent."_s,
                              u"Language model used for text cleanup and AI agent."_s));
    ComboEntries entries;
    // Starts with the first model and is replaced if the loop meets the stored id. An empty list
    // gives an empty id, and the menu is hidden below. This method doesn't write the fallback to
    // the settings.
    QString shown = models.isEmpty() ? QString() : models.constFirst().id;
    for (const AiModelOption &model : models) {
        // The size is optional: a model "A" with size "4 GB" is listed as "A (4 GB)", one with a
        // missing or empty size simply as "A".
        const QString size = model.size.value_or(QString());
        entries.append({size.isEmpty() ? model.label : model.label + u" ("_s + size + u")"_s, model.id});
        if (model.id == m_context.services.settings.cleanupModel())
            shown = model.id;
    }
    showComboEntries(m_model, entries, shown);
    m_model->setVisible(!models.isEmpty());
    m_noModels->setVisible(models.isEmpty());
    m_noModels->setText(reasoning.isLoading() ? pick(u"Modelle werden geladen…"_s, u"Loading models…"_s)
                                              : pick(u"Keine Ollama-Modelle verfügbar"_s, u"No Ollama models available"_s));
}

void LlmsSettingsSection::refreshContext()
{
    // Read once, so that the list and the selected entry come from the same value.
    const std::optional<qint64> stored = m_context.services.settings.chatContextTokens();
    m_contextRow->setTexts(
        pick(u"KI-Agent-Kontext (Token)"_s, u"AI agent context (tokens)"_s),
        pick(u"Gilt auch für PDF-Formulare und Dokumenterkennung. Automatisch übernimmt die Ollama-Server-/Modellvorgabe. "
             u"Größere Kontexte benötigen mehr RAM/VRAM und müssen vom Modell unterstützt werden."_s,
             u"Also applies to PDF forms and document recognition. Automatic keeps the Ollama server/model setting. "
             u"Larger contexts require more RAM/VRAM and must be supported by the model."_s));
    ComboEntries entries;
    for (const qint64 size : contextSizes(stored)) {
        // The full count stands beside the short form because the division drops the remainder:
        // 16384 gives "16k (16384)", but 40000 gives "39k (40000)".
        const QString text = size == 0 ? pick(u"Ollama-Vorgabe"_s, u"Ollama default"_s)
                                       : u"%1k (%2)"_s.arg(size / 1024).arg(size);
        entries.append({text, size});
    }
    // The selection always has an entry: contextSizes() adds an unusual stored size, and a missing
    // one becomes the 0 at the top.
    showComboEntries(m_contextSize, entries, stored.value_or(0));
}
