// The transfer of a chat answer to the practice system as a doctor does it:
// halvix runs in a process of its own, paired beforehand with a fake practice
// system over TLS whose certificate it trusts. On the agent page a question
// gets the fake language model's answer, the patient is chosen in the
// practice-system context dialog, and the answer's bubble is sent as a Befund
// after the confirmation. The practice system receives the Observation.
// Screenshots of the steps go to the build folder.
#include "core/settings/fhir_config.h"
#include "core/settings/settings_store.h"

#include "support/await_task.h"
#include "support/program/halvix_program.h"
#include "support/program/practice_pairing.h"
#include "support/program/program_screen.h"
#include "support/servers/fake_ollama_server.h"
#include "support/servers/fake_practice_server.h"
#include "support/servers/fhir_schema_validator.h"
#include "support/x11/window_manager.h"
#include "support/x11/x11_probe.h"
#include "support/x11/x_test_keyboard.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#define XK_MISCELLANY
#define XK_LATIN1
#include <X11/keysymdef.h>

using namespace Qt::StringLiterals;
using testsupport::FakeOllamaServer;
using testsupport::HalvixProgram;
using testsupport::X11Probe;
using namespace testsupport::ProgramScreen;

namespace {

constexpr int waitMs = 30000;
// The agent page's header: its "t2med FHIR-Kontext" button and, once a patient
// is chosen, the transfer's send button.
const QPoint contextButton(831, 131);
const QPoint sendButton(750, 196);
// The context dialog's family-name field.
const QPoint familyField(165, 133);
const QPoint firstResult(40, 205);
const QPoint confirmButton(502, 522);
// The answer's bubble below the question's, once a patient is chosen.
const QRect answerBubble(330, 355, 500, 50);
const QString question = u"wie hoch ist das kalium"_s;
const QString answerText = u"Das Kalium liegt mit 4,2 mmol/l im Normbereich."_s;

QString artifactPath(const QString &name)
{
    const QDir folder(QDir(QString::fromUtf8(HALVIX_ARTEFACTS_DIR)).filePath(u"transfer"_s));
    folder.mkpath(u"."_s);
    return folder.filePath(name);
}

void saveScreenshot(const QRect &frame, const QString &name) { screenshot(frame).save(artifactPath(name)); }

class FhirTransferE2eTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != u"xcb"_s)
            GTEST_SKIP() << "needs an X server";
        // The validator compiles the schema while the program runs.
        testsupport::FhirSchemaValidator::start();
        records.patientNumberSystem = FhirConfig::patientNumberSystem();
        records.addPatient(u"p1"_s, u"Mustermann"_s, u"Erika"_s, u"1964-08-12"_s, u"4711"_s);
        records.addPractitioner(u"dr1"_s, u"Hausarzt"_s, u"Anna"_s);
        records.addOrganization(u"dr1"_s, u"bs1"_s, u"Praxis am Markt"_s);
        ASSERT_TRUE(practice.listenOnOwnAddress(FhirConfig::oauthPort));
        practice.serve(records, &testsupport::PracticePairing::oauthAnswer);
    }

    QString fhirBaseUrl() const { return practice.url(records.basePath); }
    bool searchedFor(const QByteArray &family) const
    {
        const QList<testsupport::HttpRequest> &requests = practice.requests();
        return std::any_of(requests.begin(), requests.end(), [&](const testsupport::HttpRequest &request) {
            return request.path().endsWith(u"/Patient"_s)
                && request.target.contains(QByteArray("family=").append(family));
        });
    }
    qsizetype requestsTo(const QString &pathEnd) const
    {
        const QList<testsupport::HttpRequest> &requests = practice.requests();
        return std::count_if(requests.begin(), requests.end(),
            [&](const testsupport::HttpRequest &request) { return request.path().endsWith(pathEnd); });
    }

    testsupport::FakeFhirRecords records;
    testsupport::FakePracticeServer practice;
};

