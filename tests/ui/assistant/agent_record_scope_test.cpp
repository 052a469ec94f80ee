/*
 * Checks which dates of the patient record a request may cover: how typed dates are read, how a
 * span becomes a start date, and how the page's fields follow. The first class asks the
 * controller's AgentRecordScope directly, with no window. The second types and clicks in a shown
 * view, with a hook in place of the calendar. Both take today's date from the fixture's clock, so
 * every expected date is fixed.
 */
#include "ui/assistant/agent_patient_line.h"
#include "ui/assistant/agent_record_scope.h"
#include "ui/assistant/agent_record_scope_controls.h"
#include "ui/assistant/ai_agent_view.h"

#include "core/practice/context/fhir_context_selection.h"
#include "support/find_widget.h"
#include "ui/assistant/ai_agent_fakes.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

namespace {

using testsupport::find;

// "Von" at the front is the field name given to the parser; the same fault in the other field
// starts with "Bis".
const QString kFormatError = QStringLiteral("Von: Datum bitte als TT.MM.JJJJ oder JJJJ-MM-TT eingeben.");
const QString kCalendarError = QStringLiteral("Von: Ungültiges Kalenderdatum.");
const QString kOrderError = QStringLiteral("„Von“-Datum darf nicht nach dem „Bis“-Datum liegen.");

// The kontext is derived from the id, so contexts for different ids differ in both.
std::shared_ptr<const FhirPatientContext> patientContext(const QString &id)
{
    return std::make_shared<const FhirPatientContext>(FhirPatientContext {id, QStringLiteral("4711"),
        QStringLiteral("Erika Mustermann, geb. 12.08.1964, weiblich"), QStringLiteral("K-") + id, {}, {}, {}, {}});
}

// The scope belongs to the controller, so a test changes it and reads the range back through the
// same object.
class AgentRecordScopeTest : public agenttest::AgentServicesFixture {
protected:
    AgentRecordScope &scope() { return controller.recordScope(); }

