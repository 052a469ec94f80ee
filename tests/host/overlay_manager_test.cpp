/*
 * Drives an OverlayManager from the library's side and checks the overlay windows, replies and
 * events that come out. A test calls a method on the host channel through a LibraryEnd. The
 * manager creates, shows, hides or feeds the overlay named in the arguments, and a second
 * LibraryEnd on that overlay's own channel stands in for its screen. Events sent there travel back
 * through the manager to the host end, whose list of calls the tests read. Both ends must be
 * attached before a call is made, and waiting for a call keeps the event loop turning.
 */
#include "host/overlay/overlay_input.h"
#include "host/overlay/overlay_manager.h"
#include "host/overlay/overlay_window.h"

#include "support/await_task.h"
#include "support/fakes/fake_overlay_desktop.h"
#include "support/fakes/recording_system_log.h"
#include "support/private_user_folders.h"
#include "support/x11/x_test_keyboard.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#define XK_MISCELLANY
#define XK_LATIN1
#include <X11/keysymdef.h>

using namespace Qt::StringLiterals;
using halvix::BinaryMessenger;
using halvix::ChannelSide;
using halvix::MethodCall;
using halvix::MethodChannel;
using halvix::MethodReply;

namespace {

// Made before the QApplication: the library the overlays run keeps its files in a temporary folder.
const testsupport::PrivateUserFolders userFolders;

// The screen area the fixture hands to the manager. The expected frames follow from it: the icon's
// left edge is 1920 - 16 - 64 = 1840 and its top is 1080 - 16 - 64 = 1000.
constexpr QRect fullHdArea {0, 0, 1920, 1080};

// The origin counts as well as the size, so a desktop bar that takes space from the screen makes
// this false, as does having no primary screen.
bool screenIs1920x1080()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen && screen->availableGeometry() == fullHdArea;
}

// The library's end of a channel: it answers every call with null and notes it.
class LibraryEnd final {
public:
    // The handler is set in the body because m_calls is initialised after m_channel; by then the
    // list exists. The lambda copies the shared pointer, so the list lives as long as either the
    // handler or this object needs it.
    LibraryEnd(const QString &name, BinaryMessenger *messenger)
        : m_channel(name, messenger, ChannelSide::app)
    {
        m_channel.setMethodCallHandler([calls = m_calls](MethodCall call) -> QCoro::Task<MethodReply> {
            calls->append(std::move(call));
            co_return MethodReply::success();
        });
    }

    // Hands the task to awaitTask and returns the finished reply, so that a test can read as a
    // plain sequence of calls and checks.
    MethodReply call(const QString &method, const QVariant &arguments = {}) const
    {
        return testsupport::awaitTask(m_channel.call(method, arguments));
    }
    const QList<MethodCall> &calls() const { return *m_calls; }
    // The count is the total since this end was made, not the number of new calls. A test that
    // wants the next call therefore adds one to the size it saw before. Returns false when the
    // wait runs out.
    bool waitForCalls(qsizetype count) const
    {
        return QTest::qWaitFor([&] { return m_calls->size() >= count; });
    }

private:
    MethodChannel m_channel;
    std::shared_ptr<QList<MethodCall>> m_calls = std::make_shared<QList<MethodCall>>();
};

::testing::AssertionResult repliedTrue(const MethodReply &reply)
{
    // The type is compared before the value because QVariant converts: an int 1 or the string
    // "true" would also give true from toBool(), yet neither is the reply these tests expect.
    if (reply.isSuccess() && reply.value.typeId() == QMetaType::Bool && reply.value.toBool())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "kind " << int(reply.kind) << ", value " << reply.value.toString().toStdString() << " "
                                         << reply.errorMessage.toStdString();
}

// Sets up one manager with its host channel attached and the library's end listening. The
// protected constructor lets a derived fixture pass another area, or nullopt for no screen.
class OverlayManagerTest : public ::testing::Test {
protected:
    explicit OverlayManagerTest(std::optional<QRect> area = fullHdArea)
        : manager(OverlayManagerSetup {.screenArea = [area] { return area; }, .desktop = &desktop})
    {
        // Runs after all members are initialised, so the library's end is already listening when
        // the manager attaches to the messenger.
        manager.attach(&mainMessenger);
    }

