// The practice-system section of the settings dialog, with the practitioner and practice-site
// searches answered by the test.
#include "ui/settings/settings_services_fixture.h"

#include "core/practice/fhir/fhir_trust_store.h"
#include "ui/settings/fhir_certificate_trust_card.h"
#include "ui/settings/settings_page.h"
#include "ui/settings/t2med_connection_panel.h"
#include "ui/settings/t2med_fhir_settings_section.h"
#include "ui/shell/app_badge.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

using namespace Qt::StringLiterals;

// Upper bound in milliseconds, not a delay: qWaitFor returns as soon as its condition holds, so
// only a failing wait takes the whole time.
constexpr int waitMs = 10000;

// A search answer that carries a certificate question in place of choices. Host and port are those
// of the URL in connectToPracticeSystem, and the trust test looks up this pair in the trust store
// and expects the fingerprint given here, so the three values change together.
FhirCertificateTrustResult untrusted()
{
    return {u"127.0.0.1"_s, 16596,
        {u"AB:CD:EF"_s, u"/CN=T2med"_s, u"/CN=T2med"_s, u"2025-01-31T12:00:00.000Z"_s, u"2027-01-31T12:00:00.000Z"_s,
            false, {FhirCertificateProblem::selfSigned}}};
}

// The answers of the practice system's searches, scripted by the test and recorded as asked.
struct FakeDefaultsSearch {
    // One entry for each search in turn; the last one repeats when the list is used up. The list
    // must not be empty, because the index is capped at size - 1.
    QList<FhirResourceChoicesResult> practitionerAnswers {{std::nullopt, {{u"p1"_s, u"Dr. Anna Alt · ID p1"_s}, {u"p2"_s, u"Dr. Bernd Berg · ID p2"_s}}}};
    // The sites by practitioner id. An id without an entry gets an empty list from QHash::value,
    // not an error.
    QHash<QString, QList<FhirResourceChoice>> organizationsOf {
        {u"p1"_s, {{u"o1"_s, u"Praxis Nord · ID o1"_s}}}, {u"p2"_s, {{u"o2"_s, u"Praxis Süd · ID o2"_s}}}};
    // While set, a practitioner search throws this text instead of answering. The site search
    // ignores it.
    std::optional<QString> failure;
    int practitionerSearches = 0;
    QStringList organizationSearches;
    int clearedPatients = 0;

    // The lambdas keep a pointer to this object, so it must stay where it is while a section uses
    // them. In return a test can change answers or the failure after the section is open, and the
    // next search sees it.
    T2medFhirSettingsLinks links()
    {
        return {
            [this]() -> QCoro::Task<FhirResourceChoicesResult> {
                // The counter rises after it has served as index: three entries are read as 0, 1,
                // 2 and then 2 again, a single entry always as 0. The explicit qsizetype is needed
                // because the counter is an int and size() is not.
                const FhirResourceChoicesResult answer = practitionerAnswers.at(
                    std::min<qsizetype>(practitionerSearches++, practitionerAnswers.size() - 1));
                // Thrown inside the coroutine, so the error reaches the caller when it awaits the
                // task. The search has been counted and its answer taken by then, so a failing
                // search uses up an entry too.
                if (failure)
                    throw FhirError(FhirError::Kind::state, *failure);
                co_return answer;
            },
            [this](QString practitionerId) -> QCoro::Task<FhirResourceChoicesResult> {
                // Appended before answering, so the list holds the order of the searches and
                // repeated ids as well.
                organizationSearches << practitionerId;
                co_return FhirResourceChoicesResult {std::nullopt, organizationsOf.value(practitionerId)};
            },
            [this] { ++clearedPatients; },
        };
    }
};

