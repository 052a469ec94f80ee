/*
 * Runs a modal dialog in which a patient search, a practitioner list and a site list are loaded by
 * coroutines and a confirm step creates the transfer context. The coroutines write what they learn
 * into members, and refresh() derives the widgets from those members, so a state change shows once
 * refresh() has run. After each wait on the service, a coroutine checks that the dialog still
 * exists and is open before it touches a member. The practitioner and site loads also compare a
 * revision number, which tells an answer for the current choice from one for an earlier choice. A
 * step stopped by an untrusted certificate is stored as a callable and started again after the
 * user trusts it.
 */
#include "ui/practice/fhir_context_dialog.h"

#include "core/platform/i18n_service.h"
#include "core/practice/context/fhir_context_service.h"
#include "core/practice/fhir/fhir_error.h"
#include "core/settings/settings_store.h"
#include "foundation/async_tasks.h"
#include "ui/settings/fhir_certificate_trust_card.h"
#include "ui/shell/theme.h"
#include "ui/widgets/plain_text.h"
#include "ui/widgets/widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// The practice-system service as the dialog uses it.
class ServiceOperations final : public FhirContextDialogService {
public:
    // Keeps a reference and no ownership, so the service must outlive this adapter and the dialog
    // that holds it.
    explicit ServiceOperations(FhirContextService &service)
        : m_service(service)
    {
    }

    QCoro::Task<FhirConnectionStatus> getConnection() override { return m_service.getConnection(); }
    QCoro::Task<FhirPatientSearchResult> searchPatientByName(FhirPatientQuery query) override
    {
        return m_service.searchPatientByName(std::move(query));
    }
    QCoro::Task<FhirResourceChoicesResult> searchPractitioners() override { return m_service.searchPractitioners(); }
    QCoro::Task<FhirResourceChoicesResult> searchOrganizations(QString practitionerId) override
    {
        return m_service.searchOrganizations(std::move(practitionerId));
    }
    QCoro::Task<FhirPatientContextResult> createPatientContext(
        QString organizationId, FhirContextEntry patient, QString practitionerId) override
    {
        return m_service.createPatientContext(std::move(organizationId), std::move(patient), std::move(practitionerId));
    }
    QCoro::Task<> trustCertificate(QString fingerprint, QString host, int port) override
    {
        return m_service.trustCertificate(std::move(fingerprint), std::move(host), port);
    }

private:
    FhirContextService &m_service;
};

// One choice when there is exactly one, else the preferred id when a choice has it.
std::optional<QString> preselect(const QList<FhirResourceChoice> &choices, const QString &preferred)
{
    // A single choice wins even over a different default. With choices {a} and default b the
    // result is a; with {a, b} and default b it is b; with {a, b} and default c, or with no
    // choices at all, nothing is selected and the user has to pick.
    if (choices.size() == 1)
        return choices.first().id;
    const bool offered = std::any_of(
        choices.cbegin(), choices.cend(), [&preferred](const FhirResourceChoice &choice) { return choice.id == preferred; });
    // The emptiness test keeps an unset default from matching a choice whose id happens to be
    // empty.
    return !preferred.isEmpty() && offered ? std::optional<QString>(preferred) : std::nullopt;
}

QProgressBar *busyBar(QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    // Equal minimum and maximum make Qt show a moving busy indicator instead of a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setMaximumHeight(4);
    return bar;
}

QLabel *wrappedLabel(const QString &text, QWidget *parent)
{
    auto *label = new PlainLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

// Refills the picker only when its choices changed, so an open list stays as it is.
void syncPicker(QComboBox *picker, const QList<FhirResourceChoice> &choices, const std::optional<QString> &selected)
{
    // The count is compared first, so the loop below can index both lists with the same i. Labels
    // count as well as ids: a renamed entry with an unchanged id still causes a refill.
    bool same = picker->count() == choices.size();
    for (int i = 0; same && i < picker->count(); ++i)
        same = picker->itemData(i).toString() == choices.at(i).id && picker->itemText(i) == choices.at(i).label;
    if (!same) {
        picker->clear();
        for (const FhirResourceChoice &choice : choices)
            picker->addItem(choice.label, choice.id);
    }
    // The index is set after the refill, because clearing and adding items can change the current
    // one. An absent or unknown id gives -1, which leaves the picker on its placeholder text.
    // setCurrentIndex() does not emit activated, so syncing from refresh() never starts another
    // load.
    const int index = selected ? picker->findData(*selected) : -1;
    if (picker->currentIndex() != index)
        picker->setCurrentIndex(index);
}

} // namespace

