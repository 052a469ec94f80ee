/*
 * Checks a dialog that loads a patient's record, filters and previews its entries and returns the
 * chosen ones. A scripted service stands in for the practice system: a test sets its answer, or
 * holds the loads back and answers them later in an order of its own, then reads the dialog's
 * state, widgets and list of visible entries. A fixed clock makes the start dates of the load
 * ranges predictable. Answers, patient data and time zone have to be set before the dialog is
 * opened, because opening it starts the first load. The last tests run the dialog as awaiting code
 * uses it, for each way it can end.
 */
#include "core/platform/i18n_service.h"
#include "core/practice/fhir/fhir_error.h"
#include "foundation/app_paths.h"
#include "ui/practice/eakte_dialog.h"
#include "ui/shell/theme.h"

#include "ui/markup_check.h"

#include "support/await_task.h"
#include "support/fakes/manual_clock.h"
#include "support/fakes/scripted_operation.h"
#include "support/find_widget.h"
#include "support/saved_look.h"
#include "support/saved_picture.h"

#include "ui/real_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

#include <ctime>
#include <memory>

namespace {

using namespace Qt::StringLiterals;
using testsupport::find;
using testsupport::ScriptedOperation;

// The practice system's record as the dialog sees it, scripted by the test; it records the
// start of every load.
class FakeRecordService final : public EAkteDialogService {
public:
    // Logs the request before running the script, so loads that are held back or fail are counted
    // too.
    QCoro::Task<FhirEAkteLoadResult> loadEAkte(QString patientId, std::optional<QString> start) override
    {
        loads.append({patientId, start});
        return record.run();
    }
    QCoro::Task<FhirResourceChoicesResult> searchPractitioners() override { return practitioners.run(); }

    // Its answer function supplies the result. With hold set, loads wait in held until the test
    // answers or fails them one by one.
    ScriptedOperation<FhirEAkteLoadResult> record;
    ScriptedOperation<FhirResourceChoicesResult> practitioners;
    // Patient id and start date of each load in the order of the calls; an empty start asks for
    // the whole record.
    QList<std::pair<QString, std::optional<QString>>> loads;
};

// Builds an entry dated at nine o'clock on a day in January 2025, so the day alone decides the
// order. Each entry has exactly one document, which makes document counts equal entry counts, and
// the author name "Berg" even when there is no author id.
EAkteEntry entry(const QString &key, const QString &kind, int day, std::optional<QString> authorId = std::nullopt)
{
    return EAkteEntry({.key = key, .date = QDateTime(QDate(2025, 1, day), QTime(9, 0)), .title = u"Titel "_s + key,
        .kind = kind, .text = u"Text "_s + key, .authorId = std::move(authorId), .authorName = u"Berg"_s,
        .documents = {{u"d-"_s + key, u"Scan"_s, u"application/pdf"_s}}});
}

// The empty first part means that no certificate had to be confirmed.
FhirEAkteLoadResult loaded(QList<EAkteEntry> entries)
{
    return {std::nullopt, std::move(entries)};
}

// The counterpart of loaded(): the load brings back a certificate to be confirmed instead of
// entries. It is a normal result and not an exception, so the dialog has to look for it.
FhirEAkteLoadResult untrusted()
{
    return {FhirCertificateTrustResult {u"127.0.0.1"_s, 16596, {u"AB:CD"_s, u"CN=Praxis"_s, u"CN=Praxis"_s, {}, {}, false, {}}},
        {}};
}

// Keeps the order of the entries, so comparisons with it check sorting as well as content.
QStringList keysOf(const QList<EAkteEntry> &entries)
{
    QStringList keys;
    for (const EAkteEntry &entry : entries)
        keys.append(entry.key());
    return keys;
}

class EAkteDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The expected texts are the translated ones, so the translations are loaded before a
        // dialog is built.
        testsupport::awaitTask(i18n.init());
        // The days 3, 5 and 4 are out of order on purpose: newest first gives B, C, A, which
        // differs from the order of arrival. B has no author id.
        service.record.answer = [] {
            return loaded({entry(u"A"_s, u"Brief"_s, 3, u"pr-1"_s), entry(u"B"_s, u"Labor"_s, 5),
                entry(u"C"_s, u"Labor"_s, 4, u"pr-2"_s)});
        };
        // One label with a real name and one with just the generic word "Practitioner", so that
        // both ways of finding an author's label are used.
        service.practitioners.answer = [] {
            return FhirResourceChoicesResult {
                {}, {{u"pr-1"_s, u"Dr. Anna Berg · ID pr-1"_s}, {u"pr-2"_s, u"Practitioner · ID pr-2"_s}}};
        };
    }

    // Builds the dialog over the fixture's current data and shows it, replacing an earlier one.
    // Unless loads are held, the tests can read the result right after this call.
    EAkteDialog &open()
    {
        dialog = std::make_unique<EAkteDialog>(patient, service, i18n, clock);
        dialog->show();
        return *dialog;
    }

    template <typename W = QWidget>
    W *widget(const QString &name) const
    {
        return find<W>(*dialog, name);
    }

    // Gives an empty text when there is no such label, so a test can expect "no note" without
    // knowing whether the label exists.
    QString listNote() const
    {
        const auto *note = dialog->findChild<QLabel *>(u"eakte-list-note"_s);
        return note ? note->text() : QString();
    }

    // Acts like a user's choice: setCurrentIndex() alone does not emit activated. A failed
    // assertion in here leaves this helper only; the calling test goes on.
    void pickKind(const QString &kind)
    {
        auto *kinds = widget<QComboBox>(u"eakte-kind"_s);
        const int index = kinds->findData(kind);
        ASSERT_GE(index, 0) << kind.toStdString();
        kinds->setCurrentIndex(index);
        Q_EMIT kinds->activated(index);
    }

    I18nService i18n {AppPaths::assetsDir()};
    // The last day of a long month, so that three months back lands on a date February does not
    // have and the overflow rule applies.
    ManualClock clock {QDateTime(QDate(2025, 5, 31), QTime(10, 0))};
    FhirPatientContext patient {u"p-1"_s, u"4711"_s, u"Muster, Max"_s, u"k-1"_s, {}, u"pr-1"_s, u"o-1"_s, {}};
    FakeRecordService service;
    // Declared last so that it is destroyed before the service, the translations and the clock it
    // refers to.
    std::unique_ptr<EAkteDialog> dialog;
};

