#pragma once

#include "core/practice/context/fhir_resource_choices.h"
#include "core/practice/fhir/untrusted_certificate_exception.h"
#include "ui/settings/settings_controls.h"
#include "ui/settings/settings_section.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class AppBadge;
class FhirCertificateTrustCard;
class FhirContextService;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class SettingsPanel;
class SettingsRow;
class SettingsSectionHeader;
class T2medConnectionPanel;

// What the section asks of the practice-system service beyond its connection.
struct T2medFhirSettingsLinks {
    // All practitioners.
    std::function<QCoro::Task<FhirResourceChoicesResult>()> practitioners;
    // The practice sites of one practitioner.
    std::function<QCoro::Task<FhirResourceChoicesResult>(QString practitionerId)> organizations;
    // Drops the patient selected for the AI agent.
    std::function<void()> clearSelectedPatient;
};

// The links of the section to the practice-system service.
T2medFhirSettingsLinks t2medFhirSettingsLinks(FhirContextService &fhir);

// The settings of the practice-system integration: the switches of the integration and of the
// record tools, the direct-start address, the connection panel, and the practitioner and practice
// site that the patient-context dialog preselects. The lists are loaded only on request.
class T2medFhirSettingsSection final : public SettingsSection {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(T2medFhirSettingsSection)

public:
    T2medFhirSettingsSection(SettingsContext &context, T2medFhirSettingsLinks links, QWidget *parent = nullptr);

    void refresh() override;

    bool connected() const { return m_connected; }
    bool busy() const { return m_loadingPractitioners || m_loadingOrganizations; }
    QString hostError() const { return m_hostError.value_or(QString()); }
    QString defaultsError() const { return m_defaultsError.value_or(QString()); }
    const std::optional<FhirCertificateTrustResult> &pendingTrust() const { return m_pendingTrust; }
    T2medConnectionPanel *connectionPanel() const { return m_connectionPanel; }

    // The entries of a drop-down: "none" first, then the choices, then the stored id when no
    // choice has it.
    static ComboEntries choiceItems(const QList<FhirResourceChoice> &choices, const QString &storedId,
        const QString &noneText, const std::function<QString(const QString &id)> &savedIdText);

private:
    // One step of the defaults block, run while its flag is set; a failure shows under the
    // buttons as its text form.
    using Step = std::function<QCoro::Task<>()>;
    QCoro::Task<> runDefaultsStep(bool T2medFhirSettingsSection::*running, Step step);
    QCoro::Task<> refreshConnected();
    QCoro::Task<> setIntegrationEnabled(bool enabled);
    QCoro::Task<> applyHost();
    QCoro::Task<> loadPractitioners();
    QCoro::Task<> loadOrganizations(QString practitionerId);
    QCoro::Task<> selectPractitioner(QString id);
    QCoro::Task<> selectOrganization(QString id);
    QCoro::Task<> resetDefaults();
    QCoro::Task<> trustCertificate();
    void cancelTrust();

    QString t(const QString &key, const QString &german, const QVariantMap &params = {}) const;
    void buildIntegration();
    void buildDirectStart();
    void buildConnection();
    void buildDefaults();
    void refreshTexts();
    void refreshDirectStart();
    void refreshDefaults();

    SettingsContext &m_context;
    T2medFhirSettingsLinks m_links;

    std::optional<QString> m_hostError;
    bool m_applyingHost = false;
    bool m_connected = false;
    QList<FhirResourceChoice> m_practitioners;
    QList<FhirResourceChoice> m_organizations;
    bool m_loadingPractitioners = false;
    bool m_loadingOrganizations = false;
    std::optional<QString> m_defaultsError;
    std::optional<FhirCertificateTrustResult> m_pendingTrust;
    bool m_trusting = false;

    SettingsSectionHeader *m_header = nullptr;
    SettingsRow *m_enabledRow = nullptr;
    QCheckBox *m_enabled = nullptr;
    SettingsRow *m_eakteRow = nullptr;
    QCheckBox *m_eakte = nullptr;

    SettingsSectionHeader *m_directStartHeader = nullptr;
    SettingsRow *m_hostRow = nullptr;
    QLineEdit *m_host = nullptr;
    QPushButton *m_applyHost = nullptr;
    QLabel *m_hostErrorLine = nullptr;
    SettingsRow *m_portRow = nullptr;
    AppBadge *m_inactiveBadge = nullptr;
    QLabel *m_urlTitle = nullptr;
    QLabel *m_url = nullptr;
    QToolButton *m_copyUrl = nullptr;

    SettingsSectionHeader *m_connectionHeader = nullptr;
    T2medConnectionPanel *m_connectionPanel = nullptr;

    SettingsSectionHeader *m_defaultsHeader = nullptr;
    SettingsPanel *m_defaultsPanel = nullptr;
    QPushButton *m_load = nullptr;
    QPushButton *m_reset = nullptr;
    QLabel *m_connectFirst = nullptr;
    QWidget *m_trustRow = nullptr;
    FhirCertificateTrustCard *m_trustCard = nullptr;
    QWidget *m_defaultsErrorRow = nullptr;
    QLabel *m_defaultsErrorLine = nullptr;
    SettingsRow *m_practitionerRow = nullptr;
    QComboBox *m_practitioner = nullptr;
    SettingsRow *m_organizationRow = nullptr;
    QComboBox *m_organization = nullptr;
};