// The defaults are read through the captured settings reference each time a list arrives, not once
// here. A default changed while the dialog is open therefore counts for the next list, and the
// settings must live as long as the dialog.
FhirContextDialog::FhirContextDialog(
    FhirContextService &service, SettingsStore &settings, I18nService &i18n, QWidget *parent)
    : FhirContextDialog(std::make_unique<ServiceOperations>(service), nullptr,
          {[&settings] { return settings.fhirDefaultPractitionerId(); },
              [&settings] { return settings.fhirDefaultOrganizationId(); }},
          i18n, parent)
{
}

FhirContextDialog::FhirContextDialog(
    FhirContextDialogService &service, Defaults defaults, I18nService &i18n, QWidget *parent)
    : FhirContextDialog(nullptr, &service, std::move(defaults), i18n, parent)
{
}

// Both public constructors end here. Exactly one of the two service arguments is given: the owned
// adapter or a borrowed service that the caller keeps alive. m_service is bound through
// m_ownedService, so that member has to stay declared before it in the class.
FhirContextDialog::FhirContextDialog(std::unique_ptr<FhirContextDialogService> owned, FhirContextDialogService *borrowed,
    Defaults defaults, I18nService &i18n, QWidget *parent)
    : QDialog(parent)
    , m_ownedService(std::move(owned))
    , m_service(m_ownedService ? *m_ownedService : *borrowed)
    , m_defaults(std::move(defaults))
    , m_i18n(i18n)
{
    // refresh() dereferences the widgets, so build() comes first. The first refresh() runs while
    // m_connected is still false and thus disables the search until loadConnectionStatus() has an
    // answer.
    build();
    refresh();
    runDetached(loadConnectionStatus(), "Reading the practice-system connection");
}

FhirContextDialog::~FhirContextDialog() = default;

QCoro::Task<> FhirContextDialog::open(
    FhirContextService &service, SettingsStore &settings, I18nService &i18n, QWidget *parent)
{
    co_await awaitDialog(new FhirContextDialog(service, settings, i18n, parent));
}

QString FhirContextDialog::t(const QString &key, const QString &german, const QVariantMap &params) const
{
    return m_i18n.t(key, german, params);
}

