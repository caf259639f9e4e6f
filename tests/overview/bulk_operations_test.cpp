// The counts and texts of the bulk operations.
#include "overview/bulk_operations.h"

#include <gtest/gtest.h>

namespace qmesh::overview {
namespace {

TEST(BulkOperations, UnknownOutcomesAreCountedAndLogged) {
    BulkCounts counts;
    counts.ok = 3;
    counts.unknown = 2;
    EXPECT_NE(BulkSummary(BulkOperation::Delete, counts).find(" ，结果未知，请查询后再处理：2"), std::string::npos);
    EXPECT_EQ(BulkFinalStatus(BulkOperation::Delete, counts), "删除线路 成功：3  失败：0  结果未知，请查询后再处理：2");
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