// A start date that does not exist moves on into the next month by the missing days. From 31 May
// 2025 three months back is 31 February, three days past the 28th, hence 3 March; in the leap year
// 2024 it is two days past the 29th, hence 2 March. Likewise 29 February 2024 less a year becomes
// 1 March 2023.
TEST(EAkteRangeStartTest, CountsBackByTheCalendar)
{
    struct Case {
        EAkteLoadRange range;
        QDate today;
        std::optional<QDate> start;
    };
    const Case cases[] = {
        {EAkteLoadRange::all, QDate(2025, 5, 31), std::nullopt},
        {EAkteLoadRange::threeMonths, QDate(2025, 5, 31), QDate(2025, 3, 3)},
        {EAkteLoadRange::threeMonths, QDate(2024, 5, 31), QDate(2024, 3, 2)},
        {EAkteLoadRange::threeMonths, QDate(2025, 2, 14), QDate(2024, 11, 14)},
        {EAkteLoadRange::oneYear, QDate(2024, 2, 29), QDate(2023, 3, 1)},
        {EAkteLoadRange::twoYears, QDate(2025, 6, 30), QDate(2023, 6, 30)},
        {EAkteLoadRange::fiveYears, QDate(2029, 2, 28), QDate(2024, 2, 28)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(eakteRangeStart(c.range, c.today), c.start) << c.today.toString(Qt::ISODate).toStdString();
}

TEST_F(EAkteDialogTest, OpeningLoadsTheWholeRecordAndShowsItOnceItArrives)
{
    // Holds the load back so that the waiting state can be checked before the answer arrives.
    service.record.hold = true;
    open();

    ASSERT_EQ(service.loads.size(), 1);
    // The default range is the whole record, so no start date is sent.
    EXPECT_EQ(service.loads.first(), std::make_pair(u"p-1"_s, std::optional<QString>()));
    EXPECT_EQ(listNote(), u"eAkte wird geladen …"_s);
    EXPECT_FALSE(widget(u"eakte-range"_s)->isEnabled());
    EXPECT_FALSE(widget(u"eakte-search"_s)->isVisible());

    // Releases the held load with the fixture's usual three entries; the checks below see the
    // dialog after the answer.
    service.record.held.first()->answer(service.record.answer());

    EXPECT_TRUE(widget(u"eakte-range"_s)->isEnabled());
    EXPECT_TRUE(widget(u"eakte-search"_s)->isVisible());
    EXPECT_TRUE(widget(u"eakte-entry-A"_s)->isVisible());
    EXPECT_EQ(keysOf(dialog->visibleEntries()), (QStringList {u"B"_s, u"C"_s, u"A"_s}));
    // The looked-up name is used without its " · ID pr-1" ending. For pr-2 the lookup knows no
    // real name, so the author name in the entry, "Berg", is taken instead.
    EXPECT_EQ(dialog->authorLabels(), (QMap<QString, QString> {{u"pr-1"_s, u"Dr. Anna Berg"_s}, {u"pr-2"_s, u"Berg"_s}}));
    EXPECT_EQ(widget<QPushButton>(u"eakte-add"_s)->text(), u"Zum Kontext hinzufügen (0)"_s);
    EXPECT_FALSE(widget(u"eakte-add"_s)->isEnabled());
}

// Titles, texts, authors and the patient's name come from the practice system and are shown as
// written, in the list and in the preview.
TEST_F(EAkteDialogTest, RecordTextsThatLookLikeMarkupAreShownAsWritten)
{
    // Has to be replaced before open(), since the dialog receives the patient when it is built.
    patient.patientLabel = testsupport::hiddenAllergy;
    service.record.answer = [] {
        return loaded({EAkteEntry({.key = u"A"_s, .date = QDateTime(QDate(2025, 1, 3), QTime(9, 0)),
            .title = testsupport::hiddenAllergy, .kind = testsupport::hiddenAllergy, .text = testsupport::hiddenAllergy,
            .authorId = std::nullopt, .authorName = testsupport::hiddenAllergy,
            .documents = {{u"d-A"_s, testsupport::hiddenAllergy, u"application/pdf"_s}}})});
    };
    open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->findChild<QWidget *>(u"eakte-entry-A"_s); }));
    testsupport::expectMarkupShownAsWritten(*dialog, "list");
    // The preview shows texts in widgets of its own, so it is checked separately from the list.
    dialog->preview(u"A"_s);
    testsupport::expectMarkupShownAsWritten(*widget(u"eakte-preview"_s), "preview");
}