void FhirContextDialog::build()
{
    setObjectName(u"fhir-context-dialog"_s);
    setModal(true);
    setWindowTitle(t(u"fhirContext.transferTitle"_s, u"Patient als t2med-Übertragungsziel"_s));
    setMaximumSize(620, 720);
    resize(620, 560);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(10);
    auto *title = new PlainLabel(windowTitle(), this);
    QFont titleFont = title->font();
    titleFont.setPixelSize(20);
    titleFont.setBold(true);
    title->setFont(titleFont);
    layout->addWidget(title);
    auto *description = wrappedLabel(t(u"fhirContext.transferDescription"_s,
        u"Wählen Sie den Patienten als Übertragungsziel. Patientendaten werden nicht in den Chat eingefügt."_s), this);
    AppTheme::setRole(description, ThemeRole::secondaryText);
    layout->addWidget(description);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *body = new QWidget(scroll);
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 4, 0, 4);

    m_searchSection = new QWidget(body);
    auto *search = new QVBoxLayout(m_searchSection);
    search->setContentsMargins(0, 0, 0, 0);
    search->setSpacing(8);
    auto *heading = new PlainLabel(u"Patientensuche (ID / Nachname / Vorname / Geburtsdatum)"_s, m_searchSection);
    QFont headingFont = heading->font();
    headingFont.setBold(true);
    heading->setFont(headingFont);
    search->addWidget(heading);
    // textEdited fires for typing but not for setText(), so only the user's own edits discard
    // results. m_search does not exist yet when the fields are made; the Return handler reads it
    // through this at the time of the key press.
    const auto field = [this](const QString &hint, const QString &name) {
        auto *edit = new QLineEdit(m_searchSection);
        edit->setPlaceholderText(hint);
        edit->setObjectName(name);
        connect(edit, &QLineEdit::textEdited, this, &FhirContextDialog::invalidateUnconfirmedResults);
        connect(edit, &QLineEdit::returnPressed, this, [this] {
            if (m_search->isEnabled())
                runDetached(searchPatients(), "Searching patients");
        });
        return edit;
    };
    m_family = field(u"Nachname"_s, u"fhir-family"_s);
    m_given = field(u"Vorname"_s, u"fhir-given"_s);
    m_birthDate = field(u"Geburtsdatum (JJJJ-MM-TT)"_s, u"fhir-birth-date"_s);
    m_patientNumber = field(u"Patienten-ID"_s, u"fhir-patient-number"_s);
    auto *names = new QHBoxLayout;
    names->addWidget(m_family);
    names->addWidget(m_given);
    search->addLayout(names);
    auto *dateRow = new QHBoxLayout;
    dateRow->addWidget(m_birthDate, 1);
    dateRow->addWidget(m_patientNumber, 1);
    m_search = new QPushButton(u"Suchen"_s, m_searchSection);
    m_search->setObjectName(u"fhir-search"_s);
    // Return in a search field searches (below); no button of the dialog takes it as well.
    m_search->setAutoDefault(false);
    dateRow->addWidget(m_search);
    search->addLayout(dateRow);
    m_searchProgress = busyBar(m_searchSection);
    search->addWidget(m_searchProgress);
    m_resultLayout = new QVBoxLayout;
    m_resultLayout->setSpacing(2);
    search->addLayout(m_resultLayout);
    m_requirement = wrappedLabel(t(u"fhirContext.contextRequirement"_s,
        u"Für das gewählte Patientenziel müssen Behandler und Behandlungsort gewählt werden."_s), m_searchSection);
    AppTheme::setRole(m_requirement, ThemeRole::secondaryText);
    search->addWidget(m_requirement);
    m_practitionerPicker = new QComboBox(m_searchSection);
    m_practitionerPicker->setObjectName(u"fhir-practitioner"_s);
    m_practitionerPicker->setPlaceholderText(t(u"fhirContext.practitioner"_s, u"Behandler auswählen"_s));
    m_organizationPicker = new QComboBox(m_searchSection);
    m_organizationPicker->setObjectName(u"fhir-organization"_s);
    m_organizationPicker->setPlaceholderText(t(u"fhirContext.organization"_s, u"Behandlungsort auswählen"_s));
    for (QComboBox *picker : {m_practitionerPicker, m_organizationPicker}) {
        // Sizes the pickers without regard to their longest entry, so a long practitioner or site
        // name does not widen the dialog.
        picker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        search->addWidget(picker);
    }
    m_choicesProgress = busyBar(m_searchSection);
    search->addWidget(m_choicesProgress);
    bodyLayout->addWidget(m_searchSection);

    // Stays empty until the first certificate question, when showTrustCard() puts the card into
    // its layout. refresh() shows either this host or the search section, never both.
    m_trustHost = new QWidget(body);
    m_trustHost->setObjectName(u"fhir-trust"_s);
    auto *trustLayout = new QVBoxLayout(m_trustHost);
    trustLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->addWidget(m_trustHost);
    bodyLayout->addStretch();
    scroll->setWidget(body);
    layout->addWidget(scroll, 1);

    // Placed outside the scroll area and the search section, so an error stays visible while the
    // certificate question replaces the search.
    m_errorLine = createErrorLine(this);
    m_errorLine->setObjectName(u"fhir-context-error"_s);
    QFont errorFont = m_errorLine->font();
    errorFont.setPixelSize(12);
    m_errorLine->setFont(errorFont);
    layout->addWidget(m_errorLine);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_close = new QPushButton(m_i18n.t(u"common.cancel"_s), this);
    m_close->setObjectName(u"fhir-context-close"_s);
    m_close->setAutoDefault(false);
    AppTheme::setRole(m_close, ThemeRole::outlinedButton);
    m_confirm = new QPushButton(style()->standardIcon(QStyle::SP_DialogApplyButton),
        t(u"fhirContext.selectPatient"_s, u"Patient übernehmen"_s), this);
    m_confirm->setObjectName(u"fhir-context-confirm"_s);
    m_confirm->setDefault(false);
    m_confirm->setAutoDefault(false);
    buttons->addWidget(m_close);
    buttons->addWidget(m_confirm);
    layout->addLayout(buttons);

    connect(m_search, &QPushButton::clicked, this, [this] { runDetached(searchPatients(), "Searching patients"); });
    // activated reports a pick by the user and not a programmatic index change. It also fires when
    // the same entry is picked again, which loads the sites anew.
    connect(m_practitionerPicker, &QComboBox::activated, this, [this](int index) {
        runDetached(loadOrganizations(m_practitionerPicker->itemData(index).toString()), "Loading practice sites");
    });
    connect(m_organizationPicker, &QComboBox::activated, this,
        [this](int index) { chooseOrganization(m_organizationPicker->itemData(index).toString()); });
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_confirm, &QPushButton::clicked, this, [this] { runDetached(activatePatient(), "Selecting the patient"); });
}

