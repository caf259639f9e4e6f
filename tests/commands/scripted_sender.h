#pragma once
// A RequestSender that plays back scripted answer bytes and records every request, for tests of the commands and
// of qmeshctl. It adds no login token: what it records is exactly what the command built.
#include <deque>
#include <string>
#include <vector>

#include "link/server_link.h"

namespace qmesh::testing {

class ScriptedSender : public link::RequestSender {
public:
    struct Sent {
        link::ItemList items;
        int timeoutMs = 0;
        bool useTimeout = false;
    };

    /// Queues the answer to the next request; requests beyond the script get the empty answer.
    void Answer(link::Bytes bytes) { m_answers.push_back(std::move(bytes)); }

    link::Bytes SendRequest(link::ItemList& items, int timeoutMs, bool useTimeout) override {
        sent.push_back({items, timeoutMs, useTimeout});
        events.push_back("send");
        if (m_answers.empty()) return {};
        link::Bytes answer = std::move(m_answers.front());
        m_answers.pop_front();
        return answer;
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
    std::deque<link::Bytes> m_answers;
};

}  // namespace qmesh::testing
