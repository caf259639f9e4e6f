/*
 * Shows what is left to sell of one project per line server and fetches the numbers anew when the
 * choice changes. The constructor builds the controls and wires them; a change of project or range
 * ends in ChoiceChanged, which starts Refresh or, while one runs, leaves m_refreshAgain set for
 * later. Refresh reads the controls, empties the display and starts a job that fills a shared
 * Outcome. Finish turns that Outcome into a status text, fills the table and bars when the job got
 * through, and starts the refresh that was put off.
 */
#include "generation/stock_panel.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QtCharts/QBarCategoryAxis>
#include <QtCharts/QBarSeries>
#include <QtCharts/QBarSet>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <memory>
#include <set>

#include "commands/lines.h"
#include "commands/servers.h"
#include "formats/server_listing.h"
#include "link/reply.h"
#include "servers/server_directory.h"
#include "shell/controls.h"

namespace qmesh::generation {
namespace {

using shell::MakeButton;
using shell::MakeControl;
using shell::Q;
using shell::U8;

const char* const kColumns[] = {"服务器", "入口IP", "已售", "剩余", "剩余C段"};

// A step of 1, 2 or 5 times a power of ten that divides 0..`largest` into at most five whole intervals.
int64_t AxisStep(int64_t largest) {
    // Steps are tried in the order 1, 2, 5, 10, 20, so the first that fits is the finest. For 23,
    // step 2 needs 12 intervals, while 5 needs exactly 5 and is returned; 0 gets step 1, so the
    // result can be divided by.
    for (int64_t power = 1;; power *= 10) {
        for (int64_t factor : {1, 2, 5}) {
            const int64_t step = factor * power;
            if (largest / step + (largest % step != 0) <= 5) return step;
        }
    }
}

// Category labels must differ from each other and not be empty, or the axis drops them and the bars lose their
// names: a repeated or empty node name gets a number.
QStringList CategoryLabels(const std::vector<ServerStock>& stock) {
    QStringList labels;
    std::set<QString> seen;
    for (const ServerStock& server : stock) {
        QString label = server.node.empty() ? QStringLiteral("?") : Q(server.node);
        const QString base = label;
        // insert reports false for a label already taken, so the number grows until one is free:
        // three servers named A become A, A #2 and A #3. Each try starts from the base name, or
        // the suffixes would pile up.
        for (int n = 2; !seen.insert(label).second; ++n) label = base + QStringLiteral(" #") + QString::number(n);
        labels.push_back(label);
    }
    return labels;
}

QTableWidgetItem* NumberCell(int64_t value) {
    auto* cell = new QTableWidgetItem(QString::number(value));
    cell->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return cell;
}

}  // namespace

// Shared by the job, which writes it, and Finish, which reads it once the job is over. It starts
// as Stopped, so a job that leaves early after a stop request has nothing to set.
struct StockPanel::Outcome {
    enum class Status { Stopped, ServersFailed, LinesFailed, Done };
    Status status = Status::Stopped;
    std::string reason;  // why a request had no answer
    std::string project;
    std::string rangeText;  // what the range was, as the status line names it
    std::vector<ServerStock> stock;
};

StockPanel::StockPanel(StockSources sources, QWidget* owner) : QWidget(owner, Qt::Window), m_sources(sources) {
    setObjectName(QStringLiteral("库存窗口"));
    setWindowTitle(QStringLiteral("库存"));
    resize(820, 460);

    m_project = MakeControl<QComboBox>("库存_项目");
    m_project->setMinimumContentsLength(10);
    m_allServers = MakeButton<QRadioButton>("库存_所有服务器", servers::kAllServers);
    m_pageRange = MakeButton<QRadioButton>("库存_当前范围", "");
    m_allServers->setChecked(true);
    m_refresh = MakeButton<QPushButton>("库存_刷新", "刷新");
    auto* choices = new QHBoxLayout;
    choices->addWidget(new QLabel(QStringLiteral("项目：")));
    choices->addWidget(m_project);
    choices->addSpacing(12);
    choices->addWidget(new QLabel(QStringLiteral("范围：")));
    choices->addWidget(m_allServers);
    choices->addWidget(m_pageRange);
    choices->addStretch(1);
    choices->addWidget(m_refresh);

    m_table = MakeControl<QTableWidget>("库存_列表");
    m_table->setColumnCount(static_cast<int>(std::size(kColumns)));
    QStringList headers;
    for (const char* column : kColumns) headers.push_back(QString::fromUtf8(column));
    m_table->setHorizontalHeaderLabels(headers);
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);

