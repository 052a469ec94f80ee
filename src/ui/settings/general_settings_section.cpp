/*
 * Builds a settings page out of groups, a header with a panel of rows each, and ties its controls
 * to the settings store. Controls are created once, without their texts, and refresh() then
 * supplies texts and current values, so it can be repeated after a change of language or settings.
 * A user's change travels the other way, through the callback given to the control, straight into
 * the store. The microphone list and the delivery switches have refresh helpers of their own
 * because their display depends on more than one value.
 */
#include "ui/settings/general_settings_section.h"

#include "core/dictation/audio_recording_service.h"
#include "core/platform/i18n_service.h"
#include "core/settings/settings_store.h"
#include "core/platform/language_support.h"
#include "foundation/async_tasks.h"
#include "ui/settings/language_selector_dropdown.h"
#include "ui/settings/settings_controls.h"
#include "ui/settings/settings_panel.h"
#include "ui/settings/settings_panel_row.h"
#include "ui/settings/settings_row.h"
#include "ui/settings/settings_section_header.h"
#include "ui/widgets/segmented_choice.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QToolButton>

using namespace Qt::StringLiterals;

// The order of the build calls is the order in which the groups are added to the page. refresh()
// has to come last, as it dereferences widgets from all five of them.
GeneralSettingsSection::GeneralSettingsSection(SettingsContext &context, QWidget *parent)
    : SettingsSection(parent)
    , m_context(context)
{
    buildAppearance();
    buildLanguages();
    buildMicrophone();
    buildDelivery();
    buildSounds();
    refresh();
}

// Creates a switch inside a row inside a panel row and returns all three, because refresh() needs
// them separately: the toggle for the value, the row for its texts, the panel row for its
// visibility. The texts start empty. The caller still has to put panelRow into a panel.
GeneralSettingsSection::SwitchRow GeneralSettingsSection::createSwitchRow(std::function<void(bool)> setter)
{
    SwitchRow row;
    row.toggle = createSwitch(this, std::move(setter));
    row.row = new SettingsRow({}, {}, row.toggle);
    row.panelRow = new SettingsPanelRow(row.row);
    return row;
}

void GeneralSettingsSection::buildAppearance()
{
    // The callbacks capture this reference, which stands for the store itself and not for the
    // local name, so they stay valid after this method returns for as long as the store exists.
    SettingsStore &settings = m_context.services.settings;
    // These strings are both the values passed to setTheme() and the keys under which refresh()
    // sets the labels, so a renamed or added choice must be changed in both places.
    m_theme = new SegmentedChoice({u"light"_s, u"dark"_s, u"auto"_s},
                                  [&settings](const QString &value) { settings.setTheme(value); });
    m_theme->setObjectName(u"themeChoice"_s);
    m_themeRow = new SettingsRow({}, {}, m_theme);
    m_appearanceHeader = new SettingsSectionHeader({});
    addGroup(m_appearanceHeader, new SettingsPanel({new SettingsPanelRow(m_themeRow)}));
}

void GeneralSettingsSection::buildLanguages()
{
    SettingsStore &settings = m_context.services.settings;
    // Changing the interface language is an asynchronous task that is started here without waiting
    // for its end, whereas the dictation language below is set with a plain call. The string names
    // the task.
    m_uiLanguage = new LanguageSelectorDropdown(
        settings.uiLanguage(),
        [&settings](const QString &code) { runDetached(settings.setUiLanguage(code), "Interface language"); },
        LanguageSupport::uiLanguageOptions());
    m_uiLanguage->setObjectName(u"uiLanguage"_s);
    m_dictationLanguage = new LanguageSelectorDropdown(
        settings.preferredLanguage(), [&settings](const QString &code) { settings.setPreferredLanguage(code); },
        LanguageSupport::dictationLanguageOptions());
    m_dictationLanguage->setObjectName(u"dictationLanguage"_s);
    m_uiLanguageRow = new SettingsRow({}, {}, m_uiLanguage);
    m_dictationLanguageRow = new SettingsRow({}, {}, m_dictationLanguage);
    m_languageHeader = new SettingsSectionHeader({});
    addGroup(m_languageHeader, new SettingsPanel({new SettingsPanelRow(m_uiLanguageRow),
                                                  new SettingsPanelRow(m_dictationLanguageRow)}));
}

