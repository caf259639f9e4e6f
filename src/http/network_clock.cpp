/*
 * Reads the time from the Date header of a web site. The configured URL is cut down to its root, a
 * HEAD request fetches the headers, and the date found there is parsed and moved forward eight
 * hours. An unset URL, a failed request and an unreadable date all end in AllZeroDateTime, so
 * callers test for that one value.
 */
#include "http/network_clock.h"

#include <curl/curl.h>

#include <memory>

#include "http/header_rules.h"
#include "http/http_client.h"
#include "support/date_time.h"
#include "support/settings.h"

namespace qmesh::http {
namespace {

constexpr int64_t kEightHours = 8 * 3600;

// The root "/" of the site a URL names.
std::string SiteRoot(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return url;
    curl_url_set(u.get(), CURLUPART_PATH, "/", 0);
    // Setting a part to null removes it: /a?b=1#c is left as / while scheme, host and port stay.
    curl_url_set(u.get(), CURLUPART_QUERY, nullptr, 0);
    curl_url_set(u.get(), CURLUPART_FRAGMENT, nullptr, 0);
    char* text = nullptr;
    if (curl_url_get(u.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return url;
    std::string root(text);
    curl_free(text);
    return root;
}

}  // namespace

double AllZeroDateTime() { return support::OleDateFromCivil({100, 1, 1, 0, 0, 0}); }

double NetworkClockFromDateHeader(std::string_view httpDate) {
    const std::string text(httpDate);
    const time_t t = curl_getdate(text.c_str(), nullptr);
    if (t == -1) return AllZeroDateTime();
    // Adding in seconds before converting lets the day roll over: 20:00:00 GMT becomes 04:00:00 on
    // the next day.
    return support::OleDateFromUnixSeconds(static_cast<int64_t>(t) + kEightHours);
}

double ReadNetworkClockFrom(const std::string& siteUrl) {
    HttpRequestOptions options;
    options.url = SiteRoot(siteUrl);
    options.method = kMethodHead;
    HttpResponse response;
    FetchWithRequestObject(options, &response);
    const std::string date = TextBetween(response.headers, "Date:", "\r\n");
    if (date.empty()) return AllZeroDateTime();
    return NetworkClockFromDateHeader(date);
}

double ReadNetworkClock(const support::Settings& settings) {
    const std::string url = settings.Get("clock", "url", "");
    return url.empty() ? AllZeroDateTime() : ReadNetworkClockFrom(url);
}

}  // namespace qmesh::http