// Puts the section into a real settings dialog while its searches go to the fake. A test calls
// openSection first; the connection helper and the waits read the section pointer that it sets.
class T2medFhirSettingsSectionTest : public testsupport::SettingsServicesFixture {
protected:
    // Opens the dialog directly on the practice-system page. The factory link replaces the
    // creation of that section, so that it receives the fake's links.
    T2medFhirSettingsSection &openSection()
    {
        SettingsModalLinks links;
        links.practiceSystemSection = [this](SettingsContext &context) {
            return new T2medFhirSettingsSection(context, search.links());
        };
        dialog = std::make_unique<SettingsModal>(settingsServices(*services), SettingsSectionType::t2medFhir, std::move(links));
        // The dialog has to be shown because isVisible() is true only when all parents are
        // visible, and several tests check it.
        dialog->show();
        // The cast gives null when the current section is of another type, which shows that the
        // factory link was not used.
        section = qobject_cast<T2medFhirSettingsSection *>(dialog->page()->currentSection());
        EXPECT_TRUE(section);
        return *section;
    }

    // Connects through the services' context rather than by typing into the connection panel, then
    // waits until the section has followed. Needs openSection before it.
    void connectToPracticeSystem()
    {
        const QString token = u"access-1"_s;
        const QString url = u"https://127.0.0.1:16596/aps/fhir/api/r4"_s;
        // The awaited call ends the change of the context; the section may take it over later,
        // hence the separate wait below.
        testsupport::awaitTask(services->fhirContext().setManualConnection(token, url));
        ASSERT_TRUE(QTest::qWaitFor([this] { return section->connected(); }, waitMs));
    }

    // Sends a real mouse click, so a disabled button does not react, and the button has to lie
    // within the visible dialog.
    void click(const QString &name) { QTest::mouseClick(find<QAbstractButton>(name), Qt::LeftButton); }
    // Returns at once when nothing is running, so it does not prove that a load took place. Tests
    // that expect a site search wait for its record first and for idleness afterwards.
    bool waitIdle() { return QTest::qWaitFor([this] { return !section->busy(); }, waitMs); }

    // Selects an entry by its stored id, not by its text, the way a user would. An id that is not
    // in the list fails here, since findData returns -1.
    void choose(const QString &comboName, const QString &value)
    {
        auto *combo = find<QComboBox>(comboName);
        const int index = combo->findData(value);
        ASSERT_GE(index, 0) << value.toStdString();
        combo->setCurrentIndex(index);
        // QComboBox emits activated only for a choice made by the user, not for setCurrentIndex,
        // so the signal is sent by hand.
        Q_EMIT combo->activated(index);
    }

    // Writes each entry as text=value, for example "ID p2=p2", so that one comparison covers
    // texts, ids and order. An entry without an id ends in the equals sign.
    QStringList entries(const QString &comboName) const
    {
        auto *combo = find<QComboBox>(comboName);
        QStringList texts;
        for (int i = 0; i < combo->count(); ++i)
            texts << combo->itemText(i) + u'=' + combo->itemData(i).toString();
        return texts;
    }

    FakeDefaultsSearch search;
    // Belongs to the dialog and is null until openSection has run.
    T2medFhirSettingsSection *section = nullptr;
};