    MethodReply call(const QString &method, const QVariant &arguments = {}) { return host.call(method, arguments); }
    static QVariantMap named(const QString &name) { return {{u"name"_s, name}}; }

    // The order of these members matters. The manager keeps a pointer to the desktop and is
    // attached to the messenger, so both are declared before it and destroyed after it; the
    // library's end goes first.
    testsupport::FakeOverlayDesktop desktop;
    BinaryMessenger mainMessenger;
    OverlayManager manager;
    LibraryEnd host {OverlayManager::hostChannelName, &mainMessenger};
};

// Every request here is answered with true, even one that names no known overlay, so the reply
// alone says nothing about what was created. The test looks the windows up afterwards instead.
TEST_F(OverlayManagerTest, AnOverlayExistsOnlyAfterShowPreloadOrSendNamingIt)
{
    // A null "created" means that neither overlay may exist after the call.
    struct Case {
        const char *method;
        QVariant arguments;
        const char *created; // the overlay that exists afterwards, if any
        bool shown;
    };
    // Names match exactly, so "Icon" creates nothing, and arguments that are a bare string or hold
    // a number as the name create nothing either. Of the last three rows only "show" leaves the
    // panel visible.
    const QList<Case> cases {
        {"hide", named(u"preview"_s), nullptr, false},
        {"show", named(u"sidebar"_s), nullptr, false},
        {"show", QVariantMap(), nullptr, false},
        {"show", QVariantMap {{u"name"_s, 1}}, nullptr, false},
        {"preload", u"icon"_s, nullptr, false},
        {"send", named(u"Icon"_s), nullptr, false},
        {"preload", named(u"preview"_s), "preview", false},
        {"send", named(u"icon"_s), "icon", false},
        {"show", named(u"icon"_s), "icon", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.arguments.toMap().value(u"name"_s).toString().toStdString());
        // A new manager for each row, because an overlay stays once it is created and would make a
        // later row that expects none fail.
        OverlayManager fresh(OverlayManagerSetup {.screenArea = [] { return std::optional(fullHdArea); }, .desktop = &desktop});
        BinaryMessenger messenger;
        fresh.attach(&messenger);

        // The temporary library end lives until the end of the full expression, which is after the
        // reply has arrived.
        EXPECT_TRUE(repliedTrue(LibraryEnd(OverlayManager::hostChannelName, &messenger).call(QString::fromLatin1(c.method), c.arguments)));

        for (const QString &name : {u"icon"_s, u"preview"_s}) {
            // overlay() only looks a window up, unlike ensureOverlay(), which would create the
            // very thing whose absence is checked.
            OverlayWindow *window = fresh.overlay(name);
            if (!c.created || name != QString::fromLatin1(c.created)) {
                EXPECT_EQ(window, nullptr) << name.toStdString();
                continue;
            }
            ASSERT_NE(window, nullptr) << name.toStdString();
            EXPECT_EQ(window->engine().name(), u"overlay-"_s + name);
            EXPECT_TRUE(window->engine().rootWidget()) << "the overlay's entry point did not run";
            // The panel has to hold the very widget the overlay's engine made, not a copy or a
            // placeholder.
            EXPECT_EQ(window->panel().content(), window->engine().rootWidget());
            EXPECT_EQ(window->panel().isVisible(), c.shown);
        }
    }
}

// Shows twice before each hide, so that showing a visible overlay is covered too, and goes round
// twice so that showing after a hide must find the same window again.
TEST_F(OverlayManagerTest, ShowingAndHidingReuseTheOneOverlay)
{
    ASSERT_TRUE(repliedTrue(call(u"preload"_s, named(u"preview"_s))));
    OverlayWindow *preview = manager.overlay(u"preview"_s);
    ASSERT_NE(preview, nullptr);
    // Remembered separately from the window: a window that stayed but had swapped its engine would
    // have lost the state of its screen.
    halvix::Engine *engine = &preview->engine();

    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(repliedTrue(call(u"show"_s, named(u"preview"_s))));
        EXPECT_TRUE(repliedTrue(call(u"show"_s, named(u"preview"_s))));
        EXPECT_TRUE(manager.isOverlayVisible(u"preview"_s));
        EXPECT_TRUE(repliedTrue(call(u"hide"_s, named(u"preview"_s))));
        EXPECT_FALSE(manager.isOverlayVisible(u"preview"_s));
    }

    EXPECT_EQ(manager.overlay(u"preview"_s), preview);
    EXPECT_EQ(&preview->engine(), engine);
    // Counts the panels of the whole application, so a second panel left beside the first is
    // noticed even when the manager's lookup still returns the first.
    const auto panels = QApplication::topLevelWidgets();
    EXPECT_EQ(std::count_if(panels.begin(), panels.end(), [](QWidget *w) { return qobject_cast<OverlayPanel *>(w); }), 1);
}

