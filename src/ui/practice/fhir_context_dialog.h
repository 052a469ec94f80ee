#pragma once

#include "core/practice/context/fhir_context_creation.h"
#include "core/practice/context/fhir_patient_search.h"
#include "core/practice/context/fhir_resource_choices.h"
#include "core/practice/fhir/fhir_connection.h"

#include <QCoroTask>
#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class FhirCertificateTrustCard;
class FhirContextService;
class I18nService;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class QWidget;
class SettingsStore;

// What the patient-context dialog asks of the practice-system service.
class FhirContextDialogService {
public:
    virtual ~FhirContextDialogService() = default;

    virtual QCoro::Task<FhirConnectionStatus> getConnection() = 0;
    virtual QCoro::Task<FhirPatientSearchResult> searchPatientByName(FhirPatientQuery query) = 0;
    virtual QCoro::Task<FhirResourceChoicesResult> searchPractitioners() = 0;
    virtual QCoro::Task<FhirResourceChoicesResult> searchOrganizations(QString practitionerId) = 0;
    virtual QCoro::Task<FhirPatientContextResult> createPatientContext(
        QString organizationId, FhirContextEntry patient, QString practitionerId) = 0;
    virtual QCoro::Task<> trustCertificate(QString fingerprint, QString host, int port) = 0;
};

// Where the user chooses the transfer target in the practice system: a patient found by a search,
// a practitioner and a practice site. Confirming creates the transfer context, which becomes the
// service's selected context, and closes the dialog. A request that meets an untrusted server
// certificate shows the certificate question in place of the search; trusting it repeats the
// interrupted step. Answers that arrive after the user moved on are dropped.
class FhirContextDialog final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FhirContextDialog)

public:
    // The defaults preselect a practitioner and a practice site when a list arrives.
    struct Defaults {
        std::function<QString()> practitionerId;
        std::function<QString()> organizationId;
    };

    FhirContextDialog(FhirContextService &service, SettingsStore &settings, I18nService &i18n, QWidget *parent = nullptr);
    FhirContextDialog(FhirContextDialogService &service, Defaults defaults, I18nService &i18n, QWidget *parent = nullptr);
    ~FhirContextDialog() override;

    // Shows the dialog modally; a tap outside does not close it. Returns once it is closed.
    static QCoro::Task<> open(FhirContextService &service, SettingsStore &settings, I18nService &i18n, QWidget *parent);

    // The actions behind the controls.
    QCoro::Task<> searchPatients();
    QCoro::Task<> choosePatient(int row);
    QCoro::Task<> loadOrganizations(QString practitionerId);
    void chooseOrganization(const QString &organizationId);
    QCoro::Task<> activatePatient();
    QCoro::Task<> trustPendingCertificate();
    void cancelPendingCertificate();

    // View state, as the screen shows it.
    bool isConnected() const { return m_connected; }
    bool isActivating() const { return m_activating; }
    const std::optional<FhirCertificateTrustResult> &pendingTrust() const { return m_pendingTrust; }
    std::optional<QString> selectedPractitionerId() const { return m_selectedPractitionerId; }
    std::optional<QString> selectedOrganizationId() const { return m_selectedOrganizationId; }
    const QList<FhirResourceChoice> &organizations() const { return m_organizations; }

    // Where the certificate question is shown while one is pending.
    QWidget *trustCardHost() const { return m_trustHost; }

protected:
    void reject() override;
    void done(int result) override;

private:
    using Step = std::function<QCoro::Task<>()>;

    FhirContextDialog(std::unique_ptr<FhirContextDialogService> owned, FhirContextDialogService *borrowed,
        Defaults defaults, I18nService &i18n, QWidget *parent);

    QString t(const QString &key, const QString &german, const QVariantMap &params = {}) const;
    void build();
    QCoro::Task<> loadConnectionStatus();
    QCoro::Task<> loadPractitioners();
    // The choices a list load answered with while the user stayed with the choice it began under;
    // none after a certificate question, a failure (shown) or an answer that came too late.
    QCoro::Task<std::optional<QList<FhirResourceChoice>>> awaitChoices(
        QCoro::Task<FhirResourceChoicesResult> load, qint64 revision, Step retry);
    // Work that sets a busy flag: it clears the error line and the certificate question first, and
    // clears the flag at the end while the dialog is open and, given a revision, still at it.
    void beginLoad(bool &loading);
    static void endLoad(
        const QPointer<FhirContextDialog> &dialog, std::optional<qint64> revision, bool FhirContextDialog::*loading);
    static bool isCurrent(const QPointer<FhirContextDialog> &dialog, std::optional<qint64> revision);
    void resetCandidate();
    void invalidateUnconfirmedResults();
    void showTrustCard();
    void askForTrust(const FhirCertificateTrustResult &trust, Step retry);
    void setError(const std::optional<QString> &text);
    bool isOpen() const { return !m_closed; }
    void showResults();
    void setSearchInputsEnabled(bool enabled);
    void refresh();

    std::unique_ptr<FhirContextDialogService> m_ownedService;
    FhirContextDialogService &m_service;
    Defaults m_defaults;
    I18nService &m_i18n;

    bool m_closed = false;
    bool m_connected = false;
    bool m_searching = false;
    QList<FhirContextEntry> m_results;
    std::optional<FhirContextEntry> m_selectedPatient;
    int m_selectedRow = -1; // the result row ticked for it: equal entries are still different rows
    QList<FhirResourceChoice> m_practitioners;
    QList<FhirResourceChoice> m_organizations;
    std::optional<QString> m_selectedPractitionerId;
    std::optional<QString> m_selectedOrganizationId;
    bool m_loadingPractitioners = false;
    bool m_loadingOrganizations = false;
    bool m_activating = false;
    std::optional<QString> m_error;
    std::optional<FhirCertificateTrustResult> m_pendingTrust;
    Step m_retryAfterTrust;
    bool m_trustBusy = false;
    qint64 m_selectionRevision = 0;

    QWidget *m_searchSection = nullptr;
    QWidget *m_trustHost = nullptr;
    FhirCertificateTrustCard *m_trustCard = nullptr;
    QLineEdit *m_family = nullptr;
    QLineEdit *m_given = nullptr;
    QLineEdit *m_birthDate = nullptr;
    QLineEdit *m_patientNumber = nullptr;
    QPushButton *m_search = nullptr;
    // The search input that had the focus when the inputs were last disabled.
    QPointer<QWidget> m_inputFocus;
    QProgressBar *m_searchProgress = nullptr;
    QVBoxLayout *m_resultLayout = nullptr;
    QList<QCheckBox *> m_resultRows;
    QLabel *m_requirement = nullptr;
    QComboBox *m_practitionerPicker = nullptr;
    QComboBox *m_organizationPicker = nullptr;
    QProgressBar *m_choicesProgress = nullptr;
    QLabel *m_errorLine = nullptr;
    QPushButton *m_close = nullptr;
    QPushButton *m_confirm = nullptr;
};
