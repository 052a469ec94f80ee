/*
 * Builds the settings section for the T2med link and keeps its widgets in step with the settings
 * store and the connection state. The build methods create the widgets and leave the translated
 * texts empty; refresh then fills in texts and states from the store and the member fields. User
 * actions start coroutines that write a setting or query the service, update the fields and redraw
 * the block concerned. The section can be destroyed during a co_await, so coroutines that use
 * members afterwards first test a QPointer taken before it. Loads nest: trusting a certificate
 * reloads the practitioners, which can reload the practice sites.
 */
#include "ui/settings/t2med_fhir_settings_section.h"

#include "core/platform/desktop_integration_service.h"
#include "core/platform/i18n_service.h"
#include "core/platform/secret_storage_service.h"
#include "core/practice/context/fhir_context_service.h"
#include "core/practice/fhir/t2med_launch_bridge.h"
#include "core/settings/settings_store.h"
#include "core/practice/fhir/t2med_launch_bridge.h"
#include "foundation/async_tasks.h"
#include "foundation/log_categories.h"
#include "foundation/user_error.h"
#include "ui/settings/fhir_certificate_trust_card.h"
#include "ui/settings/settings_panel.h"
#include "ui/settings/settings_panel_row.h"
#include "ui/settings/settings_row.h"
#include "ui/settings/settings_section_header.h"
#include "ui/settings/t2med_connection_panel.h"
#include "ui/shell/app_badge.h"
#include "ui/shell/text_styles.h"
#include "ui/widgets/plain_text.h"
#include "ui/widgets/widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Adding a widget to the layout makes the new row its parent in place of the one it was created
// with, so the row owns everything passed in.
QWidget *inRow(QWidget *parent, std::initializer_list<QWidget *> widgets)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    for (QWidget *widget : widgets)
        layout->addWidget(widget);
    return row;
}

QLabel *fixedWidthText(QWidget *parent, const QString &text = {})
{
    auto *label = new PlainLabel(text, parent);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(13);
    label->setFont(font);
    return label;
}

QComboBox *createChoiceBox(QWidget *parent, const QString &name, std::function<void(const QVariant &)> onChosen)
{
    QComboBox *box = createComboBox(parent, std::move(onChosen));
    box->setObjectName(name);
    // Long names are cut instead of widening the row.
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // Under the policy set above, the width hint comes from these 28 characters and not from the
    // longest entry.
    box->setMinimumContentsLength(28);
    return box;
}

} // namespace

// The closures hold fhir by reference, and setIntegrationEnabled copies them into its own
// coroutine, so the service has to outlive the section and also a switch change still running when
// the section closes.
T2medFhirSettingsLinks t2medFhirSettingsLinks(FhirContextService &fhir)
{
    T2medFhirSettingsLinks links;
    links.practitioners = [&fhir] { return fhir.searchPractitioners(); };
    links.organizations = [&fhir](QString practitionerId) { return fhir.searchOrganizations(std::move(practitionerId)); };
    links.clearSelectedPatient = [&fhir] { fhir.clearSelectedPatient(); };
    return links;
}

// With choices A (id 1) and B (id 2) and stored id 7, the result is none with an empty id, A, B,
// and savedIdText("7") with id 7. With stored id 2 or an empty one, the last entry is left out.
// Before a list is loaded, the stored id therefore still has an entry that the box can select.
ComboEntries T2medFhirSettingsSection::choiceItems(const QList<FhirResourceChoice> &choices, const QString &storedId,
    const QString &noneText, const std::function<QString(const QString &id)> &savedIdText)
{
    ComboEntries entries {{noneText, QString()}};
    bool storedListed = false;
    for (const FhirResourceChoice &choice : choices) {
        entries.append({choice.label, choice.id});
        storedListed = storedListed || choice.id == storedId;
    }
    if (!storedId.isEmpty() && !storedListed)
        entries.append({savedIdText(storedId), storedId});
    return entries;
}

