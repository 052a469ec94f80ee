/*
 * Tests the FHIR context dialog through its real widgets, with a scripted service in place of the
 * practice system. The fixture scripts a working connection and short lists, opens a dialog, and
 * the tests then type and click and read back widgets, accessors and recorded requests. A scripted
 * operation answers from its function at once or, with hold set, parks the call until the test
 * answers or fails it. An answer must be scripted before the step that asks for it. Records and
 * call counts live in the service, so they carry over when a test opens a second dialog.
 */
#include "core/platform/i18n_service.h"
#include "core/practice/fhir/fhir_error.h"
#include "foundation/app_paths.h"
#include "ui/practice/fhir_context_dialog.h"
#include "ui/shell/theme.h"
#include "ui/widgets/widgets.h"

#include "support/await_task.h"
#include "support/fakes/scripted_operation.h"
#include "support/find_widget.h"
#include "support/saved_picture.h"

#include "ui/real_dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <exception>
#include <memory>

namespace {

using namespace Qt::StringLiterals;
using testsupport::find;

// T is what the awaited call yields. One operation per service call lets a test hold the patient
// search, say, while the connection still answers at once.
template <typename T>
using Operation = testsupport::ScriptedOperation<T>;

// The practice system as the dialog sees it, scripted by the test; it records what was asked.
class FakeContextService final : public FhirContextDialogService {
public:
    QCoro::Task<FhirConnectionStatus> getConnection() override { return connection.run(); }
    QCoro::Task<FhirPatientSearchResult> searchPatientByName(FhirPatientQuery query) override
    {
        // Recorded before the answer runs, so a query counts even when its answer is held or
        // throws.
        queries.append(query);
        return patients.run();
    }
    QCoro::Task<FhirResourceChoicesResult> searchPractitioners() override { return practitioners.run(); }
    QCoro::Task<FhirResourceChoicesResult> searchOrganizations(QString practitionerId) override
    {
        // One entry per request for sites, which shows both whether a practitioner was taken and
        // whose sites were asked for.
        organizationRequests.append(practitionerId);
        return organizations.run();
    }
    QCoro::Task<FhirPatientContextResult> createPatientContext(
        QString organizationId, FhirContextEntry patient, QString practitionerId) override
    {
        // The row is organization id, patient reference, practitioner id, for example bs1,
        // Patient/p1, dr1. Tests compare it as a whole, so the order matters.
        created.append({organizationId, patient.reference, practitionerId});
        return create.run();
    }
    // A coroutine of its own because the interface yields nothing while the scripted operation
    // yields a bool. The bool is dropped; the dialog learns of a failure only through an
    // exception.
    QCoro::Task<> trustCertificate(QString fingerprint, QString host, int port) override
    {
        // The port becomes text so that the row fits one string list: 16596 is compared as
        // "16596". A failed attempt leaves a row too.
        trusted.append({fingerprint, host, QString::number(port)});
        co_await trust.run();
    }

    Operation<FhirConnectionStatus> connection;
    Operation<FhirPatientSearchResult> patients;
    Operation<FhirResourceChoicesResult> practitioners;
    Operation<FhirResourceChoicesResult> organizations;
    Operation<FhirPatientContextResult> create;
    Operation<bool> trust;
    QList<FhirPatientQuery> queries;
    QStringList organizationRequests;
    QList<QStringList> created;
    QList<QStringList> trusted;
};

// Gives one choice per id, in the given order: dr1 becomes the label "Name dr1 · ID dr1". The
// certificate part stays unset, so the dialog takes the result as a list and not as a question.
FhirResourceChoicesResult choices(const QStringList &ids)
{
    FhirResourceChoicesResult result;
    for (const QString &id : ids)
        result.choices.append({id, u"Name "_s + id + u" · ID "_s + id});
    return result;
}

// The id p1 becomes the reference Patient/p1, which later turns up in the recorded context
// request. Without a number the dialog writes "Patienten-ID nicht verfügbar" behind the label.
FhirContextEntry entry(const QString &id, const QString &label, std::optional<QString> number)
{
    return {u"Patient/"_s + id, u"Patient"_s, u"Patient"_s, label, std::move(number)};
}

// A result carrying this makes the dialog ask about the certificate. Fingerprint, host and port
// have to come back unchanged in trustCertificate.
FhirCertificateTrustResult untrusted()
{
    return {u"127.0.0.1"_s, 16596, {u"AB:CD"_s, u"CN=Praxis"_s, u"CN=Praxis"_s, {}, {}, false, {}}};
}

// A default status counts as not connected, so the flag must be set before the search rows become
// usable.
FhirConnectionStatus connectedStatus()
{
    FhirConnectionStatus status;
    status.connected = true;
    return status;
}

// Holds the service, the texts and the current dialog. Tests change the scripted answers or the
// default ids first and call open() afterwards.
class FhirContextDialogTest : public ::testing::Test {
protected:
    // The texts are loaded before a dialog exists because the tests compare German messages. One
    // practitioner and one site are offered, which the dialog takes by itself; a test that needs
    // the pickers scripts two of each.
    void SetUp() override
    {
        testsupport::awaitTask(i18n.init());
        service.connection.answer = [] { return connectedStatus(); };
        // The second patient has no number, so both forms of the result label appear in one
        // search.
        service.patients.answer = [] {
            return FhirPatientSearchResult {{}, {entry(u"p1"_s, u"Erika Mustermann, geb. 12.08.1964, female"_s, u"4711"_s),
                                                   entry(u"p2"_s, u"Max Mustermann"_s, std::nullopt)}};
        };
        service.practitioners.answer = [] { return choices({u"dr1"_s}); };
        service.organizations.answer = [] { return choices({u"bs1"_s}); };
    }

