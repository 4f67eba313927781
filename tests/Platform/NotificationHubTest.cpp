/*
 * Posts notifications through the hub that shared() returns and checks who receives them, on which
 * thread, and when an observer stops receiving. Both tests use that same hub, so they use
 * different notification names, and their observers must end before the locals their lambdas refer
 * to.
 */
#include "Platform/NotificationHub.h"
#include "TestSupport.h"

#include <QThread>

#include <gtest/gtest.h>

TEST(NotificationHub, DeliversByNameAndForgetsDestroyedObservers)
{
    auto& hub = NotificationHub::shared();
    QStringList seen;
    auto* ctx = new QObject;
    hub.observe(QStringLiteral("T.one"), ctx, [&](const Notification& n) {
        seen << n.name + QLatin1Char(':') + n.object.toString() + QLatin1Char(':') + n.userInfo.value(QStringLiteral("k")).toString();
    });
    // A null context means no object's destruction ends this observer, so the returned handle is
    // kept and removed by hand below.
    const auto other = hub.observe(QStringLiteral("T.two"), nullptr, [&](const Notification& n) { seen << n.name; });
    hub.post(QStringLiteral("T.one"), QStringLiteral("obj"), {{QStringLiteral("k"), 7}});
    hub.post(QStringLiteral("T.two"));
    hub.post(QStringLiteral("T.three"));
    EXPECT_EQ(seen, (QStringList{QStringLiteral("T.one:obj:7"), QStringLiteral("T.two")}));

    delete ctx;
    hub.removeObserver(other);
    hub.post(QStringLiteral("T.one"));
    hub.post(QStringLiteral("T.two"));
    EXPECT_EQ(seen.size(), 2);
    EXPECT_EQ(hub.observerCount(QStringLiteral("T.one")), 0);
}

TEST(NotificationHub, PostFromAnotherThreadArrivesOnTheGuiThread)
{
    auto& hub = NotificationHub::shared();
    QObject ctx;
    QThread* deliveredOn = nullptr;
    hub.observe(QStringLiteral("T.bg"), &ctx, [&](const Notification&) { deliveredOn = QThread::currentThread(); });
    QThread* worker = QThread::create([&] { hub.post(QStringLiteral("T.bg")); });
    worker->start();
    // Blocks without running this thread's event loop, so a queued delivery cannot arrive before
    // the nullptr check.
    worker->wait();
    delete worker;
    EXPECT_EQ(deliveredOn, nullptr);  // queued, not delivered on the worker
    EXPECT_TRUE(mvtest::runUntil([&] { return deliveredOn != nullptr; }));
    EXPECT_EQ(deliveredOn, QThread::currentThread());
}
