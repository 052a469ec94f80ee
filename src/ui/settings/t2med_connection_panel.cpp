/*
 * Lets the user set up, test, pair and drop the connection to a FHIR server, and draws its state
 * from a handful of members. Buttons and edits mostly start coroutines through runDetached();
 * these change m_status, m_deviceFlow, m_pendingTrust, the message members and the busy flags, and
 * refresh() turns those into texts, visibility and enabled controls. The test, the pairing and the
 * manual connection first pass the typed base URL through applyBaseUrl(). A pairing runs from
 * startPairing() over timer-driven poll() calls to stopPolling(). A refused certificate waits in
 * m_pendingTrust, with the action to repeat in m_retry, until trust() or cancelTrust() settles it.
 * The panel can be destroyed while a coroutine is suspended, so coroutines that update it
 * afterwards take a QPointer before they wait.
 */
#include "ui/settings/t2med_connection_panel.h"

#include "core/platform/i18n_service.h"
#include "core/platform/secret_storage_service.h"
#include "core/practice/context/fhir_context_service.h"
#include "core/practice/fhir/fhir_error.h"
#include "core/practice/fhir/t2med_credentials.h"
#include "core/settings/fhir_config.h"
#include "foundation/async_tasks.h"
#include "foundation/log_categories.h"
#include "foundation/user_error.h"
#include "ui/settings/fhir_certificate_trust_card.h"
#include "ui/settings/settings_controls.h"
#include "ui/shell/app_badge.h"
#include "ui/shell/text_styles.h"
#include "ui/shell/theme.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/plain_text.h"
#include "ui/widgets/widgets.h"

#include <QDebug>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// stretchIndex is the zero-based position of the widget that takes the spare width:
// createRow({m_baseUrl, m_apply}, 0) widens the field and leaves the button at its own size. With
// the default -1 no widget matches, and a trailing stretch keeps the widgets together at the
// start. The layout comes back without a parent, so the caller has to hand it to addLayout() or
// setLayout(), which take it over.
QHBoxLayout *createRow(std::initializer_list<QWidget *> widgets, int stretchIndex = -1)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    int index = 0;
    for (QWidget *widget : widgets)
        row->addWidget(widget, index++ == stretchIndex ? 1 : 0);
    if (stretchIndex < 0)
        row->addStretch(1);
    return row;
}

// setInputMethodHints() replaces the whole set of hints instead of adding to it, so any hint these
// fields need has to be in the list below.
QLineEdit *createSecretField(QWidget *parent, const QString &name)
{
    QLineEdit *field = createPasswordField(parent);
    field->setObjectName(name);
    // No automatic replacement of dashes or quotes: tokens are pasted as they are.
    field->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    return field;
}

// The fixed-width font and the 6 pixels of extra spacing keep the characters apart for a user who
// types the code on another device. The text can be selected by mouse and keyboard, so it can also
// be copied.
QLabel *createUserCodeLabel(QWidget *parent)
{
    QLabel *label = new PlainLabel(parent);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(28);
    font.setWeight(QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 6);
    label->setFont(font);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

} // namespace

