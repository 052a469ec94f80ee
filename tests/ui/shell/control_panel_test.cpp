/*
 * Shows the control panel on the fixture's services, works it with mouse and keyboard, and checks
 * the current view, the emitted signals and the texts. The panel's hooks append to a shared list
 * of calls, which lets a test read back what ran and in which order. Recording and processing are
 * set by the tests through the fixture's dictation object, which counts the toggles and cancels
 * that the header buttons ask for. Panel tests call showPanel before they touch the panel, since
 * m_panel is empty until then.
 */
#include "ui/shell/control_panel.h"

#include "core/accounts/local_auth_service.h"
#include "core/platform/secret_storage_service.h"
#include "foundation/sqlite_database.h"
#include "ui/dictation/dictionary_view.h"
#include "ui/dictation/text_snippets_view.h"
#include "ui/shell/control_panel_sidebar.h"
#include "ui/shell/theme.h"
#include "ui/widgets/dictation_button.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/kbd_pill.h"
#include "ui/widgets/nav_rail_row.h"

#include "ui/view_fixture.h"

#include "support/contrast.h"
#include "support/saved_look.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

using namespace Qt::StringLiterals;
using namespace viewtest;

namespace {

const auto password = u"richtiges Passwort"_s;

// Milliseconds are cut to whole seconds, not rounded, so 59999 is still "0:59". Minutes never roll
// over into hours: 3725000 ms are 3725 s, which is 62 times 60 plus 5, hence "62:05".
TEST(ElapsedTime, MinutesAndTwoDigitSeconds)
{
    const std::pair<qint64, const char *> cases[] = {
        {0, "0:00"},         {999, "0:00"},        {1000, "0:01"},          {59999, "0:59"},
        {60000, "1:00"},     {75400, "1:15"},      {3600000, "60:00"},      {3725000, "62:05"},
    };
    for (const auto &[ms, text] : cases)
        EXPECT_EQ(formatElapsed(ms), QString::fromUtf8(text)) << ms << " ms";
}

class ControlPanelTest : public ViewFixture {
protected:
    ControlPanel &showPanel()
    {
        ControlPanelHooks hooks;
        // Returns a widget without a parent, known to the rail test only by its object name. This
        // way the panel can be tested without building the real notes page.
        hooks.personalNotesPage = [] {
            auto *page = new QWidget;
            page->setObjectName(u"notesStandIn"_s);
            return page;
        };
        hooks.loadNotes = [this] { calls << u"load notes"_s; };
        hooks.enableOverlayBridge = [this] { calls << u"enable bridge"_s; };
        hooks.disableOverlayBridge = [this] { calls << u"disable bridge"_s; };
        // The panel ends up owned by m_panel, so a test can destroy it early with reset(); the
        // returned reference is valid only until then.
        return show(m_panel, std::make_unique<ControlPanel>(
                                 ControlPanelServices {settings, i18n, auth, transcriptions, dictation, desktop, clock},
                                 std::move(hooks)));
    }

    // Looks the button up by object name on each call. It dereferences m_panel, so showPanel has
    // to come first.
    QPushButton *headerButton() const { return find<QPushButton>(*m_panel, u"header-dictation-btn"_s); }
    QToolButton *cancelButton() const { return find<QToolButton>(*m_panel, u"header-cancel-btn"_s); }

