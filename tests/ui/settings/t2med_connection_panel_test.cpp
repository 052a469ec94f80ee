// The connection panel and the certificate card against the practice system's TLS fake server.
#include "core/practice/fhir_test_fixture.h"

#include "core/platform/i18n_service.h"
#include "foundation/app_paths.h"
#include "ui/settings/fhir_certificate_trust_card.h"
#include "ui/settings/t2med_connection_panel.h"
#include "ui/shell/app_badge.h"
#include "ui/shell/theme.h"
#include "ui/widgets/elided_label.h"

#include "support/find_widget.h"
#include "support/saved_picture.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include "ui/markup_check.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace fhirtest {
namespace {

using testsupport::find;

// The upper limit for a wait in milliseconds; a wait ends as soon as its condition holds.
constexpr int waitMs = 10000;

// The reply of a token endpoint while the user has not yet approved the device; a client goes on
// polling after it.
const QByteArray pendingAnswer = R"({"error":"authorization_pending"})";

// The panel on a practice system whose OAuth side the test scripts; its certificate is not
// trusted until a test trusts it.
class ConnectionPanelTest : public FhirServiceTest {
protected:
    // The base class comes first because the steps below use the practice server it sets up.
    void SetUp() override
    {
        FhirServiceTest::SetUp();
        // The pairing stays pending until a test puts another answer in its place; OAuth sends
        // this state with status 400.
        oauth.tokenAnswers = {jsonAnswer(pendingAnswer, 400)};
        // Two practitioners and one organisation are the counts the connection test reports. Any
        // other path goes to the OAuth side.
        practice.setHandler([this](const HttpRequest &request) {
            if (request.path().endsWith(u"/Practitioner"_s))
                return bundleOf(2);
            if (request.path().endsWith(u"/Organization"_s))
                return bundleOf(1);
            return oauth.answer(request);
        });
        // The panel starts with a stored address, so a test needs to type one only when it wants a
        // different one.
        preference.value = baseUrl();
        preference.stored = true;
    }

    // Builds the panel with callbacks that record into the fixture: opened collects the addresses
    // it would hand to a browser, connectionChanges counts its reports.
    T2medConnectionPanel &openPanel()
    {
        panel = std::make_unique<T2medConnectionPanel>(
            T2medConnectionPanelServices {*service, *secrets, i18n, [this](const QString &url) { opened << url; },
                std::chrono::milliseconds(10)},
            [this] { ++connectionChanges; });
        panel->resize(640, 900);
        panel->show();
        // The status arrives after the panel is shown. Tests read panel->status() directly, which
        // needs a value.
        EXPECT_TRUE(QTest::qWaitFor([this] { return panel->status().has_value(); }, waitMs));
        return *panel;
    }

    // These helpers look into the current panel, so openPanel() has to run before them, and again
    // after a reset.
    QPushButton *button(const QString &name) const { return find<QPushButton>(*panel, name); }
    QLineEdit *field(const QString &name) const { return find<QLineEdit>(*panel, name); }
    QString badgeText() const { return find<AppBadge>(*panel, u"t2med-connection-badge"_s)->text(); }
    bool cardShown() const { return find<FhirCertificateTrustCard>(*panel, u"certificateTrustCard"_s)->isVisible(); }
    bool deviceBoxShown() const { return find<QWidget>(*panel, u"t2med-device-flow-box"_s)->isVisible(); }

    void click(const QString &name) { QTest::mouseClick(button(name), Qt::LeftButton); }
    bool waitIdle() { return QTest::qWaitFor([this] { return panel->isIdle(); }, waitMs); }

    // Trusts the certificate beforehand, so the pairing begins without the card in between. The
    // panel has to be open already.
    void startTrustedPairing()
    {
        trustPractice();
        click(u"t2med-fhir-device-flow"_s);
        ASSERT_TRUE(QTest::qWaitFor([this] { return panel->pairing(); }, waitMs)) << panel->errorMessage().toStdString();
    }