// Both overlays keep 16 pixels from the right edge. The icon also stands 16 above the bottom, and
// the preview 92 above it, which is 16 + 64 + 12 and leaves a gap of 12 over the icon.
TEST(OverlayPlacement, RestsOnTheBottomRightOfTheVisibleArea)
{
    struct Case {
        const char *what;
        std::optional<QRect> area;
        QRect icon;
        QRect preview;
    };
    // The last row shows that the origin of the area counts. Its right edge is 1920 + 1280 = 3200
    // and its bottom 30 + 994 = 1024, so the icon lies at 3200 - 80 = 3120 and 1024 - 80 = 944,
    // and the preview's top at 1024 - 92 - 220 = 712.
    const QList<Case> cases {
        {"1920x1080", fullHdArea, {1840, 1000, 64, 64}, {1444, 768, 460, 220}},
        // 1440x900 with the origin at the top: the icon at (1360, 16) and the preview at (964, 92)
        // from the bottom left.
        {"no screen", std::nullopt, {1360, 820, 64, 64}, {964, 588, 460, 220}},
        {"panel on top, second screen", QRect(1920, 30, 1280, 994), {3120, 944, 64, 64}, {2724, 712, 460, 220}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::FakeOverlayDesktop desktop;
        OverlayManager manager(OverlayManagerSetup {.screenArea = [&] { return c.area; }, .desktop = &desktop});

        OverlayWindow *icon = manager.ensureOverlay(u"icon"_s);
        OverlayWindow *preview = manager.ensureOverlay(u"preview"_s);

        ASSERT_TRUE(icon && preview);
        EXPECT_EQ(icon->panel().geometry(), c.icon);
        EXPECT_EQ(preview->panel().geometry(), c.preview);
    }
}

// An overlay floats over the program the user is working in, so showing it must not activate it.
// The preview differs from the icon in that it may become the key window, but neither may become
// the main window.
TEST_F(OverlayManagerTest, OnlyThePreviewMayTakeTheKeyboardFocus)
{
    OverlayPanel &icon = manager.ensureOverlay(u"icon"_s)->panel();
    OverlayPanel &preview = manager.ensureOverlay(u"preview"_s)->panel();

    EXPECT_FALSE(icon.canBecomeKeyWindow());
    EXPECT_TRUE(preview.canBecomeKeyWindow());
    for (OverlayPanel *panel : {&icon, &preview}) {
        EXPECT_FALSE(panel->canBecomeMainWindow());
        EXPECT_TRUE(panel->windowFlags().testFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint));
        EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));
    }
    // The icon refuses focus through this window flag. The preview must not carry it, or it could
    // not receive typed text.
    EXPECT_TRUE(icon.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_FALSE(preview.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
}

// Whatever stands under "payload" arrives as the arguments of a "state" call without being checked
// or converted: a map stays a map, a string stays a string, and a missing payload arrives as an
// invalid QVariant.
TEST_F(OverlayManagerTest, SendPassesThePayloadToTheOverlayAsState)
{
    struct Case {
        const char *what;
        QVariantMap arguments;
        QVariant state;
    };
    const QVariantMap payload {{u"recording"_s, true}, {u"elapsedSeconds"_s, 1.5}, {u"menu"_s, QVariantMap {{u"openMain"_s, u"Halvix öffnen"_s}}}};
    const QList<Case> cases {
        {"no payload", named(u"icon"_s), QVariant()},
        {"a map", QVariantMap {{u"name"_s, u"icon"_s}, {u"payload"_s, payload}}, payload},
        {"not a map", QVariantMap {{u"name"_s, u"icon"_s}, {u"payload"_s, u"text"_s}}, u"text"_s},
    };
    // Creates the overlay first, since the listening end below needs the messenger of the
    // overlay's engine.
    ASSERT_TRUE(repliedTrue(call(u"preload"_s, named(u"icon"_s))));
    const LibraryEnd screen(OverlayWindow::channelName(u"icon"_s), manager.overlay(u"icon"_s)->engine().messenger());
    for (qsizetype i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_TRUE(repliedTrue(call(u"send"_s, cases[i].arguments)));
        // The list keeps the calls of earlier rows, so row i waits for i + 1 calls and then reads
        // its own at index i.
        ASSERT_TRUE(screen.waitForCalls(i + 1));
        EXPECT_EQ(screen.calls()[i].method, u"state"_s);
        EXPECT_EQ(screen.calls()[i].arguments, cases[i].state);
    }
    EXPECT_FALSE(manager.isOverlayVisible(u"icon"_s)) << "sending shows nothing";
}

// The manager adds the overlay's name and passes "name" and "args" on with their types unchanged,
// as the 7 and the list show. A missing name becomes an empty string and missing args an empty
// map, and arguments that are no map are treated as if both were missing.
TEST_F(OverlayManagerTest, EventsOfAnOverlayReachTheLibraryAsTheyCame)
{
    struct Case {
        const char *overlay;
        QVariant arguments;
        QVariantMap event;
    };
    const QVariantMap args {{u"text"_s, u"Befund: {Diagnose}"_s}};
    const QList<Case> cases {
        {"icon", QVariantMap {{u"name"_s, u"tap"_s}}, {{u"overlay"_s, u"icon"_s}, {u"name"_s, u"tap"_s}, {u"args"_s, QVariantMap()}}},
        {"preview", QVariantMap {{u"name"_s, u"textChanged"_s}, {u"args"_s, args}},
         {{u"overlay"_s, u"preview"_s}, {u"name"_s, u"textChanged"_s}, {u"args"_s, args}}},
        {"icon", QVariantMap(), {{u"overlay"_s, u"icon"_s}, {u"name"_s, QString()}, {u"args"_s, QVariantMap()}}},
        {"icon", u"ready"_s, {{u"overlay"_s, u"icon"_s}, {u"name"_s, QString()}, {u"args"_s, QVariantMap()}}},
        {"preview", QVariantMap {{u"name"_s, 7}, {u"args"_s, QVariantList {1, 2}}},
         {{u"overlay"_s, u"preview"_s}, {u"name"_s, 7}, {u"args"_s, QVariantList {1, 2}}}},
    };
    // Each overlay's screen first says that it is ready.
    manager.ensureOverlay(u"icon"_s);
    manager.ensureOverlay(u"preview"_s);
    // Waits for both ready messages before counting. One that arrived later would be taken for the
    // event of a row and break the check for exactly one new call.
    ASSERT_TRUE(host.waitForCalls(2));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.event.value(u"name"_s).toString().toStdString());
        const QString name = QString::fromLatin1(c.overlay);
        OverlayWindow *window = manager.ensureOverlay(name);
        const LibraryEnd screen(OverlayWindow::channelName(name), window->engine().messenger());
        // Taken just before the event is sent, so that the checks below see one call more and
        // neither a lost nor a doubled event.
        const qsizetype before = host.calls().size();

        EXPECT_TRUE(repliedTrue(screen.call(u"event"_s, c.arguments)));

        ASSERT_TRUE(host.waitForCalls(before + 1));
        EXPECT_EQ(host.calls().size(), before + 1);
        EXPECT_EQ(host.calls().last().method, u"event"_s);
        EXPECT_EQ(host.calls().last().arguments, c.event);
    }
}

