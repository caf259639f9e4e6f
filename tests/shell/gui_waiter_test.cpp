/*
 * Tests a waiter that blocks its caller until it is woken or a deadline passes while the Qt event
 * loop keeps running. Wakes come from other threads, from queued calls or from timers that fire
 * inside the wait. The later tests cover the factory that picks a waiter for the calling thread, a
 * real request over a local peer, and what must be held back during a wait: user input and
 * deferred work. The 60 s deadlines are only a backstop, so a passing run ends long before them.
 */
#include "shell/gui_waiter.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <qpa/qwindowsysteminterface.h>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "gui_support/test_application.h"
#include "link/items.h"
#include "testpeer/test_peer.h"

using namespace qmesh::shell;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

class GuiWaiterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { qmesh::gui_support::EnsureApplication(); }
};

}  // namespace

TEST_F(GuiWaiterTest, WakeFromAnotherThreadEndsTheWaitBeforeTheDeadline) {
    GuiWaiter waiter;
    const auto deadline = Clock::now() + 60s;
    // The short sleep lets the main thread usually enter the wait first. If it does not, the test
    // still passes, since an early wake is remembered.
    std::thread waker([&] {
        std::this_thread::sleep_for(20ms);
        waiter.Wake();
    });
    waiter.WaitUntil(deadline);
    EXPECT_LT(Clock::now(), deadline);
    // The thread uses the waiter by reference, and destroying a std::thread that is still joinable
    // ends the process, so the join must come before the test returns.
    waker.join();
}

TEST_F(GuiWaiterTest, EventsAreProcessedDuringTheWait) {
    GuiWaiter waiter;
    bool ran = false;
    // Queued from a worker: it can only run if the wait keeps the GUI thread's event loop going.
    std::thread worker([&] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [&] {
                ran = true;
                waiter.Wake();
            },
            Qt::QueuedConnection);
    });
    const auto deadline = Clock::now() + 60s;
    waiter.WaitUntil(deadline);
    worker.join();
    EXPECT_TRUE(ran);
    EXPECT_LT(Clock::now(), deadline);
}

TEST_F(GuiWaiterTest, EarlyWakeCountsOnceAndTheDeadlineEndsALaterWait) {
    GuiWaiter waiter;
    waiter.Wake();  // before the wait: remembered
    const auto far = Clock::now() + 60s;
    // Returns at once and uses up the remembered wake. The next wait therefore has to run its full
    // 100 ms.
    waiter.WaitUntil(far);
    EXPECT_LT(Clock::now(), far);

    // The quit that the early Wake queued must not end the next wait: only its deadline does.
    const auto near = Clock::now() + 100ms;
    waiter.WaitUntil(near);
    EXPECT_GE(Clock::now(), near);
}

TEST_F(GuiWaiterTest, FactoryGivesTheEventLoopWaiterOnTheGuiThreadOnly) {
    qmesh::link::WaiterFactory factory = GuiAwareWaiterFactory();
    auto onGui = factory();
    EXPECT_NE(dynamic_cast<GuiWaiter*>(onGui.get()), nullptr);

    std::unique_ptr<qmesh::link::ExchangeWaiter> onWorker;
    // The factory decides by the thread that calls it, so it is called on a short-lived one. The
    // join makes the result visible here, and the waiter is then used after its creating thread
    // has ended.
    std::thread([&] { onWorker = factory(); }).join();
    ASSERT_NE(onWorker, nullptr);
    EXPECT_EQ(dynamic_cast<GuiWaiter*>(onWorker.get()), nullptr);
    onWorker->Wake();
    onWorker->WaitUntil(Clock::now() + 60s);  // the blocking waiter remembers an early Wake as well
}