    // Builds and shows a new dialog, then destroys the previous one, so widget pointers fetched
    // earlier dangle. The defaults are functions that read the fixture's strings when the dialog
    // calls them; set the strings before the dialog needs them.
    FhirContextDialog &open()
    {
        dialog = std::make_unique<FhirContextDialog>(service,
            FhirContextDialog::Defaults {[this] { return defaultPractitioner; }, [this] { return defaultOrganization; }},
            i18n);
        dialog->show();
        return *dialog;
    }

    // Looks in the dialog opened last, so open() must have run. Tests that expect a widget to be
    // gone ask findChild directly and compare with null.
    template <typename W = QWidget>
    W *widget(const QString &name) const
    {
        return find<W>(*dialog, name);
    }

    // A hidden line reads as an empty string whatever text the label still holds, so comparing
    // with QString() means that no message is on screen.
    QString errorLine() const
    {
        const QLabel *line = widget<QLabel>(u"fhir-context-error"_s);
        return line->isVisible() ? line->text() : QString();
    }

    // Replaces the family name and leaves the other fields as they are. setText does not emit
    // textEdited, so unlike keyClicks it does not look like typing to a line edit's listeners.
    void searchFor(const QString &family)
    {
        widget<QLineEdit>(u"fhir-family"_s)->setText(family);
        QTest::mouseClick(widget<QPushButton>(u"fhir-search"_s), Qt::LeftButton);
    }

    // Rows are named by position from 0, so row 1 is the second patient found. Clicking a ticked
    // row chooses that patient again and starts a new load.
    void tick(int row) { QTest::mouseClick(widget<QCheckBox>(u"fhir-result-"_s + QString::number(row)), Qt::LeftButton); }

    // Setting the index from code does not emit activated, which Qt keeps for a choice by the
    // user, so the signal is sent by hand. Index 0 is the first choice offered, as the picker has
    // no extra entry.
    void pick(const QString &pickerName, int index)
    {
        auto *picker = widget<QComboBox>(pickerName);
        picker->setCurrentIndex(index);
        Q_EMIT picker->activated(index);
    }

    // A hidden button counts as not enabled, which covers the states where the dialog takes the
    // button away, such as an open certificate question.
    bool confirmEnabled() const
    {
        const auto *confirm = widget<QPushButton>(u"fhir-context-confirm"_s);
        return confirm->isVisible() && confirm->isEnabled();
    }

