// A bulk operation whose answer was lost is judged by the line as its server lists it afterwards.
#include "overview/bulk_operations.h"

#include <gtest/gtest.h>

namespace qmesh::overview {
namespace {

TEST(BulkOperations, LostAnswersAreJudgedByTheListing) {
    formats::LineRecord line;
    line.user = "u1";
    line.remark = "新备注";
    line.project = "原神";
    line.protocol = "2";
    const std::optional<formats::LineRecord> listed = line, gone = std::nullopt;
    struct Case {
        const char* what;
        BulkOperation operation;
        const std::optional<formats::LineRecord>& now;
        std::string text;
        int32_t number;
        std::optional<bool> tookEffect;
    };
    const Case cases[] = {
        {"deleted: no longer listed", BulkOperation::Delete, gone, "", 0, true},
        {"not deleted: still listed", BulkOperation::Delete, listed, "", 0, false},
        {"remark as asked", BulkOperation::ChangeRemark, listed, "新备注", 0, true},
        {"remark as before", BulkOperation::ChangeRemark, listed, "别的", 0, false},
        {"remark of a line gone", BulkOperation::ChangeRemark, gone, "新备注", 0, false},
        {"project as asked", BulkOperation::ChangeProject, listed, "原神", 0, true},
        {"protocol as asked", BulkOperation::ChangeProtocol, listed, "", 2, true},
        {"protocol as before", BulkOperation::ChangeProtocol, listed, "", 1, false},
        {"hours: the listing cannot tell", BulkOperation::AddHours, listed, "", 24, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(BulkTookEffect(c.operation, c.now, c.text, c.number), c.tookEffect) << c.what;

    BulkCounts counts;
    counts.ok = 3;
    counts.unknown = 2;
    EXPECT_NE(BulkSummary(BulkOperation::Delete, counts).find(" ，结果未知，请查询后再处理：2"), std::string::npos);
    // Operations whose log lines give no reason still say when the outcome is unknown.
    EXPECT_NE(BulkLogLine(BulkOperation::ChangeRemark, false, kUnknownReason, "1.2.3.4:80&node1", "u1")
                  .find(kUnknownReason),
              std::string::npos);
}

TEST(BulkOperations, AStoppedRunNamesTheLinesLeftOut) {
    BulkCounts counts;
    counts.ok = 2;
    counts.failed = 1;
    counts.notSent = 3;
    EXPECT_EQ(BulkFinalStatus(BulkOperation::Delete, counts), "删除线路 成功：2  失败：1  已停止，未处理：3");
    EXPECT_EQ(BulkSummary(BulkOperation::Delete, counts),
              "成功：2 ，失败：1 ，已停止，未处理：3\r\n\r\n详细记录请查看日志，删除后列表并不会自动刷新");
}

}  // namespace
}  // namespace qmesh::overview