    OAuthServer oauth;
    I18nService i18n {AppPaths::assetsDir()};
    QStringList opened;
    int connectionChanges = 0;
    // Declared last and therefore destroyed first, while the recorders its callbacks write to
    // still exist.
    std::unique_ptr<T2medConnectionPanel> panel;
};

// Applying is an explicit wish to store, so it writes even the same address; testing writes only
// when the address differs.
TEST_F(ConnectionPanelTest, ApplyStoresEvenAnUnchangedUrlWhileATestLeavesItAlone)
{
    // A token and a trusted certificate are in place, so that the connection test further down can
    // reach the server and succeed.
    connectManually(u"access-1"_s);
    trustPractice();
    openPanel();
    // Two slashes and two spaces too many at the end, all of which the normalising has to remove.
    field(u"t2med-fhir-base-url"_s)->setText(baseUrl() + u"//  "_s);

    click(u"t2med-fhir-apply"_s);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !panel->infoMessage().isEmpty(); }, waitMs));
    EXPECT_EQ(panel->infoMessage(), u"FHIR-Basis-URL gespeichert."_s);
    EXPECT_EQ(field(u"t2med-fhir-base-url"_s)->text(), baseUrl()) << "the field shows the stored, normalised URL";
    EXPECT_EQ(preference.storeCalls, 1);

    // The field now holds exactly the stored address, and the count still has to rise from 1 to 2.
    click(u"t2med-fhir-apply"_s);
    EXPECT_TRUE(QTest::qWaitFor([this] { return preference.storeCalls == 2; }, waitMs)) << "unchanged, yet stored again";

    click(u"t2med-fhir-test"_s);
    // Checked right after the click, before the event loop runs again, so the panel has to lock
    // itself at once.
    EXPECT_FALSE(panel->isIdle()) << "testing";
    EXPECT_FALSE(button(u"t2med-fhir-device-flow"_s)->isEnabled());
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(panel->infoMessage(), u"Verbindung erfolgreich! Gefundene Ärzte: 2, Betriebsstätten: 1"_s)
        << panel->errorMessage().toStdString();
    EXPECT_EQ(preference.storeCalls, 2) << "a test with the unchanged URL stores nothing";
}

// Tokens never go to a server in the clear: every action that applies the URL refuses plain http,
// shows the check's message without the failure's prefix, and sends nothing.
TEST_F(ConnectionPanelTest, EveryActionRefusesPlainHttpWithTheMessageAlone)
{
    // Taken from the function that makes the error, so the test holds whatever the wording; a
    // prefix put before it would break the equality.
    const QString expected = httpsRequiredError().message();
    openPanel();
    // Same host and path as a valid address; only the scheme is wrong.
    const QString httpUrl = u"http://"_s + practice.host() + u":16596/aps/fhir/api/r4"_s;
    for (const QString &action : {u"t2med-fhir-apply"_s, u"t2med-fhir-test"_s, u"t2med-fhir-device-flow"_s,
             u"t2med-fhir-connect-manually"_s}) {
        // Both fields are filled anew for each action, so that an earlier round cannot change the
        // next one. The token is there so that connecting by hand does not fail for lack of one.
        field(u"t2med-fhir-base-url"_s)->setText(httpUrl);
        field(u"t2med-fhir-access-token"_s)->setText(u"token-1"_s);
        click(action);
        // Waits for both the message and the idle state, because the error alone might show while
        // the action is still ending.
        ASSERT_TRUE(QTest::qWaitFor([this] { return !panel->errorMessage().isEmpty() && panel->isIdle(); }, waitMs))
            << action.toStdString();
        EXPECT_EQ(panel->errorMessage(), expected) << action.toStdString();
        EXPECT_TRUE(panel->infoMessage().isEmpty()) << action.toStdString();
        EXPECT_FALSE(panel->pairing()) << action.toStdString();
    }
    // Checked once after all four actions: no request went out, and no address was stored.
    EXPECT_TRUE(practice.requests().isEmpty());
    EXPECT_EQ(preference.storeCalls, 0);
    EXPECT_FALSE(awaitTask(service->getConnection()).connected);
}