// An empty record is told apart from a failed load: there is a note about the chosen period, and
// the search and the preview stay hidden because there is nothing to use them on.
TEST_F(EAkteDialogTest, ASuccessfulLoadOfNothingSaysTheRecordIsEmpty)
{
    service.record.answer = [] { return loaded({}); };
    open();

    EXPECT_EQ(listNote(), u"Die eAkte enthält im gewählten Zeitraum keine Einträge."_s);
    EXPECT_FALSE(widget(u"eakte-search"_s)->isVisible());
    EXPECT_FALSE(widget(u"eakte-preview"_s)->isVisible());
}

// The day the clocks change has 23 or 25 hours; the range starts count calendar days.
TEST_F(EAkteDialogTest, RangesStartOnCalendarDaysAcrossAClockChange)
{
    // Value and presence are kept separately, because an unset variable and an empty one both read
    // as empty but have to be restored differently.
    const QByteArray previousTz = qgetenv("TZ");
    const bool hadTz = qEnvironmentVariableIsSet("TZ");
    qputenv("TZ", "Europe/Berlin");
    // The C library picks up a changed TZ reliably only after this call. It comes before the cases
    // are built, as their times are local times.
    tzset();
    open();

    struct Case {
        QDateTime now;
        EAkteLoadRange range;
        QString start;
    };
    // Times close to midnight reveal a calculation in hours. From 30 June 2025, 00:30, going back
    // 92 times 24 hours crosses the change to summer time and ends at 23:30 on 29 March, one day
    // before the expected 30 March.
    const Case cases[] = {
        {QDateTime(QDate(2025, 6, 30), QTime(0, 30)), EAkteLoadRange::threeMonths, u"2025-03-30"_s},
        {QDateTime(QDate(2025, 3, 30), QTime(23, 30)), EAkteLoadRange::oneYear, u"2024-03-30"_s},
        {QDateTime(QDate(2025, 10, 26), QTime(0, 10)), EAkteLoadRange::twoYears, u"2023-10-26"_s},
        {QDateTime(QDate(2026, 1, 26), QTime(23, 50)), EAkteLoadRange::threeMonths, u"2025-10-26"_s},
    };
    for (const Case &c : cases) {
        clock.setNow(c.now);
        // Goes back to the whole record first, because picking the range already in use loads
        // nothing; this way the next pick loads whatever the case before it used.
        dialog->pickRange(EAkteLoadRange::all);
        dialog->pickRange(c.range);
        EXPECT_EQ(service.loads.last().second, c.start) << c.now.toString(Qt::ISODate).toStdString();
    }

    if (hadTz)
        qputenv("TZ", previousTz);
    else
        qunsetenv("TZ");
    tzset();
}