    // The dialog is declared last and is therefore destroyed first, while the texts, the service
    // and the default ids it was built on still exist.
    I18nService i18n {AppPaths::assetsDir()};
    FakeContextService service;
    // Left empty, no practitioner or site is preselected by default.
    QString defaultPractitioner;
    QString defaultOrganization;
    std::unique_ptr<FhirContextDialog> dialog;
};

// Covers both ways to have no connection: a status that says so and a request that fails. Each
// leaves its own message and a search that cannot be started.
TEST_F(FhirContextDialogTest, WithoutAConnectionNothingCanBeSearched)
{
    service.connection.answer = [] { return FhirConnectionStatus {}; };
    open();
    for (const QString &name :
        {u"fhir-family"_s, u"fhir-given"_s, u"fhir-birth-date"_s, u"fhir-patient-number"_s, u"fhir-search"_s})
        EXPECT_FALSE(widget(name)->isEnabled()) << name.toStdString();
    EXPECT_FALSE(widget(u"fhir-context-confirm"_s)->isVisible());
    EXPECT_EQ(errorLine(), u"Bitte zuerst unter Einstellungen → T2med FHIR verbinden."_s);

    // The return type has to be written out, since a lambda that just throws would otherwise
    // return void. The format kind shows up as the prefix "FormatException: ".
    service.connection.answer = []() -> FhirConnectionStatus {
        throw FhirError(FhirError::Kind::format, u"Ungültige FHIR-Basis-URL"_s);
    };
    open();
    EXPECT_EQ(errorLine(), u"FormatException: Ungültige FHIR-Basis-URL"_s);
    EXPECT_FALSE(widget(u"fhir-search"_s)->isEnabled());
}

TEST_F(FhirContextDialogTest, SearchesShowTheirResultsOrSayWhyThereAreNone)
{
    open();
    // Three blanks count as nothing entered, so the dialog asks for input and sends no query.
    searchFor(u"   "_s);
    EXPECT_EQ(errorLine(), u"Bitte mindestens Patienten-ID, Nachname, Vorname oder Geburtsdatum angeben."_s);
    EXPECT_TRUE(service.queries.isEmpty());

    // The blanks around the values show that the fields are trimmed: " Erika " is sent as "Erika"
    // and " 4711" as "4711". The birth date goes out as typed, not converted.
    widget<QLineEdit>(u"fhir-given"_s)->setText(u" Erika "_s);
    widget<QLineEdit>(u"fhir-birth-date"_s)->setText(u"12.08.1964"_s);
    widget<QLineEdit>(u"fhir-patient-number"_s)->setText(u" 4711"_s);
    searchFor(u" Mustermann"_s);
    ASSERT_EQ(service.queries.size(), 1);
    // Refers into the recorded list, which a further search appends to, so it is read before the
    // next search.
    const FhirPatientQuery &query = service.queries.first();
    EXPECT_EQ(QStringList({query.family, query.given, query.birthDate, query.patientNumber}),
        QStringList({u"Mustermann"_s, u"Erika"_s, u"12.08.1964"_s, u"4711"_s}));
    EXPECT_EQ(errorLine(), QString());
    EXPECT_EQ(widget<QCheckBox>(u"fhir-result-0"_s)->text(),
        u"Erika Mustermann, geb. 12.08.1964, female · Patienten-ID 4711"_s);
    EXPECT_EQ(widget<QCheckBox>(u"fhir-result-1"_s)->text(), u"Max Mustermann · Patienten-ID nicht verfügbar"_s);
    EXPECT_FALSE(confirmEnabled()) << "no patient chosen yet";

    service.patients.answer = [] { return FhirPatientSearchResult {}; };
    searchFor(u"Niemand"_s);
    EXPECT_EQ(errorLine(), u"Keine passenden Patienten gefunden."_s);
    // The rows of the search before must be gone from the dialog; a row that was merely hidden
    // would still be found here.
    EXPECT_EQ(dialog->findChild<QCheckBox *>(u"fhir-result-0"_s), nullptr);

    service.patients.answer = []() -> FhirPatientSearchResult {
        throw FhirError(FhirError::Kind::format, u"Ungültiger Patient im Suchergebnis"_s);
    };
    searchFor(u"Mustermann"_s);
    EXPECT_EQ(errorLine(), u"FormatException: Ungültiger Patient im Suchergebnis"_s);
}

// Return in a dialog may press its default button and close it. The visibility check matters
// because a result of 0 is both the initial value and the one of a rejected dialog.
TEST_F(FhirContextDialogTest, ReturnInASearchFieldSearchesAndKeepsTheDialogOpen)
{
    open();
    auto *family = widget<QLineEdit>(u"fhir-family"_s);
    family->setText(u"Mustermann"_s);
    family->setFocus();
    QTest::keyClick(family, Qt::Key_Return);
    EXPECT_EQ(service.queries.size(), 1);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), 0);
}

TEST_F(FhirContextDialogTest, WhileASearchRunsTheSearchRowsAreDisabled)
{
    open();
    // Holding the search keeps the dialog in its busy state for as long as the checks need it.
    // Answering the held call resumes the dialog at once, so the later checks need no event loop.
    service.patients.hold = true;
    searchFor(u"Mustermann"_s);
    EXPECT_FALSE(widget(u"fhir-family"_s)->isEnabled());
    EXPECT_FALSE(widget(u"fhir-search"_s)->isEnabled());
    service.patients.held.first()->answer(FhirPatientSearchResult {});
    EXPECT_TRUE(widget(u"fhir-family"_s)->isEnabled());
    EXPECT_TRUE(widget(u"fhir-search"_s)->isEnabled());
}