// The address is checked when Return is pressed. An accepted one is stored trimmed and appears in
// the start URL; a refused one leaves the preference and the URL as they were and shows the
// message.
TEST_F(T2medFhirSettingsSectionTest, TheBridgeAddressTakesOnlyAStandardIpv4Address)
{
    openSection();
    const QString invalid = u"Bitte eine gültige IPv4-Adresse eingeben (z. B. 127.0.0.1)."_s;
    EXPECT_EQ(find<QLabel>(u"t2med-direct-start-url"_s)->text(),
        u"http://127.0.0.1:45224/fhir-context?kontextId=${kontextId}&fhirBasisUrl=${fhirBasisUrl}&oAuthToken=${oAuthToken}"_s);
    EXPECT_EQ(find<QLabel>(u"t2med-bridge-port"_s)->text(), u"—"_s) << "nothing listens, so no port is shown";
    EXPECT_EQ(find<AppBadge>(u"t2med-direct-start-inactive"_s)->text(), u"Nicht aktiv"_s);
    EXPECT_EQ(find<AppBadge>(u"t2med-direct-start-inactive"_s)->variant(), AppBadgeVariant::destructive);
    EXPECT_FALSE(find<QToolButton>(u"t2med-direct-start-copy"_s)->isEnabled());
    EXPECT_EQ(find<QToolButton>(u"t2med-direct-start-copy"_s)->text(), u"Kopieren"_s);

    struct Case {
        QString typed;
        QString stored; // the preference afterwards
        bool refused;
    };
    const QList<Case> cases {
        {u"192.168.0.10"_s, u"192.168.0.10"_s, false},
        {u" 10.0.0.5 "_s, u"10.0.0.5"_s, false},
        {u"0.0.0.0"_s, u"10.0.0.5"_s, true},
        {u"255.255.255.255"_s, u"10.0.0.5"_s, true},
        {u"010.0.0.1"_s, u"10.0.0.5"_s, true},
        {u"localhost"_s, u"10.0.0.5"_s, true},
        {u"::1"_s, u"10.0.0.5"_s, true},
        {u""_s, u"10.0.0.5"_s, true},
        {u"127.0.0.1"_s, u"127.0.0.1"_s, false},
    };
    auto *host = find<QLineEdit>(u"t2med-bridge-host"_s);
    for (const Case &c : cases) {
        host->setText(c.typed);
        QTest::keyClick(host, Qt::Key_Return);
        // For a refused input the condition already holds at the first check, so this wait proves
        // nothing there. The event round below gives pending work the chance to run before the
        // message is checked.
        ASSERT_TRUE(QTest::qWaitFor([&] { return services->settings().fhirLaunchBridgeHost() == c.stored; }, waitMs))
            << c.typed.toStdString();
        QCoreApplication::processEvents();
        EXPECT_EQ(section->hostError(), c.refused ? invalid : QString()) << c.typed.toStdString();
        // isHidden() reads the label's own state and, unlike isVisible(), does not depend on its
        // parents.
        EXPECT_EQ(!find<QLabel>(u"t2med-bridge-host-error"_s)->isHidden(), c.refused) << c.typed.toStdString();
        EXPECT_EQ(host->text(), c.typed) << "the field keeps what was typed";
        EXPECT_TRUE(find<QLabel>(u"t2med-direct-start-url"_s)->text().startsWith(u"http://"_s + c.stored + u":45224/fhir-context?"_s))
            << c.typed.toStdString();
    }
}

// The record tools depend on the integration only for being operable. Their own stored value
// survives switching off, so switching on again brings back the earlier choice.
TEST_F(T2medFhirSettingsSectionTest, SwitchingTheIntegrationOffDropsThePatientAndDisablesTheRecordTools)
{
    openSection();
    auto *enabled = find<QCheckBox>(u"t2med-fhir-enabled"_s);
    auto *tools = find<QCheckBox>(u"t2med-eakte-agent-tools"_s);
    ASSERT_TRUE(enabled->isChecked());
    ASSERT_TRUE(tools->isEnabled());

    enabled->click();
    // The cleared patient is the signal to wait for; the checks that follow expect the preference
    // and the other checkbox to have changed by then.
    ASSERT_TRUE(QTest::qWaitFor([this] { return search.clearedPatients == 1; }, waitMs));
    EXPECT_FALSE(services->settings().fhirEnabled());
    EXPECT_FALSE(tools->isEnabled());
    EXPECT_TRUE(tools->isChecked()) << "the stored value of the record tools stays";
    EXPECT_TRUE(services->settings().eakteAgentToolsEnabled());

    enabled->click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return services->settings().fhirEnabled(); }, waitMs));
    EXPECT_TRUE(tools->isEnabled());
    EXPECT_EQ(search.clearedPatients, 1) << "switching on selects nobody and clears nothing";

    tools->click();
    EXPECT_TRUE(QTest::qWaitFor([this] { return !services->settings().eakteAgentToolsEnabled(); }, waitMs));
}