// Puts the device list and a button that searches again into one row.
void GeneralSettingsSection::buildMicrophone()
{
    SettingsStore &settings = m_context.services.settings;
    AudioRecordingService &recording = m_context.services.audioRecording;
    // The data of a chosen entry is the device id that refreshMicrophones() attached to it, not
    // the visible label.
    m_microphone = createComboBox(this, [&settings](const QVariant &id) { settings.setSelectedMicDeviceId(id.toString()); });
    m_microphone->setObjectName(u"microphone"_s);
    m_refreshMicrophones = new QToolButton(this);
    m_refreshMicrophones->setObjectName(u"refreshMicrophones"_s);
    // The button shows just a symbol; refresh() gives it a translated tooltip that says what it
    // does.
    m_refreshMicrophones->setText(u"⟳"_s);
    m_refreshMicrophones->setAutoRaise(true);
    // The click merely starts the search. The combo box is filled in refreshMicrophones(), so new
    // devices appear when refresh() runs next. Passing this as context ends the connection
    // together with the section.
    connect(m_refreshMicrophones, &QToolButton::clicked, this,
            [&recording] { runDetached(recording.refreshMicrophoneDevices(), "Microphone list"); });
    // A row takes a single control, so the two widgets share a container. Its margins are zero to
    // keep it from being inset against the controls of other rows.
    auto *controls = new QWidget(this);
    auto *layout = new QHBoxLayout(controls);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_microphone);
    layout->addWidget(m_refreshMicrophones);
    m_microphoneRow = new SettingsRow({}, {}, controls);
    m_microphoneHeader = new SettingsSectionHeader({});
    addGroup(m_microphoneHeader, new SettingsPanel({new SettingsPanelRow(m_microphoneRow)}));
}

// The callbacks do no more than store their value. How the popup switch affects the other three
// rows is decided in refreshDelivery(), which therefore has to run after a change.
void GeneralSettingsSection::buildDelivery()
{
    SettingsStore &settings = m_context.services.settings;
    m_popup = createSwitchRow([&settings](bool on) { settings.setEditableDictationPopupEnabled(on); });
    m_popup.toggle->setObjectName(u"popupOutput"_s);
    m_popupPostProcess =
        createSwitchRow([&settings](bool on) { settings.setEditableDictationPopupLlmPostProcessingEnabled(on); });
    m_popupPostProcess.toggle->setObjectName(u"popupLlmPostProcess"_s);
    m_autoPaste = createSwitchRow([&settings](bool on) { settings.setAutoPasteEnabled(on); });
    m_autoPaste.toggle->setObjectName(u"autoPaste"_s);
    m_keepInClipboard = createSwitchRow([&settings](bool on) { settings.setKeepTranscriptionInClipboard(on); });
    m_keepInClipboard.toggle->setObjectName(u"keepInClipboard"_s);
    m_deliveryHeader = new SettingsSectionHeader({});
    // Kept in a member, unlike the other panels, because refreshDelivery() hides and shows one of
    // its rows through it.
    m_deliveryPanel = new SettingsPanel(
        {m_popup.panelRow, m_popupPostProcess.panelRow, m_autoPaste.panelRow, m_keepInClipboard.panelRow});
    addGroup(m_deliveryHeader, m_deliveryPanel);
}

