#pragma once
// A RequestSender that plays back scripted answer bytes and records every request, for tests of the commands and
// of qmeshctl. It adds no login token: what it records is exactly what the command built.
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "link/server_link.h"

namespace qmesh::testing {

class ScriptedSender : public link::RequestSender {
public:
    struct Sent {
        link::ItemList items;
        int timeoutMs = 0;
    };

    /// Queues the answer to the next request: an empty text stands for a request that timed out. Requests
    /// beyond the script find no connection.
    void Answer(link::Bytes bytes) {
        link::Reply reply;
        reply.status = bytes.empty() ? link::ReplyStatus::TimedOut : link::ReplyStatus::Answered;
        reply.bytes = std::move(bytes);
        m_answers.push_back(std::move(reply));
    }
    /// Queues a whole reply (any status).
    void AnswerReply(link::Reply reply) { m_answers.push_back(std::move(reply)); }

    link::Reply SendRequest(const link::ItemList& items, int timeoutMs) override {
        sent.push_back({items, timeoutMs});
        events.push_back("send");
        if (m_answers.empty()) return link::Reply{};
        link::Reply reply = std::move(m_answers.front());
        m_answers.pop_front();
        if (reply.waitMs == 0) reply.waitMs = timeoutMs > 0 ? timeoutMs : 10000;
        return reply;
    }
    void ClearLoginToken() override {
        token.clear();
        events.push_back("clear-token");
    }
    void SetLogin(const link::StoredLogin& login, const link::Bytes& newToken) override {
        stored = login;
        token = newToken;
        events.push_back("set-login");
    }
    link::StoredLogin GetStoredLogin() const override { return stored; }

    std::vector<Sent> sent;
    std::vector<std::string> events;
    link::StoredLogin stored;
    link::Bytes token = "old-token";

private:
    std::deque<link::Reply> m_answers;
};

/// A RequestSender that answers every request with the same bytes, for benchmarks and fuzzing of answer readers;
/// a request whose first item (the command name) is given to AnswerCommand gets that answer instead.
class FixedAnswerSender : public link::RequestSender {
public:
    explicit FixedAnswerSender(link::Bytes answer) : m_answer(std::move(answer)) {}
    void AnswerCommand(link::Bytes nameItem, link::Bytes answer) { m_byCommand[std::move(nameItem)] = std::move(answer); }
    link::Reply SendRequest(const link::ItemList& items, int) override {
        link::Reply reply;
        reply.status = link::ReplyStatus::Answered;
        const auto special = items.empty() ? m_byCommand.end() : m_byCommand.find(items[0]);
        reply.bytes = special != m_byCommand.end() ? special->second : m_answer;
        return reply;
    }
    void ClearLoginToken() override {}
    void SetLogin(const link::StoredLogin&, const link::Bytes&) override {}
    link::StoredLogin GetStoredLogin() const override { return {}; }

private:
    link::Bytes m_answer;
    std::map<link::Bytes, link::Bytes> m_byCommand;
};

}  // namespace qmesh::testing
