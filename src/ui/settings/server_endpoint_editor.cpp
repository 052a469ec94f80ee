/*
 * Lets the user edit a server's host and port, checks them, stores them as one base address and
 * tests that address. The fields are filled from the configured store; each keystroke runs
 * refresh(), which derives hint, warning and reset button from the fields, m_error and the stored
 * address. Saving goes through validate(), then normalizes the fields, stores and tests, while
 * resetting skips the check and uses the default address. Both clear m_error and store before they
 * call refresh(), because refresh() reads both.
 */
#include "ui/settings/server_endpoint_editor.h"

#include "core/platform/constants.h"
#include "core/platform/i18n_service.h"
#include "foundation/async_tasks.h"
#include "ui/settings/settings_controls.h"
#include "ui/shell/text_styles.h"
#include "ui/shell/theme.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

constexpr int portFieldWidth = 120;

bool travelsUnencrypted(const QString &address)
{
    return address.startsWith(u"http://"_s, Qt::CaseInsensitive) && !AppConstants::isLoopbackUrl(address);
}

} // namespace

ServerEndpointEditor::ServerEndpointEditor(ServerEndpointConfig config, I18nService &i18n, QWidget *parent)
    : QWidget(parent)
    , m_config(std::move(config))
    , m_i18n(i18n)
    , m_hostLabel(createStyledLabel(this, TextStyle::small, true))
    , m_host(new QLineEdit(this))
    , m_portLabel(createStyledLabel(this, TextStyle::small, true))
    , m_port(new QLineEdit(this))
    , m_hint(createStyledLabel(this, TextStyle::small))
    , m_insecure(createStyledLabel(this, TextStyle::small))
    , m_footnote(createStyledLabel(this, TextStyle::small, true))
{
    m_host->setObjectName(m_config.hostFieldName);
    m_port->setObjectName(m_config.portFieldName);
    m_port->setFixedWidth(portFieldWidth);
    // The pattern lets through digits of any length and also an empty field. Accepting the empty
    // field matters for Enter: QLineEdit emits returnPressed only while its validator finds the
    // text acceptable. The validator sets no upper bound on the number.
    m_port->setValidator(new QRegularExpressionValidator(QRegularExpression(u"[0-9]*"_s), m_port));
    m_port->setPlaceholderText(m_config.portHint);
    m_hint->setObjectName(m_config.hostFieldName + u"-hint"_s);
    m_insecure->setObjectName(m_config.hostFieldName + u"-insecure"_s);
    AppTheme::setRole(m_insecure, ThemeRole::warningText);
    m_save = createFilledButton(this, [this] { runDetached(saveAndTest(), "Save and test a server address"); });
    m_save->setObjectName(m_config.saveButtonName);
    m_save->setText(u"✓"_s);
    m_reset = createOutlinedButton(this, [this] { runDetached(resetToDefault(), "Default server address"); });
    m_reset->setObjectName(m_config.saveButtonName + u"-default"_s);

    auto *fields = new QGridLayout;
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setHorizontalSpacing(12);
    fields->setVerticalSpacing(4);
    fields->addWidget(m_hostLabel, 0, 0);
    fields->addWidget(m_portLabel, 0, 1);
    fields->addWidget(m_host, 1, 0);
    fields->addWidget(m_port, 1, 1);
    fields->setColumnStretch(0, 1);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addWidget(m_save);
    buttons->addWidget(m_reset);
    buttons->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addLayout(fields);
    layout->addWidget(m_insecure);
    layout->addLayout(buttons);
    // Below the buttons: the hint that comes with the first keystroke moves nothing the user aims at.
    layout->addWidget(m_hint);
    layout->addWidget(m_footnote);

    // textEdited fires for typing but not for setText(), so showEndpointOf() and saveAndTest() can
    // rewrite the fields without triggering a refresh halfway through.
    for (QLineEdit *field : {m_host, m_port}) {
        connect(field, &QLineEdit::textEdited, this, &ServerEndpointEditor::refresh);
        connect(field, &QLineEdit::returnPressed, this,
                [this] { runDetached(saveAndTest(), "Save and test a server address"); });
    }
    // The fields are filled first because refresh() compares them with the stored address; empty
    // fields could otherwise count as an unsaved change.
    showEndpointOf(m_config.storedAddress());
    refresh();
}