// The stored site o9 is deliberately not among the sites of p2, which has only o2. So the test
// covers an id the search lists and one it does not.
TEST_F(T2medFhirSettingsSectionTest, DefaultsLoadOnlyWhenConnectedAndSavedIdsOutliveADisconnect)
{
    // Stored before the section opens, so that it starts with both ids and has no names for them
    // yet.
    testsupport::awaitTask(services->settings().setFhirDefaultPractitionerId(u"p2"_s));
    testsupport::awaitTask(services->settings().setFhirDefaultOrganizationId(u"o9"_s));
    openSection();
    EXPECT_FALSE(find<QPushButton>(u"t2med-defaults-load"_s)->isEnabled());
    EXPECT_TRUE(find<QLabel>(u"t2med-defaults-connect-first"_s)->isVisible());
    EXPECT_EQ(entries(u"t2med-default-practitioner"_s), (QStringList {u"Keine Vorauswahl="_s, u"ID p2=p2"_s}));
    EXPECT_EQ(search.practitionerSearches, 0) << "nothing is loaded without being asked";

    connectToPracticeSystem();
    EXPECT_TRUE(find<QPushButton>(u"t2med-defaults-load"_s)->isEnabled());
    EXPECT_FALSE(find<QLabel>(u"t2med-defaults-connect-first"_s)->isVisible());
    click(u"t2med-defaults-load"_s);
    // One click leads to two searches: the practitioners, then the sites of the stored
    // practitioner p2. Waiting for the second record first keeps waitIdle from returning too
    // early.
    ASSERT_TRUE(QTest::qWaitFor([this] { return search.organizationSearches.size() == 1; }, waitMs));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(search.organizationSearches, QStringList {u"p2"_s});
    EXPECT_EQ(entries(u"t2med-default-practitioner"_s),
        (QStringList {u"Keine Vorauswahl="_s, u"Dr. Anna Alt · ID p1=p1"_s, u"Dr. Bernd Berg · ID p2=p2"_s}));
    EXPECT_EQ(find<QComboBox>(u"t2med-default-practitioner"_s)->currentData().toString(), u"p2"_s);
    // The listed site comes first and the unlisted o9 is appended with its bare id, so that it can
    // stay selected.
    EXPECT_EQ(entries(u"t2med-default-organization"_s),
        (QStringList {u"Keine Vorauswahl="_s, u"Praxis Süd · ID o2=o2"_s, u"ID o9=o9"_s}));
    EXPECT_EQ(find<QComboBox>(u"t2med-default-organization"_s)->currentData().toString(), u"o9"_s);

    // Disconnecting drops the loaded names, and the lists fall back to the saved ids alone. The
    // preferences are not touched.
    testsupport::awaitTask(services->fhirContext().disconnect());
    ASSERT_TRUE(QTest::qWaitFor([this] { return !section->connected(); }, waitMs));
    EXPECT_EQ(entries(u"t2med-default-practitioner"_s), (QStringList {u"Keine Vorauswahl="_s, u"ID p2=p2"_s}));
    EXPECT_EQ(entries(u"t2med-default-organization"_s), (QStringList {u"Keine Vorauswahl="_s, u"ID o9=o9"_s}));
    EXPECT_EQ(services->settings().fhirDefaultPractitionerId(), u"p2"_s);
    EXPECT_EQ(services->settings().fhirDefaultOrganizationId(), u"o9"_s);
    EXPECT_FALSE(find<QPushButton>(u"t2med-defaults-load"_s)->isEnabled());
}

