/*
 * Shows the settings for local storage: transcription history, audio retention, the space used by
 * recordings and the mirroring of notes to files. The two switches write to the store directly,
 * while the retention menu goes through chooseRetention(), which counts the recordings that would
 * be lost and asks before a shorter period is stored. refresh() redraws the rows from the store
 * and from the audio usage kept by the page; it also takes back a choice that the user declined.
 */
#include "ui/settings/privacy_data_settings_section.h"

#include "core/history/audio_storage_service.h"
#include "core/platform/i18n_service.h"
#include "core/settings/settings_store.h"
#include "core/platform/date_formatting.h"
#include "foundation/app_paths.h"
#include "foundation/async_tasks.h"
#include "ui/settings/settings_controls.h"
#include "ui/settings/settings_panel.h"
#include "ui/settings/settings_panel_row.h"
#include "ui/settings/settings_row.h"
#include "ui/settings/settings_section_header.h"
#include "ui/widgets/count_text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPointer>
#include <QPushButton>

using namespace Qt::StringLiterals;

// Widget callbacks are plain functions, so whatever returns a task is started with runDetached()
// and a name. The history switch has a plain setter and needs none.
PrivacyDataSettingsSection::PrivacyDataSettingsSection(SettingsContext &context, QWidget *parent)
    : SettingsSection(parent)
    , m_context(context)
{
    SettingsStore &settings = context.services.settings;
    m_history = createSwitch(this, [&settings](bool on) { settings.setDataRetentionEnabled(on); });
    m_history->setObjectName(u"dataRetention"_s);
    m_historyRow = new SettingsRow({}, {}, m_history);
    // The choice isn't written to the store here, because shortening the period deletes
    // recordings. Until chooseRetention() finishes, the menu can show a value that isn't stored
    // yet.
    m_retention = createComboBox(this, [this](const QVariant &days) {
        runDetached(chooseRetention(days.toLongLong()), "Audio retention");
    });
    m_retention->setObjectName(u"audioRetention"_s);
    m_retentionRow = new SettingsRow({}, {}, m_retention);
    m_deleteAudio = createOutlinedButton(this, [this] { runDetached(deleteAllAudio(), "Delete stored audio"); });
    m_deleteAudio->setObjectName(u"clearAllAudio"_s);
    m_usageRow = new SettingsRow({}, {}, m_deleteAudio);
    m_usageRow->setObjectName(u"audioUsage"_s);
    // The task is started on the store, and the callback captures nothing of the section.
    m_mirror = createSwitch(this, [&settings](bool on) { runDetached(settings.setNoteFilesEnabled(on), "Note mirror"); });
    m_mirror->setObjectName(u"noteFilesEnabled"_s);
    m_mirrorRow = new SettingsRow({}, {}, m_mirror);
    m_mirrorRow->setObjectName(u"noteMirror"_s);

    m_header = new SettingsSectionHeader({});
    addGroup(m_header, new SettingsPanel({new SettingsPanelRow(m_historyRow), new SettingsPanelRow(m_retentionRow),
                                          new SettingsPanelRow(m_usageRow), new SettingsPanelRow(m_mirrorRow)}));
    // Fills the rows and menu entries, which were created empty, so it has to follow the creation
    // of all widgets.
    refresh();
}

QString PrivacyDataSettingsSection::pick(const QString &german, const QString &english) const
{
    return germanOrEnglish(m_context.services.i18n, german, english);
}