    SecretStorageService secrets {appData.path(), [](const QString &) { return QString(); }};
    LocalAuthService auth {database, secrets, [](const QString &) {}, clock, 1000};
    QStringList calls;
    // Declared last so that it is destroyed first. Removing the panel runs the hook that appends
    // to calls, and the panel also works with auth, so both must outlive it.
    std::unique_ptr<ControlPanel> m_panel;
};

TEST_F(ControlPanelTest, ShowingStartsTheStoresAndTheBridgeAndRemovingEndsTheBridge)
{
    transcriptions.addTranscription({.text = u"vom letzten Mal"_s});
    // Changes the row behind the store's back. The store still holds the old text, so the new one
    // can show up only if showing the panel loads the history again.
    database.rawDb().execute(u"UPDATE transcriptions SET text = 'aus der Datenbank'"_s);
    showPanel();
    EXPECT_EQ(calls, (QStringList {u"load notes"_s, u"enable bridge"_s}));
    // Loading runs asynchronously. Had showing the panel not started it, this wait would return at
    // once and the text check below would fail.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !transcriptions.isLoading(); }));
    EXPECT_EQ(transcriptions.items().first().text, u"aus der Datenbank"_s) << "the history was loaded again";
    EXPECT_EQ(m_panel->activeView(), ControlPanelView::home);
    EXPECT_NE(qobject_cast<HistoryView *>(m_panel->activeViewWidget()), nullptr);

    // Destroying the panel is what triggers the last hook; comparing the whole list also proves
    // that the first two did not run a second time.
    m_panel.reset();
    EXPECT_EQ(calls, (QStringList {u"load notes"_s, u"enable bridge"_s, u"disable bridge"_s}));
}

TEST_F(ControlPanelTest, RailSwitchesTheViewAndHighlightsIt)
{
    // The views have different types, and two of them can be told apart only by object name, so
    // each case brings its own test for the widget.
    struct Case {
        ControlPanelView view;
        std::function<bool(QWidget *)> shows;
    };
    // The panel opens on home, so home comes last; that way every click, the first included, is a
    // real change of view.
    const Case cases[] = {
        {ControlPanelView::dictionary, [](QWidget *w) { return qobject_cast<DictionaryView *>(w) != nullptr; }},
        {ControlPanelView::textSnippets, [](QWidget *w) { return qobject_cast<TextSnippetsView *>(w) != nullptr; }},
        {ControlPanelView::personalNotes, [](QWidget *w) { return w->objectName() == u"notesStandIn"_s; }},
        {ControlPanelView::aiAgent, [](QWidget *w) { return w->objectName() == u"ControlPanelView.aiAgent"_s; }},
        {ControlPanelView::home, [](QWidget *w) { return qobject_cast<HistoryView *>(w) != nullptr; }},
    };
    showPanel();
    for (const Case &c : cases) {
        SCOPED_TRACE(controlPanelViewText(c.view).toStdString());
        QTest::mouseClick(m_panel->sidebar()->row(c.view), Qt::LeftButton);
        EXPECT_EQ(m_panel->activeView(), c.view);
        EXPECT_TRUE(c.shows(m_panel->activeViewWidget()));
        // Goes through all rows and not just the clicked one, so a highlight left on the previous
        // row fails as well.
        for (const ControlPanelSidebarNavItem &item : controlPanelNavItems())
            EXPECT_EQ(m_panel->sidebar()->row(item.view)->isCurrent(), item.view == c.view);
    }
}

TEST_F(ControlPanelTest, SwitchingAwayDropsTheViewsTypedTextAndTheSameViewKeepsIt)
{
    showPanel();
    QTest::mouseClick(m_panel->sidebar()->row(ControlPanelView::dictionary), Qt::LeftButton);
    find<QLineEdit>(*m_panel, u"dictionaryInput"_s)->setText(u"halb getippt"_s);
    // A click on the row that is already current must keep the existing widget. Building the view
    // anew would lose the half-typed word.
    QTest::mouseClick(m_panel->sidebar()->row(ControlPanelView::dictionary), Qt::LeftButton);
    EXPECT_EQ(find<QLineEdit>(*m_panel, u"dictionaryInput"_s)->text(), u"halb getippt"_s) << "the same view stays";
    QTest::mouseClick(m_panel->sidebar()->row(ControlPanelView::home), Qt::LeftButton);
    QTest::mouseClick(m_panel->sidebar()->row(ControlPanelView::dictionary), Qt::LeftButton);
    // Widgets released with deleteLater stay children of the panel until this event is delivered.
    // Without the flush, the view left behind could still be counted and its input found in place
    // of the new one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(m_panel->findChildren<DictionaryView *>().size(), 1);
    EXPECT_EQ(find<QLineEdit>(*m_panel, u"dictionaryInput"_s)->text(), QString());
}

TEST_F(ControlPanelTest, ShortcutsAndTheSearchFieldAskForSearchAndSettings)
{
    ControlPanel &panel = showPanel();
    QSignalSpy search(&panel, &ControlPanel::commandSearchRequested);
    QSignalSpy settingsAsked(&panel, &ControlPanel::settingsRequested);
    QTest::mouseClick(m_panel->sidebar()->row(ControlPanelView::dictionary), Qt::LeftButton);
    QWidget *field = find(panel, u"dictionaryInput"_s);
    // The shortcuts have to work while a text field has the focus, because that field sees the key
    // press first. Focus arrives only once the window is active, hence the wait.
    field->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }));

    QTest::keyClick(field, Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(search.size(), 1);
    // The extra Shift must keep the shortcut from firing, so the count stays at 1.
    QTest::keyClick(field, Qt::Key_K, Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_EQ(search.size(), 1) << "exactly the named modifier";
    QTest::keyClick(field, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(settingsAsked.size(), 1);
    // A click on the search field emits the same signal as Ctrl+K, which takes the count from 1 to
    // 2. The settings row and Ctrl+comma pair up in the same way.
    QTest::mouseClick(panel.sidebar()->searchField(), Qt::LeftButton);
    EXPECT_EQ(search.size(), 2);
    QTest::mouseClick(panel.sidebar()->settingsRow(), Qt::LeftButton);
    EXPECT_EQ(settingsAsked.size(), 2);
    EXPECT_EQ(panel.activeView(), ControlPanelView::dictionary) << "neither changes the view";
}

TEST_F(ControlPanelTest, HeaderDictationButtonStates)
{
    // One dictation state in one language with the header it should produce. The elapsed time is
    // in milliseconds and appears only while recording, for example 75400 as "1:15".
    struct Case {
        const char *language;
        bool recording;
        bool processing;
        qint64 elapsed;
        QString text;
        bool enabled;
        bool cancel;
        QString toolTip;
    };
    // Recording wins over processing: with both set, the button still offers to stop and the
    // cancel button stays. With processing alone, the button is disabled and cancel is hidden. The
    // tooltip naming the key belongs to the idle state; the other states have none.
    const Case cases[] = {
        {"de", false, false, 0, u"Diktat starten"_s, true, false, u"Diktat starten (☰ Menütaste (statt Fn))"_s},
        {"de", true, false, 75400, u"Aufnahme stoppen · 1:15"_s, true, true, {}},
        {"de", true, true, 3725000, u"Aufnahme stoppen · 62:05"_s, true, true, {}},
        {"de", false, true, 0, u"Verarbeitet…"_s, false, false, {}},
        {"en", false, false, 0, u"Start dictation"_s, true, false, u"Start dictation (☰ Menu key (instead of Fn))"_s},
        {"en", true, false, 59999, u"Stop recording · 0:59"_s, true, true, {}},
        {"en", false, true, 0, u"Processing…"_s, false, false, {}},
    };
    showPanel();
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.language << ", recording " << c.recording << ", processing "
                                        << c.processing);
        // The panel stays open across the cases, so the switch from German to English also checks
        // that an existing header is translated again.
        useLanguage(QString::fromUtf8(c.language));
        dictation.set(c.recording, c.processing, c.elapsed);
        EXPECT_EQ(headerButton()->text(), c.text);
        EXPECT_EQ(headerButton()->isEnabled(), c.enabled);
        EXPECT_EQ(cancelButton()->isVisible(), c.cancel);
        EXPECT_EQ(headerButton()->toolTip(), c.toolTip);
        // The language is a plain char pointer, so one side of the comparison below becomes a
        // std::string; comparing two pointers would compare addresses and not the text.
        if (c.cancel) {
            EXPECT_EQ(cancelButton()->toolTip(),
                      c.language == std::string("en") ? u"Cancel recording"_s : u"Aufnahme abbrechen"_s);
        }
    }
}