// The widgets have to exist before retranslate() at the end, because it and the refresh() it calls
// write to them without null checks. Until the first reloadStatus() has its answer m_status is
// empty, which refresh() shows as not connected.
T2medConnectionPanel::T2medConnectionPanel(T2medConnectionPanelServices services,
    std::function<void()> onConnectionChanged, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
    , m_onConnectionChanged(std::move(onConnectionChanged))
{
    setObjectName(u"t2medConnectionPanel"_s);
    // Read from the member, because the services parameter has already been moved from.
    m_pollTimer.setInterval(m_services.pollInterval);
    // The timer only triggers: poll() returns at once while an earlier poll is still waiting, so
    // an answer slower than the interval costs skipped ticks and does not pile up requests.
    connect(&m_pollTimer, &QTimer::timeout, this, [this] { runDetached(poll(), "Pairing poll"); });

    m_connectionBadge = new AppBadge({}, AppBadgeVariant::outline, this);
    m_connectionBadge->setObjectName(u"t2med-connection-badge"_s);
    m_connectedUrl = new ElidedLabel(this);
    m_connectedUrl->setObjectName(u"t2med-connected-url"_s);
    m_disconnect = new QPushButton(this);
    m_disconnect->setObjectName(u"t2med-disconnect"_s);
    m_disconnect->setFlat(true);
    connect(m_disconnect, &QPushButton::clicked, this, [this] { runDetached(disconnectNow(), "Disconnect"); });

    m_baseUrlLabel = createStyledLabel(this, TextStyle::body);
    m_baseUrl = new QLineEdit(this);
    m_baseUrl->setObjectName(u"t2med-fhir-base-url"_s);
    m_baseUrl->setPlaceholderText(FhirConfig::defaultBaseUrl());
    m_baseUrl->setText(m_services.fhir.configuredBaseUrl());
    connect(m_baseUrl, &QLineEdit::returnPressed, this, [this] { runDetached(saveBaseUrl(), "Base URL"); });
    m_apply = createOutlinedButton(this, [this] { runDetached(saveBaseUrl(), "Base URL"); });
    m_apply->setObjectName(u"t2med-fhir-apply"_s);
    m_baseUrlHint = createStyledLabel(this, TextStyle::small, true);

    m_clientIdBadge = new AppBadge(u"Client-ID: "_s + T2medCredentials::clientId(), AppBadgeVariant::outline, this);
    m_apiKeyBadge = new AppBadge({}, AppBadgeVariant::outline, this);
    m_apiKeyBadge->setObjectName(u"t2med-api-key-badge"_s);
    m_credentialsNote = createStyledLabel(this, TextStyle::small, true);

    m_clientSecretLabel = createStyledLabel(this, TextStyle::body);
    m_clientSecret = createSecretField(this, u"t2med-fhir-client-secret"_s);
    m_clientSecret->setText(m_services.secrets.getFhirClientSecret());
    // textEdited reports the user's edits but not setText(), so filling in the stored secret does
    // not save it again. There is no save button for this field; an edit itself starts the save.
    connect(m_clientSecret, &QLineEdit::textEdited, this,
        [this](const QString &text) { runDetached(storeClientSecret(text), "Client secret"); });
    m_clientSecretHint = createStyledLabel(this, TextStyle::small, true);

    // The card is created once and stays hidden until refresh() finds a result in m_pendingTrust.
    // Its two callbacks are the two answers to the question, cancelling or trusting.
    m_trustCard = new FhirCertificateTrustCard(
        m_services.i18n, {}, false, [this] { cancelTrust(); }, [this] { runDetached(trust(), "Certificate trust"); },
        this);

    // A container of its own lets refresh() swap both buttons for the pairing box with a single
    // setVisible().
    m_actions = new QWidget(this);
    m_test = createOutlinedButton(m_actions, [this] { runDetached(test(), "Connection test"); });
    m_test->setObjectName(u"t2med-fhir-test"_s);
    m_pair = createFilledButton(m_actions, [this] { runDetached(startPairing(), "Pairing"); });
    m_pair->setObjectName(u"t2med-fhir-device-flow"_s);
    auto *actionsLayout = createRow({m_test, m_pair});
    // A layout installed directly on a widget gets the style's margins, unlike the rows nested in
    // other layouts. Zero keeps these buttons flush with the rows around them.
    actionsLayout->setContentsMargins(0, 0, 0, 0);
    m_actions->setLayout(actionsLayout);

    m_deviceBox = new QFrame(this);
    m_deviceBox->setObjectName(u"t2med-device-flow-box"_s);
    AppTheme::setRole(m_deviceBox, ThemeRole::card);
    m_deviceInstructions = createStyledLabel(m_deviceBox, TextStyle::body);
    m_userCode = createUserCodeLabel(m_deviceBox);
    m_userCode->setObjectName(u"t2med-user-code"_s);
    m_deviceWaiting = createStyledLabel(m_deviceBox, TextStyle::small, true);
    // The flow is looked up at the click and not captured, so the button opens the page of the
    // pairing that runs then.
    m_openLink = createOutlinedButton(m_deviceBox, [this] {
        if (m_deviceFlow)
            m_services.openUrl(m_deviceFlow->verificationUri.value_or(QString()));
    });
    m_openLink->setObjectName(u"t2med-open-link"_s);
    m_cancelPairing = createOutlinedButton(m_deviceBox, [this] { cancelPairing(); });
    m_cancelPairing->setObjectName(u"t2med-cancel-pairing"_s);
    auto *deviceLayout = new QVBoxLayout(m_deviceBox);
    deviceLayout->setContentsMargins(14, 12, 14, 12);
    deviceLayout->addWidget(m_deviceInstructions);
    deviceLayout->addWidget(m_userCode);
    deviceLayout->addWidget(m_deviceWaiting);
    deviceLayout->addLayout(createRow({m_openLink, m_cancelPairing}));

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    m_manualTitle = createStyledLabel(this, TextStyle::body);
    m_accessToken = createSecretField(this, u"t2med-fhir-access-token"_s);
    connect(m_accessToken, &QLineEdit::returnPressed, this, [this] { runDetached(connectManually(), "Manual connection"); });
    m_connectManually = createOutlinedButton(this, [this] { runDetached(connectManually(), "Manual connection"); });
    m_connectManually->setObjectName(u"t2med-fhir-connect-manually"_s);

    m_infoLine = createStyledLabel(this, TextStyle::small);
    m_infoLine->setObjectName(u"t2med-fhir-info"_s);
    AppTheme::setRole(m_infoLine, ThemeRole::successText);
    m_errorLine = createErrorLine(this);
    m_errorLine->setObjectName(u"t2med-fhir-error"_s);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addLayout(createRow({m_connectionBadge, m_connectedUrl, m_disconnect}));
    layout->addWidget(m_baseUrlLabel);
    layout->addLayout(createRow({m_baseUrl, m_apply}, 0));
    layout->addWidget(m_baseUrlHint);
    layout->addLayout(createRow({m_clientIdBadge, m_apiKeyBadge}));
    layout->addWidget(m_credentialsNote);
    layout->addWidget(m_clientSecretLabel);
    layout->addWidget(m_clientSecret);
    layout->addWidget(m_clientSecretHint);
    // The trust card, the actions and the pairing box follow each other in the layout. Hidden
    // widgets take up no room, so refresh() alone decides which of them the user sees here.
    layout->addWidget(m_trustCard);
    layout->addWidget(m_actions);
    layout->addWidget(m_deviceBox);
    layout->addWidget(divider);
    layout->addWidget(m_manualTitle);
    layout->addLayout(createRow({m_accessToken, m_connectManually}, 0));
    layout->addWidget(m_infoLine);
    layout->addWidget(m_errorLine);

    // Changes of the connection made outside this panel arrive here too. With the panel as context
    // object, the connection ends when the panel is destroyed.
    connect(&m_services.fhir, &FhirContextService::changed, this, [this] { runDetached(reloadStatus(), "Connection status"); });
    retranslate();
    runDetached(reloadStatus(), "Connection status");
}

// flowId is itself optional, so both levels are checked before the cancel. The service is held by
// reference and has to outlive the panel.
T2medConnectionPanel::~T2medConnectionPanel()
{
    m_pollTimer.stop();
    if (m_deviceFlow && m_deviceFlow->flowId)
        m_services.fhir.cancelDeviceFlow(*m_deviceFlow->flowId);
}

// The names in params match the placeholders in double braces in the text, such as clientId for
// {{clientId}}.
QString T2medConnectionPanel::t(const QString &key, const QString &german, const QVariantMap &params) const
{
    return m_services.i18n.t(key, german, params);
}

// Sets the texts that depend on the language alone. Texts that also depend on the state, such as
// the badges and the label of the test button, are set in refresh(), which therefore has to run at
// the end. m_info and m_error hold finished text and are not translated again.
void T2medConnectionPanel::retranslate()
{
    m_disconnect->setText(t(u"fhirContext.disconnect"_s, u"Verbindung trennen"_s));
    m_baseUrlLabel->setText(t(u"fhirContext.fields.baseUrl"_s, u"FHIR-Basis-URL"_s));
    m_apply->setText(t(u"settingsPage.t2medFhir.apply"_s, u"Übernehmen"_s));
    m_baseUrlHint->setText(t(u"settingsPage.t2medFhir.connection.baseUrlHint"_s,
        u"Ein Wechsel auf einen anderen Server trennt die bestehende Verbindung."_s));
    m_credentialsNote->setText(t(u"settingsPage.t2medFhir.connection.builtInCredentials"_s,
        u"X-API-Key und OAuth Client-ID ({{clientId}}) sind fest einkompiliert."_s,
        {{u"clientId"_s, T2medCredentials::clientId()}}));
    m_clientSecretLabel->setText(t(u"settingsPage.t2medFhir.connection.clientSecret"_s, u"OAuth Client-Secret"_s));
    m_clientSecret->setPlaceholderText(t(u"settingsPage.t2medFhir.connection.clientSecretPlaceholder"_s,
        u"Aus T2med → Verwaltung → Drittanbieter"_s));
    m_clientSecretHint->setText(
        t(u"settingsPage.t2medFhir.connection.clientSecretHint"_s, u"Wird sofort sicher gespeichert."_s));
    m_pair->setText(t(u"settingsPage.t2medFhir.connection.deviceFlowStart"_s, u"OAuth koppeln (Gerät)"_s));
    m_deviceInstructions->setText(
        t(u"fhirContext.deviceFlow.instructions"_s, u"Im Browser öffnen und folgenden Code eingeben:"_s));
    m_deviceWaiting->setText(t(u"fhirContext.deviceFlow.waiting"_s, u"Warte auf Bestätigung im Browser…"_s));
    m_openLink->setText(t(u"fhirContext.deviceFlow.openLink"_s, u"Anmeldeseite öffnen"_s));
    m_cancelPairing->setText(t(u"common.cancel"_s, u"Abbrechen"_s));
    m_manualTitle->setText(
        t(u"settingsPage.t2medFhir.connection.manualTitle"_s, u"Oder manuell mit Access-Token verbinden"_s));
    m_accessToken->setPlaceholderText(t(u"fhirContext.fields.accessTokenPlaceholder"_s, u"Bearer-Token einfügen"_s));
    m_connectManually->setText(t(u"fhirContext.fields.connectManually"_s, u"Mit Token verbinden"_s));
    m_trustCard->retranslate();
    refresh();
}

// Derives the display from the members and changes none of them, so it can be called at any time
// and as often as needed. The reverse holds as well: a changed member shows only after the next
// call.
void T2medConnectionPanel::refresh()
{
    const bool connected = m_status && m_status->connected;
    m_connectionBadge->setBadge(connected
            ? t(u"settingsPage.t2medFhir.connection.connected"_s, u"Verbunden"_s)
            : t(u"settingsPage.t2medFhir.connection.disconnected"_s, u"Nicht verbunden"_s),
        connected ? AppBadgeVariant::success : AppBadgeVariant::outline);
    m_connectedUrl->setFullText(connected ? m_status->fhirBaseUrl : QString());
    m_connectedUrl->setVisible(connected);
    m_disconnect->setVisible(connected);

    // Before the first status has arrived the service is asked directly, so the badge does not
    // report a missing key merely because the status is still loading.
    const bool hasApiKey = m_status ? m_status->hasApiKey : !m_services.fhir.apiKeyHeader().isEmpty();
    m_apiKeyBadge->setBadge(hasApiKey ? t(u"settingsPage.t2medFhir.connection.apiKeyPresent"_s, u"X-API-Key hinterlegt"_s)
                                      : t(u"settingsPage.t2medFhir.connection.apiKeyMissing"_s, u"X-API-Key fehlt"_s),
        hasApiKey ? AppBadgeVariant::success : AppBadgeVariant::destructive);

    // The buttons inside the pairing box are left out of this list on purpose of use: m_busy stays
    // set during a pairing, and the user must still be able to open the page or cancel.
    const bool idle = isIdle();
    for (QWidget *control : std::initializer_list<QWidget *> {m_disconnect, m_baseUrl, m_apply, m_clientSecret, m_test,
             m_pair, m_accessToken, m_connectManually})
        control->setEnabled(idle);
    const QString testLabel = t(u"settingsPage.t2medFhir.connection.test"_s, u"Verbindung testen"_s);
    m_test->setText(m_testing ? u"⏳ "_s + testLabel : testLabel);

    m_trustCard->setVisible(m_pendingTrust.has_value());
    // Without a pending question the card is hidden and keeps its previous result, so there is
    // nothing to hand over.
    if (m_pendingTrust)
        m_trustCard->setResult(*m_pendingTrust);
    m_trustCard->setBusy(m_trusting);

    // Exactly one of the two is visible. Between the click on pairing and the server's answer
    // m_deviceFlow is still empty, so the buttons stay in view but are disabled through m_busy.
    m_actions->setVisible(!m_deviceFlow);
    m_deviceBox->setVisible(m_deviceFlow.has_value());
    m_userCode->setText(m_deviceFlow ? m_deviceFlow->userCode.value_or(QString()) : QString());
    // Without an address there is nothing to open; the button disappears while the code stays
    // readable.
    m_openLink->setVisible(m_deviceFlow && !m_deviceFlow->verificationUri.value_or(QString()).isEmpty());

    m_infoLine->setText(m_info.value_or(QString()));
    m_infoLine->setVisible(m_info.has_value());
    setErrorLine(m_errorLine, m_error.value_or(QString()));
}

// Also withdraws an open certificate question, since it belongs to the action before. m_retry may
// keep its old value: askTrust() and poll() set it anew together with m_pendingTrust.
void T2medConnectionPanel::clearMessages()
{
    m_error.reset();
    m_info.reset();
    m_pendingTrust.reset();
    refresh();
}

// Leaves m_info alone; removing earlier messages is the job of clearMessages() at the start of an
// action.
void T2medConnectionPanel::setError(const QString &text)
{
    m_error = text;
    refresh();
}

void T2medConnectionPanel::setInfo(const QString &text)
{
    m_info = text;
    refresh();
}

// The asking action ends after this call and is not resumed. After the user agrees, trust() starts
// the action named by retry from its beginning.
void T2medConnectionPanel::askTrust(const FhirCertificateTrustResult &result, Retry retry)
{
    m_pendingTrust = result;
    m_retry = retry;
    refresh();
}

// Announcing makes applyBaseUrl() save and confirm even an unchanged URL, so pressing the button
// always leads to a visible answer.
QCoro::Task<> T2medConnectionPanel::saveBaseUrl()
{
    clearMessages();
    co_await applyBaseUrl(true);
}

// With announce false, an unchanged URL returns true without a call to the service: a test against
// the configured server goes straight on to the test. With announce true the same URL is saved
// again and confirmed in the info line. On failure the error line is already set when false comes
// back, so callers just stop.
QCoro::Task<bool> T2medConnectionPanel::applyBaseUrl(bool announce)
{
    const QPointer<T2medConnectionPanel> alive(this);
    // Trimmed before the comparison, so blanks around a pasted URL do not count as a change.
    const QString url = m_baseUrl->text().trimmed();
    if (url == m_services.fhir.configuredBaseUrl() && !announce)
        co_return true;
    try {
        co_await m_services.fhir.updateConfiguredBaseUrl(url);
    } catch (const std::exception &error) {
        if (alive) {
            setError(fhirFailureMessage(error));
        }
        co_return false;
    }
    if (!alive)
        co_return true;
    // The field takes over the value the service now holds, which is also what the next call
    // compares with.
    m_baseUrl->setText(m_services.fhir.configuredBaseUrl());
    if (announce)
        setInfo(t(u"settingsPage.t2medFhir.connection.baseUrlSaved"_s, u"FHIR-Basis-URL gespeichert."_s));
    co_return true;
}

// Tests the URL in the field, saving it first if it was changed. The outcome is a certificate
// question, an info line with the counts, or an error line.
QCoro::Task<> T2medConnectionPanel::test()
{
    const QPointer<T2medConnectionPanel> alive(this);
    clearMessages();
    m_testing = true;
    refresh();
    try {
        if (co_await applyBaseUrl(false)) {
            const FhirConnectionTestResult result = co_await m_services.fhir.testConnection();
            if (alive) {
                // Checked before success, so that a refused certificate becomes a question the
                // user can answer and not just a failed test.
                if (result.certificateTrust) {
                    askTrust(*result.certificateTrust, Retry::test);
                } else if (result.success) {
                    setInfo(t(u"settingsPage.t2medFhir.connection.testSuccess"_s,
                        u"Verbindung erfolgreich! Gefundene Ärzte: {{practitioners}}, Betriebsstätten: {{organizations}}"_s,
                        {{u"practitioners"_s, result.practitionerCount},
                            {u"organizations"_s, result.organizationCount}}));
                } else {
                    setError(result.message.value_or(
                        t(u"settingsPage.t2medFhir.connection.testFailed"_s, u"Verbindungstest fehlgeschlagen."_s)));
                }
            }
        }
    } catch (const std::exception &error) {
        if (alive)
            setError(userText(error));
    }
    if (!alive)
        co_return;
    // Reset after the try block so that success, failure and exception all pass here. While the
    // flag is set isIdle() is false and the controls stay disabled.
    m_testing = false;
    refresh();
}

// m_busy is set here and, once a pairing has started, stays set after this coroutine ends;
// stopPolling() clears it. The ways out without a started pairing have to clear it themselves, or
// the controls would stay disabled.
QCoro::Task<> T2medConnectionPanel::startPairing()
{
    const QPointer<T2medConnectionPanel> alive(this);
    clearMessages();
    m_busy = true;
    refresh();
    try {
        if (!co_await applyBaseUrl(false)) {
            // applyBaseUrl() has already written the error line, so only the controls are
            // released.
            if (alive) {
                m_busy = false;
                refresh();
            }
            co_return;
        }
        const QString baseUrl = m_services.fhir.configuredBaseUrl();
        const FhirDeviceFlowStartResult started = co_await m_services.fhir.startDeviceFlow(baseUrl);
        if (!alive) {
            if (started.flowId)
                m_services.fhir.cancelDeviceFlow(*started.flowId);
            co_return;
        }
        if (started.certificateTrust) {
            // Cleared before askTrust(), whose refresh() then enables the controls again.
            m_busy = false;
            askTrust(*started.certificateTrust, Retry::startPairing);
            co_return;
        }
        // Stored before the timer starts, because poll() returns at once without a flow.
        m_deviceFlow = started;
        const QString verificationUri = started.verificationUri.value_or(QString());
        if (!verificationUri.isEmpty())
            m_services.openUrl(verificationUri);
        // The first poll comes after one full interval, 2500 ms by default, and not immediately.
        m_pollTimer.start();
        refresh();
    } catch (const std::exception &error) {
        if (alive) {
            m_busy = false;
            setError(userText(error));
        }
    }
}

QCoro::Task<> T2medConnectionPanel::poll()
{
    // Nothing to ask without a flow id, and m_polling keeps a second request from starting while
    // one is under way.
    if (!m_deviceFlow || !m_deviceFlow->flowId || m_polling)
        co_return;
    const QPointer<T2medConnectionPanel> alive(this);
    // A copy, because m_deviceFlow can be reset or replaced during the wait. It is compared below
    // to tell whether the answer still belongs to the current pairing.
    const QString flowId = *m_deviceFlow->flowId;
    m_polling = true;
    // Stays empty when the request throws, which is then treated like a pending answer: the timer
    // keeps running.
    std::optional<FhirDeviceFlowPollResult> result;
    try {
        result = co_await m_services.fhir.pollDeviceFlow(flowId);
    } catch (const std::exception &error) {
        // Polling goes on until the server answers or the user cancels.
        qCDebug(lcUi).noquote() << "Pairing poll failed:" << error.what();
    }
    if (!alive)
        co_return;
    // Cleared before the early return below; otherwise a pending answer would block the polls that
    // follow.
    m_polling = false;
    // A cancelled or replaced pairing ignores what its last poll brought.
    if (!result || result->state == u"pending"_s || !m_deviceFlow || m_deviceFlow->flowId != flowId)
        co_return;
    // Any answer other than pending ends the pairing. The members are then set directly, so that a
    // single refresh() removes the pairing box and shows the outcome together.
    stopPolling();
    if (result->state == u"success"_s) {
        m_info = t(u"fhirContext.toasts.connectedDescription"_s, u"Die Verbindung zu t2med wurde hergestellt."_s);
    } else if (result->state == u"certificate"_s && result->certificateTrust) {
        m_pendingTrust = result->certificateTrust;
        m_retry = Retry::startPairing;
    } else if (result->state == u"error"_s) {
        m_error = result->message.value_or(t(u"fhirContext.errors.authFailed"_s, u"Anmeldung bei t2med fehlgeschlagen."_s));
    }
    refresh();
    // Brings the badge up to date and reports a changed connection. The message set above
    // survives, because reloadStatus() does not clear messages.
    co_await reloadStatus();
}

// Resets the local state only: it neither tells the service nor redraws, which is left to the
// callers. Emptying m_deviceFlow also makes a poll that is still waiting discard its answer.
void T2medConnectionPanel::stopPolling()
{
    m_pollTimer.stop();
    m_deviceFlow.reset();
    m_busy = false;
}

void T2medConnectionPanel::cancelPairing()
{
    // Has to come before stopPolling(), which drops the flow id needed for the cancel.
    if (m_deviceFlow && m_deviceFlow->flowId)
        m_services.fhir.cancelDeviceFlow(*m_deviceFlow->flowId);
    stopPolling();
    refresh();
}

// Reads the token before the first wait and checks it before the base URL is applied, so an empty
// field changes nothing at the service.
QCoro::Task<> T2medConnectionPanel::connectManually()
{
    const QPointer<T2medConnectionPanel> alive(this);
    const QString token = m_accessToken->text().trimmed();
    clearMessages();
    if (token.isEmpty()) {
        setError(t(u"settingsPage.t2medFhir.connection.missingToken"_s, u"Bitte ein Zugriffstoken eingeben."_s));
        co_return;
    }
    try {
        if (!co_await applyBaseUrl(false))
            co_return;
        const QString baseUrl = m_services.fhir.configuredBaseUrl();
        co_await m_services.fhir.setManualConnection(token, baseUrl);
        if (!alive)
            co_return;
        // Emptied only after the service has taken the token; after a failure the text stays in
        // the field for another attempt.
        m_accessToken->clear();
        setInfo(t(u"settingsPage.t2medFhir.connection.tokenSaved"_s, u"Zugriffstoken gespeichert."_s));
        co_await reloadStatus();
    } catch (const std::exception &error) {
        if (alive)
            setError(userText(error));
    }
}

QCoro::Task<> T2medConnectionPanel::disconnectNow()
{
    const QPointer<T2medConnectionPanel> alive(this);
    clearMessages();
    try {
        co_await m_services.fhir.disconnect();
    } catch (const std::exception &error) {
        if (alive)
            setError(userText(error));
    }
    // Runs after a failure too, so the badge follows what the service reports and not what the
    // click intended. It stands behind the handler because co_await is not allowed inside a catch
    // block.
    if (alive)
        co_await reloadStatus();
}

// Keeps m_trusting set until the repeated action has returned. If the service throws while storing
// the trust, m_pendingTrust stays set, so the card remains and the user can try again.
QCoro::Task<> T2medConnectionPanel::trust()
{
    if (!m_pendingTrust)
        co_return;
    const QPointer<T2medConnectionPanel> alive(this);
    // A copy, because another action's clearMessages() can empty m_pendingTrust during the wait.
    const FhirCertificateTrustResult pending = *m_pendingTrust;
    m_trusting = true;
    refresh();
    try {
        co_await m_services.fhir.trustCertificate(pending.info.fingerprint, pending.host, pending.port);
        if (alive) {
            // Read out and reset before the repeat: the repeated action can raise a new question
            // through askTrust(), and a later reset would wipe it out.
            const Retry retry = m_retry;
            m_pendingTrust.reset();
            m_retry = Retry::none;
            refresh();
            co_await runRetry(retry);
        }
    } catch (const std::exception &error) {
        if (alive)
            setError(userText(error));
    }
    if (!alive)
        co_return;
    m_trusting = false;
    refresh();
}

// Repeating the pairing waits only until it has started, not until the user has confirmed it in
// the browser.
QCoro::Task<> T2medConnectionPanel::runRetry(Retry retry)
{
    switch (retry) {
    case Retry::test:
        co_await test();
        break;
    case Retry::startPairing:
        co_await startPairing();
        break;
    case Retry::none:
        break;
    }
}

// Just forgets the question and the action to repeat; the service is not called.
void T2medConnectionPanel::cancelTrust()
{
    m_pendingTrust.reset();
    m_retry = Retry::none;
    refresh();
}

// Takes the text by value so that the coroutine owns its copy; a reference to the signal's
// argument could dangle once the coroutine is suspended. Blanks around a pasted secret are
// removed.
QCoro::Task<> T2medConnectionPanel::storeClientSecret(QString text)
{
    const QPointer<T2medConnectionPanel> alive(this);
    const QString trimmed = text.trimmed();
    co_await m_services.secrets.saveFhirClientSecret(trimmed);
    if (alive)
        co_await reloadStatus();
}

QCoro::Task<> T2medConnectionPanel::reloadStatus()
{
    const QPointer<T2medConnectionPanel> alive(this);
    const FhirConnectionStatus status = co_await m_services.fhir.getConnection();
    if (!alive)
        co_return;
    // Compared before m_status is overwritten. The first answer does not count as a change, since
    // there is nothing to compare it with; a later step from disconnected to connected, or back,
    // does.
    const bool changed = m_status && m_status->connected != status.connected;
    m_status = status;
    refresh();
    // Called after m_status and the display are updated, so a callback that reads status() gets
    // the new state.
    if (changed && m_onConnectionChanged)
        m_onConnectionChanged();
}