// The four build calls come first because refresh and refreshConnected use the widgets without
// null checks. The groups are added in this order. The section starts as not connected, so the
// final query redraws the defaults block only if a connection exists.
T2medFhirSettingsSection::T2medFhirSettingsSection(SettingsContext &context, T2medFhirSettingsLinks links,
    QWidget *parent)
    : SettingsSection(parent)
    , m_context(context)
    , m_links(std::move(links))
{
    buildIntegration();
    buildDirectStart();
    buildConnection();
    buildDefaults();
    connect(&context.services.fhirContext, &FhirContextService::changed, this,
        [this] { runDetached(refreshConnected(), "Practice-system connection"); });
    refresh();
    runDetached(refreshConnected(), "Practice-system connection");
}

QString T2medFhirSettingsSection::t(const QString &key, const QString &german, const QVariantMap &params) const
{
    return m_context.services.i18n.t(key, german, params);
}

void T2medFhirSettingsSection::buildIntegration()
{
    m_enabled = createSwitch(this, [this](bool on) { runDetached(setIntegrationEnabled(on), "Practice-system switch"); });
    m_enabled->setObjectName(u"t2med-fhir-enabled"_s);
    m_enabledRow = new SettingsRow({}, {}, m_enabled);
    SettingsStore &settings = m_context.services.settings;
    // The handler captures the store and not the section, so the store is what has to live as long
    // as the switch.
    m_eakte = createSwitch(
        this, [&settings](bool on) { runDetached(settings.setEAkteAgentToolsEnabled(on), "Record tools switch"); });
    m_eakte->setObjectName(u"t2med-eakte-agent-tools"_s);
    m_eakteRow = new SettingsRow({}, {}, m_eakte);
    m_header = new SettingsSectionHeader({});
    addGroup(m_header, new SettingsPanel({new SettingsPanelRow(m_enabledRow), new SettingsPanelRow(m_eakteRow)}));
}

void T2medFhirSettingsSection::buildDirectStart()
{
    m_host = new QLineEdit(this);
    m_host->setObjectName(u"t2med-bridge-host"_s);
    m_host->setPlaceholderText(u"127.0.0.1"_s);
    // The field is filled once, here. The refresh methods leave its text alone, so an address
    // being typed is not overwritten when the section redraws.
    m_host->setText(m_context.services.launchBridge.bridgeHost());
    connect(m_host, &QLineEdit::returnPressed, this, [this] { runDetached(applyHost(), "Bridge address"); });
    m_applyHost = createOutlinedButton(this, [this] { runDetached(applyHost(), "Bridge address"); });
    m_applyHost->setObjectName(u"t2med-bridge-host-apply"_s);
    auto *hostBox = new QWidget(this);
    auto *hostLayout = new QVBoxLayout(hostBox);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    hostLayout->addWidget(inRow(hostBox, {m_host, m_applyHost}));
    m_hostErrorLine = createErrorLine(hostBox);
    m_hostErrorLine->setObjectName(u"t2med-bridge-host-error"_s);
    hostLayout->addWidget(m_hostErrorLine, 0, Qt::AlignRight);
    m_hostRow = new SettingsRow({}, {}, hostBox);

    QLabel *noPort = fixedWidthText(this, u"—"_s);
    noPort->setObjectName(u"t2med-bridge-port"_s);
    m_inactiveBadge = new AppBadge({}, AppBadgeVariant::destructive, this);
    m_inactiveBadge->setObjectName(u"t2med-direct-start-inactive"_s);
    m_portRow = new SettingsRow({}, {}, inRow(this, {noPort, m_inactiveBadge}));

    auto *urlBox = new QWidget(this);
    m_urlTitle = createStyledLabel(urlBox, TextStyle::body);
    m_url = fixedWidthText(urlBox);
    m_url->setObjectName(u"t2med-direct-start-url"_s);
    m_url->setWordWrap(true);
    // The address can still be selected and copied by hand while the button beside it is disabled.
    m_url->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_copyUrl = new QToolButton(urlBox);
    m_copyUrl->setObjectName(u"t2med-direct-start-copy"_s);
    // Shown as in the practice system's own settings, but without anything to copy it for.
    m_copyUrl->setEnabled(false);
    auto *urlLine = new QHBoxLayout;
    urlLine->addWidget(m_url, 1);
    urlLine->addWidget(m_copyUrl, 0, Qt::AlignTop);
    auto *urlLayout = new QVBoxLayout(urlBox);
    urlLayout->setContentsMargins(0, 0, 0, 0);
    urlLayout->addWidget(m_urlTitle);
    urlLayout->addLayout(urlLine);

    m_directStartHeader = new SettingsSectionHeader({});
    addGroup(m_directStartHeader, new SettingsPanel({new SettingsPanelRow(m_hostRow), new SettingsPanelRow(m_portRow),
                                      new SettingsPanelRow(urlBox)}));
}

