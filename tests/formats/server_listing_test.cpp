/*
 * Settles how the server listing is read and built: records parted by "****####", nine fields by
 * "*#*#&", and entry IPs by "|". One helper writes a record's text and the other the record it
 * must become, with the same fixed values in both, so the tests vary little more than node name
 * and IPs. A record with the wrong shape is skipped, while an odd number in a good record still
 * gets a value.
 */
#include "formats/server_listing.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <sstream>

using namespace qmesh::formats;

namespace {

// One record text of the listing with the given IP field (and optionally another field count).
std::string RecordText(const std::string& node, const std::string& ips) {
    // The fixed values must stay equal to those in Record: the tests compare the parse of this
    // text with that record and, in the round trip, the built text with this one.
    return "10.0.0.1:9000*#*#&" + node + "*#*#&" + ips + "*#*#&1.5*#*#&100*#*#&200*#*#&-1*#*#&1080*#*#&8080";
}

ServerRecord Record(const std::string& node, std::vector<std::string> ips) {
    return {"10.0.0.1:9000", node, std::move(ips), 1.5, 100, 200, -1, 1080, 8080};
}

}  // namespace

TEST(ServerListing, ParsesRecordsInOrder) {
    const auto records =
        ParseServerListing(RecordText("hk1", "1.1.1.1|2.2.2.2") + "****####" + RecordText("jp2", "3.3.3.3"));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], Record("hk1", {"1.1.1.1", "2.2.2.2"}));
    EXPECT_EQ(records[1], Record("jp2", {"3.3.3.3"}));
}

TEST(ServerListing, EmptyListingYieldsNoRecords) { EXPECT_TRUE(ParseServerListing("").empty()); }

TEST(ServerListing, RecordsWithoutNineFieldsAreSkipped) {
    const std::string eight = "a*#*#&b*#*#&1.1.1.1*#*#&1*#*#&2*#*#&3*#*#&4*#*#&5";
    // A surplus field costs the record as well; it is not read by its first nine.
    const std::string ten = RecordText("ten", "9.9.9.9") + "*#*#&extra";
    // An empty last field ends the record in a separator, which yields no part: eight fields, skipped too.
    const std::string emptyLast = "a*#*#&b*#*#&1.1.1.1*#*#&1*#*#&2*#*#&3*#*#&4*#*#&5*#*#&";
    const auto records = ParseServerListing(eight + "****####" + RecordText("ok1", "1.1.1.1") + "****####" + ten +
                                            "****####" + emptyLast + "****####" + RecordText("ok2", "2.2.2.2"));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].nodeName, "ok1");
    EXPECT_EQ(records[1].nodeName, "ok2");
}

TEST(ServerListing, ARecordWhoseNodeNameHoldsAnAmpersandIsSkipped) {
    // Its entry "manageAddress&a&b" would read back as node "b".
    const auto records = ParseServerListing(RecordText("a&b", "1.1.1.1") + "****####" + RecordText("ok", "2.2.2.2"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].nodeName, "ok");
}

TEST(ServerListing, IpFieldRules) {
    struct Case {
        std::string field;
        std::vector<std::string> ips;
    };
    // The list of IPs is not empty in any of these cases: a field without an IP gives a single
    // empty text, and empty pieces beside a real IP are dropped.
    const Case cases[] = {
        {"", {""}},
        {"|", {""}},
        {"||", {""}},
        {"1.1.1.1", {"1.1.1.1"}},
        {"1.1.1.1||2.2.2.2", {"1.1.1.1", "2.2.2.2"}},
        {"|1.1.1.1|", {"1.1.1.1"}},
        {"1.1.1.1|2.2.2.2|3.3.3.3", {"1.1.1.1", "2.2.2.2", "3.3.3.3"}},
    };
    for (const auto& c : cases) {
        const auto records = ParseServerListing(RecordText("n", c.field));
        ASSERT_EQ(records.size(), 1u) << c.field;
        EXPECT_EQ(records[0].entryIps, c.ips) << "field: " << c.field;
    }
}

TEST(ServerListing, NumbersReadAsDecimalTextsWithoutFailing) {
    // Text without a number gives 0, a leading blank or plus is accepted, "12.9" stops at the
    // point, and values outside 32 bits end at the nearest limit.
    const auto records = ParseServerListing(
        "a:1*#*#&n*#*#&ip*#*#&abc*#*#& 42*#*#&+7*#*#&99999999999*#*#&-99999999999999999999999*#*#&12.9");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].pricePerDay, 0.0);
    EXPECT_EQ(records[0].upKbps, 42);
    EXPECT_EQ(records[0].downKbps, 7);
    EXPECT_EQ(records[0].maxConnections, INT32_MAX);
    EXPECT_EQ(records[0].socks5Port, INT32_MIN);
    EXPECT_EQ(records[0].httpPort, 12);
    // C number parsing accepts "nan", but a NaN price would spread into every sum it enters and
    // would not even equal itself, so it has to become 0.
    EXPECT_EQ(ParseServerListing("a*#*#&n*#*#&ip*#*#&nan*#*#&1*#*#&1*#*#&1*#*#&1*#*#&1")[0].pricePerDay, 0.0);
}

TEST(ServerListing, BuildParseRoundTrip) {
    // 0.1 and 123456.789 have no exact binary form, so the builder must write enough digits to
    // read back as an equal record. The single empty IP matches what the parser makes of an empty
    // field.
    std::vector<ServerRecord> records = {
        Record("hk1", {"1.1.1.1", "2.2.2.2"}),
        {"192.168.1.9:7000", "节点二", {""}, 0.1, -1, -1, 300, 1, 65535},
        {"h:1", "n3", {"5.5.5.5"}, 123456.789, 0, 0, 0, 0, 0},
    };
    EXPECT_EQ(ParseServerListing(BuildServerListing(records)), records);
    EXPECT_EQ(BuildServerListing({Record("hk1", {"1.1.1.1", "2.2.2.2"})}), RecordText("hk1", "1.1.1.1|2.2.2.2"));
    EXPECT_EQ(BuildServerListing({}), "");
}

TEST(ServerEntry, JoinsAndSplitsAtTheLastAmpersand) {
    EXPECT_EQ(ServerEntry(Record("hk1", {"1.1.1.1"})), "10.0.0.1:9000&hk1");
    EXPECT_EQ(NodeNameOfEntry("10.0.0.1:9000&hk1"), "hk1");
    EXPECT_EQ(NodeNameOfEntry("a&b&c"), "c");
    // An entry without "&" and one that ends in it both give an empty node name, so the caller
    // cannot tell them apart by the result.
    EXPECT_EQ(NodeNameOfEntry("所有服务器"), "");
    EXPECT_EQ(NodeNameOfEntry("a&"), "");
}

TEST(ServerRecord, AFailedComparisonShowsBothRecordsFieldByField) {
    // Only the left record's text is looked for in the message; the quotes and brackets belong to
    // the printed form.
    EXPECT_NONFATAL_FAILURE(
        EXPECT_EQ(Record("hk1", {"1.1.1.1", "2.2.2.2"}), Record("hk2", {"1.1.1.1"})),
        "ServerRecord{manageAddress=\"10.0.0.1:9000\", nodeName=\"hk1\", entryIps=[\"1.1.1.1\", "
        "\"2.2.2.2\"], pricePerDay=1.5, upKbps=100, downKbps=200, maxConnections=-1, socks5Port=1080, "
        "httpPort=8080}");
}