// The one place that sets m_connected, run once per dialog. If the request fails or reports no
// connection, the flag stays false, the search inputs stay disabled and the confirm button stays
// hidden until the dialog is opened again.
QCoro::Task<> FhirContextDialog::loadConnectionStatus()
{
    const QPointer<FhirContextDialog> alive(this);
    try {
        const FhirConnectionStatus status = co_await m_service.getConnection();
        if (!alive || !isOpen())
            co_return;
        m_connected = status.connected;
        if (!m_connected) {
            setError(t(u"fhirContext.connectInSettings"_s, u"Bitte zuerst unter Einstellungen → T2med FHIR verbinden."_s));
        }
    } catch (const std::exception &error) {
        if (alive && isOpen())
            setError(fhirTextForm(error));
    }
    if (alive)
        refresh();
}

// Forgets the chosen patient and everything loaded for it. Raising the revision makes running
// practitioner and site loads stale, and a stale load no longer clears its own busy flag in
// endLoad(), so both flags are cleared here. Without that the progress bar would keep running and
// confirming would stay blocked. m_selectedRow may keep its old value because refresh() reads it
// only while a patient is selected.
void FhirContextDialog::resetCandidate()
{
    ++m_selectionRevision;
    m_selectedPatient.reset();
    m_practitioners.clear();
    m_organizations.clear();
    m_selectedPractitionerId.reset();
    m_selectedOrganizationId.reset();
    m_loadingPractitioners = false;
    m_loadingOrganizations = false;
}

// Results belong to the text they were searched with, so an edit discards them together with the
// choice made from them. With nothing to discard it returns early, which also leaves a shown
// message such as the one for an empty search result in place while the user types.
void FhirContextDialog::invalidateUnconfirmedResults()
{
    if (m_results.isEmpty() && !m_selectedPatient)
        return;
    resetCandidate();
    m_results.clear();
    m_error.reset();
    showResults();
    refresh();
}

