#pragma once

#include "core/practice/fhir/fhir_connection.h"
#include "core/practice/fhir/fhir_device_flow.h"
#include "core/practice/fhir/untrusted_certificate_exception.h"

#include <QCoroTask>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class AppBadge;
class ElidedLabel;
class FhirCertificateTrustCard;
class FhirContextService;
class I18nService;
class QLabel;
class QLineEdit;
class QPushButton;
class SecretStorageService;

// What the connection panel works with.
struct T2medConnectionPanelServices {
    FhirContextService &fhir;
    SecretStorageService &secrets;
    const I18nService &i18n;
    // Opens the pairing's sign-in page in the browser.
    std::function<void(const QString &url)> openUrl;
    // How often a running pairing asks the server whether the user confirmed it.
    std::chrono::milliseconds pollInterval {2500};
};

// Connects the system to the practice system: the connection state, the base URL and the
// client secret, the connection test, pairing by device authorisation, the manual connection
// with a pasted access token, the disconnection, and the question whether to trust a server
// certificate that the system refused. Every action reports in one error line; a new action
// clears the messages first.
class T2medConnectionPanel final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(T2medConnectionPanel)

public:
    // onConnectionChanged runs when a reload finds the connected flag changed.
    T2medConnectionPanel(T2medConnectionPanelServices services, std::function<void()> onConnectionChanged,
        QWidget *parent = nullptr);
    // Stops the polls and cancels a running pairing at the service.
    ~T2medConnectionPanel() override;

    void retranslate();
    // Neither a pairing nor a connection test runs.
    bool isIdle() const { return !m_busy && !m_testing; }
    bool pairing() const { return m_deviceFlow.has_value(); }
    // The running pairing's start result.
    const std::optional<FhirDeviceFlowStartResult> &deviceFlow() const { return m_deviceFlow; }
    const std::optional<FhirConnectionStatus> &status() const { return m_status; }
    QString errorMessage() const { return m_error.value_or(QString()); }
    QString infoMessage() const { return m_info.value_or(QString()); }
    const std::optional<FhirCertificateTrustResult> &pendingTrust() const { return m_pendingTrust; }

private:
    enum class Retry { none, test, startPairing };

    QCoro::Task<> saveBaseUrl();
    // False when the base URL was refused; the error line then says why.
    QCoro::Task<bool> applyBaseUrl(bool announce);
    QCoro::Task<> test();
    QCoro::Task<> startPairing();
    QCoro::Task<> poll();
    void cancelPairing();
    QCoro::Task<> connectManually();
    QCoro::Task<> disconnectNow();
    QCoro::Task<> trust();
    void cancelTrust();
    QCoro::Task<> storeClientSecret(QString text);
    QCoro::Task<> reloadStatus();
    QCoro::Task<> runRetry(Retry retry);

    void clearMessages();
    void setError(const QString &text);
    void setInfo(const QString &text);
    void askTrust(const FhirCertificateTrustResult &result, Retry retry);
    void stopPolling();
    void refresh();
    QString t(const QString &key, const QString &german, const QVariantMap &params = {}) const;

    T2medConnectionPanelServices m_services;
    std::function<void()> m_onConnectionChanged;

    std::optional<FhirConnectionStatus> m_status;
    bool m_busy = false;
    bool m_testing = false;
    bool m_trusting = false;
    bool m_polling = false;
    std::optional<QString> m_error;
    std::optional<QString> m_info;
    std::optional<FhirDeviceFlowStartResult> m_deviceFlow;
    std::optional<FhirCertificateTrustResult> m_pendingTrust;
    Retry m_retry = Retry::none;
    QTimer m_pollTimer;

    AppBadge *m_connectionBadge = nullptr;
    ElidedLabel *m_connectedUrl = nullptr;
    QPushButton *m_disconnect = nullptr;
    QLabel *m_baseUrlLabel = nullptr;
    QLineEdit *m_baseUrl = nullptr;
    QPushButton *m_apply = nullptr;
    QLabel *m_baseUrlHint = nullptr;
    AppBadge *m_clientIdBadge = nullptr;
    AppBadge *m_apiKeyBadge = nullptr;
    QLabel *m_credentialsNote = nullptr;
    QLabel *m_clientSecretLabel = nullptr;
    QLineEdit *m_clientSecret = nullptr;
    QLabel *m_clientSecretHint = nullptr;
    FhirCertificateTrustCard *m_trustCard = nullptr;
    QWidget *m_actions = nullptr;
    QPushButton *m_test = nullptr;
    QPushButton *m_pair = nullptr;
    QWidget *m_deviceBox = nullptr;
    QLabel *m_deviceInstructions = nullptr;
    QLabel *m_userCode = nullptr;
    QLabel *m_deviceWaiting = nullptr;
    QPushButton *m_openLink = nullptr;
    QPushButton *m_cancelPairing = nullptr;
    QLabel *m_manualTitle = nullptr;
    QLineEdit *m_accessToken = nullptr;
    QPushButton *m_connectManually = nullptr;
    QLabel *m_infoLine = nullptr;
    QLabel *m_errorLine = nullptr;
};
