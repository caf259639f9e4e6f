#include "cli/connect.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <iostream>

#include "commands/account.h"
#include "support/settings.h"

namespace qmesh::cli {

bool ReadConnectionSettings(const support::Settings& settings, const std::string& serverOption, ConnectionSettings* out,
                            std::string* error) {
    out->host = settings.Get("server", "host", kDefaultServerHost);
    const int port = settings.GetInt("server", "port", 8883);
    if (port <= 0 || port > 65535) {
        *error = "server.port must be a port number between 1 and 65535";
        return false;
    }
    out->port = static_cast<uint16_t>(port);
    out->timeoutMs = settings.GetInt("server", "timeout_ms", 10000);
    if (out->timeoutMs <= 0) {
        *error = "server.timeout_ms must be a positive number of milliseconds";
        return false;
    }
    if (!serverOption.empty() && !support::ParseHostPort(serverOption, &out->host, &out->port)) {
        *error = "--server expects HOST:PORT, got \"" + serverOption + "\"";
        return false;
    }
    if (out->port == 0) {
        *error = "the server port must not be 0";
        return false;
    }
    return link::EnvelopeKey::FromSettings(settings, &out->key, error);
}

bool ResolveIpv4Text(const std::string& host, std::string* dotted, std::string* error) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) {
        *error = "cannot resolve \"" + host + "\": " + ::gai_strerror(rc);
        return false;
    }
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
    ::freeaddrinfo(found);
    *dotted = text;
    return true;
}

std::shared_ptr<link::RequestSender> ConnectServerLink(const ConnectionSettings& settings, std::string* error) {
    link::LinkSettings linkSettings;
    // The link keeps a dotted address: resolve once here, so a failure gets a clear message.
    if (!ResolveIpv4Text(settings.host, &linkSettings.address, error)) return nullptr;
    linkSettings.port = settings.port;
    linkSettings.defaultTimeoutMs = settings.timeoutMs;
    linkSettings.key = settings.key;

    auto serverLink = std::make_shared<link::ServerLink>();
    auto onNotice = [](link::NoticeKind kind) {
        // A lapsed login is restored by the pipeline's silent re-login; the rest only gets a note.
        switch (kind) {
            case link::NoticeKind::NoRight:
                std::cerr << "qmeshctl: server notice: no right for this operation\n";
                break;
            case link::NoticeKind::Expired:
                std::cerr << "qmeshctl: server notice: the account has expired\n";
                break;
            case link::NoticeKind::LoggedInElsewhere:
                std::cerr << "qmeshctl: server notice: the account logged in elsewhere\n";
                break;
            default:
                break;
        }
    };
    if (!serverLink->SetUp(linkSettings, onNotice)) {
        *error = "cannot connect to " + settings.host + " (" + linkSettings.address + ") port " +
                 std::to_string(settings.port);
        return nullptr;
    }
    commands::InstallSilentRelogin(*serverLink);
    return serverLink;
}

}  // namespace qmesh::cli