// Splits the address into the two fields, with the configured default port handed to the parser.
// It leaves m_error and the visible hint alone, so callers follow it with refresh().
void ServerEndpointEditor::showEndpointOf(const QString &address)
{
    const ServerEndpoint endpoint = AppConstants::parseServerEndpoint(address, m_config.defaultPort);
    m_host->setText(endpoint.displayHost());
    m_port->setText(QString::number(endpoint.port));
}

// The editor does not listen for language changes itself, so its owner has to call this when the
// language changes.
void ServerEndpointEditor::refresh()
{
    const auto pick = [this](const QString &german, const QString &english) {
        return germanOrEnglish(m_i18n, german, english);
    };
    m_hostLabel->setText(pick(u"IP-Adresse / Hostname"_s, u"IP address / Hostname"_s));
    m_host->setPlaceholderText(pick(u"z. B. 192.168.100.27"_s, u"e.g. 192.168.100.27"_s));
    m_portLabel->setText(u"Port"_s);
    m_save->setText(u"✓  "_s + pick(u"Speichern && testen"_s, u"Save && test"_s)); // "&&": a plain "&"
    m_reset->setText(pick(m_config.defaultButtonGerman, m_config.defaultButtonEnglish));
    m_footnote->setText(pick(m_config.footnoteGerman, m_config.footnoteEnglish));

    // An error takes precedence over the unsaved-changes hint, so after a failed save it stays
    // visible while the user goes on typing.
    if (m_error)
        m_hint->setText(*m_error);
    else if (isDirty())
        m_hint->setText(pick(u"Ungespeicherte Änderung – klicken Sie auf „Speichern & testen“."_s,
                             u"Unsaved changes – click \"Save & test\"."_s));
    else
        m_hint->clear();
    AppTheme::setRole(m_hint, m_error ? ThemeRole::errorText : ThemeRole::primaryText);
    m_hint->setVisible(!m_hint->text().isEmpty());

    // The reset button and the warning follow the stored address, not the typed one: entering a
    // plain-http address of another machine shows no warning until it is saved.
    const QString stored = m_config.storedAddress();
    m_reset->setVisible(stored != m_config.defaultAddress);
    m_insecure->setText(pick(u"Achtung: Diese Adresse ist unverschlüsselt (http) und nicht auf diesem Rechner – "
                             u"Diktate und Texte gehen im Klartext durch das Netzwerk."_s,
                             u"Warning: this address is unencrypted (http) and not on this computer – "
                             u"dictations and texts travel through the network in plain text."_s));
    m_insecure->setVisible(travelsUnencrypted(stored));
}

// The fields are resolved to a base address before comparing, so different spellings that resolve
// to the same address are not a change. The comparison is by exact text: a stored or default
// address written differently from what baseUrl() yields would show as unsaved even in untouched
// fields.
bool ServerEndpointEditor::isDirty() const
{
    const ServerEndpointResolution resolved =
        AppConstants::resolveEndpointFromInputs(m_config.defaultPort, m_host->text(), m_port->text());
    return !resolved.endpoint || resolved.endpoint->baseUrl() != m_config.storedAddress();
}

bool ServerEndpointEditor::validate()
{
    const ServerEndpointResolution resolved =
        AppConstants::resolveEndpointFromInputs(m_config.defaultPort, m_host->text(), m_port->text());
    if (resolved.error)
        m_error = resolved.error;
    // Called on success too, so the hint and buttons match the fields either way.
    refresh();
    return !resolved.error;
}

QCoro::Task<> ServerEndpointEditor::saveAndTest()
{
    if (!validate())
        co_return;
    // validate() returns only a flag, so the fields are resolved a second time here. Dereferencing
    // relies on a resolution without an error carrying an endpoint.
    const ServerEndpoint endpoint =
        *AppConstants::resolveEndpointFromInputs(m_config.defaultPort, m_host->text(), m_port->text()).endpoint;
    // The fields take over the resolved form, so the user sees the host and port that were
    // actually stored.
    m_host->setText(endpoint.displayHost());
    m_port->setText(QString::number(endpoint.port));
    m_error.reset();
    const QString baseUrl = endpoint.baseUrl();
    // Stored before the test and whatever its outcome, so an address can be saved while its server
    // is not running.
    m_config.store(baseUrl);
    refresh();
    co_await m_config.test(baseUrl);
}

QCoro::Task<> ServerEndpointEditor::resetToDefault()
{
    // Replaces whatever was typed, including input that would not pass validate().
    showEndpointOf(m_config.defaultAddress);
    m_error.reset();
    m_config.store(m_config.defaultAddress);
    refresh();
    co_await m_config.test(m_config.defaultAddress);
}
