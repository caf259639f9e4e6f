// The line queries, the line count and the header sort of the 总览 page.
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <memory>
#include <utility>

#include "commands/account.h"
#include "commands/lines.h"
#include "formats/line_listing.h"
#include "overview/expiring_lines.h"
#include "overview/header_sort_rules.h"
#include "overview/overview_model.h"
#include "overview/overview_page.h"
#include "overview/overview_sort.h"
#include "overview/overview_table.h"
#include "overview/pooled_parse.h"
#include "shell/controls.h"
#include "support/allocator.h"

namespace qmesh::overview {
namespace {

using shell::Q;
using shell::U8;

constexpr const char* kQueryCaptions[] = {"查询选择服务器线路列表", "查询已过期用户", "搜索线路", "即将到期"};
constexpr std::string_view kConnectFailedMessage = "连接服务器失败！";
constexpr std::string_view kErrorTitle = "错误";

// The line server identifier of a server combo's selected item: the text after its last "&".
std::string SelectedIdentifier(const QComboBox* combo) {
    return std::string(LineServerIdentifier(U8(combo->currentText())));
}

}  // namespace

void OverviewPage::StartLineQuery(LineQueryKind kind) {
    if (!m_services.link || ListRunGoing()) return;

    // Everything the run needs is read here, on the GUI thread.
    std::string identifier;
    LineFilter filter = LineFilter::AllLines();
    std::string daysText;
    int expiringDays = 0;
    if (kind == LineQueryKind::Search) {
        SearchConditions conditions;
        conditions.user = U8(m_searchUser->text());
        conditions.password = U8(m_searchPassword->text());
        conditions.remark = U8(m_searchRemark->text());
        conditions.fuzzy = m_searchFuzzy->isChecked();
        conditions.project = U8(m_searchProject->currentText());
        conditions.pickupCode = U8(m_searchPickupCode->text());
        conditions.creator = U8(m_creatorEdit->text());
        conditions.lineType = m_searchLineType->currentIndex();
        if (!HasSearchCondition(conditions, m_searchServer->currentIndex(), m_searchProject->currentIndex())) {
            ShowMessage(kNoConditionMessage, kNoConditionTitle);
            return;
        }
        identifier = SelectedIdentifier(m_searchServer);
        filter = LineFilter::Search(conditions);
    } else {
        if (m_serverCombo->count() <= 1) {
            ShowMessage(kind == LineQueryKind::ExpiredLines
                            ? "线路服务器配置为空，请刷新配置或前往服务器配置界面新增服务器"
                            : "线路服务器配置为空，请刷新配置或前往线路服务器配置界面新增服务器",
                        " ");
            return;
        }
        if (kind == LineQueryKind::ExpiringLines) {
            const std::optional<int> days = ParseExpiringDays(U8(m_expiringDays->text()));
            if (!days) {
                ShowMessage(kExpiringDaysMessage, kExpiringDaysTitle);
                return;
            }
            expiringDays = *days;
        }
        identifier = SelectedIdentifier(m_serverCombo);
        daysText = U8(m_expiredDays->text());
    }

    // Whether the two requests were answered, and the table of the answer; written by the job, read once it has
    // ended.
    auto answered = std::make_shared<bool>(false);
    auto built = std::make_shared<OverviewTablePtr>();
    // The "即将到期" query's lines per day for 到期分布; written by the job, read once it has ended.
    std::shared_ptr<ExpiryChartData> chart;
    if (kind == LineQueryKind::ExpiringLines) {
        chart = std::make_shared<ExpiryChartData>();
        chart->range = U8(m_serverCombo->currentText());
    }
    link::RequestSender& link = *m_services.link;
    ShowQueryRunning(kind, true);
    m_queryGoing = true;
    m_jobs.Start(
        [this, &link, kind, identifier, filter, daysText, expiringDays, answered, built,
         chart](shell::JobContext& job) mutable {
            const auto now = commands::GetServerTime(link);
            commands::DataResult<std::string> answer;
            if (now.Ok()) answer = commands::GetLinesGbk(link, identifier);  // converted as the table fills
            if (!now.Ok() || !answer.Ok()) return;  // the list and the table stay as they were
            *answered = true;
            job.Post([this, kind] {
                m_queryButtons[static_cast<int>(kind)]->setText(QStringLiteral("查询中..."));
                SetStatus("查询中,请勿进行其他操作...");
            });
            if (kind == LineQueryKind::ExpiredLines)
                filter = LineFilter::ExpiredLines(ExpiryThreshold(now.value, daysText));
            if (kind == LineQueryKind::ExpiringLines)
                filter = LineFilter::ExpiringLines(ExpiryWindow(now.value, expiringDays));
            // The new table, newest first by 线路生成时间, numbered 1..n; the list shows the old one meanwhile.
            *built = LoadOverviewTableFromGbk(answer.value, filter);
            if (chart) {
                ExpiryHistogram histogram(ExpiryWindow(now.value, kExpiryChartDays));
                formats::ForEachListedLineOfGbk(answer.value,
                                                [&histogram](const formats::LineView& line) { histogram.Add(line); });
                chart->counts = histogram.Counts();
                chart->serverNow = now.value;
            }
        },
        {.lane = kLaneQuery, .onFinished = [this, kind, answered, built, chart] {
             ShowQueryRunning(kind, false);
             m_queryGoing = false;
             ShowListRuns();
             if (*built) {
                 // The results of the lines shown so far go with them.
                 m_model->ClearVerifyResults();
                 ShowTable(std::move(*built));
                 SetStatus("查询完毕");
                 // The answer and the table shown before are freed: their room goes back to the system (a
                 // million lines take hundreds of MiB while read), off the GUI thread.
                 m_jobs.Start([](shell::JobContext&) { support::GiveBackFreeMemory(); });
             }
             if (*answered && chart) {
                 m_lastExpiry = *chart;
                 if (m_expiryChart) m_expiryChart->SetData(*m_lastExpiry);  // an open chart follows
             }
             std::optional<CountRange> count = std::exchange(m_countAfterQuery, std::nullopt);
             if (!*answered) {
                 if (count) SetStatus({});  // the note that the count waits for the query goes
                 ShowMessage(kConnectFailedMessage, kErrorTitle);
             }
             if (count) StartCount(*count);  // the line count asked for meanwhile
         }});
    ShowListRuns();
}

void OverviewPage::ShowExpiryChart() {
    if (!m_lastExpiry) return ShowMessage(kNoExpiryChartMessage, " ");
    if (!m_expiryChart) m_expiryChart = new ExpiryChartWindow(this);
    m_expiryChart->SetData(*m_lastExpiry);
    m_expiryChart->show();
    m_expiryChart->raise();
    m_expiryChart->activateWindow();
}

void OverviewPage::ShowQueryRunning(LineQueryKind kind, bool running) {
    const int k = static_cast<int>(kind);
    if (!running) m_queryButtons[k]->setText(QString::fromUtf8(kQueryCaptions[k]));
    m_sync->setEnabled(!running);
}

void OverviewPage::CountServerLines() {
    if (!m_services.link || m_jobs.Busy(kLaneCount)) return;  // one count at a time: its button is disabled
    CountRange range;
    range.allServers = m_searchServer->currentIndex() <= 0;
    if (!range.allServers) range.identifier = SelectedIdentifier(m_searchServer);
    if (m_queryGoing) {
        m_countAfterQuery = std::move(range);
        SetStatus(std::string(kCountAfterQueryStatus));
        return;
    }
    StartCount(range);
}

void OverviewPage::StartCount(const CountRange& range) {
    if (!m_services.link || m_jobs.Busy(kLaneCount)) return;
    // Written by the job, read once it has ended.
    auto result = std::make_shared<std::optional<ServerLineCount>>();
    link::RequestSender& link = *m_services.link;
    // The listing of every server can be large: it is fetched and counted off the GUI thread.
    m_jobs.Start(
        [&link, range, result](shell::JobContext&) {
            const auto answer = commands::GetLinesGbk(link, range.identifier);  // counted without conversion
            if (answer.Ok()) *result = overview::CountServerLines(answer.value, range.identifier, range.allServers);
        },
        {.lane = kLaneCount, .onFinished = [this, result] {
             if (!*result) return ShowMessage(kConnectFailedMessage, kErrorTitle);
             if ((*result)->poolFailed) ShowMessage(kPoolFailedMessage, kPoolFailedTitle);
             ShowMessage((*result)->message, kLineCountTitle);
         }});
}

bool OverviewPage::OnOverviewHeaderPress(int x) {
    if (!m_sortArmed->isChecked() || ListRunGoing()) return false;
    m_sortArmed->setChecked(false);

    QHeaderView* header = m_lineList->horizontalHeader();
    std::vector<int> widths;
    for (int c = 0; c < kOverviewColumnCount; ++c) widths.push_back(header->sectionSize(c));
    const int column = ColumnAtHeaderPosition(widths, x + header->offset());
    if (column < 0) return true;  // right of the last column: nothing to sort

    SetStatus("排序中....");
    const SortKeyKind kind = OverviewColumns()[column].sortKind;
    const HeaderSortStep step = NextHeaderSort(U8(m_model->Title(column)));
    for (int c = 0; c < kOverviewColumnCount; ++c) {
        m_model->SetTitle(c, c == column ? Q(step.title) : Q(WithoutSortMarks(U8(m_model->Title(c)))));
    }
    // The table shown is sorted into a new one off the GUI thread; the list shows the old one until it is done.
    auto sorted = std::make_shared<OverviewTablePtr>();
    m_jobs.Start([table = m_state.SharedTable(), column, direction = step.direction, kind,
                  sorted](shell::JobContext&) { *sorted = SortOverviewTable(*table, column, direction, kind, false); },
                 {.lane = kLaneQuery, .onFinished = [this, sorted] {
                      ShowListRuns();
                      if (*sorted) m_model->ShowTable(std::move(*sorted));
                      SetStatus("排序完毕....");
                  }});
    ShowListRuns();
    return true;
}

}  // namespace qmesh::overview