TEST_F(ControlPanelTest, HeaderButtonStartsStopsAndCancels)
{
    showPanel();
    QTest::mouseClick(headerButton(), Qt::LeftButton);
    EXPECT_EQ(dictation.toggles, 1);
    // Starting and stopping are the same toggle request. The test sets the recording state itself,
    // and the second click raises the same counter to 2.
    dictation.set(true, false, 1000);
    QTest::mouseClick(headerButton(), Qt::LeftButton);
    EXPECT_EQ(dictation.toggles, 2);
    QTest::mouseClick(cancelButton(), Qt::LeftButton);
    EXPECT_EQ(dictation.cancels, 1);
    // Processing disables the button, and a disabled button ignores the click, so the counter
    // stays at 2.
    dictation.set(false, true);
    QTest::mouseClick(headerButton(), Qt::LeftButton);
    EXPECT_EQ(dictation.toggles, 2) << "processing: nothing to press";

    // With the key cleared there is no name to put in the brackets, and the tooltip shows a dash.
    // The idle state is set again because only that state has this tooltip.
    settings.setDictationKey(QString());
    dictation.set(false, false);
    EXPECT_EQ(headerButton()->toolTip(), u"Diktat starten (—)"_s);
}

TEST_F(ControlPanelTest, RailTextsFollowTheLanguageAndTheSignedInUser)
{
    struct Case {
        const char *language;
        QStringList labels;
        QString settingsLabel;
        QString modifierKey;
    };
    const Case cases[] = {
        {"de", {u"Home"_s, u"Notizen"_s, u"Textbausteine"_s, u"KI-Agent"_s, u"Wörterbuch"_s}, u"Einstellungen"_s, u"Strg"_s},
        {"en", {u"Home"_s, u"Notes"_s, u"Text snippets"_s, u"AI agent"_s, u"Dictionary"_s}, u"Settings"_s, u"Ctrl"_s},
    };
    ControlPanel &panel = showPanel();
    // isVisibleTo asks whether the label itself is hidden inside the panel, regardless of whether
    // the window is on screen.
    EXPECT_FALSE(panel.sidebar()->userName()->isVisibleTo(&panel)) << "nobody signed in";
    // Creating the first user also signs that user in: the name appears in the open panel without
    // a separate login.
    ASSERT_TRUE(testsupport::awaitTask(auth.createFirstUser(u"Dr. Mustermann"_s, password, password)).ok);
    EXPECT_TRUE(panel.sidebar()->userName()->isVisibleTo(&panel));
    // The label may shorten a long name to fit the rail, so the check reads the full text and not
    // what is drawn.
    EXPECT_EQ(panel.sidebar()->userName()->fullText(), u"Dr. Mustermann"_s);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.language);
        useLanguage(QString::fromUtf8(c.language));
        QStringList labels;
        // Collected in the order of the navigation items, so the comparison covers the order of
        // the rows as well as their words.
        for (const ControlPanelSidebarNavItem &item : controlPanelNavItems())
            labels << panel.sidebar()->row(item.view)->text();
        EXPECT_EQ(labels, c.labels);
        EXPECT_EQ(panel.sidebar()->settingsRow()->text(), c.settingsLabel);
        // Only the modifier is translated, "Strg" in German and "Ctrl" in English. The letter is
        // the same in both languages.
        EXPECT_EQ(find<KbdPill>(panel, u"sidebarSearchModifier"_s)->label(), c.modifierKey);
        EXPECT_EQ(find<KbdPill>(panel, u"sidebarSearchLetter"_s)->label(), u"K"_s);
    }
}

