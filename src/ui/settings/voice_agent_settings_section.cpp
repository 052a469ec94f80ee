/*
 * Builds the group with the switch for the dictation agent and the field for its name, and writes
 * both to the settings store. The switch writes at once, while the name is written only by the
 * button or Enter. Each edit of the name runs refresh, which uses validate to enable or disable
 * the button. Texts and switch state come from the store and the translations, so refresh can run
 * at any time after construction.
 */
#include "ui/settings/voice_agent_settings_section.h"

#include "core/platform/i18n_service.h"
#include "core/settings/settings_store.h"
#include "ui/settings/settings_controls.h"
#include "ui/settings/settings_panel.h"
#include "ui/settings/settings_panel_row.h"
#include "ui/settings/settings_row.h"
#include "ui/settings/settings_section_header.h"
#include "ui/shell/text_styles.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

VoiceAgentSettingsSection::VoiceAgentSettingsSection(SettingsContext &context, QWidget *parent)
    : SettingsSection(parent)
    , m_context(context)
{
    SettingsStore &settings = context.services.settings;
    m_enabled = createSwitch(this, [&settings](bool on) { settings.setUseDictationAgent(on); });
    m_enabled->setObjectName(u"useDictationAgent"_s);
    m_enabledRow = new SettingsRow({}, {}, m_enabled);

    auto *nameBox = new QWidget(this);
    m_nameLabel = createStyledLabel(nameBox, TextStyle::body);
    m_name = new QLineEdit(settings.agentName(), nameBox);
    m_name->setObjectName(u"agentName"_s);
    m_save = createFilledButton(nameBox, [this] { saveName(); });
    m_save->setObjectName(u"agentNameSave"_s);
    auto *line = new QHBoxLayout;
    line->addWidget(m_name, 1);
    line->addWidget(m_save);
    auto *nameLayout = new QVBoxLayout(nameBox);
    nameLayout->setContentsMargins(0, 0, 0, 0);
    nameLayout->addWidget(m_nameLabel);
    nameLayout->addLayout(line);
    // The field got its first text before this connection, so refresh cannot run here while
    // m_header is still missing.
    connect(m_name, &QLineEdit::textChanged, this, &VoiceAgentSettingsSection::refresh);
    connect(m_name, &QLineEdit::returnPressed, this, &VoiceAgentSettingsSection::saveName);

    m_header = new SettingsSectionHeader({});
    addGroup(m_header, new SettingsPanel({new SettingsPanelRow(m_enabledRow), new SettingsPanelRow(nameBox)}));
    refresh();
}

bool VoiceAgentSettingsSection::validate()
{
    // A name of spaces only counts as empty, and " Nova " is valid.
    return !m_name->text().trimmed().isEmpty();
}

void VoiceAgentSettingsSection::saveName()
{
    // Enter in the field gets here even when the button is disabled, so the name is checked again.
    if (validate())
        m_context.services.settings.setAgentName(m_name->text().trimmed());
}

// The name field keeps what is typed; a rename made elsewhere does not refill it.
void VoiceAgentSettingsSection::refresh()
{
    const I18nService &i18n = m_context.services.i18n;
    const SettingsStore &settings = m_context.services.settings;
    const QString agentName = settings.agentName();
    m_header->setTexts(
        i18n.t(u"settingsPage.agentConfig.title"_s, u"Lokale Sprachagent-Konfiguration"_s),
        i18n.t(u"settingsPage.agentConfig.description"_s,
               u"Sprechen Sie Ihren lokalen KI-Agenten beim Diktieren direkt mit seinem Namen an."_s));
    // The example command uses the stored name: while "Nova" is typed but not saved, it still
    // shows the old one.
    m_enabledRow->setTexts(i18n.t(u"dictationAgent.enabled"_s, u"Lokalen Diktier-Sprachagenten aktivieren"_s),
                           i18n.t(u"dictationAgent.enabledDescription"_s,
                                  u"Erkennt Befehle wie \"Hey {{agentName}}, formuliere daraus einen Befundbericht\"."_s,
                                  {{u"agentName"_s, agentName}}));
    showSwitch(m_enabled, settings.useDictationAgent());
    m_nameLabel->setText(i18n.t(u"settingsPage.agentConfig.agentName"_s, u"Name des lokalen Agenten"_s));
    m_save->setText(i18n.t(u"settingsPage.agentConfig.save"_s, u"Speichern"_s));
    // Depends on the typed text, which is why each edit has to trigger refresh.
    m_save->setEnabled(validate());
}