void T2medFhirSettingsSection::buildConnection()
{
    const SettingsServices &services = m_context.services;
    DesktopIntegrationService &desktop = services.desktopIntegration;
    // A change of the connection can reach refreshConnected twice, through this panel's callback
    // and through the changed signal connected in the constructor. The second run finds the same
    // status and returns without redrawing.
    m_connectionPanel = new T2medConnectionPanel(
        {services.fhirContext, services.secrets, services.i18n,
            [&desktop](const QString &url) { runDetached(desktop.openExternalUrl(url), "Sign-in page"); }},
        [this] { runDetached(refreshConnected(), "Practice-system connection"); }, this);
    m_connectionHeader = new SettingsSectionHeader({});
    addGroup(m_connectionHeader, new SettingsPanel({new SettingsPanelRow(m_connectionPanel)}));
}

void T2medFhirSettingsSection::buildDefaults()
{
    m_load = createOutlinedButton(this, [this] { runDetached(loadPractitioners(), "Practitioners"); });
    m_load->setObjectName(u"t2med-defaults-load"_s);
    m_reset = createOutlinedButton(this, [this] { runDetached(resetDefaults(), "Reset defaults"); });
    m_reset->setObjectName(u"t2med-defaults-reset"_s);
    m_connectFirst = createStyledLabel(this, TextStyle::small, true);
    m_connectFirst->setObjectName(u"t2med-defaults-connect-first"_s);
    m_connectFirst->setWordWrap(false);
    auto *actions = inRow(this, {m_load, m_reset, m_connectFirst});
    // The cast succeeds because inRow gives its row a QHBoxLayout. The stretch takes up the spare
    // width, so the buttons and the hint stay together at the left.
    qobject_cast<QHBoxLayout *>(actions->layout())->addStretch(1);

    // The card starts with an empty result. refreshDefaults gives it the real one when
    // m_pendingTrust is set and hides its row at other times.
    m_trustCard = new FhirCertificateTrustCard(m_context.services.i18n, {}, false, [this] { cancelTrust(); },
        [this] { runDetached(trustCertificate(), "Certificate trust"); }, this);
    m_trustRow = new SettingsPanelRow(m_trustCard);
    m_defaultsErrorLine = createErrorLine(this);
    m_defaultsErrorLine->setObjectName(u"t2med-defaults-error"_s);
    m_defaultsErrorRow = new SettingsPanelRow(m_defaultsErrorLine);

    m_practitioner = createChoiceBox(this, u"t2med-default-practitioner"_s,
        [this](const QVariant &id) { runDetached(selectPractitioner(id.toString()), "Default practitioner"); });
    m_practitionerRow = new SettingsRow({}, {}, m_practitioner);
    m_organization = createChoiceBox(this, u"t2med-default-organization"_s,
        [this](const QVariant &id) { runDetached(selectOrganization(id.toString()), "Default practice site"); });
    m_organizationRow = new SettingsRow({}, {}, m_organization);

    m_defaultsHeader = new SettingsSectionHeader({});
    m_defaultsPanel = new SettingsPanel({new SettingsPanelRow(actions), m_trustRow, m_defaultsErrorRow,
        new SettingsPanelRow(m_practitionerRow), new SettingsPanelRow(m_organizationRow)});
    addGroup(m_defaultsHeader, m_defaultsPanel);
}

