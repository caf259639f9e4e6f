#include "testpeer/test_peer.h"

#include <chrono>
#include <cstdio>

#include "link/frames.h"
#include "protocol/wire_words.h"

namespace qmesh::testpeer {

TestPeer::TestPeer(link::EnvelopeKey key)
    : m_key(std::move(key)),
      m_server([this](auto connection, Bytes body) { OnReceive(connection, std::move(body)); }, [](auto) {}) {
    m_script = [](TestPeer& peer, const Request& request) {
        peer.AnswerItems(request, {link::TextItem("ok"), request.items.size() > 1 ? request.items[1] : Bytes{}});
    };
    std::string error;
    if (!m_server.Listen("127.0.0.1", 0, &error)) std::fprintf(stderr, "test peer: %s\n", error.c_str());
}

TestPeer::~TestPeer() { Stop(); }

// The server stops first, so that no running script adds a delayed answer after the swap: a thread
// left unjoined in m_later would end the process when the vector is destroyed. A second call finds
// the list empty.
void TestPeer::Stop() {
    m_server.Stop();
    std::vector<std::thread> later;
    {
        std::lock_guard lock(m_mutex);
        later.swap(m_later);
    }
    for (auto& t : later) t.join();
}

void TestPeer::SetScript(Script script) {
    std::lock_guard lock(m_mutex);
    m_script = std::move(script);
}

void TestPeer::Answer(const Request& request, const Bytes& payload) {
    // Large answers go out in stored blocks, as the central server sends them: deflating ciphertext saves nothing.
    const int level = payload.size() > (64u << 10) ? link::kStoredLevel : link::kDefaultCompressLevel;
    Bytes body = link::SerializeItems(
        {link::TextItem(protocol::kSyncTag), link::IntItem(request.id), link::SealEnvelope(payload, m_key, level)});
    m_server.Send(request.connection, body);
    ++m_answersSent;
}

void TestPeer::AnswerItems(const Request& request, const ItemList& items) {
    Answer(request, link::SerializeItems(items));
}

void TestPeer::AnswerLater(const Request& request, Bytes payload, int delayMs) {
    std::lock_guard lock(m_mutex);
    // The request and payload are copied into the thread, since the script's references end long
    // before the delay does. The mutex is taken here, so a caller must not hold it.
    m_later.emplace_back([this, request, payload = std::move(payload), delayMs] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        Answer(request, payload);
    });
}

void TestPeer::AnswerSplit(const Request& request, const Bytes& content, size_t partSize, size_t partsToServe) {
    AnswerSplitFrame(request, link::CompressFrame(content), partSize, partsToServe);
}

void TestPeer::AnswerSplitFrame(const Request& request, const Bytes& frame, size_t partSize, size_t partsToServe) {
    Transfer transfer;
    // The last part may be shorter: 10 bytes with a partSize of 4 give parts of 4, 4 and 2.
    // partSize must be above 0, or the loop never ends.
    for (size_t at = 0; at < frame.size(); at += partSize) transfer.parts.push_back(frame.substr(at, partSize));
    transfer.limit = partsToServe;
    int id;
    {
        // The transfer is stored before it is announced, because the client may ask for the first
        // part as soon as it reads the id.
        std::lock_guard lock(m_mutex);
        id = m_nextTransfer++;
        m_transfers[id] = std::move(transfer);
    }
    AnswerItems(request, {link::TextItem(protocol::kSplitTransferName), link::IntItem(id), link::IntItem(0)});
}

void TestPeer::PushNotice(link::PackServer::ConnectionId connection, std::string_view utf8Text) {
    // A notice is the bare envelope, without the tag and id of an answer, as no request stands
    // behind it.
    m_server.Send(connection, link::SealEnvelope(link::TextItem(utf8Text), m_key));
}

void TestPeer::SendRaw(link::PackServer::ConnectionId connection, std::string_view body) {
    m_server.Send(connection, body);
}

void TestPeer::Disconnect(link::PackServer::ConnectionId connection) { m_server.Disconnect(connection); }

std::vector<Request> TestPeer::Requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

bool TestPeer::WaitForRequests(size_t count) {
    std::unique_lock lock(m_mutex);
    // Counts all requests since the start, so those that came before the call count too.
    return m_arrived.wait_for(lock, std::chrono::seconds(10), [&] { return m_requests.size() >= count; });
}

link::PackServer::ConnectionId TestPeer::LastConnection() const {
    std::lock_guard lock(m_mutex);
    return m_requests.empty() ? 0 : m_requests.back().connection;
}

void TestPeer::OnReceive(link::PackServer::ConnectionId connection, Bytes body) {
    ItemList envelope;
    if (!link::ParseItems(body, envelope) || envelope.size() != 3) return;
    Request request;
    request.connection = connection;
    request.id = link::ItemInt(envelope[1]);
    if (!link::ParseItems(link::OpenEnvelope(envelope[2], m_key), request.items)) return;

    Script script;
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
        // The script is copied to run without the lock: it may call SetScript, AnswerLater or
        // AnswerSplit, which take the same non-recursive mutex.
        script = m_script;
    }
    m_arrived.notify_all();

    // Part requests are recorded like the others but never reach the script.
    if (link::ItemText(request.items[0]) == protocol::kSplitTransferName && request.items.size() >= 2) {
        Bytes part;
        bool done = false, serve = false, known = false;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_transfers.find(link::ItemInt(request.items[1]));
            known = it != m_transfers.end();
            // With 5 parts and a limit of 2, the third request finds next at 2 and gets no part.
            // The done mark goes out only with the true last part, so a transfer cut short never
            // carries it.
            if (known && it->second.next < std::min(it->second.limit, it->second.parts.size())) {
                serve = true;
                part = it->second.parts[it->second.next++];
                done = it->second.next == it->second.parts.size();
            }
        }
        if (serve && m_partDelayMs > 0)
            AnswerLater(request, link::SerializeItems({part, link::IntItem(done ? 1 : 0)}), m_partDelayMs);
        else if (serve)
            AnswerItems(request, {part, link::IntItem(done ? 1 : 0)});
        else if (known)
            AnswerItems(request, {link::TextItem("no more parts")});  // not a part: the client stops collecting
        else
            Answer(request, Bytes());  // as the central server answers for a transfer it no longer keeps
        return;
    }
    script(*this, request);
}

}  // namespace qmesh::testpeer