// Qt takes the focus from a widget that gets disabled, so the dialog has to put it back itself,
// once after the connection is known and again after a search.
TEST_F(FhirContextDialogTest, TheFocusReturnsToTheSearchInputsWhenTheyAreEnabledAgain)
{
    service.connection.hold = true;
    open();
    QWidget *family = widget(u"fhir-family"_s);
    // The dialog's own focusWidget tells which child would get the keys, even if the test window
    // is not the active one.
    EXPECT_NE(dialog->focusWidget(), family) << "nothing takes keys before the connection is known";
    service.connection.held.first()->answer(connectedStatus());
    EXPECT_EQ(dialog->focusWidget(), family) << "the family name takes the first keys";

    auto *given = widget<QLineEdit>(u"fhir-given"_s);
    given->setText(u"Erika"_s);
    given->setFocus();
    service.patients.hold = true;
    QTest::keyClick(given, Qt::Key_Return);
    // The field searched from is disabled while the search is held and has lost the focus; the
    // family name must not receive it afterwards.
    EXPECT_NE(dialog->focusWidget(), given);
    service.patients.held.first()->answer(FhirPatientSearchResult {});
    EXPECT_EQ(dialog->focusWidget(), given) << "typing goes on in the field searched from";
}

// With one practitioner and one site there is nothing to pick, so ticking a patient is enough to
// reach an enabled confirm button.
TEST_F(FhirContextDialogTest, SingleChoicesAreTakenWithoutPickers)
{
    open();
    searchFor(u"Mustermann"_s);
    tick(0);
    EXPECT_TRUE(widget<QCheckBox>(u"fhir-result-0"_s)->isChecked());
    EXPECT_FALSE(widget<QCheckBox>(u"fhir-result-1"_s)->isChecked());
    EXPECT_FALSE(widget(u"fhir-practitioner"_s)->isVisible());
    EXPECT_FALSE(widget(u"fhir-organization"_s)->isVisible());
    EXPECT_EQ(dialog->selectedPractitionerId(), u"dr1"_s);
    EXPECT_EQ(dialog->selectedOrganizationId(), u"bs1"_s);
    // Taking the single practitioner is itself what asks for the sites, once and with that id.
    EXPECT_EQ(service.organizationRequests, QStringList {u"dr1"_s});
    EXPECT_TRUE(confirmEnabled());

    // A plain check box would now be cleared. The row stays ticked and the practitioners are
    // loaded again, which raises the calls from 1 to 2.
    tick(0);
    EXPECT_TRUE(widget<QCheckBox>(u"fhir-result-0"_s)->isChecked()) << "unticking chooses the patient again";
    EXPECT_EQ(service.practitioners.calls, 2) << "and loads the lists again";
}

TEST_F(FhirContextDialogTest, TheDefaultPractitionerIsPreselectedOnlyWhenOffered)
{
    service.practitioners.answer = [] { return choices({u"dr1"_s, u"dr2"_s}); };
    service.organizations.answer = [] { return choices({u"bs1"_s, u"bs2"_s}); };
    // A default counts only if it is in the loaded list. In the third case dr9 is not offered, so
    // no practitioner is chosen, no sites are requested, and the default site bs2 has no list to
    // be found in.
    const struct {
        QString practitioner;
        QString organization;
        std::optional<QString> practitionerChosen;
        std::optional<QString> organizationChosen;
    } cases[] = {
        {u"dr2"_s, u"bs2"_s, u"dr2"_s, u"bs2"_s},
        {u"dr2"_s, u"bs9"_s, u"dr2"_s, std::nullopt},
        {u"dr9"_s, u"bs2"_s, std::nullopt, std::nullopt},
        {u""_s, u""_s, std::nullopt, std::nullopt},
    };
    for (const auto &[practitioner, organization, practitionerChosen, organizationChosen] : cases) {
        defaultPractitioner = practitioner;
        defaultOrganization = organization;
        // The service outlives the dialogs of the loop, so without this the requests of earlier
        // cases would be counted at the size check below.
        service.organizationRequests.clear();
        open();
        searchFor(u"Mustermann"_s);
        // Takes the patient without a number, who can be chosen like the other one.
        tick(1);
        const std::string name = QString(practitioner + u'/' + organization).toStdString();
        EXPECT_TRUE(widget(u"fhir-practitioner"_s)->isVisible()) << name;
        EXPECT_TRUE(widget(u"fhir-organization"_s)->isVisible()) << name;
        EXPECT_EQ(dialog->selectedPractitionerId(), practitionerChosen) << name;
        EXPECT_EQ(dialog->selectedOrganizationId(), organizationChosen) << name;
        // Sites are loaded once a practitioner is chosen: one request for dr2, none for dr9 or an
        // empty default.
        EXPECT_EQ(service.organizationRequests.size(), practitionerChosen ? 1 : 0) << name;
        EXPECT_EQ(confirmEnabled(), organizationChosen.has_value()) << name;
    }

    // Goes on with the dialog of the last case, where nothing was preselected. The practitioner
    // has to be picked first, since that loads the sites from which bs2, at index 1, is picked.
    pick(u"fhir-practitioner"_s, 0);
    pick(u"fhir-organization"_s, 1);
    EXPECT_EQ(dialog->selectedPractitionerId(), u"dr1"_s);
    EXPECT_EQ(dialog->selectedOrganizationId(), u"bs2"_s);
    EXPECT_EQ(widget<QComboBox>(u"fhir-organization"_s)->currentText(), u"Name bs2 · ID bs2"_s);
    EXPECT_TRUE(confirmEnabled());
}