    AiAgentController controller {services()};
};

// Every row yields a date, an error or, for blank input, neither: an empty field leaves that end
// of the range open.
TEST_F(AgentRecordScopeTest, ParsesBothFormsAndRefusesWhatIsNoDateOfTheRange)
{
    struct Case {
        const char *text;
        std::optional<QDate> date;
        std::optional<QString> error;
    };
    const QDate march5(2024, 3, 5);
    // The form is judged before the calendar. "31.02.2024" has the right form and fails as a date,
    // while "05.03.24" already fails on its form. Years outside 1900 to 2100 get the form message
    // too, although 01.01.1899 is a real day; the first and last allowed days are tested from both
    // sides.
    const Case cases[] = {
        {"5.3.2024", march5, {}},
        {" 05.03.2024 ", march5, {}},
        {"2024-03-05", march5, {}},
        {"2024-3-5", march5, {}},
        {"", {}, {}},
        {"   ", {}, {}},
        {"05.03.24", {}, kFormatError},
        {"2024/03/05", {}, kFormatError},
        {"31.02.2024", {}, kCalendarError},
        {"29.02.2023", {}, kCalendarError},
        {"00.03.2024", {}, kCalendarError},
        {"2024-13-01", {}, kCalendarError},
        {"29.02.2024", QDate(2024, 2, 29), {}},
        {"01.01.1899", {}, kFormatError},
        {"01.01.2101", {}, kFormatError},
        {"01.01.1900", QDate(1900, 1, 1), {}},
        {"31.12.2100", QDate(2100, 12, 31), {}},
    };
    for (const Case &c : cases) {
        const ParsedUserDate parsed = scope().parseUserDate(QString::fromUtf8(c.text), QStringLiteral("Von"));
        EXPECT_EQ(parsed.date, c.date) << c.text;
        EXPECT_EQ(parsed.error, c.error) << c.text;
    }
}

// Sets the two texts and reads the range, as the page does after typing. A later row overwrites
// both texts, so nothing carries over.
TEST_F(AgentRecordScopeTest, CustomRangeChecksEachFieldThenTheOrder)
{
    struct Case {
        const char *from;
        const char *to;
        std::optional<QDate> fromDate;
        std::optional<QDate> toDate;
        std::optional<QString> error;
    };
    // The same day at both ends is allowed. With 11.03. to 10.03. both dates are still given, next
    // to the order error. If both fields are wrong, as with "31.02.2024" and "1.1", the "Von"
    // error is the one reported.
    const Case cases[] = {
        {"10.03.2024", "10.03.2024", QDate(2024, 3, 10), QDate(2024, 3, 10), {}},
        {"11.03.2024", "10.03.2024", QDate(2024, 3, 11), QDate(2024, 3, 10), kOrderError},
        {"", "10.03.2024", {}, QDate(2024, 3, 10), {}},
        {"2024-03-01", "", QDate(2024, 3, 1), {}, {}},
        {"31.02.2024", "1.1", {}, {}, kCalendarError},
        {"", "1.1", {}, {}, QStringLiteral("Bis: Datum bitte als TT.MM.JJJJ oder JJJJ-MM-TT eingeben.")},
    };
    scope().setScope(EAkteAgentScope::custom);
    for (const Case &c : cases) {
        scope().setFromText(QString::fromUtf8(c.from));
        scope().setToText(QString::fromUtf8(c.to));
        const EAkteScopeRange range = scope().range();
        EXPECT_EQ(range.from, c.fromDate) << c.from << " – " << c.to;
        EXPECT_EQ(range.to, c.toDate) << c.from << " – " << c.to;
        EXPECT_EQ(range.error, c.error) << c.from << " – " << c.to;
    }
}

// A day the target month lacks rolls over into the next month. It is not cut to the month's last
// day, as QDate::addMonths() would do.
TEST_F(AgentRecordScopeTest, SpansCountCalendarMonthsAndRollOver)
{
    struct Case {
        QDate today;
        EAkteAgentScope scope;
        std::optional<QDate> from;
    };
    // Three months before 31 May 2025 is 31 February; that month has 28 days, so the start is 3
    // March. In 2024, with 29 days, it is 2 March. Likewise 29 February 2024 less one year gives 1
    // March 2023. The automatic scope has no start at all.
    const Case cases[] = {
        {QDate(2025, 5, 31), EAkteAgentScope::threeMonths, QDate(2025, 3, 3)},
        {QDate(2024, 5, 31), EAkteAgentScope::threeMonths, QDate(2024, 3, 2)},
        {QDate(2025, 1, 15), EAkteAgentScope::threeMonths, QDate(2024, 10, 15)},
        {QDate(2024, 2, 29), EAkteAgentScope::oneYear, QDate(2023, 3, 1)},
        {QDate(2024, 2, 29), EAkteAgentScope::twoYears, QDate(2022, 3, 1)},
        {QDate(2024, 2, 29), EAkteAgentScope::fiveYears, QDate(2019, 3, 1)},
        {QDate(2028, 2, 29), EAkteAgentScope::fiveYears, QDate(2023, 3, 1)},
        {QDate(2026, 3, 5), EAkteAgentScope::oneYear, QDate(2025, 3, 5)},
        {QDate(2026, 3, 5), EAkteAgentScope::automatic, std::nullopt},
    };
    for (const Case &c : cases) {
        clock.setNow(QDateTime(c.today, QTime(23, 30)));
        scope().setScope(c.scope);
        const EAkteScopeRange range = scope().range();
        EXPECT_EQ(range.from, c.from) << c.today.toString(Qt::ISODate).toStdString();
        // A span is open at its end, so nothing limits it to today.
        EXPECT_EQ(range.to, std::nullopt);
        EXPECT_EQ(range.error, std::nullopt);
    }
}

// Runs the controls in a real view. The patient is set before the view is built, because without
// one the record controls are hidden.
class AgentRecordScopeControlsTest : public agenttest::AgentServicesFixture {
protected:
    void SetUp() override
    {
        AgentServicesFixture::SetUp();
        patient = patientContext(QStringLiteral("p1"));
    }

    std::unique_ptr<AiAgentView> makeView()
    {
        AiAgentView::Hooks hooks;
        // Takes the place of the calendar dialog: it notes the start day and the limits it was
        // given and returns the prepared answer. An empty answer stands for a dialog closed
        // without a choice.
        hooks.pickDate = [this](QWidget *, QDate initial, QDate first, QDate last) {
            pickerCalls.append({initial, first, last});
            return pickAnswer;
        };
        auto view = std::make_unique<AiAgentView>(services(), std::move(hooks));
        view->resize(1000, 700);
        view->show();
        return view;
    }