TEST_F(ConnectionPanelTest, AManualConnectionNeedsATokenAndReportsTheChangeOnce)
{
    openPanel();
    EXPECT_EQ(badgeText(), u"Nicht verbunden"_s);
    EXPECT_FALSE(button(u"t2med-disconnect"_s)->isVisible());

    // Spaces alone count as no token. The refusal is expected at once, without a wait.
    field(u"t2med-fhir-access-token"_s)->setText(u"   "_s);
    click(u"t2med-fhir-connect-manually"_s);
    EXPECT_EQ(panel->errorMessage(), u"Bitte ein Zugriffstoken eingeben."_s);

    field(u"t2med-fhir-access-token"_s)->setText(u" access-7 "_s);
    // Return in the token field does the same as the button.
    QTest::keyClick(field(u"t2med-fhir-access-token"_s), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([this] { return badgeText() == u"Verbunden"_s; }, waitMs)) << panel->errorMessage().toStdString();
    EXPECT_EQ(panel->infoMessage(), u"Zugriffstoken gespeichert."_s);
    EXPECT_TRUE(panel->errorMessage().isEmpty());
    // The token leaves the field once it is stored, so it does not stay in the window.
    EXPECT_TRUE(field(u"t2med-fhir-access-token"_s)->text().isEmpty());
    EXPECT_EQ(find<ElidedLabel>(*panel, u"t2med-connected-url"_s)->fullText(), baseUrl());
    EXPECT_TRUE(button(u"t2med-disconnect"_s)->isVisible());
    // The refused blank token must not have been reported, so the count is 1 after the first real
    // connection.
    EXPECT_EQ(connectionChanges, 1);
    EXPECT_TRUE(practice.requests().isEmpty()) << "connecting with a token asks no server";

    click(u"t2med-disconnect"_s);
    ASSERT_TRUE(QTest::qWaitFor([this] { return badgeText() == u"Nicht verbunden"_s; }, waitMs));
    // Disconnecting is a change as well and is reported once.
    EXPECT_EQ(connectionChanges, 2);
    EXPECT_TRUE(panel->infoMessage().isEmpty()) << "a new action clears the messages";
}

// The secret has no save button: editing the field is enough, both to store it and to remove it.
TEST_F(ConnectionPanelTest, TypingTheClientSecretStoresItAtOnce)
{
    openPanel();
    EXPECT_FALSE(panel->status()->hasClientSecret);
    // The spaces at both ends are typed too, but the stored secret has to come out trimmed.
    QTest::keyClicks(field(u"t2med-fhir-client-secret"_s), u" geheim "_s);
    // Typing changes the field key by key, so the test waits for the final value and not for the
    // first change.
    ASSERT_TRUE(QTest::qWaitFor([this] { return secrets->getFhirClientSecret() == u"geheim"_s; }, waitMs));
    EXPECT_TRUE(QTest::qWaitFor([this] { return panel->status()->hasClientSecret; }, waitMs));

    field(u"t2med-fhir-client-secret"_s)->selectAll();
    // Emptying the field has to clear the stored secret, after which the status no longer reports
    // one.
    QTest::keyClick(field(u"t2med-fhir-client-secret"_s), Qt::Key_Delete);
    ASSERT_TRUE(QTest::qWaitFor([this] { return secrets->getFhirClientSecret().isEmpty(); }, waitMs));
    EXPECT_TRUE(QTest::qWaitFor([this] { return !panel->status()->hasClientSecret; }, waitMs));
}

// A pairing that meets the untrusted certificate shows the card with the reasons; trusting it
// stores the certificate and starts the pairing again, which opens the sign-in page.
TEST_F(ConnectionPanelTest, APairingThatMeetsTheCertificateGoesOnOnceItIsTrusted)
{
    openPanel();
    click(u"t2med-fhir-device-flow"_s);
    ASSERT_TRUE(QTest::qWaitFor([this] { return panel->pendingTrust().has_value(); }, waitMs))
        << panel->errorMessage().toStdString();
    // While the card waits for a decision the panel is idle; nothing runs until the user answers.
    EXPECT_TRUE(panel->isIdle());
    EXPECT_TRUE(cardShown());
    EXPECT_FALSE(deviceBoxShown());
    EXPECT_TRUE(panel->errorMessage().isEmpty()) << "an untrusted certificate is no error";
    // The fake's certificate has two faults, being self-signed and made out to another name, and
    // the text joins both with a comma.
    EXPECT_EQ(find<QLabel>(*panel, u"certificateDescription"_s)->text(),
        u"Das Zertifikat des Servers ist selbstsigniert, für einen anderen Namen ausgestellt. "
        "Bitte nur fortfahren, wenn Sie diesem Server vertrauen."_s);
    EXPECT_EQ(find<QLabel>(*panel, u"certificateHost"_s)->text(), u"Server: "_s + practice.host() + u":16596"_s);
    EXPECT_TRUE(opened.isEmpty());

    click(u"certificateTrust"_s);
    ASSERT_TRUE(QTest::qWaitFor([this] { return panel->pairing(); }, waitMs)) << panel->errorMessage().toStdString();
    // A new store is opened on the file, so this reads what was written to disk and not what the
    // service holds in memory.
    EXPECT_EQ(FhirTrustStore(contextFile(u"trusted-certificates.json"_s)).fingerprintFor(practice.host(), practice.port()),
        practice.certificate().fingerprint());
    EXPECT_FALSE(cardShown());
    EXPECT_TRUE(deviceBoxShown());
    EXPECT_EQ(find<QLabel>(*panel, u"t2med-user-code"_s)->text(), u"ABCD-EFGH"_s);
    // One address was opened, and only after the trust; before it the list was empty.
    EXPECT_EQ(opened, QStringList {u"https://t2med.example/verify?code=ABCD-EFGH"_s}) << "the address with the code";
}