void T2medFhirSettingsSection::refresh()
{
    refreshTexts();
    const SettingsStore &settings = m_context.services.settings;
    showSwitch(m_enabled, settings.fhirEnabled());
    showSwitch(m_eakte, settings.eakteAgentToolsEnabled(), settings.fhirEnabled());
    refreshDirectStart();
    refreshDefaults();
}

// Fixed texts are set here and not in the build methods, so each refresh fetches them again in the
// language then in use. The label of the load button is missing here because it depends on a
// running load, so refreshDefaults sets it.
void T2medFhirSettingsSection::refreshTexts()
{
    m_header->setTexts(t(u"settingsPage.t2medFhir.integration.title"_s, u"T2med FHIR-Integration"_s),
        t(u"settingsPage.t2medFhir.integration.description"_s,
            u"Verbindet Halvix mit dem FHIR-Server von T2med, damit der KI-Agent den Kontext des aktuellen Patienten erhält."_s));
    m_enabledRow->setTexts(t(u"settingsPage.t2medFhir.integration.enabled"_s, u"Integration aktivieren"_s),
        t(u"settingsPage.t2medFhir.integration.enabledDescription"_s,
            u"Deaktiviert: Direktstarts aus T2med werden abgelehnt und der Patientenkontext im KI-Agenten ist ausgeblendet."_s));
    m_eakteRow->setTexts(
        t(u"settingsPage.t2medFhir.integration.eakteAgent"_s, u"KI-Agent darf die eAkte selbstständig durchsuchen"_s),
        t(u"settingsPage.t2medFhir.integration.eakteAgentDescription"_s,
            u"Durchsucht auch Dokumentinhalte. Bilder und Scans werden vom ausgewählten bildfähigen Ollama-Modell erfasst. Die erste Suche kann länger dauern. Quellen enthalten Seitenangaben; KI-Erkennung bitte fachlich prüfen."_s));
    // The ${...} names are meant to appear literally, for T2med to replace. Parameters of t() are
    // written {{...}}, as in the saved-id text of refreshDefaults.
    m_directStartHeader->setTexts(t(u"settingsPage.t2medFhir.directStart.title"_s, u"Direktstart aus T2med"_s),
        t(u"settingsPage.t2medFhir.directStart.description"_s,
            u"Diese URL in T2med als Direktstart hinterlegen. T2med ersetzt ${kontextId}, ${fhirBasisUrl} und ${oAuthToken} beim Aufruf."_s));
    m_hostRow->setTexts(t(u"settingsPage.t2medFhir.directStart.host"_s, u"Bridge-IP"_s),
        t(u"settingsPage.t2medFhir.directStart.hostDescription"_s,
            u"IPv4-Adresse, auf der Halvix den Direktstart annimmt. Standard: 127.0.0.1."_s));
    m_applyHost->setText(t(u"settingsPage.t2medFhir.apply"_s, u"Übernehmen"_s));
    m_portRow->setTexts(t(u"settingsPage.t2medFhir.directStart.port"_s, u"Port"_s));
    m_inactiveBadge->setBadge(
        t(u"settingsPage.t2medFhir.directStart.inactive"_s, u"Nicht aktiv"_s), AppBadgeVariant::destructive);
    m_urlTitle->setText(t(u"settingsPage.t2medFhir.directStart.url"_s, u"Direktstart-URL"_s));
    m_copyUrl->setText(t(u"common.copy"_s, u"Kopieren"_s));
    m_connectionHeader->setTexts(t(u"settingsPage.t2medFhir.connection.title"_s, u"Verbindung zum FHIR-Server"_s),
        t(u"settingsPage.t2medFhir.connection.description"_s,
            u"Einmalig mit T2med koppeln. Der Direktstart übernimmt danach Kontext und Token automatisch."_s));
    m_connectionPanel->retranslate();
    m_defaultsHeader->setTexts(t(u"settingsPage.t2medFhir.defaults.title"_s, u"Standard-Arzt und Betriebsstätte"_s),
        t(u"settingsPage.t2medFhir.defaults.description"_s,
            u"Wird bei der manuellen Patientenauswahl für den KI-Agenten vorausgewählt."_s));
    m_reset->setText(t(u"settingsPage.t2medFhir.defaults.reset"_s, u"Zurücksetzen"_s));
    m_connectFirst->setText(t(u"settingsPage.t2medFhir.defaults.connectFirst"_s, u"Zuerst mit T2med verbinden."_s));
    m_practitionerRow->setTexts(t(u"settingsPage.t2medFhir.defaults.practitioner"_s, u"Arzt"_s));
    m_organizationRow->setTexts(t(u"settingsPage.t2medFhir.defaults.organization"_s, u"Betriebsstätte"_s));
    m_trustCard->retranslate();
}

