#pragma once
// The service's clock: the "Date" header of a web site, read with a HEAD request on "/", plus 8 hours.
#include <string>
#include <string_view>

namespace qmesh::support {
class Settings;
}

namespace qmesh::http {

/// The date-time built from all-zero fields: year 0 reads as the earliest moment a date-time holds,
/// 100-01-01 00:00:00, which lies before every date the service hands out.
double AllZeroDateTime();

/// The date-time (OLE date) of an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT") plus 8 hours; AllZeroDateTime when
/// the text does not parse.
double NetworkClockFromDateHeader(std::string_view httpDate);

/// HEAD "/" of the site `siteUrl` (scheme, host and port are used) with the request-object client and its
/// defaults; the text between the first "Date:" and the next "\r\n" of the answer's headers, plus 8 hours.
/// AllZeroDateTime when the request fails, the header is missing or does not parse.
double ReadNetworkClockFrom(const std::string& siteUrl);

/// ReadNetworkClockFrom the site of the setting [clock] url; AllZeroDateTime when it is not set.
double ReadNetworkClock(const support::Settings& settings);

}  // namespace qmesh::http