// Ticks the same row again after each change of the script. That starts a fresh load, whose
// message must replace the one before.
TEST_F(FhirContextDialogTest, EmptyListsSayWhatIsMissing)
{
    service.organizations.answer = [] { return FhirResourceChoicesResult {}; };
    open();
    searchFor(u"Mustermann"_s);
    tick(0);
    EXPECT_EQ(errorLine(), u"Für diesen Behandler wurde kein Behandlungsort gefunden."_s);
    EXPECT_FALSE(confirmEnabled());

    service.practitioners.answer = [] { return FhirResourceChoicesResult {}; };
    tick(0);
    EXPECT_EQ(errorLine(), u"Keine Behandler verfügbar. Bitte die t2med-Berechtigungen prüfen."_s);
    EXPECT_FALSE(confirmEnabled());

    // A failed request is told apart from an empty list by its message. The state kind is shown
    // with the prefix "Bad state: ".
    service.practitioners.answer = []() -> FhirResourceChoicesResult {
        throw FhirError(FhirError::Kind::state, u"HTTP 500 — unerwartete Antwort vom FHIR-Server"_s);
    };
    tick(0);
    EXPECT_EQ(errorLine(), u"Bad state: HTTP 500 — unerwartete Antwort vom FHIR-Server"_s);
    EXPECT_FALSE(confirmEnabled());
}

TEST_F(FhirContextDialogTest, TypingAfterResultsDropsThemAndTheChoice)
{
    open();
    widget<QLineEdit>(u"fhir-given"_s)->setText(u"x"_s);
    QTest::keyClicks(widget<QLineEdit>(u"fhir-given"_s), u"y"_s);
    searchFor(u"   "_s);
    QTest::keyClicks(widget<QLineEdit>(u"fhir-given"_s), u"z"_s);
    EXPECT_EQ(errorLine(), QString()) << "the empty-search message went with the search";

    searchFor(u"Nobody"_s);
    // The first search for this name still found the scripted patients; from here on the result is
    // empty, so there are no rows and no choice left to drop.
    service.patients.answer = [] { return FhirPatientSearchResult {}; };
    searchFor(u"Nobody"_s);
    QTest::keyClicks(widget<QLineEdit>(u"fhir-family"_s), u"x"_s);
    EXPECT_EQ(errorLine(), u"Keine passenden Patienten gefunden."_s) << "no results and no choice: nothing changes";

    service.patients.answer = [] { return FhirPatientSearchResult {{}, {entry(u"p1"_s, u"Erika"_s, u"1"_s)}}; };
    searchFor(u"Mustermann"_s);
    tick(0);
    ASSERT_TRUE(confirmEnabled());
    // Typing in a field that was not used for the search drops the result as well, since the rows
    // no longer match what the form says. The practitioner goes with the patient.
    QTest::keyClicks(widget<QLineEdit>(u"fhir-birth-date"_s), u"1"_s);
    EXPECT_EQ(dialog->findChild<QCheckBox *>(u"fhir-result-0"_s), nullptr);
    EXPECT_FALSE(confirmEnabled());
    EXPECT_EQ(dialog->selectedPractitionerId(), std::nullopt);
}

