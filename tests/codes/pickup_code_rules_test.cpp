/*
 * Checks the rules for clearing out pickup codes: when a code counts as expired, how its bound
 * lines are removed, how the code itself is deleted and how the outcome is worded.
 * RemoveBoundLines works through the well-formed lines and keeps its counts in a DeletionTally,
 * from which the summaries are built. A scripted sender gives out queued answers in order and
 * records the requests, so the Answer calls must follow the order of the requests, with retries
 * and read-backs included.
 */
#include "codes/pickup_code_rules.h"

#include <gtest/gtest.h>

#include "formats/line_listing.h"
#include "link/frames.h"
#include "support/text.h"

#include "commands/scripted_sender.h"
#include "link/items.h"
#include "support/date_time.h"

namespace qmesh::codes {
namespace {

using support::OleDateFromCivil;
using support::OleDateFromSeconds;
using support::OleDateToSeconds;

const double kPickup = OleDateFromCivil({2025, 3, 1, 10, 0, 0});
// Adds whole seconds instead of fractions of a day, so two times built with the same offset are
// equal, which the case "code expires exactly now" needs.
double SecondsAfter(double ole, int64_t seconds) { return OleDateFromSeconds(OleDateToSeconds(ole) + seconds); }

formats::PickupCodeDetails PickedUp(int lineDays, double expires) {
    formats::PickupCodeDetails d;
    d.pickedUp = true;
    d.pickedUpAt = kPickup;
    d.lineDays = lineDays;
    d.codeExpiresAt = expires;
    return d;
}

TEST(PickupCodeRules, ExpiredCodesQualifyOnlyAfterTheirLinesRanOut) {
    const double linesEnd = OleDateFromCivil({2025, 3, 31, 10, 0, 0});  // 30 calendar days after the pickup
    const double codeOpen = OleDateFromCivil({2026, 1, 1, 0, 0, 0});
    struct Case {
        const char* name;
        formats::PickupCodeDetails details;
        double now;
        bool qualifies;
    };
    // Differs from a qualifying code by this one flag and is tried a full day after the end, so
    // only the flag can turn it away.
    formats::PickupCodeDetails neverPickedUp = PickedUp(30, codeOpen);
    neverPickedUp.pickedUp = false;
    // The end of the lines must lie strictly before now: 10:00:00 does not qualify, 10:00:01 does.
    // The code's own expiry may equal now, but not lie before it.
    const Case cases[] = {
        {"exactly lineDays after the pickup", PickedUp(30, codeOpen), linesEnd, false},
        {"one second later", PickedUp(30, codeOpen), SecondsAfter(linesEnd, 1), true},
        {"code expired before now", PickedUp(30, SecondsAfter(linesEnd, 0)), SecondsAfter(linesEnd, 1), false},
        {"code expires exactly now", PickedUp(30, SecondsAfter(linesEnd, 1)), SecondsAfter(linesEnd, 1), true},
        {"never picked up", neverPickedUp, SecondsAfter(linesEnd, 86400), false},
        {"all-zero clock", PickedUp(30, codeOpen), support::kOleDateMin, false},
    };
    for (const Case& c : cases) EXPECT_EQ(QualifiesAsExpired(c.details, c.now), c.qualifies) << c.name;
}

TEST(PickupCodeRules, SummariesOfBothRuns) {
    // 5 bound lines, 3 removed and 1 failed; the 4 is what the stopped summary below gives as
    // done.
    const DeletionTally tally{5, 3, 1, 4};
    EXPECT_EQ(DeletionSummary(DeletionRun::Selected, true, tally),
              "提货码删除返回：真\r\n提货码绑定线路总数：5\r\n删除成功：3，删除失败：1\r\n"
              "如果删除成功数量不等于总数，请到总览中搜索提货码手动删除相关线路");
    EXPECT_EQ(DeletionSummary(DeletionRun::Expired, false, tally),
              "提货码删除返回：假\r\n提货码绑定线路总数：5\r\n删除成功：3  失败：1\r\n"
              "如果删除成功数量不等于总数，请到总览中搜索提货码手动删除相关线路");
    EXPECT_EQ(DeletionSummaryTitle(DeletionRun::Selected, "ABC"), "删除结果");
    EXPECT_EQ(DeletionSummaryTitle(DeletionRun::Expired, "ABC"), "删除结果：ABC");
    EXPECT_EQ(StoppedDeletionSummary(tally),
              "删除已停止，提货码未删除\r\n提货码绑定线路总数：5\r\n删除成功：3，删除失败：1");
    // A code whose deletion is of unknown outcome, and a removal stopped with two lines not sent, say so.
    EXPECT_EQ(DeletionSummary(DeletionRun::Selected, std::nullopt, tally).substr(0, 62),
              "提货码删除返回：结果未知，请查询后再处理\r\n");
    DeletionTally stopped = tally;
    // This adds the closing line about what was done and not sent; the stopped summary above has
    // none.
    stopped.notSent = 2;
    EXPECT_EQ(StoppedDeletionSummary(stopped), "删除已停止，提货码未删除\r\n提货码绑定线路总数：5\r\n删除成功：3，删除失败：1"
                                               "\r\n已停止：已完成 4 个，未进行 2 个");
}

TEST(PickupCodeRules, ARemovalAskedToStopEndsBeforeItsNextLine) {
    testing::ScriptedSender sender;
    sender.Answer(link::IntItem(1));
    formats::PickupCodeDetails details;
    // One bound line per text line: the server, a "|", then IP, port, user and password joined by
    // ":".
    details.boundLines = "10.0.0.1:8080&node1|1.1.1.1:1080:u1:p1\r\n10.0.0.1:8080&node1|1.1.1.2:1080:u2:p2\r\n";
    DeletionTally tally;
    RemovalHooks hooks;
    // Reads the live tally, which RemoveBoundLines updates while it runs: 0 attempts before the
    // first line, 1 before the second.
    hooks.stopRequested = [&] { return tally.attempts == 1; };  // asked to stop during the first line
    RemoveBoundLines(sender, details, tally, hooks);
    EXPECT_EQ(sender.sent.size(), 1u);
    // Both bound lines count towards total, though the second was not sent.
    EXPECT_EQ(tally.total, 2u);
    EXPECT_EQ(tally.successes, 1);
}

TEST(PickupCodeRules, RemovesWellFormedLinesWithOneRetryEachAndReadsLostAnswersBack) {
    // A listing of node2 that no longer holds u4 (another line is there).
    formats::LineRecord other;
    other.server = "10.0.0.2:8080&node2";
    other.user = "someone";
    other.password = "pw";
    other.enabled = "真";
    other.protocol = "1";
    other.address = "1.1.1.9/1080";
    // The read-back expects a listing in the form of the wire: GBK text in a compressed frame.
    const link::Bytes listingWithoutU4 =
        link::CompressFrame(support::Utf8ToGbk(formats::BuildLineListing({other})));
    testing::ScriptedSender sender;
    sender.Answer(link::IntItem(1));   // u1
    sender.Answer(link::IntItem(-3));  // u2, then its retry
    sender.Answer(link::IntItem(1));
    sender.Answer("");                 // u4: the answer is lost, and the listing shows it gone: deleted
    sender.Answer(listingWithoutU4);
    sender.Answer("");                 // u5: the answer is lost, and so is the listing: unknown, not repeated
    sender.Answer("");
    formats::PickupCodeDetails details;
    details.boundLines =
        "10.0.0.1:8080&node1|1.1.1.1:1080:u1:p1\r\n"
        "10.0.0.1:8080&node1|1.1.1.2:1080:u2:p2\r\n"
        "10.0.0.2:8080&node2|1.1.1.3:1080:u3\r\n"  // three ":"-parts: not deleted, still counted
        "10.0.0.2:8080&node2|1.1.1.4:1080:u4:p4\r\n"
        "10.0.0.2:8080&node2|1.1.1.5:1080:u5:p5\r\n";
    DeletionTally tally;
    std::vector<std::string> log;
    std::vector<int> attempts;
    RemovalHooks hooks;
    hooks.onAttempt = [&](int n, size_t) { attempts.push_back(n); };
    hooks.log = [&](const std::string& line) { log.push_back(line); };
    RemoveBoundLines(sender, details, tally, hooks);

    EXPECT_EQ(tally.total, 5u);
    // u1, u2 after its retry, and u4 by its read-back. With u5 unknown that makes 3 + 0 + 1 = 4
    // lines tried out of 5.
    EXPECT_EQ(tally.successes, 3);
    EXPECT_EQ(tally.failures, 0);
    EXPECT_EQ(tally.unknown, 1);
    // One number per line tried, not per request: the retry of u2 adds none, and u3 is passed
    // over.
    EXPECT_EQ(attempts, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(log, (std::vector<std::string>{
                       "删除提货码线路：1.1.1.1:1080|u1|成功", "删除提货码线路：1.1.1.2:1080|u2|成功",
                       "删除提货码线路：1.1.1.4:1080|u4|成功",
                       "删除提货码线路：1.1.1.5:1080|u5|结果未知，请查询后再处理 (timed out after 10 s)"}));
    // One request for u1, two for u2, then a removal and a listing each for u4 and u5: 1 + 2 + 2 +
    // 2 = 7. Index 4 is the listing asked for after u4's removal at index 3.
    ASSERT_EQ(sender.sent.size(), 7u);
    EXPECT_EQ(link::ItemText(sender.sent[4].items[1]), "node2");  // the read-back asks for u4's server
    for (const std::string& line : log) EXPECT_EQ(line.find("p4"), std::string::npos);  // no password logged
    // Lines of unknown outcome get a count of their own beside the failures; the summaries without
    // any leave it out.
    EXPECT_NE(DeletionSummary(DeletionRun::Selected, true, tally).find("删除失败：0，结果未知，请查询后再处理：1\r\n"),
              std::string::npos);
}

TEST(PickupCodeRules, CodeDeletionIsSentOnceMoreOnFailure) {
    testing::ScriptedSender sender;
    // -2 is an answer of failure, so C1 is sent again, and the 1 settles it.
    sender.Answer(link::IntItem(-2));
    sender.Answer(link::IntItem(1));
    EXPECT_EQ(DeleteCodeWithRetry(sender, "C1"), true);
    EXPECT_EQ(sender.sent.size(), 2u);
    // With 1 as the first answer C2 goes out once, taking the count from 2 to 3.
    sender.Answer(link::IntItem(1));
    EXPECT_EQ(DeleteCodeWithRetry(sender, "C2"), true);
    EXPECT_EQ(sender.sent.size(), 3u);
    EXPECT_EQ(DeleteCodeWithRetry(sender, "C3"), false);  // no connection, twice: nothing was sent
    // The sender records a request even when it has no answer queued, so both tries for C3 count:
    // 3 + 2 = 5.
    EXPECT_EQ(sender.sent.size(), 5u);
}

}  // namespace
}  // namespace qmesh::codes
