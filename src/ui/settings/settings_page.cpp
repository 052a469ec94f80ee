/*
 * Shows one settings section at a time and keeps the built ones up to date. A section is created
 * when it is first shown, wrapped in a scroll area, and kept in m_sections and the stack for later
 * visits. Changes in the services or the shared page state all lead to refreshAll(), so sections
 * need no connections of their own for these. The constructor connects first, then starts the
 * background queries, then shows the initial section.
 */
#include "ui/settings/settings_page.h"

#include "core/accounts/local_auth_service.h"
#include "core/assistant/language_model/reasoning_service.h"
#include "core/dictation/audio_recording_service.h"
#include "core/dictation/transcription_service.h"
#include "core/platform/desktop_integration_service.h"
#include "core/platform/i18n_service.h"
#include "core/practice/context/fhir_context_service.h"
#include "core/settings/settings_store.h"
#include "foundation/async_tasks.h"
#include "ui/settings/general_settings_section.h"
#include "ui/settings/hotkeys_settings_section.h"
#include "ui/settings/llms_settings_section.h"
#include "ui/settings/privacy_data_settings_section.h"
#include "ui/settings/settings_modal.h"
#include "ui/settings/settings_section_header.h"
#include "ui/settings/speech_to_text_settings_section.h"
#include "ui/settings/system_settings_section.h"
#include "ui/settings/t2med_fhir_settings_section.h"
#include "ui/settings/voice_agent_settings_section.h"

#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// The area is created without a parent and takes ownership of the section; adding it to the stack
// gives the area its owner in turn.
QScrollArea *scrolling(SettingsSection *section)
{
    auto *area = new QScrollArea;
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidget(section);
    return area;
}

} // namespace

// Keeps a reference to the context and hands it on to the sections, so the context has to stay
// valid while they use it.
SettingsPage::SettingsPage(SettingsContext &context, SettingsSectionType section,
                           SectionFactory practiceSystemSection, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_practiceSystemSection(std::move(practiceSystemSection))
    , m_stack(new QStackedWidget(this))
{
    setObjectName(u"settingsPage"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);

    const SettingsServices &services = m_context.services;
    // One handler serves all signals, so a single change refreshes every built section, whether or
    // not it is affected.
    const auto refresh = [this] { refreshAll(); };
    connect(&services.settings, &SettingsStore::changed, this, refresh);
    connect(&services.i18n, &I18nService::changed, this, refresh);
    connect(&services.localAuth, &LocalAuthService::changed, this, refresh);
    connect(&services.transcription, &TranscriptionService::changed, this, refresh);
    connect(&services.reasoning, &ReasoningService::changed, this, refresh);
    connect(&services.audioRecording, &AudioRecordingService::changed, this, refresh);
    connect(&services.desktopIntegration, &DesktopIntegrationService::changed, this, refresh);
    connect(&m_context.page, &SettingsPageState::changed, this, refresh);
    // Runs after the connections, so a result that arrives immediately is not missed. With no
    // section built yet, such a notification finds nothing to refresh.
    start();
    setSection(section);
}

// Started once per opening, in this order, none waited for; the results arrive through the
// services' notifications.
void SettingsPage::start()
{
    const SettingsServices &services = m_context.services;
    runDetached(m_context.page.refreshAudioUsage(), "Stored-audio total");
    runDetached(services.audioRecording.refreshMicrophoneDevices(), "Microphone list");
    runDetached(services.transcription.checkWhisperServerConnection(), "Speech-server check");
    runDetached(services.reasoning.fetchOllamaModels(), "Language-model list");
}

void SettingsPage::setSection(SettingsSectionType type)
{
    SettingsSection *shown = section(type);
    // QScrollArea places its widget inside a viewport, so the stack's page is two parents up:
    // section, viewport, scroll area. Wrapping a section differently in scrolling() would break
    // this lookup.
    m_stack->setCurrentWidget(shown->parentWidget()->parentWidget());
}

// Returns the existing section or builds it, so what a section holds survives switching away and
// back. It does not call refresh() on a new one: a section has to fill itself with current values
// when constructed.
SettingsSection *SettingsPage::section(SettingsSectionType type)
{
    const int key = int(type);
    if (SettingsSection *built = m_sections.value(key))
        return built;
    SettingsSection *created = createSection(type);
    // The number is the enum value, so privacyData becomes "section_6"; reordering the enum
    // changes these names.
    created->setObjectName(u"section_%1"_s.arg(key));
    m_sections.insert(key, created);
    m_stack->addWidget(scrolling(created));
    return created;
}

// Goes the opposite way to setSection(), from the scroll area to its content, and gives null while
// the stack is empty.
SettingsSection *SettingsPage::currentSection() const
{
    auto *area = qobject_cast<QScrollArea *>(m_stack->currentWidget());
    return area ? qobject_cast<SettingsSection *>(area->widget()) : nullptr;
}

void SettingsPage::refreshAll()
{
    // Hidden sections are refreshed as well, so switching back needs no update. A refresh() must
    // not cause another section to be built, as that would change m_sections during the loop.
    for (SettingsSection *section : std::as_const(m_sections))
        section->refresh();
}

SettingsSection *SettingsPage::createSection(SettingsSectionType type)
{
    // There is no default case, so compilers that check enum switches can point out a section type
    // added without a branch here.
    switch (type) {
    case SettingsSectionType::general:
        return new GeneralSettingsSection(m_context);
    case SettingsSectionType::speechToText:
        return new SpeechToTextSettingsSection(m_context);
    case SettingsSectionType::voiceAgent:
        return new VoiceAgentSettingsSection(m_context);
    case SettingsSectionType::llms:
        return new LlmsSettingsSection(m_context);
    case SettingsSectionType::hotkeys:
        return new HotkeysSettingsSection(m_context);
    case SettingsSectionType::t2medFhir:
        // A supplied factory takes precedence; the section bound to the practice-system service is
        // built only when none was given.
        if (m_practiceSystemSection)
            return m_practiceSystemSection(m_context);
        return new T2medFhirSettingsSection(m_context, t2medFhirSettingsLinks(m_context.services.fhirContext));
    case SettingsSectionType::privacyData:
        return new PrivacyDataSettingsSection(m_context);
    case SettingsSectionType::system:
        return new SystemSettingsSection(m_context);
    }
    Q_UNREACHABLE();
    return nullptr;
}