TEST_F(ConnectionPanelTest, WhilePairingOnlyTheBoxWorksAndSuccessConnects)
{
    openPanel();
    startTrustedPairing();
    EXPECT_FALSE(panel->isIdle());
    EXPECT_FALSE(find<QWidget>(*panel, u"t2med-fhir-test"_s)->isVisible()) << "the box takes the buttons' place";
    // Hidden buttons are checked too: being enabled does not depend on being visible, and a hidden
    // button that stayed enabled could still be triggered.
    for (const QString &name : {u"t2med-fhir-base-url"_s, u"t2med-fhir-apply"_s, u"t2med-fhir-client-secret"_s,
             u"t2med-fhir-test"_s, u"t2med-fhir-device-flow"_s, u"t2med-fhir-access-token"_s,
             u"t2med-fhir-connect-manually"_s, u"t2med-disconnect"_s})
        EXPECT_FALSE(find<QWidget>(*panel, name)->isEnabled()) << name.toStdString();
    EXPECT_TRUE(button(u"t2med-open-link"_s)->isEnabled());
    EXPECT_TRUE(button(u"t2med-cancel-pairing"_s)->isEnabled());
    click(u"t2med-open-link"_s);
    // The first address was opened when the pairing began, the second by this click.
    EXPECT_EQ(opened.size(), 2);

    // The server is asked only once the interval it announced has passed; until then the polls
    // are answered "pending" without a request.
    EXPECT_EQ(countPath(practice.requests(), u"/oauth2/token"_s), 0);
    // The successful answer has to be in place before the clock moves, because the next real poll
    // takes whatever is set then.
    oauth.tokenAnswers = {jsonAnswer(R"({"access_token":"access-1","refresh_token":"refresh-1"})")};
    // Moves the test's clock past the announced interval, so no real minute has to pass.
    clock.advance(std::chrono::minutes(1));
    ASSERT_TRUE(QTest::qWaitFor([this] { return badgeText() == u"Verbunden"_s; }, waitMs)) << panel->errorMessage().toStdString();
    EXPECT_FALSE(panel->pairing());
    EXPECT_FALSE(deviceBoxShown());
    EXPECT_TRUE(panel->isIdle());
    EXPECT_EQ(panel->infoMessage(), u"Die Verbindung zu t2med wurde hergestellt."_s);
    // The whole pairing is one change; the polls in between report nothing.
    EXPECT_EQ(connectionChanges, 1);
}

TEST_F(ConnectionPanelTest, CancellingStopsThePollsAndTheFlowAtTheService)
{
    openPanel();
    startTrustedPairing();
    // Read before the cancel, as the panel may let go of its flow afterwards.
    const QString flowId = panel->deviceFlow()->flowId.value_or(QString());
    click(u"t2med-cancel-pairing"_s);
    EXPECT_FALSE(panel->pairing());
    EXPECT_FALSE(deviceBoxShown());
    EXPECT_TRUE(panel->isIdle());
    EXPECT_TRUE(find<QWidget>(*panel, u"t2med-fhir-device-flow"_s)->isEnabled());

    // Makes a poll due. Had the panel or the service gone on with the flow, a token request would
    // follow.
    clock.advance(std::chrono::minutes(1));
    // Asks the service directly, since a panel that merely hid its box would look the same from
    // outside.
    EXPECT_EQ(awaitTask(service->pollDeviceFlow(flowId)).state, u"cancelled"_s);
    EXPECT_EQ(countPath(practice.requests(), u"/oauth2/token"_s), 0);
    EXPECT_EQ(badgeText(), u"Nicht verbunden"_s);
}