// The site depends on the practitioner, so each change of practitioner empties the stored site.
// The site searches count the steps: p1, p2, none for the empty choice, then p1 again, three in
// all.
TEST_F(T2medFhirSettingsSectionTest, ChoosingAPractitionerDropsTheSiteAndLoadsItsSites)
{
    openSection();
    connectToPracticeSystem();
    EXPECT_FALSE(find<QPushButton>(u"t2med-defaults-reset"_s)->isEnabled()) << "nothing to reset";
    EXPECT_FALSE(find<QComboBox>(u"t2med-default-organization"_s)->isEnabled()) << "no practitioner chosen";
    click(u"t2med-defaults-load"_s);
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(search.organizationSearches.isEmpty()) << "no stored practitioner, no sites";

    choose(u"t2med-default-practitioner"_s, u"p1"_s);
    ASSERT_TRUE(QTest::qWaitFor([this] { return search.organizationSearches == QStringList {u"p1"_s}; }, waitMs));
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(find<QComboBox>(u"t2med-default-organization"_s)->isEnabled());
    // Stores a site of p1, so that the change to p2 has something to drop.
    choose(u"t2med-default-organization"_s, u"o1"_s);
    ASSERT_TRUE(QTest::qWaitFor([this] { return services->settings().fhirDefaultOrganizationId() == u"o1"_s; }, waitMs));

    choose(u"t2med-default-practitioner"_s, u"p2"_s);
    ASSERT_TRUE(QTest::qWaitFor([this] { return search.organizationSearches.size() == 2; }, waitMs));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(services->settings().fhirDefaultPractitionerId(), u"p2"_s);
    EXPECT_EQ(services->settings().fhirDefaultOrganizationId(), QString()) << "another practitioner drops the site";
    EXPECT_EQ(entries(u"t2med-default-organization"_s), (QStringList {u"Keine Vorauswahl="_s, u"Praxis Süd · ID o2=o2"_s}));

    choose(u"t2med-default-practitioner"_s, QString());
    ASSERT_TRUE(QTest::qWaitFor([this] { return services->settings().fhirDefaultPractitionerId().isEmpty(); }, waitMs));
    EXPECT_EQ(search.organizationSearches.size(), 2) << "no sites for no practitioner";
    EXPECT_FALSE(find<QComboBox>(u"t2med-default-organization"_s)->isEnabled());

    choose(u"t2med-default-practitioner"_s, u"p1"_s);
    ASSERT_TRUE(QTest::qWaitFor([this] { return search.organizationSearches.size() == 3; }, waitMs));
    ASSERT_TRUE(waitIdle());
    // The reset empties the selection but keeps the loaded practitioners: the blank entry and two
    // names make three entries.
    click(u"t2med-defaults-reset"_s);
    ASSERT_TRUE(QTest::qWaitFor([this] { return services->settings().fhirDefaultPractitionerId().isEmpty(); }, waitMs));
    EXPECT_EQ(entries(u"t2med-default-organization"_s), QStringList {u"Keine Vorauswahl="_s});
    EXPECT_EQ(entries(u"t2med-default-practitioner"_s).size(), 3) << "the loaded practitioners stay";
}

