/*
 * Builds the hotkey page from key fields and a mode choice whose callbacks write straight to the
 * settings store. createKeyField() puts together one field, and the static validators judge a
 * recorded combination before it is stored. Nothing is cached in the section: refresh() reads the
 * store again and pushes values, texts and the failed-grab marks into the widgets. It therefore
 * has to run after the store, the language or the grab results change, and only once all widgets
 * exist.
 */
#include "ui/settings/hotkeys_settings_section.h"

#include "core/dictation/overlay_host_service.h"
#include "core/platform/i18n_service.h"
#include "core/settings/settings_store.h"
#include "core/dictation/hotkey_utils.h"
#include "ui/settings/hotkey_recorder_input.h"
#include "ui/settings/settings_controls.h"
#include "ui/settings/settings_panel.h"
#include "ui/settings/settings_panel_row.h"
#include "ui/settings/settings_row.h"
#include "ui/settings/settings_section_header.h"
#include "ui/shell/text_styles.h"
#include "ui/shell/theme.h"
#include "ui/widgets/segmented_choice.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Each slot text has two uses: it is the prefix of the field's object names ("dictation" gives
// "dictationRecorder", "dictationTaken" and "dictationReset") and the key passed to
// hotkeyGrabFailed(). Changing one changes both, so the failure mark would no longer find its slot
// if the other side kept the old text.
const auto dictationSlot = u"dictation"_s;
const auto popupTransferSlot = u"popupTransfer"_s;
const auto nextPlaceholderSlot = u"nextPlaceholder"_s;

} // namespace

// Returns the error text to show, or no value when the combination is accepted. The other key
// comes in as a parameter, so the check needs no section or store and can be called on its own.
std::optional<QString> HotkeysSettingsSection::validateDictationKey(const QString &combination, const QString &popupKey)
{
    // The clash is tested first, so a combination that is both taken by the other field and
    // invalid in itself reports the clash. areHotkeysEqual() is used instead of == because one key
    // can be written in different ways.
    if (HotkeyUtils::areHotkeysEqual(combination, popupKey))
        return u"Konflikt mit der Einfüge-Tastenkombination."_s;
    return HotkeyUtils::validateHotkey(combination);
}

// Mirror image of validateDictationKey(): whichever of the two fields is edited, the clash is
// found against the stored key of the other.
std::optional<QString> HotkeysSettingsSection::validatePopupKey(const QString &combination, const QString &dictationKey)
{
    if (HotkeyUtils::areHotkeysEqual(combination, dictationKey))
        return u"Konflikt mit dem Diktier-Hotkey."_s;
    // The popup and next-placeholder checks pass true here, while the dictation check leaves the
    // argument at its default. The rules of the fields therefore differ, and the calls can't be
    // merged without keeping that difference.
    return HotkeyUtils::validateHotkey(combination, true);
}

std::optional<QString> HotkeysSettingsSection::validateNextPlaceholderKey(const QString &combination)
{
    return HotkeyUtils::validateHotkey(combination, true);
}

// The callbacks capture the store by reference, not the section, so the store must outlive the
// widgets created here. Headers and rows start with empty texts, which the closing refresh() fills
// in.
HotkeysSettingsSection::HotkeysSettingsSection(SettingsContext &context, QWidget *parent)
    : SettingsSection(parent)
    , m_context(context)
{
    SettingsStore &settings = context.services.settings;
    // The validator reads the popup key when it is called, not when the field is built, so a popup
    // key changed in the meantime is still compared correctly.
    m_dictation = createKeyField(
        dictationSlot, settings.dictationKey(), [&settings](const QString &key) { settings.setDictationKey(key); },
        [&settings](const QString &key) { return validateDictationKey(key, settings.editableDictationPopupHotkey()); },
        HotkeyUtils::getDefaultHotkey());
    m_mode = new SegmentedChoice({u"tap"_s, u"push"_s},
                                 [&settings](const QString &mode) { settings.setActivationMode(mode); });
    m_mode->setObjectName(u"activationMode"_s);
    m_modeRow = new SettingsRow({}, {}, m_mode);
    m_dictationHeader = new SettingsSectionHeader({});
    // The recorder's parent is the box made in createKeyField(), so the panel row receives the
    // whole field with its error line and reset button. Passing the recorder itself would leave
    // the other two behind.
    addGroup(m_dictationHeader, new SettingsPanel({new SettingsPanelRow(m_dictation.recorder->parentWidget()),
                                                   new SettingsPanelRow(m_modeRow)}));

    m_popup = createKeyField(
        popupTransferSlot, settings.editableDictationPopupHotkey(),
        [&settings](const QString &key) { settings.setEditableDictationPopupHotkey(key); },
        [&settings](const QString &key) { return validatePopupKey(key, settings.dictationKey()); },
        HotkeyUtils::getDefaultPopupTransferHotkey());
    m_popupHeader = new SettingsSectionHeader({});
    addGroup(m_popupHeader, new SettingsPanel({new SettingsPanelRow(m_popup.recorder->parentWidget())}));

    // There is no default key for this field, so std::nullopt is passed and createKeyField() makes
    // no reset button.
    m_nextPlaceholder = createKeyField(
        nextPlaceholderSlot, settings.dictationTextSnippetNextPlaceholderHotkey(),
        [&settings](const QString &key) { settings.setDictationTextSnippetNextPlaceholderHotkey(key); },
        &HotkeysSettingsSection::validateNextPlaceholderKey, std::nullopt);
    m_nextPlaceholderHeader = new SettingsSectionHeader({});
    addGroup(m_nextPlaceholderHeader,
             new SettingsPanel({new SettingsPanelRow(m_nextPlaceholder.recorder->parentWidget())}));
    // Must stay last: refresh() dereferences every header, row and recorder assigned above.
    refresh();
}

