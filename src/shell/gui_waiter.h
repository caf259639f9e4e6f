#pragma once
// The exchange waiter of the GUI thread: it runs a local event loop until the answer arrives or the deadline
// passes, so the windows stay responsive while a request is on its way. It is also the one place that guards
// against re-entrancy: the local loop leaves user input for later, and work that must not start inside a wait
// (a second refresh of the same state) runs once the outermost wait has returned.
#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "link/server_link.h"

class QEventLoop;

namespace qmesh::shell {

class GuiWaiter : public link::ExchangeWaiter {
public:
    /// Create on the thread that waits (the GUI thread).
    GuiWaiter();
    ~GuiWaiter() override;

    /// Runs a local event loop until Wake() or the deadline. A Wake() that came before returns at once.
    void WaitUntil(std::chrono::steady_clock::time_point deadline) override;
    /// Thread-safe and non-blocking: marks the waiter woken and queues the end of the loop.
    void Wake() override;

    /// True while the GUI thread is inside a wait.
    static bool Waiting();
    /// Runs `work` now, unless the GUI thread is inside a wait: then once the outermost wait has returned and
    /// control is back in the main loop (dropped when `context` is gone by then). GUI thread only.
    static void RunOutsideWaits(QObject* context, std::function<void()> work);

private:
    void QuitIfWoken();

    std::mutex m_mutex;
    bool m_woken = false;
    QEventLoop* m_loop = nullptr;        // the running wait's loop, under m_mutex
    std::unique_ptr<QObject> m_context;  // receives the queued quit on the waiting thread
};

/// A waiter for the calling thread: a GuiWaiter on the GUI thread, the condition-variable waiter elsewhere
/// (and when there is no application object).
std::unique_ptr<link::ExchangeWaiter> MakeWaiterForThisThread();

/// The factory to give ServerLink::SetWaiterFactory.
link::WaiterFactory GuiAwareWaiterFactory();

}  // namespace qmesh::shell