QCoro::Task<> FhirContextDialog::searchPatients()
{
    // The fields are read before the first wait, so the request uses the text as it was when the
    // search began. Trimming makes a field of blanks count as empty: four such fields give the
    // error below and no request.
    const FhirPatientQuery query {
        m_family->text().trimmed(), m_given->text().trimmed(), m_birthDate->text().trimmed(), m_patientNumber->text().trimmed()};
    // Old results and the old choice go before the input check, so even a search refused for empty
    // fields leaves no earlier patient selected.
    resetCandidate();
    m_results.clear();
    showResults();
    if (query.family.isEmpty() && query.given.isEmpty() && query.birthDate.isEmpty() && query.patientNumber.isEmpty()) {
        setError(u"Bitte mindestens Patienten-ID, Nachname, Vorname oder Geburtsdatum angeben."_s);
        refresh();
        co_return;
    }
    beginLoad(m_searching);
    const QPointer<FhirContextDialog> alive(this);
    try {
        const FhirPatientSearchResult result = co_await m_service.searchPatientByName(query);
        if (!alive || !isOpen())
            co_return;
        if (result.certificateTrust) {
            // The repeated search reads the fields again. They are hidden while the question is
            // shown, so they still hold the same text.
            askForTrust(*result.certificateTrust, [this] { return searchPatients(); });
        } else {
            m_results = result.entries;
            showResults();
            if (m_results.isEmpty())
                setError(u"Keine passenden Patienten gefunden."_s);
        }
    } catch (const std::exception &error) {
        if (alive && isOpen())
            setError(fhirTextForm(error));
    }
    // Reached after a certificate question and after a failure too, so the search is no longer
    // marked busy while the question is on screen. No revision is needed: the inputs are disabled
    // during a search, so a second one cannot be started from them.
    endLoad(alive, std::nullopt, &FhirContextDialog::m_searching);
}

// Also runs when the ticked row is clicked again. The click unticks the box, refresh() ticks it
// again, and the practitioners are reloaded, which is how the user can repeat a load that failed
// or was cancelled at the certificate question.
QCoro::Task<> FhirContextDialog::choosePatient(int row)
{
    if (row < 0 || row >= m_results.size())
        co_return;
    // Has to come before the patient is stored, because it clears the stored patient. It also
    // raises the revision that loadPractitioners() then works under.
    resetCandidate();
    m_selectedPatient = m_results.at(row);
    m_selectedRow = row;
    m_error.reset();
    refresh();
    co_await loadPractitioners();
}

QCoro::Task<> FhirContextDialog::loadPractitioners()
{
    const qint64 revision = m_selectionRevision;
    beginLoad(m_loadingPractitioners);
    const QPointer<FhirContextDialog> alive(this);
    QCoro::Task<FhirResourceChoicesResult> load = m_service.searchPractitioners();
    Step retry = [this] { return loadPractitioners(); };
    // Empty when the dialog is gone, so the members below are touched only while it exists.
    const std::optional<QList<FhirResourceChoice>> loaded = co_await awaitChoices(std::move(load), revision, std::move(retry));
    if (loaded) {
        m_practitioners = *loaded;
        // Cleared here and not left to endLoad(): loadOrganizations() raises the revision, so for
        // this load the endLoad() at the end then does nothing. If this load began at revision 4
        // and a practitioner is preselected, the site load moves on to 5, and comparing 4 with 5
        // fails.
        m_loadingPractitioners = false;
        if (m_practitioners.isEmpty())
            setError(u"Keine Behandler verfügbar. Bitte die t2med-Berechtigungen prüfen."_s);
        m_selectedPractitionerId = preselect(m_practitioners, m_defaults.practitionerId());
        refresh();
        if (m_selectedPractitionerId) {
            const QString practitionerId = *m_selectedPractitionerId;
            co_await loadOrganizations(practitionerId);
        }
    }
    endLoad(alive, revision, &FhirContextDialog::m_loadingPractitioners);
}