    auto* chart = new QChart;
    chart->legend()->hide();
    chart->setTitle(QStringLiteral("各服务器剩余IP"));
    chart->setMargins(QMargins(4, 4, 4, 4));
    m_freeBars = new QBarSet(QStringLiteral("剩余"));
    auto* series = new QBarSeries(chart);
    series->append(m_freeBars);
    chart->addSeries(series);
    m_servers = new QBarCategoryAxis(chart);
    m_counts = new QValueAxis(chart);
    m_counts->setLabelFormat(QStringLiteral("%d"));
    m_counts->setTickType(QValueAxis::TicksDynamic);
    m_counts->setTickAnchor(0);
    chart->addAxis(m_servers, Qt::AlignBottom);
    chart->addAxis(m_counts, Qt::AlignLeft);
    // An axis can be attached when both it and the series already belong to the chart, so these
    // calls stay after addSeries and addAxis.
    series->attachAxis(m_servers);
    series->attachAxis(m_counts);
    m_chart = MakeControl<QChartView>("库存_图表");
    m_chart->setChart(chart);
    m_chart->setRenderHint(QPainter::Antialiasing);

    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->addWidget(m_table);
    splitter->addWidget(m_chart);
    splitter->setSizes({360, 460});
    m_status = MakeControl<QLabel>("库存_状态");
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(choices);
    layout->addWidget(splitter, 1);
    layout->addWidget(m_status);
    ShowStock({});

    m_jobs.BindButton(m_refresh, kRefreshLane, [this] { Refresh(); });
    auto* f5 = new QShortcut(QKeySequence(Qt::Key_F5), this);
    f5->setContext(Qt::WindowShortcut);
    connect(f5, &QShortcut::activated, this, [this] {
        if (!Busy()) Refresh();  // while a refresh runs its button stops it; F5 does not
    });
    // CopyProjects blocks this signal, so a refill of the list neither replaces m_chosenProject
    // nor starts a refresh; a choice made in this window does both.
    connect(m_project, &QComboBox::currentIndexChanged, this, [this] {
        m_chosenProject = m_project->currentText();
        ChoiceChanged();
    });
    // Switching the range toggles both radio buttons, so listening to one of them is enough;
    // listening to both would ask for two refreshes per switch.
    connect(m_pageRange, &QRadioButton::toggled, this, [this] { ChoiceChanged(); });
    if (m_sources.range) {
        connect(m_sources.range, &QComboBox::currentIndexChanged, this, [this] {
            ShowPageRange();
            if (m_pageRange->isChecked()) ChoiceChanged();
        });
    }
    if (QAbstractItemModel* projects = m_sources.projects ? m_sources.projects->model() : nullptr) {
        // The page's project list is refilled item by item: the copy follows it without refreshing.
        for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
            connect(projects, signal, this, [this] { CopyProjects(false); });
        connect(projects, &QAbstractItemModel::modelReset, this, [this] { CopyProjects(false); });
    }
    ShowPageRange();
    CopyProjects(true);
}

StockPanel::~StockPanel() = default;  // m_jobs goes first: it stops and joins the refresh

bool StockPanel::Busy() const { return m_jobs.Busy(kRefreshLane); }

void StockPanel::Open() {
    CopyProjects(true);
    ShowPageRange();
    // ChoiceChanged does nothing for a hidden window, so the window must be shown before it is
    // called.
    show();
    raise();
    activateWindow();
    ChoiceChanged();
}

void StockPanel::closeEvent(QCloseEvent* event) {
    m_jobs.Stop(kRefreshLane);
    QWidget::closeEvent(event);
}

void StockPanel::CopyProjects(bool takePageChoice) {
    if (!m_sources.projects) return;
    if (takePageChoice) m_chosenProject = m_sources.projects->currentText();
    // clear and addItem move the current index, and without the block such a move would run the
    // slot that stores m_chosenProject and refreshes.
    const QSignalBlocker blocker(m_project);
    m_project->clear();
    for (int i = 0; i < m_sources.projects->count(); ++i) m_project->addItem(m_sources.projects->itemText(i));
    const int index = m_project->findText(m_chosenProject);
    // m_chosenProject stays as it is when it is not listed. If the page empties its list and adds
    // A, then B, a chosen B gives way to the page's choice, or to no choice, and comes back with
    // the call that follows B's insertion.
    m_project->setCurrentIndex(index >= 0 ? index : m_project->findText(m_sources.projects->currentText()));
}

std::string StockPanel::PageRangeNode() const {
    if (!m_sources.range || m_sources.range->currentIndex() <= 0) return {};
    return std::string(formats::NodeNameOfEntry(U8(m_sources.range->currentText())));
}

void StockPanel::ShowPageRange() {
    const std::string node = PageRangeNode();
    m_pageRange->setText(
        QStringLiteral("线路添加的范围（%1）").arg(node.empty() ? QString::fromUtf8(servers::kAllServers) : Q(node)));
}

void StockPanel::ChoiceChanged() {
    if (!isVisible()) return;
    // One flag is enough for several changes: Refresh reads the controls when it starts, so a
    // single further run covers the last choice.
    if (Busy()) {
        m_refreshAgain = true;
        return;
    }
    Refresh();
}

