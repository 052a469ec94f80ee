#include "engine/engine.h"

#include "engine/method_channel.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Left in the engine's care by an entry point: takes its channel handler off the engine's
// messenger when it goes, as the library's services do.
class ChannelUser final : public QObject {
public:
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
        m_channel.setMethodCallHandler(nullptr);
        m_order << u"services"_s;
    }

private:
    halvix::MethodChannel m_channel;
    QStringList &m_order;
};

TEST(Engine, DeletesTheRootViewThenItsChildrenWhileTheMessengerStillLives)
{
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

} // namespace