// The dialog opens with the whole record, so picking that range again leaves the number of loads
// at one. Three months does load, counted from the fixture's 31 May.
TEST_F(EAkteDialogTest, PickingTheCurrentRangeLoadsNothing)
{
    open();
    dialog->pickRange(EAkteLoadRange::all);
    EXPECT_EQ(service.loads.size(), 1);

    dialog->pickRange(EAkteLoadRange::threeMonths);
    ASSERT_EQ(service.loads.size(), 2);
    EXPECT_EQ(service.loads.last().second, u"2025-03-03"_s);
}

// Loads can overlap and finish in any order. An answer counts only if it belongs to the latest
// load and the dialog is still open; otherwise an old range could overwrite the newer one.
TEST_F(EAkteDialogTest, OnlyTheNewestLoadOfAnOpenDialogChangesIt)
{
    service.record.hold = true;
    open();
    EXPECT_FALSE(widget(u"eakte-reload"_s)->isEnabled());
    dialog->pickRange(EAkteLoadRange::oneYear);
    dialog->pickRange(EAkteLoadRange::twoYears);
    // One load from opening and one for each of the two picks; none of them has been answered yet.
    ASSERT_EQ(service.record.held.size(), 3);

    // The newest is answered first and ends the loading state, although two older loads are still
    // open.
    service.record.held.at(2)->answer(loaded({entry(u"N"_s, u"Brief"_s, 1)}));
    EXPECT_FALSE(dialog->state().loading);
    service.record.held.at(0)->answer(loaded({entry(u"O"_s, u"Brief"_s, 1)}));
    // A late failure is dropped like a late answer: no error text appears over the valid entries.
    service.record.held.at(1)->fail(FhirError(FhirError::Kind::state, u"zu spät"_s));
    EXPECT_EQ(keysOf(dialog->state().entries), QStringList {u"N"_s});
    EXPECT_FALSE(dialog->state().errorText);
    EXPECT_FALSE(dialog->state().loading);

    dialog->pickRange(EAkteLoadRange::oneYear);
    ASSERT_EQ(service.record.held.size(), 4);
    dialog->reject();
    // The dialog was closed while this load was running. Its answer changes nothing, so the old
    // entry stays and loading remains true.
    service.record.held.at(3)->answer(loaded({}));
    EXPECT_EQ(keysOf(dialog->state().entries), QStringList {u"N"_s});
    EXPECT_TRUE(dialog->state().loading);
}