// Method names are matched exactly, so "Show" is not "show". "state" goes from the manager to a
// screen and is no request in the other direction. Both the host channel and the overlay's channel
// must refuse, and refusing must neither show nor create an overlay.
TEST_F(OverlayManagerTest, MethodsWithoutARowAnswerNotImplemented)
{
    OverlayWindow *icon = manager.ensureOverlay(u"icon"_s);
    const LibraryEnd screen(OverlayWindow::channelName(u"icon"_s), icon->engine().messenger());
    for (const QString &method : {u"bogus"_s, u"Show"_s, QString(), u"state"_s}) {
        SCOPED_TRACE(method.toStdString());
        EXPECT_TRUE(call(method, named(u"icon"_s)).isNotImplemented());
        EXPECT_TRUE(screen.call(method).isNotImplemented());
    }
    EXPECT_FALSE(icon->panel().isVisible());
    EXPECT_EQ(manager.overlay(u"preview"_s), nullptr);

    // A row added later answers in its place, given the arguments as a map.
    QList<QVariantMap> seen;
    // The reply is false on purpose: the built-in methods tested here answer true, so a false
    // value can only have come from this row.
    manager.setMethod(u"bogus"_s, [&seen](QVariantMap arguments) -> QCoro::Task<MethodReply> {
        seen.append(arguments);
        co_return MethodReply::success(false);
    });
    const MethodReply reply = call(u"bogus"_s, u"not a map"_s);
    EXPECT_TRUE(reply.isSuccess());
    EXPECT_EQ(reply.value, QVariant(false));
    // One entry means the row ran once, and the empty map is what the string argument was turned
    // into.
    EXPECT_EQ(seen, QList<QVariantMap> {QVariantMap()});
}

