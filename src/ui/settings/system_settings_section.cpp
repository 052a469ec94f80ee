/*
 * Shows who is signed in and which local accounts exist, and puts the administrator's tools behind
 * a gate. The accounts group is built in the constructor, while the administration is built by
 * buildAdministration when the gate calls for it, so its members stay null until then. A refresh
 * updates both parts and passes over the second as long as it does not exist. The full reset runs
 * as a coroutine: it asks first, deletes, reads the audio total again and then reports through
 * resetDone, which reveals the success row. After each suspension it checks that the section still
 * exists.
 */
#include "ui/settings/system_settings_section.h"

#include "core/accounts/app_data_reset.h"
#include "core/accounts/local_auth_service.h"
#include "core/history/audio_storage_service.h"
#include "core/history/transcription_store.h"
#include "core/platform/database_service.h"
#include "core/platform/desktop_integration_service.h"
#include "core/platform/i18n_service.h"
#include "core/platform/secret_storage_service.h"
#include "core/settings/settings_store.h"
#include "core/history/audio_storage_service.h"
#include "core/history/transcription_store.h"
#include "core/platform/secret_storage_service.h"
#include "foundation/app_paths.h"
#include "foundation/async_tasks.h"
#include "foundation/log_categories.h"
#include "ui/settings/settings_controls.h"
#include "ui/settings/settings_panel.h"
#include "ui/settings/settings_panel_row.h"
#include "ui/settings/settings_row.h"
#include "ui/settings/settings_section_header.h"
#include "ui/shell/app_badge.h"
#include "ui/shell/gates.h"
#include "ui/shell/text_styles.h"
#include "ui/shell/theme.h"
#include "ui/widgets/widgets.h"

#include <QCheckBox>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

const auto installedVersion = u"1.6.0"_s;

} // namespace

SystemSettingsSection::SystemSettingsSection(SettingsContext &context, QWidget *parent)
    : SettingsSection(parent)
    , m_context(context)
{
    LocalAuthService &auth = context.services.localAuth;
    // The handler captures the service and not the section, so signing out does not depend on this
    // widget once it has started.
    m_logout = createOutlinedButton(this, [&auth] { runDetached(auth.logout(), "Sign-out"); });
    m_logout->setObjectName(u"logOut"_s);
    m_signedInRow = new SettingsRow({}, {}, m_logout);
    // The panel row is kept in a member because setRowVisible needs the very widget that was given
    // to the panel, not the settings row inside it.
    m_signedInPanelRow = new SettingsPanelRow(m_signedInRow);

    auto *accountsBox = new QWidget(this);
    m_badges = new QWidget(accountsBox);
    m_badges->setObjectName(u"accountBadges"_s);
    m_badgesLayout = new QHBoxLayout(m_badges);
    m_badgesLayout->setContentsMargins(0, 0, 0, 0);
    m_badgesLayout->setSpacing(6);
    // This stretch keeps the badges to the left and stays the last item; refreshAccounts counts on
    // that when it clears and inserts badges.
    m_badgesLayout->addStretch();
    m_created = createStyledLabel(accountsBox, TextStyle::small);
    m_created->setObjectName(u"createdUser"_s);
    AppTheme::setRole(m_created, ThemeRole::successText);
    auto *accountsLayout = new QVBoxLayout(accountsBox);
    accountsLayout->setContentsMargins(0, 0, 0, 0);
    accountsLayout->addWidget(m_badges);
    accountsLayout->addWidget(m_created);

    m_accountsHeader = new SettingsSectionHeader({});
    m_accountsPanel = new SettingsPanel({m_signedInPanelRow, new SettingsPanelRow(accountsBox)});
    addGroup(m_accountsHeader, m_accountsPanel);

    // The gate receives a function instead of a finished widget, so the administration is not
    // created before the gate asks for it.
    m_adminGate = new AdminGate([this] { return buildAdministration(); }, auth, context.services.i18n,
                                context.services.secrets.envFilePath());
    m_adminGate->setObjectName(u"systemAdminGate"_s);
    // The gate goes in without a header, because the administration brings its own headers inside
    // its column.
    addGroup(nullptr, m_adminGate);
    refresh();
}

QString SystemSettingsSection::pick(const QString &german, const QString &english) const
{
    return germanOrEnglish(m_context.services.i18n, german, english);
}