// Selection, preview and both filters refer to loaded entries. Here all four are set on something
// that the next load no longer contains, and B is selected as well, which it does contain.
TEST_F(EAkteDialogTest, AReloadDropsWhatTheRecordNoLongerHolds)
{
    open();
    dialog->setSelected(u"A"_s, true);
    dialog->setSelected(u"B"_s, true);
    dialog->preview(u"A"_s);
    pickKind(u"Brief"_s);
    auto *authors = widget<QComboBox>(u"eakte-author"_s);
    authors->setCurrentIndex(authors->findData(u"pr-1"_s));
    Q_EMIT authors->activated(authors->currentIndex());
    EXPECT_EQ(dialog->state().authorId, u"pr-1"_s);

    // A is gone, and with it the only entry of the kind "Brief"; the two that remain carry no
    // author id.
    service.record.answer = [] { return loaded({entry(u"B"_s, u"Labor"_s, 5), entry(u"C"_s, u"Labor"_s, 4)}); };
    QTest::mouseClick(widget<QPushButton>(u"eakte-reload"_s), Qt::LeftButton);

    // B stays selected, although the kind filter was hiding it at the time of the reload.
    EXPECT_EQ(dialog->state().selectedKeys, QStringList {u"B"_s});
    EXPECT_FALSE(dialog->state().previewedKey);
    // A filter left on a kind that no longer exists would hide every entry, so it falls back to
    // the first item, which does not filter.
    EXPECT_FALSE(dialog->state().kind);
    EXPECT_FALSE(dialog->state().authorId);
    EXPECT_FALSE(authors->isVisible()) << "no loaded entry has an author any more";
    EXPECT_EQ(widget<QComboBox>(u"eakte-kind"_s)->currentIndex(), 0);
    // The one call comes from the first load.
    EXPECT_EQ(service.practitioners.calls, 1) << "only a load with authors looks the practitioners up";
}