// These three switches do not depend on one another, so refresh() sets them directly, without a
// helper like the one for delivery.
void GeneralSettingsSection::buildSounds()
{
    SettingsStore &settings = m_context.services.settings;
    m_audioCues = createSwitchRow([&settings](bool on) { settings.setAudioCuesEnabled(on); });
    m_audioCues.toggle->setObjectName(u"audioCues"_s);
    m_floatingIconAutoHide = createSwitchRow([&settings](bool on) { settings.setFloatingIconAutoHide(on); });
    m_floatingIconAutoHide.toggle->setObjectName(u"floatingIconAutoHide"_s);
    m_autoLearn = createSwitchRow([&settings](bool on) { settings.setAutoLearnCorrections(on); });
    m_autoLearn.toggle->setObjectName(u"autoLearnCorrections"_s);
    m_soundsHeader = new SettingsSectionHeader({});
    addGroup(m_soundsHeader,
             new SettingsPanel({m_audioCues.panelRow, m_floatingIconAutoHide.panelRow, m_autoLearn.panelRow}));
}

// Creates no widgets and just rewrites the existing ones, so it may run any number of times. A new
// control needs its texts and its value set here as well, or it stays blank and does not follow
// the store.
void GeneralSettingsSection::refresh()
{
    const I18nService &i18n = m_context.services.i18n;
    const SettingsStore &settings = m_context.services.settings;

    m_appearanceHeader->setTexts(i18n.t(u"settingsPage.general.appearance.title"_s, u"Erscheinungsbild"_s),
                                 i18n.t(u"settingsPage.general.appearance.description"_s, u"Farbschema der Benutzeroberfläche wählen."_s));
    m_themeRow->setTexts(i18n.t(u"settingsPage.general.appearance.theme"_s, u"Design"_s));
    // The symbols are put in front of the translated word here, so the translations themselves do
    // not have to carry them.
    m_theme->setLabel(u"light"_s, u"☀  "_s + i18n.t(u"settingsPage.general.appearance.light"_s, u"Hell"_s));
    m_theme->setLabel(u"dark"_s, u"☾  "_s + i18n.t(u"settingsPage.general.appearance.dark"_s, u"Dunkel"_s));
    m_theme->setLabel(u"auto"_s, u"◐  "_s + i18n.t(u"settingsPage.general.appearance.auto"_s, u"System"_s));
    m_theme->setValue(settings.theme());

    m_languageHeader->setTexts(i18n.t(u"settings.language.sectionTitle"_s, u"Sprache (Deutsch / Englisch)"_s),
                               i18n.t(u"settings.language.sectionDescription"_s, u"Oberflächensprache und Diktiersprache."_s));
    m_uiLanguageRow->setTexts(i18n.t(u"settings.language.uiLabel"_s, u"App-Sprache"_s),
                              i18n.t(u"settings.language.uiDescription"_s, u"Sprache der Menüs und Dialoge."_s));
    m_uiLanguage->setValue(settings.uiLanguage());
    m_dictationLanguageRow->setTexts(i18n.t(u"settings.language.transcriptionLabel"_s, u"Transkriptionssprache"_s),
                                     i18n.t(u"settings.language.transcriptionDescription"_s, u"Primäre Sprache beim lokalen Diktieren."_s));
    m_dictationLanguage->setValue(settings.preferredLanguage());

    m_microphoneHeader->setTexts(
        i18n.t(u"settingsPage.general.microphone.title"_s, u"Mikrofon"_s),
        i18n.t(u"settingsPage.general.microphone.description"_s, u"Angeschlossenes Mikrofon für die lokale Spracherkennung auswählen."_s));
    m_microphoneRow->setTexts(i18n.t(u"settingsPage.general.microphone.device"_s, u"Eingabegerät"_s));
    m_refreshMicrophones->setToolTip(i18n.t(u"settingsPage.general.microphone.refresh"_s, u"Geräteliste aktualisieren"_s));
    // A combo box shows its placeholder while no entry is selected, which is the case when the
    // device list is empty.
    m_microphone->setPlaceholderText(i18n.t(u"onboarding.systemCheck.noMicrophone"_s, u"Kein Mikrofon gefunden"_s));
    // Devices and selection are read anew at each refresh, so the list matches what the recording
    // service currently reports.
    refreshMicrophones();

    m_deliveryHeader->setTexts(i18n.t(u"settingsPage.general.clipboard.title"_s, u"Zwischenablage & Bearbeitbares Popup"_s));
    m_popup.row->setTexts(i18n.t(u"settingsPage.general.clipboard.popupOutput"_s, u"Bearbeitbares Popup"_s),
                          i18n.t(u"settingsPage.general.clipboard.popupOutputDescription"_s,
                            u"Fertige Diktate in einem bearbeitbaren Popup öffnen, statt sie direkt einzufügen."_s));
    m_popupPostProcess.row->setTexts(
        i18n.t(u"settingsPage.general.clipboard.popupLlmPostProcess"_s, u"Lokale KI-Nachbearbeitung im Editor anbieten"_s));
    m_autoPaste.row->setTexts(i18n.t(u"settingsPage.general.clipboard.autoPaste"_s, u"Automatisch einfügen (Auto-Paste)"_s));
    m_keepInClipboard.row->setTexts(i18n.t(u"settingsPage.general.clipboard.keepInClipboard"_s, u"In Zwischenablage behalten"_s));
    refreshDelivery();

    m_soundsHeader->setTexts(i18n.t(u"settingsPage.general.soundEffects.title"_s, u"Klänge, Schwebendes Symbol & Wörterbuch"_s));
    m_audioCues.row->setTexts(i18n.t(u"settingsPage.general.soundEffects.dictationSounds"_s, u"Akustische Signaltöne beim Diktieren"_s));
    showSwitch(m_audioCues.toggle, settings.audioCuesEnabled());
    m_floatingIconAutoHide.row->setTexts(
        i18n.t(u"settingsPage.general.floatingIcon.autoHide"_s, u"Schwebendes Diktier-Symbol automatisch ausblenden"_s));
    showSwitch(m_floatingIconAutoHide.toggle, settings.floatingIconAutoHide());
    m_autoLearn.row->setTexts(i18n.t(u"settingsPage.dictionary.autoLearnTitle"_s, u"Automatisch aus Korrekturen lernen"_s));
    showSwitch(m_autoLearn.toggle, settings.autoLearnCorrections());
}