TEST_F(FhirTransferE2eTest, AChatAnswerIsSentAsBefundToTheChosenPatient)
{
    FakeOllamaServer ollama;
    ollama.enqueue(u"/api/chat"_s, FakeOllamaServer::chatAnswer(answerText));
    testsupport::WindowManager windowManager;
    ASSERT_TRUE(windowManager.isReady()) << windowManager.errorString().toStdString();
    HalvixProgram program;
    QString error;
    ASSERT_TRUE(program.prepare(
        [&](SettingsStore &settings) {
            settings.setOllamaBaseUrl(ollama.baseUrl());
            testsupport::awaitTask(settings.setFhirEnabled(true));
        },
        &error))
        << error.toStdString();
    ASSERT_TRUE(testsupport::PracticePairing::pair(
        program.dataFolder(), program.settingsFile(), practice, fhirBaseUrl(), &error))
        << error.toStdString();
    ASSERT_TRUE(program.start(&error)) << error.toStdString();
    testsupport::XTestKeyboard keyboard;
    ASSERT_TRUE(program.signIn(keyboard, &error)) << error.toStdString();
    const X11Probe::Window mainWindow = waitForActiveWindow(program.pid(), 0, waitMs);
    ASSERT_NE(mainWindow, 0u);
    const QRect frame = X11Probe::geometry(mainWindow);
    ASSERT_EQ(frame.size(), QSize(1200, 800)) << "the positions below are those of the window's first size";
    const QPoint origin = frame.topLeft();
    ASSERT_TRUE(openAgentPage(origin, waitMs)) << "the agent page opens";
    ASSERT_TRUE(focusComposer(origin, waitMs)) << "the composer takes the focus";
    type(keyboard, question);
    keyboard.tap({XK_Return});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ollama.requests(u"/api/chat"_s).isEmpty(); }, waitMs))
        << "the model is asked\n"
        << program.output().toStdString();
    const QRect belowQuestion(origin + QPoint(320, 320), QSize(790, 300));
    ASSERT_TRUE(QTest::qWaitFor([&] { return hasDarkText(screenshot(belowQuestion)); }, waitMs)) << "the answer shows";
    saveScreenshot(frame, u"1-answer.png"_s);

    // The context dialog searches the family name typed into its field.
    const X11Probe::Window dialog = clickUntilWindowOpens(program.pid(), origin + contextButton, mainWindow, waitMs);
    ASSERT_NE(dialog, 0u) << "the context dialog opens";
    // The fields take input only once the dialog knows the practice system is
    // connected, and a key typed before then is lost, so the name is typed and
    // searched again until the search asks for it whole.
    const QRect dialogFrame = X11Probe::geometry(dialog);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            X11Probe::click(dialogFrame.topLeft() + familyField);
            keyboard.tap({XK_Control_L, 'a'});
            type(keyboard, u"mustermann"_s);
            keyboard.tap({XK_Return});
            return QTest::qWaitFor([&] { return searchedFor("mustermann"); }, clickRetryMs);
        },
        waitMs))
        << "the patient is searched by the whole name";
    const QRect resultRow(dialogFrame.topLeft() + firstResult - QPoint(20, 10), QSize(560, 20));
    ASSERT_TRUE(QTest::qWaitFor([&] { return hasDarkText(screenshot(resultRow)); }, waitMs)) << "the patient is found";
    saveScreenshot(QGuiApplication::primaryScreen()->geometry(), u"3-search.png"_s);
    const QRect confirmArea(dialogFrame.topLeft() + confirmButton - QPoint(30, 8), QSize(60, 16));
    const QImage confirmDisabled = screenshot(confirmArea);
    X11Probe::click(dialogFrame.topLeft() + firstResult);
    const bool chosen = QTest::qWaitFor([&] { return requestsTo(u"/Practitioner"_s) > 0; }, waitMs);
    saveScreenshot(QGuiApplication::primaryScreen()->geometry(), u"4-chosen.png"_s);
    ASSERT_TRUE(chosen) << "the practitioners are asked for\n" << program.output().toStdString();

    // With one practitioner and one practice site both are taken as they come;
    // the confirmation is enabled once they are loaded and closes the dialog.
    // A click before then is lost and repeated only after a while.
    EXPECT_TRUE(QTest::qWaitFor([&] { return screenshot(confirmArea) != confirmDisabled; }, waitMs))
        << "the confirmation is enabled";
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            X11Probe::click(dialogFrame.topLeft() + confirmButton);
            return waitForActiveWindow(program.pid(), dialog, clickRetryMs) == mainWindow;
        },
        waitMs))
        << "the patient is taken over\n"
        << program.output().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !X11Probe::isViewable(dialog); }, waitMs)) << "the dialog closes";
    ASSERT_FALSE(records.encounters.isEmpty()) << "the transfer context is created";
    saveScreenshot(frame, u"5-context.png"_s);

    // The send button opens the selection, a tap on the answer's bubble ticks it,
    // the send button asks for the confirmation, whose default button transfers.
    const QImage closed = screenshot(frame);
    X11Probe::click(origin + sendButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return screenshot(frame) != closed; }, waitMs)) << "the selection opens";
    saveScreenshot(frame, u"6-selection.png"_s);
    const QImage unselected = screenshot(answerBubble.translated(origin));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            X11Probe::click(origin + answerBubble.center());
            return QTest::qWaitFor(
                [&] { return screenshot(answerBubble.translated(origin)) != unselected; }, clickRetryMs);
        },
        waitMs))
        << "the answer is ticked";
    saveScreenshot(frame, u"7-selected.png"_s);
    const X11Probe::Window confirmation = clickUntilWindowOpens(program.pid(), origin + sendButton, mainWindow, waitMs);
    ASSERT_NE(confirmation, 0u) << "the confirmation opens";
    saveScreenshot(X11Probe::geometry(confirmation), u"8-confirmation.png"_s);
    keyboard.tap({XK_Return});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !records.writes.received.isEmpty(); }, waitMs))
        << "the practice system receives the Befund\n"
        << program.output().toStdString();
    EXPECT_EQ(waitForActiveWindow(program.pid(), confirmation, waitMs), mainWindow);
    // The send button shows the transfer running until the answer is checked.
    const QRect sendArea(origin + sendButton - QPoint(80, 12), QSize(160, 24));
    const QImage sending = screenshot(sendArea);
    EXPECT_TRUE(QTest::qWaitFor([&] { return screenshot(sendArea) != sending; }, waitMs)) << "the transfer ends";
    saveScreenshot(frame, u"9-sent.png"_s);

    ASSERT_EQ(records.writes.received.size(), 1);
    const testsupport::ReceivedFhirWrite &write = records.writes.received.first();
    EXPECT_TRUE(write.path.endsWith(u"/Observation"_s)) << write.path.toStdString();
    const QJsonObject observation = QJsonDocument::fromJson(write.body).object();
    EXPECT_EQ(observation.value(u"meta"_s)[u"profile"_s][0].toString(),
        FhirConfig::vendorBase() + u"/StructureDefinition/FhirApiObservationBefund|1.0.0"_s);
    EXPECT_EQ(observation.value(u"status"_s).toString(), u"final"_s);
    const QString value = observation.value(u"valueString"_s).toString();
    EXPECT_TRUE(value.endsWith(answerText)) << value.toStdString();
    EXPECT_NE(value, answerText) << "the answer follows its time";
    const QString contextId = records.encounters.first().value(u"id"_s).toString();
    EXPECT_TRUE(QString::fromUtf8(write.body).contains(contextId)) << write.body.toStdString();
    EXPECT_EQ(testsupport::FhirSchemaValidator::problems({write.body}), QList<QString>({QString()}));
}

} // namespace
