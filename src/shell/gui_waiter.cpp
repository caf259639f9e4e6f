#include "shell/gui_waiter.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <climits>

namespace qmesh::shell {

GuiWaiter::GuiWaiter() : m_context(std::make_unique<QObject>()) {}

// The server link stops waking a waiter before it destroys it, so no Wake() races with this. Destroying the
// context drops a quit that is still queued.
GuiWaiter::~GuiWaiter() = default;

void GuiWaiter::WaitUntil(std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    const auto remaining = ceil<milliseconds>(deadline - steady_clock::now());
    QEventLoop loop;
    {
        std::lock_guard lock(m_mutex);
        if (m_woken || remaining.count() <= 0) {
            m_woken = false;
            return;
        }
        m_loop = &loop;
    }
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(static_cast<int>(std::min<milliseconds::rep>(remaining.count(), INT_MAX)));
    loop.exec();
    std::lock_guard lock(m_mutex);
    m_loop = nullptr;
    m_woken = false;
}

void GuiWaiter::Wake() {
    {
        std::lock_guard lock(m_mutex);
        m_woken = true;
    }
    QMetaObject::invokeMethod(
        m_context.get(), [this] { QuitIfWoken(); }, Qt::QueuedConnection);
}

void GuiWaiter::QuitIfWoken() {
    // A quit queued by a Wake() that an earlier wait already consumed must not end a later wait.
    std::lock_guard lock(m_mutex);
    if (m_loop && m_woken) m_loop->quit();
}

std::unique_ptr<link::ExchangeWaiter> MakeWaiterForThisThread() {
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread()) return std::make_unique<GuiWaiter>();
    return link::MakeBlockingWaiter();
}

link::WaiterFactory GuiAwareWaiterFactory() { return MakeWaiterForThisThread; }

}  // namespace qmesh::shell
