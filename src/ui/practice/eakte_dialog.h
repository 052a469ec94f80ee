#pragma once

#include "core/practice/context/fhir_context_selection.h"
#include "core/practice/context/fhir_resource_choices.h"
#include "core/practice/record/eakte_context_service.h"
#include "core/practice/record/eakte_models.h"
#include "core/practice/record/fhir_eakte_loader.h"

#include <QCoroTask>
#include <QDate>
#include <QDialog>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class Clock;
class EAkteRecordSource;
class I18nService;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class QWidget;

// What the record dialog asks of the practice-system service.
class EAkteDialogService {
public:
    virtual ~EAkteDialogService() = default;

    virtual QCoro::Task<FhirEAkteLoadResult> loadEAkte(QString patientId, std::optional<QString> start) = 0;
    virtual QCoro::Task<FhirResourceChoicesResult> searchPractitioners() = 0;
};

// The periods the dialog loads, in the order of its range list.
enum class EAkteLoadRange {
    all,
    fiveYears,
    twoYears,
    oneYear,
    threeMonths,
};

// The first day a range loads from, counted back by calendar from today; none for the whole
// record.
std::optional<QDate> eakteRangeStart(EAkteLoadRange range, const QDate &today);

// What the dialog holds while it is open: the loaded entries, the local filters and the ticked
// entry keys. Only the newest load may change it.
struct EAkteDialogState {
    QStringList selectedKeys; // in the order ticked
    EAkteLoadRange loadRange = EAkteLoadRange::all;
    bool loading = false;
    bool loaded = false;
    int loadCounter = 0;
    std::optional<QString> errorText;
    QList<EAkteEntry> entries;
    QHash<QString, QString> practitionerLabels;
    std::optional<QString> previewedKey;
    std::optional<QDate> from;
    std::optional<QDate> to;
    std::optional<QString> kind;
    std::optional<QString> authorId;
    bool onlyWithDocuments = false;
    EAkteSort sort = EAkteSort::newestFirst;
    bool includeDocuments = true;
};

// The patient-record dialog: loads the selected patient's record over a chosen period, narrows
// it down with filters that work on the local copy only, previews one entry in full and returns
// the ticked entries for the agent. It stores nothing.
class EAkteDialog final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(EAkteDialog)

public:
    EAkteDialog(FhirPatientContext patient, EAkteRecordSource &records, I18nService &i18n, QWidget *parent = nullptr);
    EAkteDialog(FhirPatientContext patient, EAkteDialogService &service, I18nService &i18n, const Clock &clock,
        QWidget *parent = nullptr);
    ~EAkteDialog() override;

    // Shows the dialog modally and returns the user's choice once it is closed; none when it was
    // closed without adding.
    static QCoro::Task<std::optional<EAkteSelection>> choose(
        FhirPatientContext patient, EAkteRecordSource &records, I18nService &i18n, QWidget *parent);
    static QCoro::Task<std::optional<EAkteSelection>> choose(EAkteDialog *dialog);

    const EAkteDialogState &state() const { return m_state; }
    // The entries the filters let through, in the list's order.
    QList<EAkteEntry> visibleEntries() const;
    // Practitioner id to the label shown for the entries' authors.
    QMap<QString, QString> authorLabels() const;
    // The choice the dialog closed with; none before, or when it closed without one.
    const std::optional<EAkteSelection> &selection() const { return m_selection; }

    // The actions behind the controls.
    void pickRange(EAkteLoadRange range);
    QCoro::Task<> load();
    void setSelected(const QString &key, bool selected);
    void preview(const QString &key);
    void selectVisible();
    void selectNone();
    void resetFilters();
    void submit();

protected:
    void done(int result) override;

private:
    EAkteDialog(std::unique_ptr<EAkteDialogService> owned, EAkteDialogService *borrowed, FhirPatientContext patient,
        I18nService &i18n, const Clock &clock, QWidget *parent);

    QString t(const QString &key, const QString &german, const QString &english, const QVariantMap &params = {}) const;
    EAkteFilter filter() const;
    QHash<QString, QString> authorLabelHash() const;
    bool isCurrent(int counter) const { return !m_closed && counter == m_state.loadCounter; }
    void takeEntries(const QList<EAkteEntry> &entries);
    QCoro::Task<> loadPractitionerLabels(int counter);
    void pickDate(std::optional<QDate> EAkteDialogState::*bound);

    void build();
    QWidget *buildLoadRow();
    QWidget *buildFilters();
    QWidget *buildSelectionRow();
    QWidget *buildBottomRow();
    void refresh();
    void refreshFilters();
    void refreshList(const QList<EAkteEntry> &visible);
    void refreshPreview();
    QWidget *entryRow(const EAkteEntry &entry, QWidget *parent);
    QString rowDetails(const EAkteEntry &entry, const QMap<QString, QString> &labels) const;

    std::unique_ptr<EAkteDialogService> m_ownedService;
    EAkteDialogService &m_service;
    FhirPatientContext m_patient;
    I18nService &m_i18n;
    const Clock &m_clock;
    EAkteDialogState m_state;
    bool m_closed = false;
    std::optional<EAkteSelection> m_selection;
    bool m_refreshing = false;

    QComboBox *m_range = nullptr;
    QPushButton *m_reload = nullptr;
    QLabel *m_loadedNote = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_error = nullptr;
    QWidget *m_filterRow = nullptr;
    QLineEdit *m_search = nullptr;
    QPushButton *m_from = nullptr;
    QToolButton *m_clearFrom = nullptr;
    QPushButton *m_to = nullptr;
    QToolButton *m_clearTo = nullptr;
    QComboBox *m_kind = nullptr;
    QComboBox *m_author = nullptr;
    QPushButton *m_onlyDocuments = nullptr;
    QComboBox *m_sort = nullptr;
    QPushButton *m_resetFilters = nullptr;
    QWidget *m_selectionRow = nullptr;
    QLabel *m_selectionStatus = nullptr;
    QLabel *m_hiddenSelected = nullptr;
    QPushButton *m_selectVisible = nullptr;
    QPushButton *m_selectNone = nullptr;
    QWidget *m_listHost = nullptr;
    QVBoxLayout *m_listLayout = nullptr;
    QStringList m_listKeys;
    QScrollArea *m_previewPane = nullptr;
    QFrame *m_previewDivider = nullptr;
    QVBoxLayout *m_previewLayout = nullptr;
    bool m_previewBuilt = false;
    QCheckBox *m_includeDocuments = nullptr;
    QPushButton *m_add = nullptr;
};
