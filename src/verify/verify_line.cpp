/*
 * Checks a proxy line by fetching a lookup service's answer through it, and runs such checks on a
 * bounded set of threads. SubmitRow queues VerifyLine, which parses the row's text, reports
 * progress through the row's show callback and leaves the network work to VerifyFields. That picks
 * the socks5 or http probe by line type; an empty probe result means failure and drives the single
 * retry. The runner's queue, thread list and counters share one mutex, which is released while a
 * task runs.
 */
#include "verify/verify_line.h"

#include <charconv>
#include <chrono>

#include "http/http_client.h"
#include "support/settings.h"

namespace qmesh::verify {
namespace {

void Pause(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The port as an integer: its leading digits, 0 when there are none.
int PortNumber(const std::string& text) {
    // from_chars leaves port untouched when it finds no digits or the number overflows int, so
    // those cases return the starting 0; "1080x" gives 1080 and " 1080" gives 0.
    int port = 0;
    std::from_chars(text.data(), text.data() + text.size(), port);
    return port;
}

std::string AttemptHttp(const LineFields& line, const VerifySettings& settings) {
    http::HttpRequestOptions options;
    options.url = settings.lookupPageUrl;
    options.proxy = line.host + ":" + line.port;
    options.proxyUser = line.user;
    options.proxyPassword = line.password;
    const std::string result = HttpLookupResult(http::FetchWithHandles(options));
    // An empty result stays bare: with the prefix added, VerifyFields would take a failed fetch
    // for an answer and skip its retry.
    return result.empty() ? result : "http " + result;
}

}  // namespace

VerifySettings ReadVerifySettings(const support::Settings& settings) {
    VerifySettings v;
    v.lookupPageUrl = settings.Get("verify", "lookup_page_url", "");
    v.services.lookup1Host = settings.Get("verify", "lookup1_host", "");
    v.services.lookup2Host = settings.Get("verify", "lookup2_host", "");
    v.services.lookupPort = settings.GetInt("verify", "lookup_port", 80);
    return v;
}

std::string MissingVerifySetting(const VerifySettings& settings, protocol::LineType type) {
    switch (type) {
        case protocol::LineType::Socks5:
            if (settings.services.lookup1Host.empty() && settings.services.lookup2Host.empty())
                return "[verify] lookup1_host";
            break;
        case protocol::LineType::Http:
            if (settings.lookupPageUrl.empty()) return "[verify] lookup_page_url";
            break;
    }
    return {};
}

VerifyOutcome VerifyFields(const LineFields& line, std::optional<protocol::LineType> lineType,
                           const VerifySettings& settings) {
    if (!lineType) return {std::string(kUnknownType), false};
    // Without its lookup service every line would read as dead: say what is missing instead.
    if (!MissingVerifySetting(settings, *lineType).empty()) return {std::string(kNoVerifyService), false};
    std::string result;
    for (int attempt = 0; attempt < 2 && result.empty(); ++attempt) {
        if (attempt > 0) Pause(settings.retryDelayMs);
        switch (*lineType) {
            case protocol::LineType::Socks5:
                result = Socks5Probe(line.host, PortNumber(line.port), line.user, line.password, settings.services);
                if (!result.empty()) result = "Sock5 " + result;
                break;
            case protocol::LineType::Http:
                result = AttemptHttp(line, settings);
                break;
        }
    }
    if (result.empty()) return {std::string(kFailed), false};
    return {result, true};
}

VerifyOutcome VerifyLine(const VerifyRow& row, const VerifySettings& settings) {
    Pause(settings.startDelayMs);
    auto show = [&](const VerifyOutcome& outcome) {
        if (row.show) row.show(outcome.text);
        return outcome;
    };
    const std::optional<LineFields> line = ParseLineText(row.lineText);
    if (!line) return show({std::string(kBadLineText), false});
    if (row.show) row.show(std::string(kVerifying));
    // The type is read here, after the start delay, so it reflects the row at this moment; a row
    // without a lineType callback counts as an unknown type.
    return show(VerifyFields(*line, row.lineType ? row.lineType() : std::nullopt, settings));
}

// A limit of 0 or less becomes 1, since otherwise Submit would queue tasks and start no thread for
// them.
VerifyRunner::VerifyRunner(int maxConcurrent) : m_maxConcurrent(std::max(1, maxConcurrent)) {}

VerifyRunner::~VerifyRunner() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_queue.clear();
    }
    m_work.notify_all();
    m_idle.notify_all();
    // Joined without the mutex held: a worker needs it to wake, see m_stopping and return.
    for (std::thread& t : m_threads) t.join();
}

void VerifyRunner::Submit(std::function<void()> task) {
    std::lock_guard lock(m_mutex);
    if (m_stopping || !task) return;
    m_queue.push_back(std::move(task));
    // A thread counts as idle until it has taken a task, even when just started. Comparing with
    // the whole queue covers bursts: with one idle thread and two queued tasks, 1 < 2 starts a
    // second thread if the limit allows.
    const int idleThreads = static_cast<int>(m_threads.size()) - m_busy;
    if (idleThreads < static_cast<int>(m_queue.size()) && static_cast<int>(m_threads.size()) < m_maxConcurrent) {
        m_threads.emplace_back([this] { Work(); });
        m_peak = std::max(m_peak, static_cast<int>(m_threads.size()));
    }
    m_work.notify_one();
}

void VerifyRunner::SubmitRow(VerifyRow row, const VerifySettings& settings) {
    Submit([row = std::move(row), settings] { VerifyLine(row, settings); });
}

void VerifyRunner::WaitIdle() {
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_stopping || (m_queue.empty() && m_busy == 0); });
}

int VerifyRunner::PeakThreads() const {
    std::lock_guard lock(m_mutex);
    return m_peak;
}

void VerifyRunner::Work() {
    std::unique_lock lock(m_mutex);
    while (true) {
        m_work.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        if (m_stopping) return;
        std::function<void()> task = std::move(m_queue.front());
        m_queue.pop_front();
        // Counted in the same locked stretch as the pop, so WaitIdle cannot see an empty queue and
        // zero busy while this task is still to run.
        ++m_busy;
        lock.unlock();
        task();
        lock.lock();
        --m_busy;
        if (m_queue.empty() && m_busy == 0) m_idle.notify_all();
    }
}

}  // namespace qmesh::verify