// The id is taken by value because the coroutine outlives the call, and callers pass temporaries.
QCoro::Task<> FhirContextDialog::loadOrganizations(QString practitionerId)
{
    // Each site load takes a new revision, so the last pick wins whatever order the answers come
    // in. If the user picks one practitioner at revision 5 and another at 6, the first answer
    // compares 5 with 6 and is dropped, and the busy flag stays set for the second load.
    const qint64 revision = ++m_selectionRevision;
    m_selectedPractitionerId = practitionerId;
    m_selectedOrganizationId.reset();
    m_organizations.clear();
    beginLoad(m_loadingOrganizations);
    const QPointer<FhirContextDialog> alive(this);
    QCoro::Task<FhirResourceChoicesResult> load = m_service.searchOrganizations(practitionerId);
    Step retry = [this, practitionerId] { return loadOrganizations(practitionerId); };
    const std::optional<QList<FhirResourceChoice>> loaded = co_await awaitChoices(std::move(load), revision, std::move(retry));
    if (loaded) {
        m_organizations = *loaded;
        if (m_organizations.isEmpty())
            setError(u"Für diesen Behandler wurde kein Behandlungsort gefunden."_s);
        else
            m_selectedOrganizationId = preselect(m_organizations, m_defaults.organizationId());
    }
    endLoad(alive, revision, &FhirContextDialog::m_loadingOrganizations);
}

void FhirContextDialog::beginLoad(bool &loading)
{
    loading = true;
    m_error.reset();
    m_pendingTrust.reset();
    refresh();
}

// Static and given a QPointer because the dialog may have been destroyed during the wait. The flag
// comes as a pointer to member for the same reason: a plain reference would dangle. On a revision
// mismatch the flag is left alone, since it then belongs to a newer load or was already cleared by
// resetCandidate().
void FhirContextDialog::endLoad(
    const QPointer<FhirContextDialog> &dialog, std::optional<qint64> revision, bool FhirContextDialog::*loading)
{
    if (!isCurrent(dialog, revision))
        return;
    dialog->*loading = false;
    dialog->refresh();
}

bool FhirContextDialog::isCurrent(const QPointer<FhirContextDialog> &dialog, std::optional<qint64> revision)
{
    // The null test must stay first, as the other two read members of the dialog. Without a
    // revision only existence and openness count.
    return dialog && dialog->isOpen() && (!revision || dialog->m_selectionRevision == *revision);
}

QCoro::Task<std::optional<QList<FhirResourceChoice>>> FhirContextDialog::awaitChoices(
    QCoro::Task<FhirResourceChoicesResult> load, qint64 revision, Step retry)
{
    const QPointer<FhirContextDialog> alive(this);
    try {
        const FhirResourceChoicesResult result = co_await std::move(load);
        // A stale answer is dropped before its certificate question is looked at, so a load the
        // user has left can neither interrupt with a question nor report an error.
        if (!isCurrent(alive, revision))
            co_return std::nullopt;
        if (!result.certificateTrust)
            co_return result.choices;
        askForTrust(*result.certificateTrust, std::move(retry));
    } catch (const std::exception &error) {
        if (isCurrent(alive, revision))
            setError(fhirTextForm(error));
    }
    co_return std::nullopt;
}

void FhirContextDialog::chooseOrganization(const QString &organizationId)
{
    m_selectedOrganizationId = organizationId;
    refresh();
}

QCoro::Task<> FhirContextDialog::activatePatient()
{
    // Only the patient is checked here. The practitioner and site are required by the enabling of
    // the confirm button in refresh(); an id missing in a direct call is passed on as a null
    // string.
    if (!m_selectedPatient)
        co_return;
    const FhirContextEntry patient = *m_selectedPatient;
    const QString organizationId = m_selectedOrganizationId.value_or(QString());
    const QString practitionerId = m_selectedPractitionerId.value_or(QString());
    beginLoad(m_activating);
    const QPointer<FhirContextDialog> alive(this);
    try {
        const FhirPatientContextResult result
            = co_await m_service.createPatientContext(organizationId, patient, practitionerId);
        if (!alive || !isOpen())
            co_return;
        if (result.certificateTrust) {
            askForTrust(*result.certificateTrust, [this] { return activatePatient(); });
        } else if (result.context) {
            // accept() marks the dialog closed, after which endLoad() would no longer clear the
            // flag, so it is cleared by hand first. Nothing of the dialog is touched after
            // accept().
            m_activating = false;
            accept();
            co_return;
        } else {
            // An answer with neither a certificate question nor a context counts as a failure, so
            // the dialog never closes as accepted without a context.
            throw FhirError(FhirError::Kind::state, u"Patientenkontext konnte nicht übernommen werden"_s);
        }
    } catch (const std::exception &error) {
        if (alive && isOpen())
            setError(fhirTextForm(error));
    }
    endLoad(alive, std::nullopt, &FhirContextDialog::m_activating);
}