void PrivacyDataSettingsSection::refresh()
{
    const I18nService &i18n = m_context.services.i18n;
    const SettingsStore &settings = m_context.services.settings;
    m_header->setTexts(i18n.t(u"settingsPage.privacy.title"_s, u"Datenschutz & Lokale Datenspeicherung"_s),
                       i18n.t(u"settingsPage.privacy.description"_s,
                              u"Alle Transkripte, Notizen und Audiodateien verbleiben ausschließlich lokal auf Ihrem Gerät."_s));
    m_historyRow->setTexts(i18n.t(u"settingsPage.privacy.dataRetention"_s, u"Transkriptionsverlauf lokal speichern"_s));
    showSwitch(m_history, settings.dataRetentionEnabled());

    m_retentionRow->setTexts(i18n.t(u"settingsPage.privacy.audioRetention"_s, u"Audio-Aufbewahrungsdauer"_s));
    // The value 0 means no retention, and chooseRetention() treats it as the shortest period of
    // all. The other entries carry their number of days as value.
    ComboEntries entries {{i18n.t(u"settingsPage.privacy.retentionOff"_s, u"Deaktiviert"_s), qint64(0)}};
    for (const qint64 days : {7, 14, 30, 60, 90})
        entries.append({i18n.t(u"settingsPage.privacy.retentionDays"_s, u"{{count}} Tage"_s, {{u"count"_s, days}}), days});
    showComboEntries(m_retention, entries, settings.audioRetentionDays());

    // These are the page's last known figures; no files are counted here. After recordings are
    // added or removed, the page has to update its usage before this row can show it.
    const AudioStorageUsage &usage = m_context.page.audioUsage();
    m_usageRow->setTexts(i18n.t(u"settingsPage.privacy.audioStorageUsage"_s, u"Audio-Speicherplatz"_s),
                         usage.fileCount < 1
                             ? i18n.t(u"settingsPage.privacy.noAudio"_s, u"Keine gespeicherten Audiodateien"_s)
                             : countText(i18n, u"settingsPage.privacy.audioFiles"_s, usage.fileCount, u"1 Datei ({{size}})"_s,
                                           u"{{count}} Dateien ({{size}})"_s,
                                           {{u"size"_s, FormatBytes::format(usage.totalBytes)}}));
    m_deleteAudio->setText(i18n.t(u"settingsPage.privacy.clearAllAudio"_s, u"Audiodateien löschen"_s));
    // Uses the same limit as the text above, so the button is disabled exactly when the row says
    // there are no files.
    m_deleteAudio->setEnabled(usage.fileCount >= 1);

    m_mirrorRow->setTexts(i18n.t(u"settingsPage.privacy.noteMirror"_s, u"Notizen als Markdown-Dateien spiegeln"_s),
                          pick(u"Ordner: "_s, u"Folder: "_s) + AppPaths::noteMirrorDir(settings.noteFilesPath()));
    showSwitch(m_mirror, settings.noteFilesEnabled());
}

// Stores the new period, but first asks for consent if existing recordings would be deleted. The
// section may be destroyed while the count or the question is pending, so each of these waits is
// followed by a check before any member is used.
QCoro::Task<> PrivacyDataSettingsSection::chooseRetention(qint64 days)
{
    // A QPointer becomes null when the widget is destroyed, which a plain this can't tell.
    const QPointer<PrivacyDataSettingsSection> alive(this);
    SettingsStore &settings = m_context.services.settings;
    const qint64 before = settings.audioRetentionDays();
    // Since 0 means off, a plain comparison of the numbers isn't enough. From 30 to 14 or from 30
    // to 0 is shorter; from 14 to 30 is not, nor is 0 to 7, although days is compared with a
    // smaller number there only if before isn't 0.
    const bool shorter = days != before && (days == 0 || (before != 0 && days < before));
    // The count is skipped unless the period shrinks, and a result of 0 goes on without a
    // question.
    const int doomed = shorter ? co_await m_context.services.audioStorage.countExpiredAudio(int(days)) : 0;
    if (!alive)
        co_return;
    if (doomed > 0) {
        // The text for 0 days has only the %1 placeholder, so it gets one arg() call, while the
        // other also needs the days for %2.
        const QString question =
            days == 0 ? pick(u"Ohne Aufbewahrung werden alle %1 gespeicherten Aufnahmen sofort gelöscht."_s,
                             u"Without retention all %1 stored recordings are deleted at once."_s)
                            .arg(doomed)
                      : pick(u"%1 gespeicherte Aufnahmen sind älter als %2 Tage und werden sofort gelöscht."_s,
                             u"%1 stored recordings are older than %2 days and are deleted at once."_s)
                            .arg(doomed)
                            .arg(days);
        const ConfirmQuestion confirmation {pick(u"Audio-Aufbewahrung verkürzen?"_s, u"Shorten audio retention?"_s),
                                            question, m_context.services.i18n.t(u"common.cancel"_s, u"Abbrechen"_s),
                                            m_context.services.i18n.t(u"common.delete"_s, u"Löschen"_s)};
        const bool confirmed = m_context.confirm(this, confirmation);
        if (!alive)
            co_return;
        if (!confirmed) {
            // The menu already shows the declined choice, so it is set back to the stored period.
            refresh();
            co_return;
        }
    }
    // Reached after consent, or directly when no recording is affected. Writing the value earlier
    // would make the question pointless.
    settings.setAudioRetentionDays(days);
}

QCoro::Task<> PrivacyDataSettingsSection::deleteAllAudio()
{
    co_await m_context.services.audioStorage.deleteAllAudio();
    co_await m_context.page.refreshAudioUsage();
}