// What only an administrator may do: further accounts, the version, the debug log, the reset.
QWidget *SystemSettingsSection::buildAdministration()
{
    const SettingsServices &services = m_context.services;
    LocalAuthService &auth = services.localAuth;
    auto *column = new QWidget;
    column->setObjectName(u"administration"_s);
    m_userForm = new LocalUserFormWidget(
        [&auth](QString name, QString password, QString confirmation) {
            // The strings arrive by value and are moved on, so the passwords are not copied once
            // more here.
            return auth.createUser(std::move(name), std::move(password), std::move(confirmation));
        },
        [this](const LocalAuthResult &result) {
            // A result without a user clears the name, so a failed attempt also removes the
            // success line of an earlier one.
            m_createdUserName = result.user ? std::optional<QString>(result.user->name) : std::nullopt;
            // The refresh lists the accounts again, so a new account gets its badge along with the
            // success line.
            refresh();
        },
        services.i18n, column);

    m_versionHeader = new SettingsSectionHeader({}, {}, column);
    m_version = createStyledLabel(column, TextStyle::body);
    m_version->setObjectName(u"installedVersion"_s);
    auto *versionLine = new QWidget(column);
    auto *versionLayout = new QHBoxLayout(versionLine);
    versionLayout->setContentsMargins(0, 0, 0, 0);
    versionLayout->addWidget(m_version, 1);
    m_localBadge = new AppBadge({}, AppBadgeVariant::success, versionLine);
    versionLayout->addWidget(m_localBadge);

    DesktopIntegrationService &desktop = services.desktopIntegration;
    m_debug = createSwitch(column, [&desktop](bool on) { runDetached(desktop.setDebugLogging(on), "Debug log"); });
    m_debug->setObjectName(u"debugLogging"_s);
    m_debugRow = new SettingsRow({}, {}, m_debug, column);
    m_reset = createOutlinedButton(column, [this] { runDetached(resetAllData(), "Reset of the local data"); });
    m_reset->setObjectName(u"resetAllData"_s);
    m_resetRow = new SettingsRow({}, {}, m_reset, column);
    m_resetDone = createStyledLabel(column, TextStyle::small);
    m_resetDone->setObjectName(u"resetDone"_s);
    AppTheme::setRole(m_resetDone, ThemeRole::successText);
    m_developerHeader = new SettingsSectionHeader({}, {}, column);

    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new SettingsPanel({new SettingsPanelRow(m_userForm)}, column));
    layout->addSpacing(20);
    layout->addWidget(m_versionHeader);
    layout->addWidget(new SettingsPanel({new SettingsPanelRow(versionLine)}, column));
    layout->addSpacing(20);
    layout->addWidget(m_developerHeader);
    auto *resetDoneRow = new SettingsPanelRow(m_resetDone);
    auto *developerPanel = new SettingsPanel(
        {new SettingsPanelRow(m_debugRow), new SettingsPanelRow(m_resetRow), resetDoneRow}, column);
    // The success row starts hidden, together with its divider, and appears only after a reset has
    // finished.
    developerPanel->setRowVisible(resetDoneRow, false);
    // The panel is the context object, so the connection ends with it and the lambda cannot reach
    // a deleted row.
    connect(this, &SystemSettingsSection::resetDone, developerPanel,
            [developerPanel, resetDoneRow] { developerPanel->setRowVisible(resetDoneRow, true); });
    layout->addWidget(developerPanel);
    // The gate may call this long after the constructor's refresh, so the new widgets fill in
    // their own texts. It has to come last, because refreshAdministration uses all of them once
    // m_version is set.
    refreshAdministration();
    return column;
}

void SystemSettingsSection::refresh()
{
    refreshAccounts();
    refreshAdministration();
}

void SystemSettingsSection::refreshAccounts()
{
    const I18nService &i18n = m_context.services.i18n;
    LocalAuthService &auth = m_context.services.localAuth;
    const std::optional<LocalUser> &user = auth.currentUser();
    m_accountsHeader->setTexts(i18n.t(u"localAuth.management.title"_s, u"Lokale Benutzerverwaltung"_s));
    // Goes through the panel so that the divider above the badges disappears with the row when
    // nobody is signed in.
    m_accountsPanel->setRowVisible(m_signedInPanelRow, user.has_value());
    m_signedInRow->setTexts(
        i18n.t(u"localAuth.signedInAs"_s, u"Angemeldet als: {{name}}"_s, {{u"name"_s, user ? user->name : QString()}}));
    m_logout->setText(u"⇥  "_s + i18n.t(u"localAuth.logOut"_s, u"Abmelden"_s));

    QStringList names;
    // A failed listing must not break the refresh: it is logged, the names stay empty and the
    // remaining texts are still set.
    try {
        // Without a signed-in user the accounts are not read at all, and the empty list removes
        // the badges.
        for (const LocalUser &account : user ? auth.listUsers() : QList<LocalUser>())
            names << account.name;
    } catch (const std::exception &error) {
        qCDebug(lcUi) << "Local accounts not listed:" << error.what();
    }
    // Badges are rebuilt only when the names or their order changed, so the many refreshes for
    // other reasons leave the widgets alone.
    if (names != m_badgeNames) {
        m_badgeNames = names;
        // Takes items from the front until only the stretch is left. The layout does not own the
        // widgets it arranges, so the badge and its layout item are deleted separately.
        while (m_badgesLayout->count() > 1) {
            QLayoutItem *item = m_badgesLayout->takeAt(0);
            delete item->widget();
            delete item;
        }
        // Inserting at count - 1 puts each badge just before the stretch and keeps the order: for
        // two names the indexes are 0 and then 1.
        for (const QString &name : std::as_const(names))
            m_badgesLayout->insertWidget(m_badgesLayout->count() - 1, new AppBadge(name, AppBadgeVariant::outline, m_badges));
    }
    m_created->setVisible(m_createdUserName.has_value());
    m_created->setText(i18n.t(u"localAuth.userCreated"_s, u"Benutzer \"{{name}}\" wurde angelegt."_s,
                              {{u"name"_s, m_createdUserName.value_or(QString())}}));
}

