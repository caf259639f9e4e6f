/*
 * Checks that one copy at a time holds a name in a directory and that a refused copy can ask the
 * holder to come forward. Acquire decides who holds the name; RequestRaise then sends the request,
 * which the holder reports through raiseRequested. All copies live in one thread here, so events
 * must be processed between a request and its effect, which WaitFor does.
 */
#include "platform/single_instance.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>

#include "gui_support/test_application.h"

using qmesh::platform::SingleInstance;

namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { qmesh::gui_support::EnsureApplication(); }

    // Processes events until `done` holds or 10 s passed (only a guard against hanging).
    template <typename Done>
    static bool WaitFor(Done done) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Asked once more, so that a condition met in the last round of events counts even when
        // the time is up.
        return done();
    }

    // A new directory for each test, so the fixed name never meets a lock or socket of another
    // test.
    QTemporaryDir m_dir;
    const QString m_name = QStringLiteral("Q-mes管理端-test");
};

}  // namespace

TEST_F(SingleInstanceTest, SecondCopyIsRefusedAndRaisesTheFirst) {
    SingleInstance first(m_name, m_dir.path());
    int raises = 0;
    QObject::connect(&first, &SingleInstance::raiseRequested, [&] { ++raises; });
    ASSERT_TRUE(first.Acquire());

    SingleInstance second(m_name, m_dir.path());
    EXPECT_FALSE(second.Acquire());
    // Refused, it asks nothing by itself: the caller warns first, then asks for the raise.
    QCoreApplication::processEvents();
    EXPECT_EQ(raises, 0);
    EXPECT_TRUE(second.RequestRaise());
    EXPECT_TRUE(WaitFor([&] { return raises == 1; }));

    SingleInstance third(m_name, m_dir.path());
    EXPECT_FALSE(third.Acquire());
    EXPECT_TRUE(third.RequestRaise());
    EXPECT_TRUE(WaitFor([&] { return raises == 2; }));
}

TEST_F(SingleInstanceTest, NextStartAfterTheFirstEndedOrCrashed) {
    {
        SingleInstance first(m_name, m_dir.path());
        ASSERT_TRUE(first.Acquire());
    }

    // A crashed copy leaves its socket file behind; the lock itself dies with the process.
    QFile stale(m_dir.path() + "/" + m_name);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();

    SingleInstance next(m_name, m_dir.path());
    int raises = 0;
    QObject::connect(&next, &SingleInstance::raiseRequested, [&] { ++raises; });
    ASSERT_TRUE(next.Acquire());
    SingleInstance later(m_name, m_dir.path());
    EXPECT_FALSE(later.Acquire());
    // Gets through only if `next` cleared the stale file away and listens at that path.
    EXPECT_TRUE(later.RequestRaise());
    EXPECT_TRUE(WaitFor([&] { return raises == 1; }));
}

TEST_F(SingleInstanceTest, ForeignDataIsNoRaiseRequest) {
    SingleInstance first(m_name, m_dir.path());
    int raises = 0;
    QObject::connect(&first, &SingleInstance::raiseRequested, [&] { ++raises; });
    ASSERT_TRUE(first.Acquire());

    QLocalSocket socket;
    socket.connectToServer(m_dir.path() + "/" + m_name);
    ASSERT_TRUE(socket.waitForConnected(5000));
    socket.write(QByteArray(100000, 'x'));
    // Client and holder share this thread: waitForBytesWritten pushes the client's data out in
    // short steps, and the event rounds of WaitFor let the holder read it and close the
    // connection.
    EXPECT_TRUE(WaitFor([&] {
        socket.waitForBytesWritten(10);
        return socket.state() == QLocalSocket::UnconnectedState;
    }));
    EXPECT_EQ(raises, 0);
}