TEST_F(GuiWaiterTest, ExchangeOnTheGuiThreadGetsItsAnswerWhileTheWindowsStayResponsive) {
    using namespace qmesh::link;
    qmesh::testpeer::TestPeer peer;
    peer.SetScript([](qmesh::testpeer::TestPeer& p, const qmesh::testpeer::Request& r) {
        p.AnswerLater(r, SerializeItems({TextItem("late answer")}), 200);
    });
    ServerLink link;
    link.SetWaiterFactory(GuiAwareWaiterFactory());
    LinkSettings settings;
    settings.address = "127.0.0.1";
    settings.port = peer.Port();
    settings.defaultTimeoutMs = 30000;
    ASSERT_TRUE(link.SetUp(settings, [](NoticeKind) {}));

    bool timerRan = false;
    // Nothing else in this test runs the event loop before the check, so the timer can fire only
    // if SendRequest processes events while it blocks.
    QTimer::singleShot(10, [&] { timerRan = true; });  // due while the answer is on its way
    ItemList items{TextItem("通讯_获取用户余额"), Bytes()};
    const auto start = Clock::now();
    Bytes answer = link.SendRequest(items).bytes;
    ItemList parsed;
    ASSERT_TRUE(ParseItems(answer, parsed));
    EXPECT_EQ(ItemText(parsed.at(0)), "late answer");
    EXPECT_TRUE(timerRan);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(settings.defaultTimeoutMs));  // woken, not timed out
    link.Close();
}

namespace {

// Counts the key presses it receives.
class KeyCounter : public QWidget {
public:
    int presses = 0;

protected:
    void keyPressEvent(QKeyEvent*) override { ++presses; }
};

}  // namespace

TEST_F(GuiWaiterTest, UserInputWaitsUntilTheWaitIsOver) {
    KeyCounter widget;
    widget.setFocusPolicy(Qt::StrongFocus);
    // The native window behind windowHandle() exists only once the widget is shown, and the key
    // press needs a focused widget to go to.
    widget.show();
    widget.activateWindow();
    widget.setFocus();
    QCoreApplication::processEvents();
    GuiWaiter waiter;
    // Runs as soon as the wait starts processing events. The key press is queued, then 20 ms pass
    // in which a wrong delivery could happen, and only then is the waiter woken.
    QTimer::singleShot(0, [&] {
        // A key press as the window system delivers it.
        QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>(
            widget.windowHandle(), QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
        QTimer::singleShot(20, [&] { waiter.Wake(); });
    });
    waiter.WaitUntil(Clock::now() + 60s);
    EXPECT_EQ(widget.presses, 0) << "a key press reached a handler inside the wait";
    // The press was held back, not dropped: the first normal event processing after the wait
    // delivers it exactly once.
    QCoreApplication::processEvents();
    EXPECT_EQ(widget.presses, 1);
}

TEST_F(GuiWaiterTest, WorkAskedForInsideAWaitRunsOnceTheOutermostWaitIsOver) {
    QObject context;
    std::vector<std::string> order;
    GuiWaiter outer;
    GuiWaiter inner;
    // Everything in this callback runs inside the outer wait, and the inner wait is nested in it.
    // The deferred work must survive the end of the inner one.
    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(GuiWaiter::Waiting());
        GuiWaiter::RunOutsideWaits(&context, [&] { order.push_back("deferred"); });
        QTimer::singleShot(0, [&] { inner.Wake(); });
        inner.WaitUntil(Clock::now() + 60s);  // a nested wait ending does not run it yet
        order.push_back("inner done");
        outer.Wake();
    });
    outer.WaitUntil(Clock::now() + 60s);
    // Pushed before any further event processing, so the expected order also shows that the outer
    // wait does not run the deferred work before it returns.
    order.push_back("outer done");
    EXPECT_FALSE(GuiWaiter::Waiting());
    QCoreApplication::processEvents();
    EXPECT_EQ(order, (std::vector<std::string>{"inner done", "outer done", "deferred"}));
    // Outside any wait the work runs at once.
    GuiWaiter::RunOutsideWaits(&context, [&] { order.push_back("now"); });
    EXPECT_EQ(order.back(), "now");
}