TEST_F(T2medFhirSettingsSectionTest, ACertificateWhileLoadingAsksAndTrustingLoadsAgain)
{
    // One answer for each load: the first question is cancelled, the second trusted, and the third
    // answer serves the reload that trusting starts. The right side copies the old first answer
    // before the list is replaced.
    search.practitionerAnswers = {{untrusted(), {}}, {untrusted(), {}}, search.practitionerAnswers.first()};
    openSection();
    connectToPracticeSystem();
    // The defaults block's own card, not the one of the connection panel.
    FhirCertificateTrustCard *card = nullptr;
    // The section contains more than one card of this type, so the one outside the connection
    // panel is picked.
    for (auto *candidate : section->findChildren<FhirCertificateTrustCard *>()) {
        if (!section->connectionPanel()->isAncestorOf(candidate))
            card = candidate;
    }
    ASSERT_TRUE(card);
    EXPECT_FALSE(card->isVisible());

    click(u"t2med-defaults-load"_s);
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(card->isVisible());
    EXPECT_TRUE(section->defaultsError().isEmpty()) << "a certificate question is no failure";
    // The card lies below the dialog's lower edge: its buttons are pressed without the mouse.
    card->findChild<QPushButton *>(u"certificateCancel"_s)->click();
    EXPECT_FALSE(card->isVisible());
    EXPECT_EQ(entries(u"t2med-default-practitioner"_s).size(), 1);

    // Cancelling settles nothing for later: the next load meets the certificate again and asks
    // anew.
    click(u"t2med-defaults-load"_s);
    ASSERT_TRUE(waitIdle());
    ASSERT_TRUE(card->isVisible());
    card->findChild<QPushButton *>(u"certificateTrust"_s)->click();
    // Both conditions are needed. The counter rises when the reload begins, before its result is
    // shown, and the section may be idle before the reload has begun.
    ASSERT_TRUE(QTest::qWaitFor([this] { return search.practitionerSearches == 3 && !section->busy(); }, waitMs));
    EXPECT_FALSE(card->isVisible());
    EXPECT_EQ(entries(u"t2med-default-practitioner"_s).size(), 3);
    // A separate store on the file in the data folder shows that the decision was written there
    // under host and port.
    const FhirTrustStore store(QDir(appData.path()).filePath(u"fhir-context/trusted-certificates.json"_s));
    EXPECT_EQ(store.fingerprintFor(u"127.0.0.1"_s, 16596), u"AB:CD:EF"_s);
}

// An empty answer without a certificate question is reported with a hint of its own; a thrown
// error is shown with its text.
TEST_F(T2medFhirSettingsSectionTest, AnEmptyListAndAFailureAreShownUnderTheButtons)
{
    search.practitionerAnswers = {{std::nullopt, {}}};
    openSection();
    connectToPracticeSystem();
    click(u"t2med-defaults-load"_s);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(section->defaultsError(), u"Keine Ärzte gefunden. Bitte die T2med-Berechtigungen prüfen."_s);
    EXPECT_TRUE(find<QLabel>(u"t2med-defaults-error"_s)->isVisible());

    search.failure = u"Nicht mit t2med verbunden"_s;
    click(u"t2med-defaults-load"_s);
    // The message of the first load may still stand here, so the test waits for the new text, not
    // for idleness. "Bad state: " is put before the text of a state error.
    ASSERT_TRUE(QTest::qWaitFor([this] { return section->defaultsError().startsWith(u"Bad state"_s); }, waitMs));
    EXPECT_EQ(section->defaultsError(), u"Bad state: Nicht mit t2med verbunden"_s);
}

// Checks the list building alone, without dialog or services: b is listed and adds nothing, c is
// not listed and follows as "ID c", and an empty saved id leaves only the blank entry.
TEST(T2medFhirSettingsSectionItems, ASavedIdThatIsNotListedComesLast)
{
    const auto savedId = [](const QString &id) -> QString { return u"ID "_s + id; };
    const QList<FhirResourceChoice> choices {{u"a"_s, u"A"_s}, {u"b"_s, u"B"_s}};
    const auto texts = [](const ComboEntries &entries) {
        QStringList list;
        for (const auto &[text, value] : entries)
            list << text + u'=' + value.toString();
        return list;
    };
    EXPECT_EQ(texts(T2medFhirSettingsSection::choiceItems(choices, u"b"_s, u"-"_s, savedId)),
        (QStringList {u"-="_s, u"A=a"_s, u"B=b"_s}));
    EXPECT_EQ(texts(T2medFhirSettingsSection::choiceItems(choices, u"c"_s, u"-"_s, savedId)),
        (QStringList {u"-="_s, u"A=a"_s, u"B=b"_s, u"ID c=c"_s}));
    EXPECT_EQ(texts(T2medFhirSettingsSection::choiceItems({}, QString(), u"-"_s, savedId)), QStringList {u"-="_s});
}

} // namespace
