/*
 * Runs an Engine with real widgets to pin down two things: the order in which it tears down what
 * it owns, and the moment it reports its first frame. A root view is handed over with
 * setRootWidget, either as a window of its own or inside a QMainWindow. Once the root is really
 * painted there, firstFrameRendered is emitted a single time and the callbacks queued with
 * addPostFrameCallback run. The frame tests depend on a running event loop and on windows that
 * actually become exposed.
 */
#include "engine/engine.h"

#include "channels/method_channel.h"

#include <QMainWindow>
#include <QPointer>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace halvix;
using namespace Qt::StringLiterals;

namespace {

// Left in the engine's care by an entry point: takes its channel handler off the engine's
// messenger when it goes, as the library's services do.
class ChannelUser final : public QObject {
public:
    // The engine becomes the QObject parent and so deletes this object. The list is held by
    // reference and has to outlive the engine.
    ChannelUser(halvix::Engine *engine, QStringList &order)
        : QObject(engine)
        , m_channel(u"test/channel"_s, engine->messenger(), halvix::ChannelSide::app)
        , m_order(order)
    {
        m_channel.setMethodCallHandler([](halvix::MethodCall) -> QCoro::Task<halvix::MethodReply> {
            co_return halvix::MethodReply::success();
        });
    }
    ~ChannelUser() override
    {
        // Removing the handler goes through the engine's messenger, so the engine must delete its
        // children before the messenger is destroyed.
        m_channel.setMethodCallHandler(nullptr);
        m_order << u"services"_s;
    }

private:
    halvix::MethodChannel m_channel;
    QStringList &m_order;
};

TEST(Engine, DeletesTheRootViewThenItsChildrenWhileTheMessengerStillLives)
{
    // Declared outside the inner block because entries are still added while the engine is being
    // destroyed at its end.
    QStringList order;
    QPointer<QWidget> root;
    {
        halvix::Engine engine(u"main"_s);
        new ChannelUser(&engine, order);
        root = new QWidget;
        QObject::connect(root, &QObject::destroyed, [&order] { order << u"root"_s; });
        engine.setRootWidget(root);
    }
    EXPECT_TRUE(root.isNull());
    EXPECT_EQ(order, (QStringList {u"root"_s, u"services"_s}));
}

// A root view as the library builds one: its whole area is covered by an opaque child, so the
// root itself is never painted once it sits inside another window.
QWidget *coveredRoot()
{
    auto *root = new QWidget;
    auto *cover = new QWidget(root);
    cover->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(root);
    // With the default margins a strip of the root would stay uncovered and be painted after all.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(cover);
    return root;
}

struct FirstFrameCase {
    const char *where;
    // Places the engine's root and returns the window that then shows it.
    std::function<QWidget *(Engine &engine, std::unique_ptr<QMainWindow> &host)> show;
};

TEST(EngineFirstFrame, IsSeenOnceInTheWindowThatReallyShowsTheRoot)
{
    const QList<FirstFrameCase> cases {
        {"as its own window",
         [](Engine &engine, std::unique_ptr<QMainWindow> &) {
             engine.setRootWidget(coveredRoot());
             return engine.rootWidget();
         }},
        {"embedded in the host's window",
         [](Engine &engine, std::unique_ptr<QMainWindow> &host) {
             host = std::make_unique<QMainWindow>();
             // Connected before the root is set, since the signal sent by setRootWidget is what
             // puts the root into the window.
             QObject::connect(&engine, &Engine::rootWidgetChanged, host.get(), &QMainWindow::setCentralWidget);
             engine.setRootWidget(coveredRoot());
             return static_cast<QWidget *>(host.get());
         }},
        {"embedded in a window shown before the root arrived",
         [](Engine &engine, std::unique_ptr<QMainWindow> &host) {
             host = std::make_unique<QMainWindow>();
             host->resize(300, 200);
             // The window is exposed, and may have been painted, before it holds a root; those
             // paints must not use up the first frame.
             host->show();
             EXPECT_TRUE(QTest::qWaitForWindowExposed(host.get()));
             host->setCentralWidget(coveredRoot());
             engine.setRootWidget(host->centralWidget());
             return static_cast<QWidget *>(host.get());
         }},
    };
    for (const FirstFrameCase &c : cases) {
        SCOPED_TRACE(c.where);
        // Declared before the engine and so destroyed after it: the engine deletes the root first,
        // and Qt then drops it from the window's children.
        std::unique_ptr<QMainWindow> host;
        Engine engine(u"main"_s);
        QSignalSpy firstFrame(&engine, &Engine::firstFrameRendered);
        int before = 0;
        engine.addPostFrameCallback([&] { ++before; });

        QWidget *window = c.show(engine, host);
        window->resize(300, 200);
        window->show();

        // wait() counts only a signal that arrives during the wait, so the frame must come from
        // the event loop and not from within show().
        ASSERT_TRUE(firstFrame.wait(5000));
        EXPECT_EQ(before, 1);
        // repaint() paints at once, and hiding and showing again brings on another paint; neither
        // may emit the signal a second time.
        window->repaint();
        window->hide();
        window->show();
        QCoreApplication::processEvents();
        EXPECT_EQ(firstFrame.size(), 1) << "later frames are not first frames";
        int after = 0;
        engine.addPostFrameCallback([&] { ++after; });
        EXPECT_EQ(after, 1) << "a callback added after the first frame runs at once";
        EXPECT_EQ(before, 1);
    }
}

TEST(EngineFirstFrame, APaintOfAnotherWindowOrOfAHiddenRootIsNoFrame)
{
    Engine engine(u"main"_s);
    QSignalSpy firstFrame(&engine, &Engine::firstFrameRendered);
    // Declared after the engine, so here the window goes first and takes the root with it; the
    // engine is then destroyed without one.
    QMainWindow host;
    host.setCentralWidget(coveredRoot());
    engine.setRootWidget(host.centralWidget());
    // A child hidden explicitly stays hidden when its window is shown, so the host is painted
    // without the root.
    host.centralWidget()->hide();
    QWidget other;
    other.resize(100, 100);

    host.show();
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    host.repaint();
    other.repaint();
    QCoreApplication::processEvents();
    EXPECT_TRUE(firstFrame.isEmpty());

    // Showing the root now yields the frame, which proves that detection was active during the
    // silence before.
    host.centralWidget()->show();
    EXPECT_TRUE(firstFrame.wait(5000));
}

} // namespace
