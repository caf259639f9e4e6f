#pragma once
// The 库存 window of the 线路添加 page: for a project and a range (every server, or the page's range) it shows per
// line server the entry IPs, those sold for the project, those still free and their /24 segments, in a table and
// as a bar chart of free IPs. F5 or 刷新 fetches the server and line listings as a job of the window and computes
// the stock with generation::StockOf; the window only shows it. A refresh that fails or is stopped empties the
// table and says so, so that no older numbers pass for fresh ones.
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "generation/stock.h"
#include "link/server_link.h"
#include "shell/page_jobs.h"

QT_BEGIN_NAMESPACE
class QBarCategoryAxis;
class QBarSet;
class QChartView;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTableWidget;
class QValueAxis;
QT_END_NAMESPACE

namespace qmesh::generation {

/// Status texts of the window.
inline constexpr const char* kStockNoProject = "请先选择项目";
inline constexpr const char* kStockServersFailed = "刷新失败：获取服务器列表失败";
inline constexpr const char* kStockLinesFailed = "刷新失败：获取线路列表失败";
inline constexpr const char* kStockStopped = "已停止，库存未刷新";

/// Where the window takes its choices from: the page's controls, read on the GUI thread.
struct StockSources {
    link::RequestSender* link = nullptr;
    QComboBox* projects = nullptr;  // 项目选择_选择框: the projects to choose from, and the page's choice
    QComboBox* range = nullptr;  // 线路添加_服务器列表: item 0 is every server, any other one server's entry
};

class StockPanel : public QWidget {
    Q_OBJECT
public:
    /// A window of its own (not modal), owned by `owner`.
    StockPanel(StockSources sources, QWidget* owner);
    ~StockPanel() override;

    /// Shows the window with the page's project chosen and refreshes it.
    void Open();
    /// Fetches the listings and shows the stock of the chosen project and range (nothing while a refresh runs).
    void Refresh();
    bool Busy() const;

    QComboBox* Project() const { return m_project; }           // 库存_项目
    QRadioButton* AllServers() const { return m_allServers; }  // 库存_所有服务器
    QRadioButton* PageRange() const { return m_pageRange; }    // 库存_当前范围
    QPushButton* RefreshButton() const { return m_refresh; }   // 库存_刷新
    QTableWidget* Table() const { return m_table; }            // 库存_列表
    QChartView* Chart() const { return m_chart; }              // 库存_图表
    QLabel* Status() const { return m_status; }                // 库存_状态
    /// The bars of the chart, one per server: its free IPs.
    std::vector<int64_t> FreeBars() const;

protected:
    /// Closing the window stops a refresh on its way.
    void closeEvent(QCloseEvent* event) override;

private:
    struct Outcome;
    static constexpr int kRefreshLane = 0;

    /// The page's projects, with the page's choice (`takePageChoice`) or the window's own one while it is still
    /// listed (else the page's choice).
    void CopyProjects(bool takePageChoice);
    /// The node name of the page's range; empty for every server.
    std::string PageRangeNode() const;
    void ShowPageRange();
    /// Refreshes after a change of project or range; after the running refresh when there is one.
    void ChoiceChanged();
    void Finish(const Outcome& outcome);
    void ShowStock(const std::vector<ServerStock>& stock);

    StockSources m_sources;
    QComboBox* m_project = nullptr;
    QRadioButton* m_allServers = nullptr;
    QRadioButton* m_pageRange = nullptr;
    QPushButton* m_refresh = nullptr;
    QTableWidget* m_table = nullptr;
    QChartView* m_chart = nullptr;
    QBarSet* m_freeBars = nullptr;
    QBarCategoryAxis* m_servers = nullptr;
    QValueAxis* m_counts = nullptr;
    QLabel* m_status = nullptr;
    QString m_chosenProject;      // the operator's choice, kept while the page refills its project list
    bool m_refreshAgain = false;  // the choice changed while a refresh ran
    // Last: it stops and joins the refresh before the members it posts to go.
    shell::PageJobs m_jobs;
};

}  // namespace qmesh::generation