void T2medFhirSettingsSection::refreshDirectStart()
{
    m_host->setEnabled(!m_applyingHost);
    m_applyHost->setEnabled(!m_applyingHost);
    setErrorLine(m_hostErrorLine, m_hostError.value_or(QString()));
    // Read again on each call, including the one after applyHost has written a new address.
    m_url->setText(m_context.services.launchBridge.directStartUrl());
}

// Redraws the whole defaults block from the stored ids and the member fields. Code that changes
// the lists, a loading flag, the pending certificate or the error has to call it afterwards, since
// nothing else brings these widgets up to date.
void T2medFhirSettingsSection::refreshDefaults()
{
    const SettingsStore &settings = m_context.services.settings;
    const QString practitionerId = settings.fhirDefaultPractitionerId();
    const QString organizationId = settings.fhirDefaultOrganizationId();
    const QString loadLabel = t(u"settingsPage.t2medFhir.defaults.load"_s, u"Aus T2med laden"_s);
    m_load->setText(m_loadingPractitioners ? u"⏳ "_s + loadLabel : loadLabel);
    // Both links have to be set as well, because loading practitioners goes on to the practice
    // sites when a practitioner is stored. Calling an empty std::function would throw.
    m_load->setEnabled(m_connected && !busy() && m_links.practitioners && m_links.organizations);
    // One stored id is enough: practitioner 7 without a practice site can be reset, while two
    // empty ids leave nothing to do.
    m_reset->setEnabled(!busy() && (!practitionerId.isEmpty() || !organizationId.isEmpty()));
    m_connectFirst->setVisible(!m_connected);

    m_defaultsPanel->setRowVisible(m_trustRow, m_pendingTrust.has_value());
    if (m_pendingTrust)
        m_trustCard->setResult(*m_pendingTrust);
    m_trustCard->setBusy(m_trusting);
    m_defaultsPanel->setRowVisible(m_defaultsErrorRow, m_defaultsError.has_value());
    setErrorLine(m_defaultsErrorLine, m_defaultsError.value_or(QString()));

    const QString none = t(u"settingsPage.t2medFhir.defaults.none"_s, u"Keine Vorauswahl"_s);
    const auto savedId = [this](const QString &id) {
        // With the German text, id 42 is shown as "ID 42", because the store keeps only the id and
        // not the name.
        return t(u"settingsPage.t2medFhir.defaults.savedId"_s, u"ID {{id}}"_s, {{u"id"_s, id}});
    };
    showComboEntries(m_practitioner, choiceItems(m_practitioners, practitionerId, none, savedId), practitionerId);
    m_practitioner->setEnabled(!busy());
    showComboEntries(m_organization, choiceItems(m_organizations, organizationId, none, savedId), organizationId);
    // Practice sites are queried per practitioner, so there is nothing to choose from until one is
    // stored.
    m_organization->setEnabled(!busy() && !practitionerId.isEmpty());
}

// Runs at construction, on the service's changed signal and on the panel's callback. It redraws
// only when the status differs from the last known one, and a new connection enables the load
// button without loading anything.
QCoro::Task<> T2medFhirSettingsSection::refreshConnected()
{
    const QPointer<T2medFhirSettingsSection> alive(this);
    const FhirConnectionStatus status = co_await m_context.services.fhirContext.getConnection();
    // The liveness test has to come first, because m_connected belongs to the section that may be
    // gone.
    if (!alive || status.connected == m_connected)
        co_return;
    m_connected = status.connected;
    // Loaded lists are dropped with the connection, but the stored ids stay. choiceItems then
    // shows them as plain ids, so the defaults survive a disconnect.
    if (!m_connected) {
        m_practitioners.clear();
        m_organizations.clear();
    }
    refreshDefaults();
}

