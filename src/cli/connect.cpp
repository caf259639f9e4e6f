/*
 * Turns settings and the --server text into a ConnectionSettings, then turns that into a connected
 * server link. The host name is kept in the first step and resolved in the second, so messages can
 * show both the name and the address. Failures come back as false or null with an error text for
 * the caller to print.
 */
#include "cli/connect.h"

#include <iostream>

#include "commands/account.h"
#include "link/link_settings.h"
#include "support/settings.h"

namespace qmesh::cli {

bool ReadConnectionSettings(const support::Settings& settings, const std::string& serverOption, ConnectionSettings* out,
                            std::string* error) {
    // The link settings are read into a local first; port, time-out, in-flight limit and key reach
    // *out after the whole read has succeeded.
    link::LinkSettings read;
    if (!link::ReadLinkSettings(settings, serverOption, &out->host, &read, error)) return false;
    out->port = read.port;
    out->timeoutMs = read.defaultTimeoutMs;
    out->inFlight = read.inFlight;
    out->key = read.key;
    return true;
}

bool ResolveIpv4Text(const std::string& host, std::string* dotted, std::string* error) {
    return link::ResolveIpv4Text(host, dotted, error);
}

std::shared_ptr<link::RequestSender> ConnectServerLink(const ConnectionSettings& settings, std::string* error) {
    link::LinkSettings linkSettings;
    // The link keeps a dotted address: resolve once here, so a failure gets a clear message.
    if (!ResolveIpv4Text(settings.host, &linkSettings.address, error)) return nullptr;
    linkSettings.port = settings.port;
    linkSettings.defaultTimeoutMs = settings.timeoutMs;
    linkSettings.inFlight = settings.inFlight;
    linkSettings.key = settings.key;

    auto serverLink = std::make_shared<link::ServerLink>();
    // The handler captures nothing, so the link may keep it and call it after this function has
    // returned.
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
    std::string reason;
    if (!serverLink->SetUp(linkSettings, onNotice, &reason)) {
        *error = "cannot connect to " + settings.host + " (" + linkSettings.address + ") port " +
                 std::to_string(settings.port) + ": " + reason;
        return nullptr;
    }
    // Installed once SetUp has succeeded, so a link that could not be made returns before it.
    commands::InstallSilentRelogin(*serverLink);
    return serverLink;
}

}  // namespace qmesh::cli