void SystemSettingsSection::refreshAdministration()
{
    // The version label stands for the whole administration: while it is null, nothing of it has
    // been built and there is nothing to refresh.
    if (!m_version)
        return;
    const I18nService &i18n = m_context.services.i18n;
    const DesktopIntegrationService &desktop = m_context.services.desktopIntegration;
    m_versionHeader->setTexts(i18n.t(u"settingsPage.general.updates.title"_s, u"Versionsinformationen"_s));
    m_version->setText(i18n.t(u"settingsPage.general.updates.installedVersion"_s, u"Installierte Version: {{version}}"_s,
                              {{u"version"_s, installedVersion}}));
    m_localBadge->setBadge(i18n.t(u"settingsPage.general.updates.local"_s, u"Lokal"_s), AppBadgeVariant::success);
    // The form holds typed input, so it is only retranslated and not built anew.
    m_userForm->retranslate();
    m_developerHeader->setTexts(i18n.t(u"developerSection.title"_s, u"Entwickleroptionen & Datenverwaltung"_s));
    // While debug logging is on, the description gives way to the path of the log file, so the
    // user can find it.
    m_debugRow->setTexts(i18n.t(u"developerSection.debugMode.label"_s, u"Debug-Protokollierung"_s),
                         desktop.debugLoggingEnabled()
                             ? desktop.logFilePath()
                             : i18n.t(u"developerSection.debugMode.description"_s,
                                      u"Erweitertes Diagnoseprotokoll lokal speichern."_s));
    showSwitch(m_debug, desktop.debugLoggingEnabled());
    m_resetRow->setTexts(i18n.t(u"settingsPage.developer.resetAppData"_s, u"Lokale App-Daten zurücksetzen"_s));
    m_reset->setText(i18n.t(u"settingsPage.developer.resetAll"_s, u"Alle Daten zurücksetzen"_s));
    m_resetDone->setText(pick(u"Die lokalen Daten wurden zurückgesetzt."_s, u"The local data was reset."_s));
}

// Confirmed first: what goes, what stays, and that the note mirror's folder is left alone.
QCoro::Task<> SystemSettingsSection::resetAllData()
{
    const SettingsServices &services = m_context.services;
    // The folder is worked out from the settings before the question, so the user sees the actual
    // path that stays untouched.
    const QString mirror = AppPaths::noteMirrorDir(services.settings.noteFilesPath());
    // The text promises what is deleted and what is kept, so it has to change together with
    // AppDataReset and the steps passed to it. Both languages need the %1 for the folder.
    const QString question =
        pick(u"Verlauf, Notizen, Wörterbuch, KI-Unterhaltungen, gespeicherte Audiodateien, Chatverläufe und "
             u"Aktenexporte werden unwiderruflich gelöscht. Benutzerkonten und Einstellungen bleiben erhalten.\n\n"
             u"Der Ordner des Notiz-Spiegels (%1) gehört Ihnen und bleibt unverändert."_s,
             u"History, notes, dictionary, AI conversations, stored audio, chat files and record exports are deleted "
             u"for good. User accounts and settings stay.\n\nThe note mirror's folder (%1) is yours and stays as it is."_s)
            .arg(mirror);
    const ConfirmQuestion confirmation {
        services.i18n.t(u"settingsPage.developer.resetAll"_s, u"Alle Daten zurücksetzen"_s), question,
        services.i18n.t(u"common.cancel"_s, u"Abbrechen"_s), pick(u"Zurücksetzen"_s, u"Reset"_s)};
    // Nothing has been deleted up to here, so a refusal leaves all data as it was.
    if (!m_context.confirm(this, confirmation))
        co_return;
    const QPointer<SystemSettingsSection> alive(this);
    AudioStorageService &audio = services.audioStorage;
    TranscriptionStore &transcriptions = services.transcriptions;
    // The two lambdas capture services and not the section, so they can still run if the dialog is
    // closed during the reset. The function that reloads the notes is copied from the context for
    // the same reason.
    AppDataResetSteps steps {[&audio] { return audio.deleteAllAudio(); }, [&transcriptions] { return transcriptions.initialize(); },
                             m_context.reloadNotes};
    // The reset object lives in the coroutine frame and so lasts until resetAll has finished.
    AppDataReset reset(services.dataDir, services.database, services.settings, std::move(steps));
    co_await reset.resetAll();
    // If the section has gone, the reset itself is already complete and only the display is
    // skipped. The context is a member, so it must not be touched before this check.
    if (!alive)
        co_return;
    // The audio files are gone, so the shared total has to be read again for the sections that
    // show it.
    co_await m_context.page.refreshAudioUsage();
    // The second wait may also have outlived the section, so the guard is asked again before the
    // signal.
    if (alive)
        Q_EMIT resetDone();
}
