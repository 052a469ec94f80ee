#pragma once

#include "core/practice/fhir/untrusted_certificate_exception.h"

#include <QFrame>

#include <functional>

class I18nService;
class QLabel;
class QPushButton;

// The question whether to trust a server certificate that the system refused: why it was
// refused, its holder, issuer, validity and fingerprint, and the buttons to cancel or to trust
// it. It holds no state of its own; its owner shows another result or the busy flag in place.
class FhirCertificateTrustCard final : public QFrame {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FhirCertificateTrustCard)

public:
    FhirCertificateTrustCard(const I18nService &i18n, FhirCertificateTrustResult result, bool busy,
        std::function<void()> onCancel, std::function<void()> onTrust, QWidget *parent = nullptr);

    void setResult(FhirCertificateTrustResult result);
    // While busy, both buttons are disabled.
    void setBusy(bool busy);
    const FhirCertificateTrustResult &result() const { return m_result; }
    // Shows the texts again, e.g. after the interface language changed.
    void retranslate();

    // Why the certificate was refused, as one sentence for the user.
    static QString problemText(const I18nService &i18n, const QList<FhirCertificateProblem> &problems);

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyWarningColours();

    const I18nService &m_i18n;
    FhirCertificateTrustResult m_result;
    QLabel *m_symbol = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_description = nullptr;
    QLabel *m_host = nullptr;
    QLabel *m_subject = nullptr;
    QLabel *m_issuer = nullptr;
    QLabel *m_validity = nullptr;
    QLabel *m_fingerprint = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_trust = nullptr;
};
