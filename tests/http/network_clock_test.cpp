/*
 * Checks a clock that is read from the Date header of a web server's answer. A local web server
 * stands in for the site: a test sets the header text with SetDate, then compares the time it gets
 * back, either as formatted text or as the raw double. The site comes directly as a URL or from
 * the settings. A failed read is reported by one fixed value, AllZeroDateTime, and not by a
 * separate flag.
 */
#include "http/network_clock.h"

#include <gtest/gtest.h>

#include "netpeers/clean_environment.h"
#include "netpeers/local_web.h"
#include "netpeers/proxy_daemons.h"
#include "support/date_time.h"
#include "support/settings.h"

using namespace qmesh;

namespace {

TEST(NetworkClock, DateHeaderPlusEightHours) {
    netpeers::ClearQmeshEnvironment();
    netpeers::LocalWeb web;
    web.SetPage("/", {"", ""});
    web.SetDate("Tue, 15 Dec 2026 20:30:05 GMT");
    // Path and query of the setting do not matter: the clock is HEAD "/".
    const double clock = http::ReadNetworkClockFrom(web.Url("/some/page?x=1"));
    // 20:30:05 plus eight hours is 28:30:05, so the sum must carry into the next day.
    EXPECT_EQ(support::FormatIsoDateTime(clock), "2026-12-16 04:30:05");
    EXPECT_TRUE(web.LastRequest().starts_with("HEAD / HTTP/1.1\r\n")) << web.LastRequest();

    support::Settings settings;
    ASSERT_TRUE(settings.LoadText("[clock]\nurl = " + web.Url() + "\n", nullptr));
    EXPECT_EQ(support::FormatIsoDateTime(http::ReadNetworkClock(settings)), "2026-12-16 04:30:05");
}

TEST(NetworkClock, AnyFailureGivesTheAllZeroDateTime) {
    netpeers::ClearQmeshEnvironment();
    netpeers::LocalWeb web;
    web.SetPage("/", {"", ""});  // no Date header
    const double zero = http::AllZeroDateTime();
    EXPECT_EQ(support::FormatIsoDateTime(zero), "0100-01-01 00:00:00");
    // The doubles are compared exactly, so a caller can detect failure with a plain == against
    // AllZeroDateTime.
    EXPECT_EQ(http::ReadNetworkClockFrom(web.Url()), zero);
    web.SetDate("not a date");
    EXPECT_EQ(http::ReadNetworkClockFrom(web.Url()), zero);
    EXPECT_EQ(http::ReadNetworkClockFrom("http://127.0.0.1:" + std::to_string(netpeers::FreeLoopbackPort())), zero);
    EXPECT_EQ(http::ReadNetworkClock(support::Settings{}), zero);  // no site set

    // The first two rows are one instant in two header forms, and the two-digit year 94 must
    // become 1994. The third carries through day, month and year.
    const std::pair<std::string, std::string> dates[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", "1994-11-06 16:49:37"},
        {"Sunday, 06-Nov-94 08:49:37 GMT", "1994-11-06 16:49:37"},
        {"Thu, 31 Dec 2026 20:00:00 GMT", "2027-01-01 04:00:00"},
    };
    for (const auto& [date, expected] : dates)
        EXPECT_EQ(support::FormatIsoDateTime(http::NetworkClockFromDateHeader(date)), expected) << date;
}

}  // namespace