    // Looks the entry up by its value, so the order of the list doesn't matter.
    static void chooseScope(AiAgentView &view, EAkteAgentScope value)
    {
        auto *list = find<QComboBox>(view, QStringLiteral("ai-agent-eakte-scope"));
        const int index = list->findData(static_cast<int>(value));
        list->setCurrentIndex(index);
        // Qt emits activated() only when a user picks an entry, not for setCurrentIndex(), so the
        // test sends it by hand.
        Q_EMIT list->activated(index);
    }

    // Replaces the whole text, key by key. The page therefore also sees each half-typed date on
    // the way.
    static void type(AiAgentView &view, const QString &field, const QString &text)
    {
        auto *edit = find<QLineEdit>(view, field);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }

    struct PickerCall {
        QDate initial;
        QDate first;
        QDate last;
    };
    QList<PickerCall> pickerCalls;
    std::optional<QDate> pickAnswer;
};

// One wrong date is followed through the page: shown, blocking the send button, stopping a direct
// send, cleared again, and at last without effect when no patient is left.
TEST_F(AgentRecordScopeControlsTest, AWrongCustomDateShowsUnderThePatientLineAndBlocksSending)
{
    auto view = makeView();
    auto *composer = find<QWidget>(*view, QStringLiteral("ai-agent-composer"));
    QTest::keyClicks(composer, QStringLiteral("Zusammenfassung"));
    auto *send = find<QPushButton>(*view, QStringLiteral("ai-agent-send"));
    auto *error = find<QLabel>(*view, QStringLiteral("ai-agent-eakte-scope-error"));
    EXPECT_EQ(find<QLabel>(*view, QStringLiteral("ai-agent-patient"))->text(),
        QStringLiteral("Aktuelles Übertragungsziel: Erika Mustermann, geb. 12.08.1964, weiblich · Patienten-ID 4711"));
    EXPECT_FALSE(find(*view, QStringLiteral("ai-agent-eakte-from"))->isVisible());

    chooseScope(*view, EAkteAgentScope::custom);
    type(*view, QStringLiteral("ai-agent-eakte-from"), QStringLiteral("31.02.2024"));
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), kCalendarError);
    EXPECT_FALSE(send->isEnabled());
    // Typing keeps the field's focus and cursor while the page follows.
    auto *from = find<QLineEdit>(*view, QStringLiteral("ai-agent-eakte-from"));
    EXPECT_EQ(view->focusWidget(), from);
    // "31.02.2024" has ten characters, so the cursor is still behind the last one. A field rebuilt
    // or refilled while typing could lose this.
    EXPECT_EQ(from->cursorPosition(), 10);

    // A send that gets through anyway stops with the same message and sends nothing.
    testsupport::awaitTask(view->controller().generateText());
    EXPECT_TRUE(chat.turns.isEmpty());
    EXPECT_EQ(view->controller().errorText(), kCalendarError);

    find<QToolButton>(*view, QStringLiteral("ai-agent-eakte-from-clear"))->click();
    EXPECT_EQ(from->text(), QString());
    EXPECT_FALSE(error->isVisible());
    EXPECT_TRUE(send->isEnabled());
    // The clear button goes with the text it clears.
    EXPECT_FALSE(find(*view, QStringLiteral("ai-agent-eakte-from-clear"))->isVisible());

    // Without a patient the record tools are off: no scope, and the date no longer blocks.
    type(*view, QStringLiteral("ai-agent-eakte-from"), QStringLiteral("11.03.2024"));
    type(*view, QStringLiteral("ai-agent-eakte-to"), QStringLiteral("10.03.2024"));
    EXPECT_EQ(error->text(), kOrderError);
    patient.reset();
    // The fixture's patient is a plain member, so the view has to be told that it changed.
    view->patientContextChanged();
    EXPECT_FALSE(find(*view, QStringLiteral("ai-agent-eakte-scope"))->isVisible());
    // Both fields still hold the reversed dates; they just no longer count.
    EXPECT_FALSE(error->isVisible());
    EXPECT_TRUE(send->isEnabled());
    EXPECT_EQ(find<QLabel>(*view, QStringLiteral("ai-agent-patient"))->text(),
        QStringLiteral("Kein Patient als Übertragungsziel ausgewählt."));
}