// The recorder, the line saying the desktop holds the key, and the button back to the default.
HotkeysSettingsSection::KeyField HotkeysSettingsSection::createKeyField(
    const QString &slot, const QString &value, std::function<void(const QString &)> store,
    std::function<std::optional<QString>(const QString &)> validator, const std::optional<QString> &defaultKey)
{
    auto *box = new QWidget(this);
    KeyField field;
    // The store callback is copied because the reset button below needs it too; the validator has
    // no second user and is moved.
    field.recorder = new HotkeyRecorderInput(value, store, std::move(validator), m_context.services.i18n, box);
    field.recorder->setObjectName(slot + u"Recorder"_s);
    // The lambda binds the host service itself, not the section. It only passes on the task that
    // describeKey() returns and is no coroutine, so no capture has to survive a suspension here.
    field.recorder->setKeyDescriber([&host = m_context.services.overlayHost](quint32 keycode, quint32 state) {
        return host.describeKey(keycode, state);
    });
    field.taken = createStyledLabel(box, TextStyle::small);
    field.taken->setObjectName(slot + u"Taken"_s);
    AppTheme::setRole(field.taken, ThemeRole::errorText);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(field.recorder);
    layout->addWidget(field.taken);
    // The default key is copied into the button's callback, since the parameter is gone by the
    // time of a click. A reset goes through the same store callback as a recorded key.
    if (defaultKey) {
        field.resetButton = createFilledButton(box, [store, key = *defaultKey] { store(key); });
        field.resetButton->setObjectName(slot + u"Reset"_s);
        field.resetButton->setFlat(true);
        layout->addWidget(field.resetButton, 0, Qt::AlignLeft);
    }
    return field;
}

// An empty defaultKey is fine for a field without a reset button, because the method returns
// before using it.
void HotkeysSettingsSection::refreshKeyField(const KeyField &field, const QString &slot, const QString &stored,
                                             const QString &defaultKey)
{
    field.recorder->setValue(stored);
    field.taken->setText(m_context.services.i18n.t(
        u"settingsPage.hotkeys.unavailable"_s, u"Diese Tastenkombination kann nicht verwendet werden: Ein anderes "
                                               "Programm belegt sie, oder die Tastatur hat diese Taste nicht."_s));
    // The text above is set even while the label is hidden, so it is in the current language
    // whenever the label appears.
    field.taken->setVisible(m_context.hotkeyGrabFailed(slot));
    if (!field.resetButton)
        return;
    // Only the exact default text hides the button: "FN" means the same key but is not it.
    field.resetButton->setVisible(stored != defaultKey);
    field.resetButton->setText(u"Auf Standard zurücksetzen ("_s
                               + HotkeyUtils::formatHotkeyLabel(defaultKey, m_context.services.i18n.locale()) + u")"_s);
}

void HotkeysSettingsSection::refresh()
{
    const I18nService &i18n = m_context.services.i18n;
    SettingsStore &settings = m_context.services.settings;
    m_dictationHeader->setTexts(i18n.t(u"settingsPage.general.hotkey.title"_s, u"Globaler Diktier-Hotkey"_s),
                                i18n.t(u"settingsPage.general.hotkey.description"_s,
                                       u"Tastenkombination zum Starten und Stoppen der lokalen Spracheingabe."_s));
    refreshKeyField(m_dictation, dictationSlot, settings.dictationKey(), HotkeyUtils::getDefaultHotkey());
    // Any stored mode other than "push" gets the tap description.
    const bool push = settings.activationMode() == u"push"_s;
    m_modeRow->setTexts(i18n.t(u"settingsPage.general.hotkey.activationMode"_s, u"Aktivierungsmodus"_s),
                        push ? i18n.t(u"settingsPage.general.hotkey.pushDescription"_s)
                             : i18n.t(u"settingsPage.general.hotkey.tapDescription"_s));
    m_mode->setLabel(u"tap"_s, i18n.t(u"settingsPage.general.hotkey.tapToTalk"_s));
    m_mode->setLabel(u"push"_s, i18n.t(u"settingsPage.general.hotkey.pushToTalk"_s));
    m_mode->setValue(settings.activationMode());

    m_popupHeader->setTexts(
        i18n.t(u"settingsPage.general.clipboard.popupTransferShortcut"_s, u"Einfüge-Tastenkombination (Popup)"_s));
    refreshKeyField(m_popup, popupTransferSlot, settings.editableDictationPopupHotkey(),
                    HotkeyUtils::getDefaultPopupTransferHotkey());
    m_nextPlaceholderHeader->setTexts(
        i18n.t(u"settingsPage.textSnippets.nextPlaceholderShortcut"_s, u"Nächster Platzhalter"_s));
    refreshKeyField(m_nextPlaceholder, nextPlaceholderSlot, settings.dictationTextSnippetNextPlaceholderHotkey(), {});
}
