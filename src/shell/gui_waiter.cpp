#include "shell/gui_waiter.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

namespace qmesh::shell {
namespace {

int g_waitDepth = 0;  // nested waits of the GUI thread (only the GUI thread touches it)
std::vector<std::pair<QPointer<QObject>, std::function<void()>>> g_deferred;

void RunDeferred() {
    auto deferred = std::move(g_deferred);
    g_deferred.clear();
    for (auto& [context, work] : deferred) {
        // Each runs from the main loop, as if it had been asked for just now.
        if (context) QTimer::singleShot(0, context.data(), std::move(work));
    }
}

}  // namespace

bool GuiWaiter::Waiting() { return g_waitDepth > 0; }

void GuiWaiter::RunOutsideWaits(QObject* context, std::function<void()> work) {
    if (g_waitDepth == 0) {
        work();
        return;
    }
    g_deferred.emplace_back(context, std::move(work));
}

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
    ++g_waitDepth;
    // Clicks and keys wait until the answer is in: a handler started meanwhile would run inside this one.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    --g_waitDepth;
    {
        std::lock_guard lock(m_mutex);
        m_loop = nullptr;
        m_woken = false;
    }
    if (g_waitDepth == 0 && !g_deferred.empty()) RunDeferred();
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