// Steps are kept in the order they were added and must not run again on a second install, while
// the tracker runs on each one. The fixture's own attach came before the tracker was set and is
// not counted.
TEST_F(OverlayManagerTest, InstallRunsEachStepOnceAndNotesTheFrontApplicationEveryTime)
{
    int fronts = 0;
    QStringList installed;
    manager.setFrontmostAppTracker([&] { ++fronts; });
    manager.addInstallStep([&] { installed.append(u"hot keys"_s); });
    manager.addInstallStep([&] { installed.append(u"monitors"_s); });

    manager.install();
    manager.attach(&mainMessenger);
    ASSERT_TRUE(repliedTrue(call(u"show"_s, named(u"icon"_s))));
    ASSERT_TRUE(repliedTrue(call(u"show"_s, named(u"nothing"_s))));
    ASSERT_TRUE(repliedTrue(call(u"hide"_s, named(u"icon"_s))));

    EXPECT_EQ(installed, (QStringList {u"hot keys"_s, u"monitors"_s}));
    // One for install(), one for attach() and two for the shows make 4. The show of an unknown
    // name counts as well, and the hide adds nothing.
    EXPECT_EQ(fronts, 4) << "install twice and each show";
}

// The fixture has already attached the manager to mainMessenger, so this second attach is a move.
// Requests must then be answered on the new messenger, and events must come out there too.
TEST_F(OverlayManagerTest, AttachingAgainMovesTheHostChannelToTheNewEngine)
{
    BinaryMessenger newMessenger;
    const LibraryEnd newHost(OverlayManager::hostChannelName, &newMessenger);
    manager.attach(&newMessenger);

    EXPECT_TRUE(repliedTrue(newHost.call(u"show"_s, named(u"icon"_s))));
    OverlayWindow *icon = manager.overlay(u"icon"_s);
    ASSERT_NE(icon, nullptr);
    EXPECT_TRUE(icon->panel().isVisible());
    const LibraryEnd screen(OverlayWindow::channelName(u"icon"_s), icon->engine().messenger());
    EXPECT_TRUE(repliedTrue(screen.call(u"event"_s, QVariantMap {{u"name"_s, u"tap"_s}})));
    ASSERT_TRUE(newHost.waitForCalls(1));
    // The screen's own ready message may arrive before the tap, so the method is compared and not
    // the name of the event.
    EXPECT_EQ(newHost.calls().first().method, u"event"_s);
}

