/*
 * Checks how CSV text becomes line requests and how line records become CSV text. ParseCsv splits
 * text into records, each with its starting line and either cells or an error. ReadLineImport
 * takes the first record as the header, matches columns by name and turns the records after it
 * into requests or errors of their own. LinesToCsv goes the other way, so its output is fed to
 * ParseCsv again. A bad record is reported next to the good ones, while a bad header stops the
 * whole import.
 */
#include "cli/line_csv.h"

#include <gtest/gtest.h>

using namespace qmesh;
using namespace qmesh::cli;

namespace {

TEST(ParseCsv, ReadsQuotedCellsAndResumesAfterAMalformedRecord) {
    struct Case {
        const char* name;
        std::string text;
        // Not compared for a record marked bad; the entry then only keeps the three vectors the
        // same length.
        std::vector<std::vector<std::string>> cells;  // per row
        std::vector<int> lines;
        std::vector<bool> bad;
    };
    // An unterminated quote takes in the rest of the text, so d gives no record of its own there.
    // At the size limit, kMaxCsvRowBytes - 1 letters and a break pass, while one letter more is
    // refused.
    const Case cases[] = {
        {"plain with CRLF and blank line", "a,b\r\n\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}, {1, 3}, {false, false}},
        {"no final break, empty cells", "a,,\n,b", {{"a", "", ""}, {"", "b"}}, {1, 2}, {false, false}},
        {"quotes, doubled quote, comma and break inside",
         "\"x,\"\"y\"\"\",\"1\n2\"\nz",
         {{"x,\"y\"", "1\n2"}, {"z"}},
         {1, 3},
         {false, false}},
        {"byte order mark", "\xEF\xBB\xBFnode\n", {{"node"}}, {1}, {false}},
        {"quote inside an unquoted cell", "a,b\"c,d\ne,f\n", {{"a"}, {"e", "f"}}, {1, 2}, {true, false}},
        {"text after a closing quote", "\"a\"x,b\ne\n", {{}, {"e"}}, {1, 2}, {true, false}},
        {"unterminated quote", "a\n\"b,c\nd\n", {{"a"}, {"b,c\nd\n"}}, {1, 2}, {false, true}},
        {"records over the limit, refused by their first line",
         "a\n" + std::string(kMaxCsvRowBytes, 'b') + "\n\"c\n" + std::string(kMaxCsvRowBytes, 'c') + "\"\nd\n",
         {{"a"}, {}, {}, {"d"}},
         {1, 2, 3, 5},
         {false, true, true, false}},
        {"a record of the limit exactly", std::string(kMaxCsvRowBytes - 1, 'e') + "\n",
         {{std::string(kMaxCsvRowBytes - 1, 'e')}}, {1}, {false}},
    };
    for (const auto& c : cases) {
        auto rows = ParseCsv(c.text);
        // Ends the test on a mismatch, since the loop below indexes the expected vectors by row.
        ASSERT_EQ(rows.size(), c.cells.size()) << c.name;
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].line, c.lines[i]) << c.name << " row " << i;
            EXPECT_EQ(!rows[i].error.empty(), c.bad[i]) << c.name << " row " << i;
            if (!c.bad[i]) {
                EXPECT_EQ(rows[i].cells, c.cells[i]) << c.name << " row " << i;
            }
        }
    }
}

TEST(LineImport, MapsColumnsAndReportsBadRowsAlone) {
    const std::string csv =
        "Node,user,PASSWORD,type,days,address,pickup_code,apply-limits\n"
        "n1,u1,p1,socks5,30,1.1.1.1/1080,,\n"
        "n1,u2,p2,HTTP,7,1.1.1.2/8080,CODE9,true\n"
        "n1,u3,p3,ftp,7,1.1.1.3/8080,,\n"
        "n1,u4,p4,http,seven,1.1.1.4/8080,,\n"
        "n1,u5,p5\n"
        "n1,\"u\"6,p6,http,1,a/1,,\n"
        " , ,,,,,,\n"
        "n1,u7,p7,2,+3,1.1.1.7/1,,no\n";
    LineImport import = ReadLineImport(csv);
    ASSERT_EQ(import.error, "");
    ASSERT_EQ(import.rows.size(), 7u);  // the blank row gives none

    const auto& first = import.rows[0].request;
    EXPECT_EQ(import.rows[0].error, "");
    EXPECT_EQ(first.nodeName, "n1");
    EXPECT_EQ(first.lineType, protocol::LineType::Socks5);
    EXPECT_EQ(first.days, 30);
    // Pickup mode follows from the pickup_code cell: empty here, CODE9 in the next row.
    EXPECT_FALSE(first.pickupMode);
    EXPECT_EQ(first.upLimit, "-1");

    const auto& second = import.rows[1].request;
    EXPECT_EQ(import.rows[1].error, "");
    EXPECT_EQ(second.lineType, protocol::LineType::Http);
    EXPECT_TRUE(second.pickupMode);
    EXPECT_EQ(second.pickupCode, "CODE9");
    EXPECT_TRUE(second.applyLimits);

    const struct {
        int line;
        const char* errorPart;
    } bad[] = {{4, "type"}, {5, "days"}, {6, "expected 8 cells, found 3"}, {7, "quote"}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(import.rows[2 + i].line, bad[i].line);
        EXPECT_NE(import.rows[2 + i].error.find(bad[i].errorPart), std::string::npos) << import.rows[2 + i].error;
    }
    // The row after the four bad ones is still read: type 2 means Http, and +3 is taken as 3 days.
    EXPECT_EQ(import.rows[6].error, "");
    EXPECT_EQ(import.rows[6].request.days, 3);
    EXPECT_EQ(import.rows[6].request.lineType, protocol::LineType::Http);
}

TEST(LineImport, AnUnusableHeaderImportsNothing) {
    // The last column of the fourth case repeats the first, because Node and node are the same
    // name.
    const std::pair<std::string, std::string> cases[] = {
        {"", "no header row"},
        {"node,user,password,type,days\n", "missing column \"address\""},
        {"node,user,password,type,days,address,colour\n", "unknown column \"colour\""},
        {"node,user,password,type,days,address,Node\n", "appears twice"},
        {"node,\"user\"x,password\n", "header"},
    };
    for (const auto& [text, error] : cases) {
        LineImport import = ReadLineImport(text);
        EXPECT_NE(import.error.find(error), std::string::npos) << text << " -> " << import.error;
        EXPECT_TRUE(import.rows.empty());
    }
}

TEST(LinesToCsv, WritesAHeaderAndQuotesWhereNeeded) {
    formats::LineRecord r;
    r.server = "10.0.0.1:9000&n1";
    r.user = "u1";
    r.remark = "a,b \"c\"";
    // The leading space alone is enough to make the cell quoted.
    r.project = " padded";
    std::string csv = LinesToCsv({r});
    const std::string header =
        "server,user,password,enabled,protocol,maxConnections,upKbps,downKbps,remark,pickupCode,address,project,"
        "createdAt,creator,expiresAt\n";
    EXPECT_EQ(csv, header + "10.0.0.1:9000&n1,u1,,,,,,,\"a,b \"\"c\"\"\",,,\" padded\",,,\n");
    // What is written reads back the same.
    auto rows = ParseCsv(csv);
    ASSERT_EQ(rows.size(), 2u);
    // Row 0 is the header. Counted from 0 in it, cell 8 is the remark and cell 11 the project.
    EXPECT_EQ(rows[1].cells[8], r.remark);
    EXPECT_EQ(rows[1].cells[11], r.project);
    EXPECT_EQ(LinesToJson({r})[0]["remark"], r.remark);
}

}  // namespace