// A filter narrows what is shown, not what is selected. A is ticked and then hidden, and choosing
// all visible entries adds B and C without dropping it.
TEST_F(EAkteDialogTest, SelectedEntriesHiddenByTheFiltersAreCountedAndReturned)
{
    open();
    QTest::mouseClick(widget<QCheckBox>(u"eakte-select-A"_s), Qt::LeftButton);
    pickKind(u"Labor"_s);
    EXPECT_FALSE(dialog->findChild<QWidget *>(u"eakte-entry-A"_s));
    EXPECT_TRUE(widget(u"eakte-reset-filters"_s)->isVisible());

    QTest::mouseClick(widget<QPushButton>(u"eakte-select-visible"_s), Qt::LeftButton);

    // The state keeps the order in which entries were selected, while the returned entries further
    // down follow the order of the list: B, C, A.
    EXPECT_EQ(dialog->state().selectedKeys, (QStringList {u"A"_s, u"B"_s, u"C"_s}));
    const QList<QLabel *> labels = dialog->findChildren<QLabel *>();
    // Compares the whole text of labels that are visible, so a hidden label with a matching text
    // does not count.
    const auto shows = [&labels](const QString &text) {
        return std::any_of(labels.cbegin(), labels.cend(),
            [&text](const QLabel *label) { return label->isVisible() && label->text() == text; });
    };
    EXPECT_TRUE(shows(u"2 von 3 angezeigt · 3 ausgewählt"_s));
    EXPECT_TRUE(shows(u"(davon 1 ausgeblendet)"_s));
    EXPECT_EQ(widget<QPushButton>(u"eakte-add"_s)->text(), u"Zum Kontext hinzufügen (3)"_s);
    // The doubled "&" is how Qt writes a plain ampersand in a button text; a single one would mark
    // a shortcut letter. The 3 counts one document for each selected entry, the hidden one
    // included.
    EXPECT_EQ(widget<QCheckBox>(u"eakte-include-documents"_s)->text(),
        u"Dokumente && Bilder mitladen (PDF, PNG, JPG · 3 in der Auswahl)"_s);

    QTest::mouseClick(widget<QPushButton>(u"eakte-add"_s), Qt::LeftButton);

    ASSERT_TRUE(dialog->selection());
    EXPECT_EQ(keysOf(dialog->selection()->entries), (QStringList {u"B"_s, u"C"_s, u"A"_s}));
    // True although the test never clicks the box, so documents are included unless the user turns
    // that off.
    EXPECT_TRUE(dialog->selection()->includeDocuments);
    EXPECT_EQ(dialog->selection()->authorLabels,
        (QMap<QString, QString> {{u"pr-1"_s, u"Dr. Anna Berg"_s}, {u"pr-2"_s, u"Berg"_s}}));
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

TEST_F(EAkteDialogTest, AnUntrustedCertificateKeepsTheEntriesShown)
{
    open();
    // Set after open(), so the first load brings three entries and only the reload meets the
    // certificate.
    service.record.answer = [] { return untrusted(); };
    QTest::mouseClick(widget<QPushButton>(u"eakte-reload"_s), Qt::LeftButton);

    EXPECT_EQ(widget<QLabel>(u"eakte-error"_s)->text(),
        u"FHIR-Zertifikat nicht bestätigt. Bitte im FHIR-Kontext-Dialog bestätigen."_s);
    EXPECT_TRUE(widget(u"eakte-error"_s)->isVisible());
    // The failed reload must not empty the list, and the reload button stays usable for another
    // try once the certificate is confirmed.
    EXPECT_EQ(dialog->state().entries.size(), 3);
    EXPECT_FALSE(dialog->state().loading);
    EXPECT_TRUE(widget(u"eakte-reload"_s)->isEnabled());
}

TEST_F(EAkteDialogTest, AFailedFirstLoadShowsTheMessageAndNothingToChoose)
{
    // The return type is spelled out because the function only throws; without it the type would
    // be void, which does not fit the answer.
    service.record.answer = []() -> FhirEAkteLoadResult {
        throw FhirError(FhirError::Kind::state, u"Keine FHIR-Verbindung"_s);
    };
    open();

    EXPECT_EQ(widget<QLabel>(u"eakte-error"_s)->text(), u"Keine FHIR-Verbindung"_s);
    EXPECT_FALSE(widget(u"eakte-search"_s)->isVisible());
    EXPECT_FALSE(widget(u"eakte-preview"_s)->isVisible());
    // No note either: "no entries" next to the error would claim something about a record that was
    // never read.
    EXPECT_EQ(listNote(), QString());
}

// A loaded record with a chosen, a previewed and a filtered-out entry, in both themes, saved as
// pictures for a person to look at.
TEST_F(EAkteDialogTest, ScreenshotsInBothThemes)
{
    const testsupport::SavedLook saved;
    const QString folder = QDir(QString::fromUtf8(HALVIX_ARTEFACTS_DIR)).filePath(u"eakte"_s);
    ASSERT_TRUE(QDir().mkpath(folder));
    // The entries differ where the layout could suffer: several documents or none, no date,
    // midnight as the time, a document without a title, and an author known from the lookup, from
    // the entry or from neither.
    service.record.answer = [] {
        return loaded({
            EAkteEntry({.key = u"C-1"_s, .date = QDateTime(QDate(2025, 4, 14), QTime(10, 30)),
                .title = u"Arztbrief Kardiologie"_s, .kind = u"Arztbrief"_s,
                .text = u"Diagnosen: Arterielle Hypertonie, Vorhofflimmern.\n\nBefund: Sinusrhythmus, "
                        "Blutdruck 135/85 mmHg. Echokardiographie ohne Auffälligkeiten.\n\n"
                        "Empfehlung: Bisoprolol 2,5 mg weiter, Kontrolle in sechs Monaten."_s,
                .authorId = u"pr-1"_s,
                .documents = {{u"D-1"_s, u"Arztbrief Kardiologie"_s, u"application/pdf"_s},
                    {u"D-2"_s, u"EKG"_s, u"image/png"_s}}}),
            EAkteEntry({.key = u"C-2"_s, .date = QDateTime(QDate(2025, 3, 2), QTime(0, 0)), .title = u"Labor"_s,
                .kind = u"Labor"_s, .text = u"Hb 14,1 g/dl, Leukozyten 6,2/nl, CRP < 5 mg/l."_s,
                .authorId = u"pr-2"_s, .authorName = u"Praxislabor"_s}),
            EAkteEntry({.key = u"C-3"_s, .title = u"Überweisung Orthopädie"_s, .kind = u"Überweisung"_s,
                .text = u"Knieschmerz rechts seit drei Wochen."_s, .authorId = u"pr-3"_s,
                .documents = {{u"D-3"_s, std::nullopt, u"application/pdf"_s}}}),
            EAkteEntry({.key = u"C-4"_s, .date = QDateTime(QDate(2024, 11, 20), QTime(8, 15)),
                .title = u"Hausbesuch"_s, .kind = u"Dokumentation"_s, .text = u"Patient wohlauf."_s,
                .authorId = u"pr-1"_s}),
        });
    };
    service.practitioners.answer = [] {
        return FhirResourceChoicesResult {{}, {{u"pr-1"_s, u"Dr. Anna Berg · ID pr-1"_s}}};
    };
    // The theme is applied before open(), so each round builds a new dialog under it.
    for (const bool dark : {false, true}) {
        (dark ? AppTheme::darkTheme() : AppTheme::lightTheme()).applyToApplication();
        open();
        dialog->resize(1100, 700);
        dialog->setSelected(u"C-1"_s, true);
        dialog->setSelected(u"C-4"_s, true);
        dialog->preview(u"C-1"_s);
        const QString theme = dark ? u"dark"_s : u"light"_s;
        // Lets layout and painting catch up before the picture is taken; the same is needed after
        // the filter changes.
        QCoreApplication::processEvents();
        EXPECT_TRUE(testsupport::savePicture(dialog->grab(), folder + u"/eakte-all-"_s + theme + u".png"_s));
        // Leaves only C-1 in the list, while C-4 stays selected but hidden, so the second picture
        // shows the count of hidden entries.
        pickKind(u"Arztbrief"_s);
        QCoreApplication::processEvents();
        EXPECT_TRUE(testsupport::savePicture(dialog->grab(), folder + u"/eakte-filtered-"_s + theme + u".png"_s));
    }
}

} // namespace