void StockPanel::Refresh() {
    if (Busy()) return;
    // Cleared before the controls are read: this run covers what was asked so far, and a later
    // change sets the flag again.
    m_refreshAgain = false;
    const std::string project = U8(m_project->currentText());
    ShowStock({});
    if (project.empty()) {
        m_status->setText(QString::fromUtf8(kStockNoProject));
        return;
    }
    // The choices are copied here on the GUI thread, since the job must not read widgets.
    // PageRangeNode may be empty too, and then the run covers every server just as with the other
    // button.
    const std::string range = m_pageRange->isChecked() ? PageRangeNode() : std::string();
    auto outcome = std::make_shared<Outcome>();
    outcome->project = project;
    outcome->rangeText = range.empty() ? servers::kAllServers : range;
    const bool started = m_jobs.Start(
        [link = m_sources.link, project, range, outcome](shell::JobContext& job) {
            job.Progress("正在获取服务器列表…");
            const auto servers = commands::FetchServerRecords(*link, true);
            if (!servers.Ok()) {
                outcome->status = Outcome::Status::ServersFailed;
                outcome->reason = servers.reason;
                return;
            }
            if (job.StopRequested()) return;
            job.Progress("正在获取线路列表…");
            const auto lines = commands::GetLinesGbk(*link, range);
            if (!lines.Ok()) {
                outcome->status = Outcome::Status::LinesFailed;
                outcome->reason = lines.reason;
                return;
            }
            if (job.StopRequested()) return;
            job.Progress("正在计算库存…");
            // The server listing was fetched whole while the line listing was asked for with the
            // range, so the range has to be given here too: otherwise servers outside it would be
            // listed with their own sold lines missing from the count.
            outcome->stock = StockOf(project, servers.value.records, SoldKeysOfProject(lines.value, project), range);
            outcome->status = Outcome::Status::Done;
        },
        {.lane = kRefreshLane,
         .stoppable = true,
         .onProgress = [this](const std::string& text) { m_status->setText(Q(text)); },
         .onFinished = [this, outcome] { Finish(*outcome); }});
    if (!started) return;
    m_status->setText(QStringLiteral("正在刷新…"));
}

void StockPanel::Finish(const Outcome& outcome) {
    switch (outcome.status) {
        case Outcome::Status::Stopped:
            m_status->setText(QString::fromUtf8(kStockStopped));
            break;
        case Outcome::Status::ServersFailed:
            m_status->setText(Q(link::WithReason(kStockServersFailed, outcome.reason)));
            break;
        case Outcome::Status::LinesFailed:
            m_status->setText(Q(link::WithReason(kStockLinesFailed, outcome.reason)));
            break;
        case Outcome::Status::Done: {
            ShowStock(outcome.stock);
            int64_t free = 0;
            for (const ServerStock& server : outcome.stock) free += server.free;
            m_status->setText(Q(outcome.project + "，" + outcome.rangeText + "：" +
                                std::to_string(outcome.stock.size()) + " 台服务器，剩余 " + std::to_string(free) +
                                " 个IP"));
            break;
        }
    }
    // Last, because Refresh replaces the status text and the table. Refresh returns at once while
    // Busy(), so the lane has to be free when onFinished is called.
    if (m_refreshAgain && isVisible()) Refresh();
}

void StockPanel::ShowStock(const std::vector<ServerStock>& stock) {
    m_table->setRowCount(0);
    m_table->setRowCount(static_cast<int>(stock.size()));
    QList<qreal> bars;
    int64_t largest = 0;
    for (size_t i = 0; i < stock.size(); ++i) {
        const ServerStock& server = stock[i];
        const int row = static_cast<int>(i);
        m_table->setItem(row, 0, new QTableWidgetItem(Q(server.node)));
        m_table->setItem(row, 1, NumberCell(server.ips));
        m_table->setItem(row, 2, NumberCell(server.sold));
        m_table->setItem(row, 3, NumberCell(server.free));
        m_table->setItem(row, 4, NumberCell(server.freeSegments));
        bars.push_back(static_cast<qreal>(server.free));
        largest = std::max(largest, server.free);
    }
    // The values are replaced inside the one bar set, since the series and FreeBars both hold on
    // to it. A bar finds its name by position, so bars and category labels must keep the same
    // server order.
    m_freeBars->remove(0, m_freeBars->count());
    m_freeBars->append(bars);
    m_servers->clear();
    m_servers->append(CategoryLabels(stock));
    m_servers->setLabelsAngle(stock.size() > 8 ? -60 : 0);
    const int64_t step = AxisStep(largest);
    m_counts->setTickInterval(static_cast<qreal>(step));
    // The top is the largest count rounded up to a whole step: 23 with step 5 gives 27 / 5 * 5 =
    // 25. For 0 that would be 0 and the axis would have no height, so it is at least one step.
    m_counts->setRange(0, static_cast<qreal>(std::max<int64_t>(step, (largest + step - 1) / step * step)));
}

std::vector<int64_t> StockPanel::FreeBars() const {
    std::vector<int64_t> values;
    for (int i = 0; i < m_freeBars->count(); ++i) values.push_back(static_cast<int64_t>(m_freeBars->at(i)));
    return values;
}

}  // namespace qmesh::generation