// Covers both directions: the picked date written into the field, and the typed text choosing
// where the picker starts.
TEST_F(AgentRecordScopeControlsTest, PickingWritesTheDateWithTwoDigitDayAndMonth)
{
    auto view = makeView();
    chooseScope(*view, EAkteAgentScope::custom);
    pickAnswer = QDate(2024, 3, 5);
    find<QToolButton>(*view, QStringLiteral("ai-agent-eakte-to-picker"))->click();
    EXPECT_EQ(find<QLineEdit>(*view, QStringLiteral("ai-agent-eakte-to"))->text(), QStringLiteral("05.03.2024"));
    EXPECT_EQ(view->controller().recordScope().range().to, QDate(2024, 3, 5));

    // Starts on the typed date, on today for an invalid one, and on the last day for a later one.
    type(*view, QStringLiteral("ai-agent-eakte-from"), QStringLiteral("2.1.2020"));
    // From here the picker is cancelled, so the typed text has to stay as it is. The last check
    // confirms it for 01.06.2099.
    pickAnswer.reset();
    find<QToolButton>(*view, QStringLiteral("ai-agent-eakte-from-picker"))->click();
    type(*view, QStringLiteral("ai-agent-eakte-from"), QStringLiteral("31.02.2020"));
    find<QToolButton>(*view, QStringLiteral("ai-agent-eakte-from-picker"))->click();
    type(*view, QStringLiteral("ai-agent-eakte-from"), QStringLiteral("01.06.2099"));
    find<QToolButton>(*view, QStringLiteral("ai-agent-eakte-from-picker"))->click();
    ASSERT_EQ(pickerCalls.size(), 4);
    // The "Bis" field was still empty at this call, so the picker started on the clock's day.
    EXPECT_EQ(pickerCalls[0].initial, QDate(2026, 3, 5));
    EXPECT_EQ(pickerCalls[1].initial, QDate(2020, 1, 2));
    EXPECT_EQ(pickerCalls[2].initial, QDate(2026, 3, 5));
    // 2099 is a valid date to type, but lies beyond the picker's last day, so the start is drawn
    // back to that day.
    EXPECT_EQ(pickerCalls[3].initial, QDate(2027, 12, 31));
    EXPECT_EQ(pickerCalls[3].first, QDate(1900, 1, 1));
    EXPECT_EQ(pickerCalls[3].last, QDate(2027, 12, 31));
    EXPECT_EQ(find<QLineEdit>(*view, QStringLiteral("ai-agent-eakte-from"))->text(), QStringLiteral("01.06.2099"));
}

// The range belongs to the page and not to one chat, but must not change under a request that is
// running.
TEST_F(AgentRecordScopeControlsTest, ScopeAndDatesSurviveANewChatAndAreOffWhileARequestRuns)
{
    auto view = makeView();
    chooseScope(*view, EAkteAgentScope::custom);
    type(*view, QStringLiteral("ai-agent-eakte-from"), QStringLiteral("01.01.2024"));
    view->controller().startNewChat();
    EXPECT_EQ(view->controller().recordScope().scope(), EAkteAgentScope::custom);
    EXPECT_EQ(find<QLineEdit>(*view, QStringLiteral("ai-agent-eakte-from"))->text(), QStringLiteral("01.01.2024"));

    testsupport::Latch hold;
    chat.hold = &hold;
    view->controller().setComposerText(QStringLiteral("Frage"));
    // The task runs at once up to the held chat, so the request counts as running before any wait.
    // It is kept in order to be awaited after the release.
    auto request = view->controller().generateText();
    ASSERT_TRUE(view->controller().isGenerating());
    for (const char *name : {"ai-agent-eakte-scope", "ai-agent-eakte-from", "ai-agent-eakte-from-picker",
             "ai-agent-eakte-from-clear"})
        EXPECT_FALSE(find(*view, QString::fromLatin1(name))->isEnabled()) << name;
    hold.release();
    testsupport::awaitTask(std::move(request));
    EXPECT_TRUE(find(*view, QStringLiteral("ai-agent-eakte-scope"))->isEnabled());
}

} // namespace