void FhirContextDialog::askForTrust(const FhirCertificateTrustResult &trust, Step retry)
{
    m_pendingTrust = trust;
    m_retryAfterTrust = std::move(retry);
    refresh();
}

QCoro::Task<> FhirContextDialog::trustPendingCertificate()
{
    if (!m_pendingTrust)
        co_return;
    // Copied because the pending certificate can be reset while the request is waiting.
    const FhirCertificateTrustResult trust = *m_pendingTrust;
    m_trustBusy = true;
    refresh();
    const QPointer<FhirContextDialog> alive(this);
    try {
        co_await m_service.trustCertificate(trust.info.fingerprint, trust.host, trust.port);
        if (alive && isOpen()) {
            // The step is taken out and the question cleared before the step starts, because the
            // step may meet another certificate and store a new question and retry of its own.
            // When trusting fails, neither is touched: the card stays with the error below it and
            // the user can try again.
            const Step retry = std::exchange(m_retryAfterTrust, {});
            m_pendingTrust.reset();
            // Started detached, so the card's busy state ends without waiting for the repeated
            // step. The stored callables merely return the task of a member coroutine, so the
            // running step does not depend on this local copy.
            if (retry)
                runDetached(retry(), "Repeating a step after trusting the certificate");
        }
    } catch (const std::exception &error) {
        if (alive && isOpen())
            setError(fhirTextForm(error));
    }
    if (alive && isOpen()) {
        m_trustBusy = false;
        refresh();
    }
}

// Needs a pending certificate, which refresh() checks before calling. The card is created once and
// reused: later questions and busy changes update it in place.
void FhirContextDialog::showTrustCard()
{
    if (!m_trustCard) {
        m_trustCard = new FhirCertificateTrustCard(
            m_i18n, *m_pendingTrust, m_trustBusy, [this] { cancelPendingCertificate(); },
            [this] { runDetached(trustPendingCertificate(), "Trusting the practice system's certificate"); }, m_trustHost);
        m_trustHost->layout()->addWidget(m_trustCard);
        m_trustCard->show();
        return;
    }
    m_trustCard->setResult(*m_pendingTrust);
    m_trustCard->setBusy(m_trustBusy);
}

// Brings the search section back with results and selection unchanged. The interrupted step is not
// repeated, so a practitioner or site list that was being loaded stays empty and confirming stays
// disabled until the user picks again.
void FhirContextDialog::cancelPendingCertificate()
{
    m_pendingTrust.reset();
    refresh();
}

void FhirContextDialog::setError(const std::optional<QString> &text)
{
    m_error = text;
    refresh();
}

// Escape and the window's close button arrive here as well as the cancel button. Ignoring them
// while a context is being created keeps the dialog open to receive the outcome.
void FhirContextDialog::reject()
{
    if (!m_activating)
        QDialog::reject();
}

void FhirContextDialog::done(int result)
{
    // Accepting and rejecting both pass through here. The flag is set before the base class hides
    // the dialog and signals its end, so a coroutine resumed from then on finds isOpen() false,
    // even though the object may still exist.
    m_closed = true;
    QDialog::done(result);
}