QCoro::Task<> T2medFhirSettingsSection::setIntegrationEnabled(bool enabled)
{
    // Copied into the coroutine before the await, because m_links is destroyed together with the
    // section.
    const T2medFhirSettingsLinks links = m_links;
    co_await m_context.services.settings.setFhirEnabled(enabled);
    // No patient stays selected for the AI agent while the integration is off, also when the
    // section closed meanwhile.
    if (!enabled && links.clearSelectedPatient)
        links.clearSelectedPatient();
}

QCoro::Task<> T2medFhirSettingsSection::applyHost()
{
    const QString host = m_host->text().trimmed();
    if (!isValidT2medBridgeHost(host)) {
        m_hostError = t(u"settingsPage.t2medFhir.directStart.invalidHost"_s,
            u"Bitte eine gültige IPv4-Adresse eingeben (z. B. 127.0.0.1)."_s);
        refreshDirectStart();
        co_return;
    }
    const QPointer<T2medFhirSettingsSection> alive(this);
    m_hostError.reset();
    // Set before the redraw, so field and button are disabled during the write and a second one
    // cannot be started from them.
    m_applyingHost = true;
    refreshDirectStart();
    try {
        co_await m_context.services.settings.setFhirLaunchBridgeHost(host);
    } catch (const std::exception &error) {
        // Catching the exception here lets control reach the reset of m_applyingHost below.
        // Without that, field and button would stay disabled.
        qCDebug(lcUi).noquote() << "Bridge address not stored:" << error.what();
    }
    if (!alive)
        co_return;
    m_applyingHost = false;
    refreshDirectStart();
}

// The flag is passed as a member pointer so that nested steps can each hold their own. While
// practitioners load and then their practice sites, m_loadingPractitioners stays set until the
// inner step has cleared m_loadingOrganizations, so busy() does not turn false in between. An
// inner failure is caught by the inner call and does not abort the outer step.
QCoro::Task<> T2medFhirSettingsSection::runDefaultsStep(bool T2medFhirSettingsSection::*running, Step step)
{
    const QPointer<T2medFhirSettingsSection> alive(this);
    this->*running = true;
    refreshDefaults();
    try {
        // The captures of a coroutine lambda live in the function object and not in the coroutine.
        // The by-value parameter step keeps them alive until this await ends.
        co_await step();
    } catch (const std::exception &error) {
        // A failing step may end after the section is gone, so the error is stored only while
        // there is a section to show it.
        if (alive)
            m_defaultsError = userText(error);
    }
    if (!alive)
        co_return;
    this->*running = false;
    refreshDefaults();
}

QCoro::Task<> T2medFhirSettingsSection::loadPractitioners()
{
    // Cleared before the step starts, so its first redraw already hides the old error and the old
    // certificate card.
    m_defaultsError.reset();
    m_pendingTrust.reset();
    // The step makes its own liveness test after the query, because the one in runDefaultsStep
    // comes only once the whole step has finished.
    const Step step = [this]() -> QCoro::Task<> {
        const QPointer<T2medFhirSettingsSection> alive(this);
        const FhirResourceChoicesResult result = co_await m_links.practitioners();
        if (!alive)
            co_return;
        m_pendingTrust = result.certificateTrust;
        m_practitioners = result.choices;
        // An empty list that comes with a certificate question means the server was not accepted
        // yet, so the hint about permissions would mislead.
        if (!result.certificateTrust && result.choices.isEmpty()) {
            m_defaultsError = t(u"settingsPage.t2medFhir.defaults.noPractitioners"_s,
                u"Keine Ärzte gefunden. Bitte die T2med-Berechtigungen prüfen."_s);
        }
        // Shows the practitioners at once, before the wait for the practice sites begins.
        refreshDefaults();
        const QString practitionerId = m_context.services.settings.fhirDefaultPractitionerId();
        // The site list belongs to the stored practitioner and is brought up to date in the same
        // run. It is skipped while the certificate is undecided.
        if (!practitionerId.isEmpty() && !result.certificateTrust)
            co_await loadOrganizations(practitionerId);
    };
    co_await runDefaultsStep(&T2medFhirSettingsSection::m_loadingPractitioners, step);
}