// Two requests for sites are open at once and are answered in both orders. Whichever comes last,
// the sites must belong to drB, the practitioner picked last.
TEST_F(FhirContextDialogTest, OnlyTheLastPickedPractitionersSitesAreShownWhateverTheAnswerOrder)
{
    service.practitioners.answer = [] { return choices({u"drA"_s, u"drB"_s}); };
    for (const bool reverse : {true, false}) {
        service.organizations.hold = true;
        // Calls held in the first round would otherwise stay in the list, and the indices 0 and 1
        // used below would point at the old dialog's requests.
        service.organizations.held.clear();
        open();
        searchFor(u"Mustermann"_s);
        tick(0);
        // With two practitioners and no default, ticking the patient asked for no sites. The two
        // picks are thus the only requests held: index 0 for drA, index 1 for drB.
        pick(u"fhir-practitioner"_s, 0);
        pick(u"fhir-practitioner"_s, 1);
        ASSERT_EQ(service.organizations.held.size(), 2);
        EXPECT_FALSE(widget(u"fhir-organization"_s)->isEnabled()) << "the sites are loading";
        const auto answerA = [&] { service.organizations.held.at(0)->answer(choices({u"bsA1"_s, u"bsA2"_s})); };
        const auto answerB = [&] { service.organizations.held.at(1)->answer(choices({u"bsB1"_s, u"bsB2"_s})); };
        // In this order drA's answer arrives when drB's sites are already shown and must not
        // overwrite them.
        if (reverse) {
            answerB();
            answerA();
        } else {
            answerA();
            answerB();
        }
        QStringList shown;
        for (const FhirResourceChoice &choice : dialog->organizations())
            shown << choice.id;
        EXPECT_EQ(shown, QStringList({u"bsB1"_s, u"bsB2"_s})) << "reverse: " << reverse;
        // Two entries and not four: the late or outdated answer is dropped rather than added to
        // the picker.
        EXPECT_EQ(widget<QComboBox>(u"fhir-organization"_s)->count(), 2);
        EXPECT_TRUE(widget(u"fhir-organization"_s)->isEnabled());
        EXPECT_EQ(dialog->selectedPractitionerId(), u"drB"_s);
    }
}

// Walks through a failed trust, a successful one and a cancelled one. While the question is open,
// the card takes the place of the search and the confirm button.
TEST_F(FhirContextDialogTest, ACertificateQuestionDuringALoadIsAnsweredAndTheLoadRepeated)
{
    service.practitioners.answer = [] { return FhirResourceChoicesResult {untrusted(), {}}; };
    open();
    searchFor(u"Mustermann"_s);
    tick(0);
    ASSERT_TRUE(dialog->pendingTrust());
    EXPECT_TRUE(widget(u"fhir-trust"_s)->isVisible());
    EXPECT_TRUE(widget(u"certificateTrustCard"_s)->isVisible()) << "the card asks in the dialog";
    EXPECT_TRUE(widget<QLabel>(u"certificateFingerprint"_s)->text().contains(u"AB:CD"_s));
    EXPECT_FALSE(widget(u"fhir-search"_s)->isVisible());
    EXPECT_FALSE(widget(u"fhir-context-confirm"_s)->isVisible());

    service.trust.answer = []() -> bool { throw FhirError(FhirError::Kind::general, u"Speichern fehlgeschlagen"_s); };
    // Awaited directly instead of clicked, so the failure has been handled when the next line
    // reads the message. The load is not repeated after a failure.
    testsupport::awaitTask(dialog->trustPendingCertificate());
    EXPECT_EQ(errorLine(), u"Exception: Speichern fehlgeschlagen"_s);
    EXPECT_TRUE(dialog->pendingTrust()) << "the card stays";

    service.trust.answer = [] { return true; };
    service.practitioners.answer = [] { return choices({u"dr1"_s}); };
    QTest::mouseClick(widget<QPushButton>(u"certificateTrust"_s), Qt::LeftButton);
    // The click starts work that the test has no task to await for, so it waits until the question
    // is gone.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !dialog->pendingTrust(); }));
    // The last row is the click's; the failed attempt before it was recorded as well.
    EXPECT_EQ(service.trusted.last(), QStringList({u"AB:CD"_s, u"127.0.0.1"_s, u"16596"_s}));
    EXPECT_FALSE(dialog->pendingTrust());
    EXPECT_EQ(service.practitioners.calls, 2) << "the interrupted load ran again";
    EXPECT_TRUE(widget(u"fhir-search"_s)->isVisible());
    EXPECT_TRUE(confirmEnabled());

    service.practitioners.answer = [] { return FhirResourceChoicesResult {untrusted(), {}}; };
    // Ticking again causes the third load, which ends in the question once more. Cancelling leaves
    // the count at 3.
    tick(0);
    ASSERT_TRUE(dialog->pendingTrust());
    QTest::mouseClick(widget<QPushButton>(u"certificateCancel"_s), Qt::LeftButton);
    EXPECT_FALSE(dialog->pendingTrust());
    EXPECT_TRUE(widget(u"fhir-search"_s)->isVisible());
    EXPECT_FALSE(widget(u"fhir-practitioner"_s)->isVisible());
    EXPECT_FALSE(confirmEnabled());
    EXPECT_EQ(service.practitioners.calls, 3) << "cancelling repeats nothing";
}

