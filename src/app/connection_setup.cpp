/*
 * Fills the connection setup in two steps: the link settings first and, only if they read
 * correctly, the host's address. ResolveIpv4 turns a failed resolution into an empty string, which
 * does not make ReadConnectionSetup fail.
 */
#include "app/connection_setup.h"

#include "link/link_settings.h"

namespace qmesh::app {

bool ReadConnectionSetup(const support::Settings& settings, const std::string& serverOption, ConnectionSetup* out,
                         std::string* error) {
    if (!link::ReadLinkSettings(settings, serverOption, &out->host, &out->link, error)) return false;
    out->link.address = ResolveIpv4(out->host);
    return true;
}

std::string ResolveIpv4(const std::string& host) {
    std::string dotted;
    return link::ResolveIpv4Text(host, &dotted, nullptr) ? dotted : std::string();
}

}  // namespace qmesh::app
