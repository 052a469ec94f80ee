#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

// The transfer target: a patient with the Encounter that ties them to a practitioner and a
// practice site. Immutable and compared by identity.
struct FhirPatientContext {
    QString patientId;
    std::optional<QString> patientNumber;
    QString patientLabel;
    QString kontextId;
    QString fhirBaseUrl;
    QString practitionerId;
    QString organizationId;
    std::optional<QString> episodeOfCareId;
};

// The selected transfer context and the revision that keeps late results from taking effect:
// work notes the revision before it starts and may select its context only while no clearing
// or other selection came in between. Emits changed() when the selection changes.
class FhirContextSelection final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FhirContextSelection)

public:
    explicit FhirContextSelection(QObject *parent = nullptr);

    std::shared_ptr<const FhirPatientContext> selected() const { return m_selected; }
    qint64 revision() const { return m_revision; }

    // Selects the context when the revision is still the one noted; otherwise a state failure.
    void activate(std::shared_ptr<const FhirPatientContext> context, qint64 notedRevision);
    // Always advances the revision; notifies only when a context was selected.
    void clear();

Q_SIGNALS:
    void changed();

private:
    std::shared_ptr<const FhirPatientContext> m_selected;
    qint64 m_revision = 0;
};