// Must follow each change of m_results, because every checkbox captures its row index and
// choosePatient() looks the entry up by that index. Deleting the old boxes also takes them out of
// the layout.
void FhirContextDialog::showResults()
{
    qDeleteAll(m_resultRows);
    m_resultRows.clear();
    for (qsizetype row = 0; row < m_results.size(); ++row) {
        const FhirContextEntry &entry = m_results.at(row);
        const QString number = entry.patientNumber.value_or(
            t(u"fhirContext.patientNumberUnavailable"_s, u"nicht verfügbar"_s));
        auto *check = new QCheckBox(t(u"fhirContext.searchResult"_s, u"{{patient}} · Patienten-ID {{id}}"_s,
                                        {{u"patient"_s, entry.label}, {u"id"_s, number}}),
            m_searchSection);
        check->setObjectName(u"fhir-result-"_s + QString::number(row));
        // clicked, unlike toggled, is not emitted by the setChecked() calls in refresh(), so
        // redrawing the ticks does not choose a patient again.
        connect(check, &QCheckBox::clicked, this,
            [this, row] { runDetached(choosePatient(int(row)), "Loading the practitioners"); });
        m_resultLayout->addWidget(check);
        m_resultRows.append(check);
    }
}

// The inputs take the focus back when they are enabled again, so typing goes on where it was: in
// the family name once the connection is known, in the field searched from once a search is done.
void FhirContextDialog::setSearchInputsEnabled(bool enabled)
{
    const QList<QWidget *> inputs {m_family, m_given, m_birthDate, m_patientNumber, m_search};
    const bool wereEnabled = m_family->isEnabled();
    // The focus has to be noted before the inputs are disabled, because Qt moves it away from a
    // widget that becomes disabled. The inputs are switched together, so the state of m_family
    // stands for them all.
    if (wereEnabled && !enabled && inputs.contains(focusWidget()))
        m_inputFocus = focusWidget();
    for (QWidget *input : inputs)
        input->setEnabled(enabled);
    if (!wereEnabled && enabled)
        (m_inputFocus ? m_inputFocus.data() : m_family)->setFocus();
}

// Rebuilds the visible state from the members and starts no requests, so it can be called
// repeatedly and after any change.
void FhirContextDialog::refresh()
{
    const bool confirming = m_activating;
    const bool asking = m_pendingTrust.has_value();
    setSearchInputsEnabled(m_connected && !m_searching && !confirming);
    m_searchProgress->setVisible(m_searching);

    for (qsizetype row = 0; row < m_resultRows.size(); ++row) {
        QCheckBox *check = m_resultRows.at(row);
        check->setEnabled(!confirming);
        // Ticks at most one row, which makes the checkboxes act as an exclusive choice.
        check->setChecked(m_selectedPatient && m_selectedRow == row);
    }

    // Both pickers appear as soon as either list offers a real choice. With one practitioner and
    // three sites both are shown, the practitioner already filled in; with one of each both stay
    // hidden, preselect() has set both ids, and the user can confirm at once.
    const bool showPickers = m_selectedPatient && (m_practitioners.size() > 1 || m_organizations.size() > 1);
    m_requirement->setVisible(showPickers);
    m_practitionerPicker->setVisible(showPickers);
    m_organizationPicker->setVisible(showPickers);
    syncPicker(m_practitionerPicker, m_practitioners, m_selectedPractitionerId);
    syncPicker(m_organizationPicker, m_organizations, m_selectedOrganizationId);
    // The practitioner picker stays usable while sites are loading: a new pick simply makes the
    // running site load stale.
    m_practitionerPicker->setEnabled(!confirming && !m_loadingPractitioners);
    m_organizationPicker->setEnabled(!confirming && !m_loadingOrganizations);
    m_choicesProgress->setVisible(m_loadingPractitioners || m_loadingOrganizations);

    m_searchSection->setVisible(!asking);
    m_trustHost->setVisible(asking);
    if (asking)
        showTrustCard();

    setErrorLine(m_errorLine, m_error.value_or(QString()));
    m_close->setEnabled(!confirming);
    m_confirm->setVisible(m_connected && !asking);
    // Requires both ids as well as finished loads, because a load can end without a selection, for
    // instance after an error or when several choices match no default.
    m_confirm->setEnabled(m_selectedPatient && !confirming && !m_searching && !m_loadingPractitioners
        && !m_loadingOrganizations && m_selectedPractitionerId && m_selectedOrganizationId);
}
