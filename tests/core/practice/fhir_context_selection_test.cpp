/*
 * Checks that a selection takes over a patient context only from work that began at its current
 * revision. Each test reads revision() as its work begins, hands that number to activate() along
 * with a context, and compares selected() and the number of changed signals. Both activate() and
 * clear() outdate numbers read before them, so the order of these calls is what the tests vary.
 */
#include "core/practice/context/fhir_context_selection.h"
#include "core/practice/fhir/fhir_error.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace Qt::StringLiterals;

std::shared_ptr<const FhirPatientContext> contextFor(const QString &patientId)
{
    return std::make_shared<const FhirPatientContext>(FhirPatientContext {patientId, u"4711"_s,
        u"Mustermann, Erika"_s, u"77"_s, u"https://praxis.example:16596/aps/fhir/api/r4"_s, u"P1"_s, u"O1"_s, {}});
}

// An empty result means the context was accepted. Only FhirError is turned into text; another
// exception would fail the test.
QString failureOf(FhirContextSelection &selection, std::shared_ptr<const FhirPatientContext> context, qint64 noted)
{
    try {
        selection.activate(std::move(context), noted);
    } catch (const FhirError &error) {
        return error.textForm();
    }
    return {};
}

TEST(FhirContextSelectionTest, WorkSelectsItsContextOnlyWhileNothingChangedSinceItBegan)
{
    FhirContextSelection selection;
    QSignalSpy changed(&selection, &FhirContextSelection::changed);
    const auto first = contextFor(u"1"_s);
    const auto second = contextFor(u"2"_s);
    const qint64 firstBegan = selection.revision();
    // Both numbers are read before either activation, as if two pieces of work ran side by side.
    const qint64 secondBegan = selection.revision();

    selection.activate(first, firstBegan);
    EXPECT_EQ(selection.selected(), first);
    EXPECT_EQ(changed.size(), 1);

    EXPECT_EQ(failureOf(selection, second, secondBegan),
        u"Bad state: Die Verbindung oder Patientenauswahl wurde geändert"_s)
        << "the other selection came in between";
    EXPECT_EQ(selection.selected(), first);
    EXPECT_EQ(changed.size(), 1);

    selection.activate(second, selection.revision());
    EXPECT_EQ(selection.selected(), second) << "a new selection replaces the old one directly";
    EXPECT_EQ(changed.size(), 2);
}

TEST(FhirContextSelectionTest, ClearingAlwaysEndsWorkInFlightButNotifiesOnlyWhenSomethingWasSelected)
{
    FhirContextSelection selection;
    QSignalSpy changed(&selection, &FhirContextSelection::changed);

    const qint64 began = selection.revision();
    // Nothing is selected yet, so no signal is due, but the number read above must still go stale.
    selection.clear();
    EXPECT_TRUE(changed.isEmpty());
    EXPECT_FALSE(failureOf(selection, contextFor(u"1"_s), began).isEmpty());
    EXPECT_EQ(selection.selected(), nullptr);

    selection.activate(contextFor(u"1"_s), selection.revision());
    selection.clear();
    EXPECT_EQ(selection.selected(), nullptr);
    // One signal from activate() and one from the second clear(); the first clear() added none.
    EXPECT_EQ(changed.size(), 2);
}

} // namespace
