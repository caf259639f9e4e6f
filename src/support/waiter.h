#pragma once
// How a thread waits until another tells it to go on. The default blocks on a condition variable; the console
// installs one that runs a local event loop on the GUI thread, so the windows stay responsive while it waits.
#include <chrono>
#include <memory>

namespace qmesh::support {

class Waiter {
public:
    virtual ~Waiter() = default;
    /// Blocks until Wake() was called (possibly before this call) or the deadline passes.
    virtual void WaitUntil(std::chrono::steady_clock::time_point deadline) = 0;
    /// Ends the wait; called from any thread, must not block.
    virtual void Wake() = 0;
};

/// The default waiter: a condition variable, for threads without an event loop.
std::unique_ptr<Waiter> MakeBlockingWaiter();

}  // namespace qmesh::support