TEST_F(ControlPanelTest, RailLabelsFitTheRail)
{
    ControlPanel &panel = showPanel();
    EXPECT_EQ(panel.sidebar()->width(), ControlPanelSidebar::railWidth);
    for (const ControlPanelSidebarNavItem &item : controlPanelNavItems()) {
        NavRailRow *row = panel.sidebar()->row(item.view);
        EXPECT_EQ(row->height(), 36);
        // The size hint is the width the row needs for its whole label; if it were wider than the
        // row, the text would not fit. No language is set here, so this measures the one the
        // fixture starts with.
        EXPECT_LE(row->sizeHint().width(), row->width()) << row->text().toStdString();
    }
}

// Switching the theme while the panel shows repaints its parts in the new colours at once, in
// place: the field being typed in keeps its text, its focus and its cursor.
TEST_F(ControlPanelTest, ASwitchOfThemeRepaintsThePanelInPlace)
{
    // Created before the first applyToApplication, because that call changes the look of the whole
    // application and not just of this panel.
    const testsupport::SavedLook saved;
    AppTheme::lightTheme().applyToApplication();
    ControlPanel &panel = showPanel();
    QTest::mouseClick(panel.sidebar()->row(ControlPanelView::dictionary), Qt::LeftButton);
    auto *field = find<QLineEdit>(panel, u"dictionaryInput"_s);
    field->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }));
    QTest::keyClicks(field, u"Blutdr"_s);
    // Places the cursor between "Blu" and "tdr". Setting the text anew would move it to the end,
    // position 6, so position 3 shows that the field was left alone and not refilled.
    field->setCursorPosition(3);

    const QWidget *main = find(panel, u"controlPanelMain"_s);
    const QWidget *search = find(panel, u"sidebarSearch"_s);
    const auto *searchText = find<QLabel>(panel, u"sidebarSearchText"_s);
    // The panel starts in the light theme, so each step is a real change. Returning to dark
    // catches a part that follows only the first switch.
    const std::pair<const char *, AppTheme> themes[] = {
        {"dark", AppTheme::darkTheme()}, {"light", AppTheme::lightTheme()}, {"dark again", AppTheme::darkTheme()}};
    for (const auto &[name, theme] : themes) {
        SCOPED_TRACE(name);
        theme.applyToApplication();
        // Rendered right after the switch with no wait in between, so the new colours must already
        // be in effect.
        const QImage image = panel.grab().toImage();
        // mapTo turns a point inside the child widget into panel coordinates, which match the
        // pixels of the grabbed image at a device pixel ratio of 1.
        const auto shown = [&](const QWidget *widget, QPoint point) { return image.pixelColor(widget->mapTo(&panel, point)); };
        // Below the last view, inside the panel's rounded frame; in the search field, above its text.
        EXPECT_EQ(shown(main, {main->width() / 2, main->height() - 3}).name(), theme.surface.name()) << "main panel";
        EXPECT_EQ(shown(search, {search->width() / 2, 4}).name(), theme.surface.name()) << "search field";
        // Takes the text colour from the palette and not from the image, where smoothed letter
        // edges blend into the background and would distort the ratio.
        EXPECT_GE(testsupport::contrastRatio(searchText->palette().color(QPalette::WindowText), theme.surface), 4.5);
        EXPECT_TRUE(field->hasFocus());
        EXPECT_EQ(field->text(), u"Blutdr"_s);
        EXPECT_EQ(field->cursorPosition(), 3);
    }
}

} // namespace