TEST_F(ConnectionPanelTest, ClosingThePanelCancelsItsPairing)
{
    openPanel();
    startTrustedPairing();
    const QString flowId = panel->deviceFlow()->flowId.value_or(QString());
    // No button is pressed here: destroying the panel alone has to end the flow at the service.
    panel.reset();
    clock.advance(std::chrono::minutes(1));
    EXPECT_EQ(awaitTask(service->pollDeviceFlow(flowId)).state, u"cancelled"_s);
    EXPECT_EQ(countPath(practice.requests(), u"/oauth2/token"_s), 0);
}

// The panel asking about the certificate and then pairing, and the card alone, in both themes,
// saved for a person to look at.
TEST_F(ConnectionPanelTest, ScreenshotsInBothThemes)
{
    const QString dir = QDir(QString::fromUtf8(HALVIX_ARTEFACTS_DIR)).filePath(u"fhir"_s);
    ASSERT_TRUE(QDir().mkpath(dir));
    // Handles pending layout and paint events first, so the picture shows the state just reached.
    const auto save = [&dir](QWidget &widget, const QString &name) {
        QCoreApplication::processEvents();
        const QImage shot = widget.grab().toImage();
        EXPECT_FALSE(shot.isNull()) << name.toStdString();
        EXPECT_TRUE(testsupport::savePicture(shot, dir + u'/' + name + u".png"_s)) << name.toStdString();
    };
    for (const bool dark : {false, true}) {
        const QString theme = dark ? u"dark"_s : u"light"_s;
        (dark ? AppTheme::darkTheme() : AppTheme::lightTheme()).applyToApplication();
        openPanel();
        // Makes the panel paint its own background, which the pixel check below reads.
        panel->setAutoFillBackground(true);
        click(u"t2med-fhir-device-flow"_s);
        ASSERT_TRUE(QTest::qWaitFor([this] { return panel->pendingTrust().has_value(); }, waitMs));
        // A point three pixels from the right edge and two from the top, at x = 637 for a width of
        // 640, where no content is expected.
        EXPECT_EQ(panel->grab().toImage().pixelColor(panel->width() - 3, 2), QApplication::palette().color(QPalette::Window))
            << "theme";
        save(*panel, u"connection-panel-certificate-"_s + theme);
        save(*find<FhirCertificateTrustCard>(*panel, u"certificateTrustCard"_s), u"certificate-card-"_s + theme);
        click(u"certificateTrust"_s);
        ASSERT_TRUE(QTest::qWaitFor([this] { return panel->pairing(); }, waitMs));
        save(*panel, u"connection-panel-pairing-"_s + theme);
        // Closing comes before the removal below, so the pairing has ended when the trust file
        // goes.
        panel.reset();
        // Without this the dark round would find the certificate trusted, and the card would not
        // appear.
        QFile::remove(contextFile(u"trusted-certificates.json"_s));
    }
    // The theme applies to the whole application, so the tests after this one need the light one
    // back.
    AppTheme::lightTheme().applyToApplication();
}

// ---- The certificate card --------------------------------------------------------------------

FhirCertificateTrustResult trustResult(QList<FhirCertificateProblem> problems, bool mismatch = false)
{
    // A changed certificate and the list of problems are separate: a result can report the change
    // with no problem listed, as the last test does.
    FhirCertificateInfo info {u"AB:CD"_s, u"/CN=praxis.local"_s, u"/CN=Praxis CA"_s, u"2025-01-31T12:00:00.000Z"_s,
        u"2027-01-31T12:00:00.000Z"_s, mismatch, std::move(problems)};
    return {u"praxis.local"_s, 16596, info};
}