// Takes the parts down in a chosen order, which is why the messenger and the manager are held by
// unique_ptr. The library's end on the main messenger outlives that messenger, so its channel must
// cope with that as well.
TEST(OverlayManagerLifetime, GoneManagerOrMainEngineLeaveNoDanglingChannel)
{
    testsupport::FakeOverlayDesktop desktop;
    auto mainMessenger = std::make_unique<BinaryMessenger>();
    const LibraryEnd host(OverlayManager::hostChannelName, mainMessenger.get());
    auto manager = std::make_unique<OverlayManager>(OverlayManagerSetup {.desktop = &desktop});
    manager->attach(mainMessenger.get());
    OverlayWindow *icon = manager->ensureOverlay(u"icon"_s);
    const LibraryEnd screen(OverlayWindow::channelName(u"icon"_s), icon->engine().messenger());

    // The main engine goes first: the overlay's events have nowhere to go and are dropped.
    mainMessenger.reset();
    // The overlay's own channel still answers true: a screen does not learn from the reply that
    // its event was dropped.
    EXPECT_TRUE(repliedTrue(screen.call(u"event"_s, QVariantMap {{u"name"_s, u"tap"_s}})));

    // The manager goes: its host channel on a new engine answers null.
    BinaryMessenger messenger;
    const LibraryEnd newHost(OverlayManager::hostChannelName, &messenger);
    manager->attach(&messenger);
    manager.reset();
    // With the manager gone nobody handles the call. The reply is a success without a value, which
    // differs from the "not implemented" a living manager gives for an unknown method.
    const MethodReply reply = newHost.call(u"show"_s, QVariantMap {{u"name"_s, u"icon"_s}});
    EXPECT_TRUE(reply.isSuccess());
    EXPECT_FALSE(reply.value.isValid());
}

// The overlay screen sizes and moves its panel through its own channel.
class OverlayGeometryTest : public OverlayManagerTest {
protected:
    // These tests place real windows and the real mouse pointer, so they need a screen that
    // matches the area given to the manager. Skipping here keeps the test body from running, and
    // it would otherwise use the empty members below.
    void SetUp() override
    {
        if (!screenIs1920x1080())
            GTEST_SKIP() << "needs the 1920x1080 screen of the test command";
        preview = manager.ensureOverlay(u"preview"_s);
        screen.emplace(OverlayWindow::channelName(u"preview"_s), preview->engine().messenger());
    }

    OverlayWindow *preview = nullptr;
    // Optional because a LibraryEnd needs the messenger of an engine that exists only once SetUp()
    // has created the overlay.
    std::optional<LibraryEnd> screen;
};

// A size that is missing or not a number leaves that side as it was; a boolean does not count as a
// number. Fractions are rounded, so 400.6 becomes 401 and 250.2 becomes 250.
TEST_F(OverlayGeometryTest, SetSizeKeepsTheTopLeftAndRestsOnTheBottomOfTheScreen)
{
    struct Case {
        const char *what;
        QVariantMap size;
        QRect frame;
    };
    // The panel moves up only when its bottom would pass 1080. A height of 312 ends exactly there
    // (768 + 312) and stays, 500 would end at 1268 and so moves the top to 1080 - 500 = 580, and
    // 2000 gives -920 since the top has no limit. The left edge stays at 1444 even when a width of
    // 500 reaches past 1920.
    const QList<Case> cases {
        {"width only", {{u"width"_s, 300}}, {1444, 768, 300, 220}},
        {"height only", {{u"height"_s, 300.0}}, {1444, 768, 460, 300}},
        {"fractions", {{u"width"_s, 400.6}, {u"height"_s, 250.2}}, {1444, 768, 401, 250}},
        {"down to the bottom", {{u"height"_s, 312}}, {1444, 768, 460, 312}},
        {"past the bottom", {{u"height"_s, 500}}, {1444, 580, 460, 500}},
        {"taller than the screen", {{u"width"_s, 500}, {u"height"_s, 2000}}, {1444, -920, 500, 2000}},
        {"not numbers", {{u"width"_s, u"wide"_s}, {u"height"_s, true}}, {1444, 768, 460, 220}},
        {"nothing", {}, {1444, 768, 460, 220}},
    };
    const QRect initial = preview->panel().geometry();
    ASSERT_EQ(initial, QRect(1444, 768, 460, 220));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Puts the panel back first, because a row's expected frame starts from the initial one
        // and not from what the row before left.
        preview->panel().setGeometry(initial);

        EXPECT_TRUE(repliedTrue(screen->call(u"setSize"_s, c.size)));

        EXPECT_EQ(preview->panel().geometry(), c.frame);
    }
}

