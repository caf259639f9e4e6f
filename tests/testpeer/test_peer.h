#pragma once
// A small loopback server for link tests: frames, envelopes and answers sync requests under a script, and can
// delay, drop or reorder answers, push notices and serve a split transfer.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "link/envelope.h"
#include "link/items.h"
#include "link/pack_server.h"

namespace qmesh::testpeer {

using link::Bytes;
using link::ItemList;

struct Request {
    link::PackServer::ConnectionId connection = 0;
    int id = 0;          // message id of the sync envelope
    ItemList items;      // the opened, parsed request
};

class TestPeer {
public:
    /// Called on the connection's thread for each request; answer from here or later from any thread.
    using Script = std::function<void(TestPeer&, const Request&)>;

    explicit TestPeer(link::EnvelopeKey key = link::EnvelopeKey::Default());
    ~TestPeer();

    uint16_t Port() const { return m_server.Port(); }
    /// Closes every connection and waits for running scripts and delayed answers. Call it before the state a
    /// script refers to goes away.
    void Stop();
    /// The default script answers every request with the list ["ok", item 2 of the request].
    void SetScript(Script script);

    /// Seals `payload` and sends it as the answer to `request`.
    void Answer(const Request& request, const Bytes& payload);
    void AnswerItems(const Request& request, const ItemList& items);
    /// Answers from another thread after `delayMs`.
    void AnswerLater(const Request& request, Bytes payload, int delayMs);
    /// Answers with a split-transfer announcement and serves `content` (compressed, cut into parts of
    /// `partSize`) to the part requests that follow; after `partsToServe` parts it answers them with a list that is not a part.
    void AnswerSplit(const Request& request, const Bytes& content, size_t partSize, size_t partsToServe = SIZE_MAX);
    /// As AnswerSplit, with the frame cut into parts as it is (a hostile one, say).
    void AnswerSplitFrame(const Request& request, const Bytes& frame, size_t partSize, size_t partsToServe = SIZE_MAX);
    /// Part requests are answered after `delayMs` from then on.
    void SetPartDelayMs(int delayMs) { m_partDelayMs = delayMs; }
    /// Sends a notice (the envelope of a GBK text) to a connection.
    void PushNotice(link::PackServer::ConnectionId connection, std::string_view utf8Text);
    void SendRaw(link::PackServer::ConnectionId connection, std::string_view body);
    void Disconnect(link::PackServer::ConnectionId connection);

    /// Every request received so far, in arrival order (split-transfer part requests included).
    std::vector<Request> Requests() const;
    /// Blocks until at least `count` requests arrived or 10 s passed; returns whether they did.
    bool WaitForRequests(size_t count);
    /// Number of answers sent so far.
    size_t AnswersSent() const { return m_answersSent; }
    link::PackServer::ConnectionId LastConnection() const;

private:
    void OnReceive(link::PackServer::ConnectionId connection, Bytes body);

    link::EnvelopeKey m_key;
    link::PackServer m_server;
    mutable std::mutex m_mutex;
    std::condition_variable m_arrived;
    Script m_script;
    std::vector<Request> m_requests;
    struct Transfer {
        std::vector<Bytes> parts;
        size_t next = 0;
        size_t limit = 0;
    };
    std::map<int, Transfer> m_transfers;
    int m_nextTransfer = 1;
    std::vector<std::thread> m_later;
    std::atomic<size_t> m_answersSent{0};
    std::atomic<int> m_partDelayMs{0};
};

}  // namespace qmesh::testpeer