TEST(FhirCertificateTrustCardTest, TheDescriptionSaysWhyTheCertificateWasRefused)
{
    using P = FhirCertificateProblem;
    const I18nService i18n(AppPaths::assetsDir());
    // Starts with a space because it is appended to the sentence about the problem.
    const QString advice = u" Bitte nur fortfahren, wenn Sie diesem Server vertrauen."_s;
    // Self-signed alone has a sentence of its own. Other lists are put into a common sentence,
    // joined by commas in the given order, and an empty list falls back to a general one.
    const QList<std::pair<QList<P>, QString>> cases {
        {{P::selfSigned},
            u"Der Server verwendet ein selbstsigniertes Zertifikat. Bitte nur fortfahren, wenn Sie diesem Server vertrauen."_s},
        {{P::otherName}, u"Das Zertifikat des Servers ist für einen anderen Namen ausgestellt."_s + advice},
        {{P::selfSigned, P::expired}, u"Das Zertifikat des Servers ist selbstsigniert, abgelaufen."_s + advice},
        {{P::notYetValid}, u"Das Zertifikat des Servers ist noch nicht gültig."_s + advice},
        {{P::unknownIssuer}, u"Das Zertifikat des Servers ist von einer unbekannten Stelle ausgestellt."_s + advice},
        {{P::other}, u"Das Zertifikat des Servers ist fehlerhaft."_s + advice},
        {{}, u"Das System hat das Zertifikat des Servers abgelehnt."_s + advice},
    };
    for (const auto &[problems, expected] : cases)
        EXPECT_EQ(FhirCertificateTrustCard::problemText(i18n, problems), expected);
}

// The certificate's names come from the server.
TEST(FhirCertificateTrustCardTest, NamesThatLookLikeMarkupAreShownAsWritten)
{
    const I18nService i18n(AppPaths::assetsDir());
    // Subject and issuer are replaced below with text that contains markup; a label that read it
    // as rich text would hide or change part of it.
    FhirCertificateTrustResult result = trustResult({FhirCertificateProblem::selfSigned});
    result.info.subject = testsupport::hiddenAllergy;
    result.info.issuer = testsupport::hiddenAllergy;
    FhirCertificateTrustCard card(i18n, result, false, [] {}, [] {});
    card.show();
    testsupport::expectMarkupShownAsWritten(card, "certificate card");
}

TEST(FhirCertificateTrustCardTest, ShowsTheDetailsAndDisablesItsButtonsWhileBusy)
{
    const I18nService i18n(AppPaths::assetsDir());
    // Separate counters show that each button reaches its own callback; a mix-up of the two
    // function arguments would leave one at 0 and the other at 2, or swap them unseen.
    int cancels = 0;
    int trusts = 0;
    FhirCertificateTrustCard card(i18n, trustResult({FhirCertificateProblem::unknownIssuer}), false,
        [&cancels] { ++cancels; }, [&trusts] { ++trusts; });
    card.show();
    const auto text = [&card](const QString &name) { return find<QLabel>(card, name)->text(); };
    EXPECT_EQ(text(u"certificateTitle"_s), u"Server-Zertifikat bestätigen"_s);
    EXPECT_EQ(text(u"certificateHost"_s), u"Server: praxis.local:16596"_s);
    EXPECT_EQ(text(u"certificateSubject"_s), u"Ausgestellt für: /CN=praxis.local"_s);
    EXPECT_EQ(text(u"certificateIssuer"_s), u"Ausgestellt von: /CN=Praxis CA"_s);
    EXPECT_EQ(text(u"certificateValidity"_s), u"Gültigkeit: 2025-01-31T12:00:00.000Z \u2013 2027-01-31T12:00:00.000Z"_s);
    EXPECT_EQ(text(u"certificateFingerprint"_s), u"Fingerabdruck (SHA-256): AB:CD"_s);
    // The fingerprint has to be selectable, so that a user can copy it and compare it with one
    // from another source.
    EXPECT_TRUE(find<QLabel>(card, u"certificateFingerprint"_s)->textInteractionFlags() & Qt::TextSelectableByMouse);

    QTest::mouseClick(find<QPushButton>(card, u"certificateCancel"_s), Qt::LeftButton);
    QTest::mouseClick(find<QPushButton>(card, u"certificateTrust"_s), Qt::LeftButton);
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(trusts, 1);

    // Both buttons are locked, so a decision cannot be given twice while the first one is being
    // carried out.
    card.setBusy(true);
    EXPECT_FALSE(find<QPushButton>(card, u"certificateCancel"_s)->isEnabled());
    EXPECT_FALSE(find<QPushButton>(card, u"certificateTrust"_s)->isEnabled());

    // Replaces the content of the card already shown. With the mismatch set, the title becomes the
    // warning, though the list of problems is empty.
    card.setResult(trustResult({}, true));
    EXPECT_EQ(text(u"certificateTitle"_s), u"Achtung: Zertifikat hat sich geändert"_s);
}

} // namespace
} // namespace fhirtest