// The calls carry no coordinates; the panel follows the pointer's position at the time of each
// call. The pointer is therefore moved first and the call made second.
TEST_F(OverlayGeometryTest, DraggingMovesThePanelWithTheMouse)
{
    const QPoint origin = preview->panel().pos();
    QCursor::setPos(1500, 800);
    // Moving the pointer goes through the window system and may take effect later. A dragStart
    // sent too early would measure from the old position and shift every step after it.
    ASSERT_TRUE(QTest::qWaitFor([] { return QCursor::pos() == QPoint(1500, 800); }));
    EXPECT_TRUE(repliedTrue(screen->call(u"dragStart"_s)));

    struct Step {
        QPoint mouse;
        QPoint panel;
    };
    // Each update measures from the press; no bound keeps the panel on the screen.
    const QList<Step> steps {
        {{1400, 700}, origin + QPoint(-100, -100)},
        {{1410, 720}, origin + QPoint(-90, -80)},
        {{1919, 1079}, origin + QPoint(419, 279)},
    };
    for (const Step &step : steps) {
        QCursor::setPos(step.mouse);
        ASSERT_TRUE(QTest::qWaitFor([&] { return QCursor::pos() == step.mouse; }));
        EXPECT_TRUE(repliedTrue(screen->call(u"dragUpdate"_s)));
        EXPECT_EQ(preview->panel().pos(), step.panel);
    }

    // A new press measures from where the panel is now.
    const QPoint dropped = preview->panel().pos();
    EXPECT_TRUE(repliedTrue(screen->call(u"dragStart"_s)));
    QCursor::setPos(1900, 1000);
    ASSERT_TRUE(QTest::qWaitFor([] { return QCursor::pos() == QPoint(1900, 1000); }));
    EXPECT_TRUE(repliedTrue(screen->call(u"dragUpdate"_s)));
    // The second press was at (1919, 1079), so moving to (1900, 1000) gives -19 and -79 from where
    // the panel was dropped.
    EXPECT_EQ(preview->panel().pos(), dropped + QPoint(-19, -79));
    EXPECT_EQ(preview->panel().size(), QSize(460, 220));
}

// The hot keys and the paste answer on the manager's host channel and report to the library there.
TEST_F(OverlayManagerTest, HotKeysAndPasteTalkOverTheHostChannel)
{
    testsupport::RecordingSystemLog log;
    new OverlayInput(manager, log);
    manager.install();
    testsupport::XTestKeyboard keyboard;
    // Picks out the arguments of one method in order of arrival, because the host end records
    // calls of all kinds in one list.
    const auto callsNamed = [this](const QString &method) {
        QVariantList arguments;
        for (const MethodCall &call : host.calls())
            if (call.method == method)
                arguments.append(call.arguments);
        return arguments;
    };
    const QVariantMap dictationRegistered {{u"slot"_s, u"dictation"_s}, {u"key"_s, u"Control+Alt+H"_s}, {u"registered"_s, true}};

    EXPECT_TRUE(repliedTrue(call(u"updateHotkeys"_s, QVariantMap {{u"dictationKey"_s, u"Control+Alt+H"_s}})));
    // The key must be registered before it is pressed, or the keystroke would go by without a
    // report.
    ASSERT_TRUE(QTest::qWaitFor([&] { return callsNamed(u"hotkeyRegistration"_s).contains(dictationRegistered); }));
    keyboard.tap({XK_Control_L, XK_Alt_L, XK_h});
    // One tap gives two reports, "down" and then "up"; waiting for both keeps the comparison below
    // from seeing half of them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return callsNamed(u"hotkey"_s).size() == 2; }));
    EXPECT_EQ(callsNamed(u"hotkey"_s), (QVariantList {QVariantMap {{u"slot"_s, u"dictation"_s}, {u"action"_s, u"down"_s}},
                                                       QVariantMap {{u"slot"_s, u"dictation"_s}, {u"action"_s, u"up"_s}}}));

    // Whether a window took the keystroke is the paste's own business; the text is on the clipboard.
    const MethodReply pasted = call(u"pasteToTargetApp"_s, QVariantMap {{u"text"_s, u"Hallo Welt"_s}, {u"closePreview"_s, true}});
    ASSERT_TRUE(pasted.isSuccess());
    // Only the type is checked, since true or false depends on which window has the focus while
    // the test runs.
    EXPECT_EQ(pasted.value.typeId(), QMetaType::Bool);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"Hallo Welt"_s);
}

} // namespace