namespace {

using uitest::DialogEnd;

// Adds the way of ending to the fixture above, whose scripted record is used unchanged.
class EAkteDialogEndTest : public EAkteDialogTest, public ::testing::WithParamInterface<DialogEnd> {};

TEST_P(EAkteDialogEndTest, TheAwaitingCodeGetsTheChoiceBeforeTheDialogIsDeleted)
{
    // Created with new and not kept in the fixture's dialog member, because it is deleted once the
    // choice is made; a second owner would delete it twice. The widgets are therefore looked up
    // from shown.
    auto *shown = new EAkteDialog(patient, service, i18n, clock);
    const QPointer<QDialog> alive(shown);
    // Runs up to the point where it waits for the user; the clicks that end the dialog follow
    // below.
    const auto chosen = testsupport::startTask(EAkteDialog::choose(shown));
    ASSERT_EQ(uitest::shownDialog<EAkteDialog>(), shown);

    if (GetParam() == DialogEnd::confirm) {
        QTest::mouseClick(find<QCheckBox>(*shown, u"eakte-select-A"_s), Qt::LeftButton);
        QTest::mouseClick(find<QPushButton>(*shown, u"eakte-add"_s), Qt::LeftButton);
    } else {
        uitest::dismiss(*shown, GetParam());
    }

    ASSERT_TRUE(QTest::qWaitFor([&] { return chosen->done; }, 5000)) << "the awaiting code resumes";
    ASSERT_FALSE(chosen->error);
    // Confirming gives the one ticked entry. Any other end gives an empty optional and no error,
    // so the awaiting code can tell "nothing chosen" from a failure.
    if (GetParam() == DialogEnd::confirm) {
        ASSERT_TRUE(*chosen->value);
        EXPECT_EQ(keysOf((*chosen->value)->entries), QStringList {u"A"_s});
    } else {
        EXPECT_FALSE(*chosen->value);
    }
    // Checked last: the result was read from the finished task and not from the dialog, which may
    // be gone by now.
    EXPECT_TRUE(uitest::deletedLater(alive));
}

INSTANTIATE_TEST_SUITE_P(EAkteDialog, EAkteDialogEndTest, uitest::allDialogEnds, uitest::dialogEndName);

} // namespace