// A stored device that is not listed shows the first one, without storing it.
void GeneralSettingsSection::refreshMicrophones()
{
    const QList<MicrophoneDeviceInfo> devices = m_context.services.audioRecording.availableMicrophones();
    const QString selected = m_context.services.settings.selectedMicDeviceId();
    ComboEntries entries;
    // The first device is the starting assumption, and the loop replaces it if the stored id turns
    // up. With devices "0" and "1", a stored "1" shows "1", while a stored "3" shows "0". The
    // empty case is handled apart because constFirst() must not be called on an empty list.
    QString shown = devices.isEmpty() ? u"0"_s : devices.constFirst().id;
    for (const MicrophoneDeviceInfo &device : devices) {
        // Id "1" and name "USB" become "[1] USB", so two devices of the same name can still be
        // told apart.
        entries.append({u"["_s + device.id + u"] "_s + device.name, device.id});
        if (device.id == selected)
            shown = selected;
    }
    showComboEntries(m_microphone, entries, shown);
}

// While the editable popup is on, the direct-paste switches keep their values but are locked.
void GeneralSettingsSection::refreshDelivery()
{
    const SettingsStore &settings = m_context.services.settings;
    const bool popup = settings.editableDictationPopupEnabled();
    showSwitch(m_popup.toggle, popup);
    // The post-processing option belongs to the popup and disappears with it. Its switch is still
    // updated below, so it is right as soon as the row returns.
    m_deliveryPanel->setRowVisible(m_popupPostProcess.panelRow, popup);
    showSwitch(m_popupPostProcess.toggle, settings.editableDictationPopupLlmPostProcessingEnabled());
    // The last argument says whether the switch can be used. With popup and auto-paste both stored
    // as on, auto-paste is shown as on but locked; turning the popup off unlocks it with its value
    // unchanged.
    showSwitch(m_autoPaste.toggle, settings.autoPasteEnabled(), !popup);
    showSwitch(m_keepInClipboard.toggle, settings.keepTranscriptionInClipboard(), !popup);
}