QCoro::Task<> T2medFhirSettingsSection::loadOrganizations(QString practitionerId)
{
    m_defaultsError.reset();
    // The id is captured by value, so the step does not depend on the caller's string during the
    // query.
    const Step step = [this, practitionerId]() -> QCoro::Task<> {
        const QPointer<T2medFhirSettingsSection> alive(this);
        const FhirResourceChoicesResult result = co_await m_links.organizations(practitionerId);
        if (!alive)
            co_return;
        // Also clears an earlier certificate question when this query raised none.
        m_pendingTrust = result.certificateTrust;
        m_organizations = result.choices;
    };
    co_await runDefaultsStep(&T2medFhirSettingsSection::m_loadingOrganizations, step);
}

// Changing from practitioner 3 to 8 stores 8, empties the stored practice site, drops the sites of
// 3 and loads those of 8. Choosing the none entry gives an empty id: both settings end up empty
// and no query is made.
QCoro::Task<> T2medFhirSettingsSection::selectPractitioner(QString id)
{
    SettingsStore &settings = m_context.services.settings;
    // Choosing the current practitioner again must not go on, as the code below would erase the
    // stored practice site.
    if (id == settings.fhirDefaultPractitionerId())
        co_return;
    const QPointer<T2medFhirSettingsSection> alive(this);
    co_await settings.setFhirDefaultPractitionerId(id);
    const QString none;
    co_await settings.setFhirDefaultOrganizationId(none);
    // Tested only after both writes. They use the store and not the section, so closing the
    // section between them does not leave the old site stored with the new practitioner.
    if (!alive)
        co_return;
    m_organizations.clear();
    refreshDefaults();
    if (!id.isEmpty())
        co_await loadOrganizations(id);
}

// No redraw is needed: the box is enabled only while a practitioner is stored, and that alone
// already makes the reset button available.
QCoro::Task<> T2medFhirSettingsSection::selectOrganization(QString id)
{
    co_await m_context.services.settings.setFhirDefaultOrganizationId(id);
}

QCoro::Task<> T2medFhirSettingsSection::resetDefaults()
{
    SettingsStore &settings = m_context.services.settings;
    const QPointer<T2medFhirSettingsSection> alive(this);
    const QString none;
    co_await settings.setFhirDefaultPractitionerId(none);
    co_await settings.setFhirDefaultOrganizationId(none);
    if (!alive)
        co_return;
    // Only the practice sites are dropped, as they depend on the practitioner just removed. The
    // loaded practitioners stay, so a new one can be chosen without another load.
    m_organizations.clear();
    refreshDefaults();
}

QCoro::Task<> T2medFhirSettingsSection::trustCertificate()
{
    if (!m_pendingTrust)
        co_return;
    // A copy, because cancelTrust or the reload can empty m_pendingTrust while the coroutine is
    // suspended.
    const FhirCertificateTrustResult pending = *m_pendingTrust;
    const Step step = [this, pending]() -> QCoro::Task<> {
        const QPointer<T2medFhirSettingsSection> alive(this);
        co_await m_context.services.fhirContext.trustCertificate(pending.info.fingerprint, pending.host, pending.port);
        if (!alive)
            co_return;
        // Reached only if the service accepted the certificate. An exception skips this line, so
        // the card stays for another try and runDefaultsStep shows the error.
        m_pendingTrust.reset();
        // Starts again with the practitioners even if the question came from the site query. That
        // load also fetches the sites when a practitioner is stored.
        co_await loadPractitioners();
    };
    co_await runDefaultsStep(&T2medFhirSettingsSection::m_trusting, step);
}

// Only forgets the question; no decision is stored, so a later load can raise it again.
void T2medFhirSettingsSection::cancelTrust()
{
    m_pendingTrust.reset();
    refreshDefaults();
}