TEST_F(FhirContextDialogTest, ConfirmingCannotBeClosedAndAFailureKeepsTheChoice)
{
    open();
    searchFor(u"Mustermann"_s);
    tick(0);
    // Keeps the confirmation open, so the checks see the dialog while it must neither change its
    // choice nor close.
    service.create.hold = true;
    QTest::mouseClick(widget<QPushButton>(u"fhir-context-confirm"_s), Qt::LeftButton);
    ASSERT_EQ(service.create.held.size(), 1);
    EXPECT_EQ(service.created.first(), QStringList({u"bs1"_s, u"Patient/p1"_s, u"dr1"_s}));
    for (const QString &name : {u"fhir-family"_s, u"fhir-search"_s, u"fhir-result-0"_s, u"fhir-practitioner"_s,
             u"fhir-organization"_s, u"fhir-context-close"_s, u"fhir-context-confirm"_s})
        EXPECT_FALSE(widget(name)->isEnabled()) << name.toStdString();
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    // Escape and a direct reject are both tried. The cast uses the public slot of QDialog; the
    // call is virtual, so it still reaches an override in the dialog.
    static_cast<QDialog *>(dialog.get())->reject();
    EXPECT_TRUE(dialog->isVisible()) << "no closing while confirming";

    service.create.held.first()->fail(FhirError(FhirError::Kind::state,
        u"t2med hat einen anderen Behandler oder Behandlungsort zugeordnet. Bitte die Auswahl prüfen."_s));
    EXPECT_EQ(errorLine(),
        u"Bad state: t2med hat einen anderen Behandler oder Behandlungsort zugeordnet. Bitte die Auswahl prüfen."_s);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(confirmEnabled()) << "the choice stays for another try";

    QTest::mouseClick(widget<QPushButton>(u"fhir-context-confirm"_s), Qt::LeftButton);
    // An answer with neither a certificate question nor a context counts as a failure: the dialog
    // stays open and says so. The newest held call is the last one.
    service.create.held.last()->answer(FhirPatientContextResult {});
    EXPECT_EQ(errorLine(), u"Bad state: Patientenkontext konnte nicht übernommen werden"_s);

    QTest::mouseClick(widget<QPushButton>(u"fhir-context-confirm"_s), Qt::LeftButton);
    // A context that is present closes the dialog as accepted, even though its fields are at their
    // defaults here.
    service.create.held.last()->answer(
        FhirPatientContextResult {{}, std::make_shared<const FhirPatientContext>(FhirPatientContext {})});
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

TEST_F(FhirContextDialogTest, ACertificateQuestionWhileConfirmingRepeatsTheConfirmation)
{
    service.create.answer = [] { return FhirPatientContextResult {untrusted(), nullptr}; };
    open();
    searchFor(u"Mustermann"_s);
    tick(0);
    QTest::mouseClick(widget<QPushButton>(u"fhir-context-confirm"_s), Qt::LeftButton);
    ASSERT_TRUE(dialog->pendingTrust());
    // The confirmation has ended with a question, so the ban on closing is lifted while the user
    // decides.
    EXPECT_TRUE(widget(u"fhir-context-close"_s)->isEnabled());

    // Must be scripted before the trust is given, because the confirmation is repeated inside that
    // call and would otherwise run into the same question again.
    service.create.answer = [] {
        return FhirPatientContextResult {{}, std::make_shared<const FhirPatientContext>(FhirPatientContext {})};
    };
    testsupport::awaitTask(dialog->trustPendingCertificate());
    // The interrupted request and its repetition; the user does not press confirm a second time.
    EXPECT_EQ(service.created.size(), 2);
    EXPECT_FALSE(dialog->isVisible());
}

// The practitioner load is still held when the dialog is closed and deleted. Its answer then
// arrives without a dialog to use it.
TEST_F(FhirContextDialogTest, AnswersAfterTheDialogClosedAreDropped)
{
    service.practitioners.hold = true;
    service.patients.hold = true;
    open();
    searchFor(u"Mustermann"_s);
    service.patients.held.first()->answer(FhirPatientSearchResult {{}, {entry(u"p1"_s, u"Erika"_s, {})}});
    tick(0);
    QTest::mouseClick(widget<QPushButton>(u"fhir-context-close"_s), Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    dialog.reset();
    // A single practitioner would normally be taken at once and its sites requested, so an empty
    // request list shows that the answer went no further.
    service.practitioners.held.first()->answer(choices({u"dr1"_s}));
    EXPECT_EQ(service.organizationRequests.size(), 0);
}

} // namespace

namespace {

// The dialog with a chosen patient and both pickers, and with an error, in both themes, saved as
// pictures for a person to look at.
TEST_F(FhirContextDialogTest, ScreenshotsInBothThemes)
{
    const QString folder = QDir(QString::fromUtf8(HALVIX_ARTEFACTS_DIR)).filePath(u"fhir-context"_s);
    ASSERT_TRUE(QDir().mkpath(folder));
    service.practitioners.answer = [] {
        return FhirResourceChoicesResult {{}, {{u"dr1"_s, u"Dr. Anna Hausarzt · ID dr1"_s}, {u"dr2"_s, u"Practitioner · ID dr2"_s}}};
    };
    service.organizations.answer = [] {
        return FhirResourceChoicesResult {{}, {{u"bs1"_s, u"Praxis am Markt · ID bs1"_s}, {u"bs2"_s, u"Filiale Nord · ID bs2"_s}}};
    };
    // Two choices are offered in each list, so the defaults are needed for both pickers to show a
    // value and for the confirm button to be enabled.
    defaultPractitioner = u"dr1"_s;
    defaultOrganization = u"bs1"_s;
    for (const bool dark : {false, true}) {
        (dark ? AppTheme::darkTheme() : AppTheme::lightTheme()).applyToApplication();
        const QString theme = dark ? u"dark"_s : u"light"_s;
        open();
        widget<QLineEdit>(u"fhir-given"_s)->setText(u"Erika"_s);
        searchFor(u"Mustermann"_s);
        tick(0);
        // Lets pending layout and paint events run before the width is measured and the picture
        // taken.
        QCoreApplication::processEvents();
        EXPECT_TRUE(confirmEnabled());
        EXPECT_LE(dialog->width(), 620);
        EXPECT_TRUE(testsupport::savePicture(dialog->grab(), folder + u"/fhir-context-chosen-"_s + theme + u".png"_s));

        // The dialog asks for the connection as it opens, so the answer is swapped before open()
        // and put back afterwards for the next theme.
        service.connection.answer = [] { return FhirConnectionStatus {}; };
        open();
        QCoreApplication::processEvents();
        EXPECT_TRUE(testsupport::savePicture(dialog->grab(), folder + u"/fhir-context-not-connected-"_s + theme + u".png"_s));
        service.connection.answer = [] { return connectedStatus(); };
    }
    // The theme applies to the whole application and would otherwise stay dark for tests that run
    // later in the same process.
    AppTheme::lightTheme().applyToApplication();
}

using uitest::DialogEnd;

class FhirContextDialogEndTest : public FhirContextDialogTest, public ::testing::WithParamInterface<DialogEnd> {};

// Runs once per way of ending a dialog and follows the code that awaits it: the result must reach
// that code, and the dialog must then be deleted without the test doing it.
TEST_P(FhirContextDialogEndTest, TheAwaitingCodeResumesWithTheResultBeforeTheDialogIsDeleted)
{
    service.create.answer = [] {
        return FhirPatientContextResult {{}, std::make_shared<const FhirPatientContext>(FhirPatientContext {})};
    };
    // Not kept in the fixture's pointer, because the awaited dialog is deleted on its own and a
    // second owner would delete it again.
    auto *shown = new FhirContextDialog(service,
        FhirContextDialog::Defaults {[this] { return defaultPractitioner; }, [this] { return defaultOrganization; }},
        i18n);
    // Turns null when the dialog is deleted, so it can be asked safely after the raw pointer has
    // become useless.
    const QPointer<QDialog> alive(shown);
    const auto ended = testsupport::startTask(awaitDialog(shown));
    ASSERT_EQ(uitest::shownDialog<FhirContextDialog>(), shown);

    if (GetParam() == DialogEnd::confirm) {
        // The widgets are looked up in this dialog directly, as the fixture's helpers search the
        // one made by open(), which does not exist here.
        find<QLineEdit>(*shown, u"fhir-family"_s)->setText(u"Mustermann"_s);
        QTest::mouseClick(find<QPushButton>(*shown, u"fhir-search"_s), Qt::LeftButton);
        QTest::mouseClick(find<QCheckBox>(*shown, u"fhir-result-0"_s), Qt::LeftButton);
        QTest::mouseClick(find<QPushButton>(*shown, u"fhir-context-confirm"_s), Qt::LeftButton);
    } else {
        uitest::dismiss(*shown, GetParam());
    }

    ASSERT_TRUE(QTest::qWaitFor([&] { return ended->done; }, 5000)) << "the awaiting code resumes";
    ASSERT_FALSE(ended->error);
    // Escape and closing the window both end as rejected; confirming ends as accepted.
    EXPECT_EQ(*ended->value, GetParam() == DialogEnd::confirm ? QDialog::Accepted : QDialog::Rejected);
    EXPECT_TRUE(uitest::deletedLater(alive));
}

INSTANTIATE_TEST_SUITE_P(FhirContextDialog, FhirContextDialogEndTest, uitest::allDialogEnds, uitest::dialogEndName);

} // namespace
