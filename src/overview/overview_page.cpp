#include "overview/overview_page.h"

#include "servers/server_directory.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

#include "overview/overview_model.h"
#include "overview/overview_table.h"
#include "shell/column_widths.h"
#include "shell/controls.h"

namespace qmesh::overview {
namespace {

using shell::MakeButton;
using shell::MakeControl;
using shell::MakeEdit;
using shell::MakeLabel;

}  // namespace

OverviewPage::OverviewPage(QWidget* parent) : QWidget(parent) {
    // Range of the queries.
    m_serverCombo = MakeControl<QComboBox>("服务器列表_组合框");
    m_serverCombo->setMinimumContentsLength(24);
    m_refreshServers = MakeButton<QPushButton>("更新服务器列表", "更新服务器列表");
    auto* queryAll = MakeButton<QPushButton>("查询选择服务器线路列表", "查询选择服务器线路列表");
    auto* expiredDays = MakeEdit("查询过期用户_天", "0");
    expiredDays->setMaximumWidth(50);
    auto* queryExpired = MakeButton<QPushButton>("查询过期用户", "查询已过期用户");
    auto* sync = MakeButton<QPushButton>("同步服务器线路", "同步所有服务器数据");

    auto* rangeRow = new QHBoxLayout;
    rangeRow->addWidget(MakeLabel("", "线路服务器："));
    rangeRow->addWidget(m_serverCombo, 1);
    rangeRow->addWidget(m_refreshServers);
    rangeRow->addWidget(queryAll);
    rangeRow->addWidget(MakeLabel("", "过期天数："));
    rangeRow->addWidget(expiredDays);
    rangeRow->addWidget(queryExpired);
    rangeRow->addWidget(sync);

    // Search conditions.
    auto* searchGroup = MakeControl<QGroupBox>("分组框11");
    searchGroup->setTitle(QStringLiteral("搜索线路"));
    m_searchServer = MakeControl<QComboBox>("搜索_服务器");
    m_searchServer->setMinimumContentsLength(20);
    m_searchProject = MakeControl<QComboBox>("搜索_项目");
    m_creatorLabel = MakeLabel("生成用户标签", "生成用户：");
    m_creatorEdit = MakeEdit("搜索_生成用户");
    auto* lineType = MakeControl<QComboBox>("搜索_线路类型");
    lineType->addItems({QStringLiteral("0.所有"), QStringLiteral("1.sock5"), QStringLiteral("2.http")});
    auto* search = new QGridLayout(searchGroup);
    search->addWidget(MakeLabel("", "服务器："), 0, 0);
    search->addWidget(m_searchServer, 0, 1, 1, 3);
    search->addWidget(MakeLabel("", "用户名："), 0, 4);
    search->addWidget(MakeEdit("搜索_用户名"), 0, 5);
    search->addWidget(MakeLabel("", "密码："), 0, 6);
    search->addWidget(MakeEdit("搜索_密码"), 0, 7);
    search->addWidget(MakeLabel("", "备注："), 0, 8);
    search->addWidget(MakeEdit("搜索_备注"), 0, 9);
    search->addWidget(MakeLabel("", "绑定项目："), 1, 0);
    search->addWidget(m_searchProject, 1, 1);
    search->addWidget(MakeLabel("", "提货码："), 1, 2);
    search->addWidget(MakeEdit("搜索_提货码"), 1, 3);
    search->addWidget(m_creatorLabel, 1, 4);
    search->addWidget(m_creatorEdit, 1, 5);
    search->addWidget(MakeLabel("", "线路类型："), 1, 6);
    search->addWidget(lineType, 1, 7);
    search->addWidget(MakeButton<QCheckBox>("搜索_模糊", "模糊搜索"), 1, 8);
    search->addWidget(MakeButton<QPushButton>("搜索线路", "搜索线路"), 1, 9);
    search->addWidget(MakeButton<QPushButton>("查询服务器线路数量", "查询此服务器已生成线路数量"), 0, 10, 2, 1);
    for (int column : {1, 3, 5, 7, 9}) search->setColumnStretch(column, 1);

    // The overview list.
    m_listGroup = MakeControl<QGroupBox>("分组框_超级列表");
    m_listGroup->setTitle(QStringLiteral("管理员可查询所有线路_代理只可查询自己生成的线路"));
    m_lineList = MakeControl<QTableView>("超级列表框_总览");
    m_lineList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_lineList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_lineList->setContextMenuPolicy(Qt::CustomContextMenu);
    m_lineList->verticalHeader()->hide();
    // A virtual list: the model reads the overview table, so showing a query costs one row-count update.
    m_model = new OverviewModel(ProcessOverviewTable(), m_lineList);
    m_lineList->setModel(m_model);
    m_lineList->setSortingEnabled(false);
    m_lineList->setWordWrap(false);
    m_lineList->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_lineList->verticalHeader()->setDefaultSectionSize(m_lineList->fontMetrics().height() + 4);
    m_lineList->horizontalHeader()->setSectionsMovable(false);
    m_lineList->horizontalHeader()->setHighlightSections(false);
    for (int i = 0; i < kOverviewColumnCount; ++i) m_lineList->setColumnWidth(i, OverviewColumns()[i].width);
    shell::FitColumnsOnFirstFill(m_lineList);
    auto* listTools = new QHBoxLayout;
    listTools->addWidget(shell::MakeNote("标签24", "右键线路弹出菜单，按住shift可多选线路，按住alt可点选多条线路"), 1);
    m_sortArmed = MakeButton<QCheckBox>("启用表头排序", "启用表头单击排序(为防止重复操作,排序成功后将自动取消勾选)");
    listTools->addWidget(m_sortArmed);
    listTools->addWidget(MakeButton<QPushButton>("全选列表", "全选列表"));
    auto* listLayout = new QVBoxLayout(m_listGroup);
    listLayout->addLayout(listTools);
    listLayout->addWidget(m_lineList, 1);

    auto* page = new QVBoxLayout(this);
    page->addLayout(rangeRow);
    page->addWidget(searchGroup);
    page->addWidget(m_listGroup, 1);
}

OverviewPage::~OverviewPage() {
    // The thread posts to this page only through queued calls, which Qt drops once the page is gone.
    if (m_worker.joinable()) m_worker.join();
}

void OverviewPage::AttachDirectory(servers::ServerDirectory& directory) {
    connect(&directory, &servers::ServerDirectory::changed, this, [this, &directory] {
        servers::FillServerCombo(m_serverCombo, directory);
        servers::FillServerCombo(m_searchServer, directory);
    });
    connect(&directory, &servers::ServerDirectory::busyChanged, m_refreshServers,
            [button = m_refreshServers](bool busy) { button->setEnabled(!busy); });
    connect(m_refreshServers, &QPushButton::clicked, &directory, [&directory] { directory.Refresh(); });
}

void OverviewPage::Attach(OverviewServices services) {
    m_services = std::move(services);
    auto button = [this](const char* name) { return findChild<QPushButton*>(QString::fromUtf8(name)); };
    connect(button("查询选择服务器线路列表"), &QPushButton::clicked, this,
            [this] { StartLineQuery(LineQueryKind::AllLines); });
    connect(button("查询过期用户"), &QPushButton::clicked, this,
            [this] { StartLineQuery(LineQueryKind::ExpiredLines); });
    connect(button("搜索线路"), &QPushButton::clicked, this, [this] { StartLineQuery(LineQueryKind::Search); });
    connect(button("查询服务器线路数量"), &QPushButton::clicked, this, [this] { CountServerLines(); });
    connect(button("全选列表"), &QPushButton::clicked, this, [this] { SelectAllRows(); });

    m_lineList->horizontalHeader()->viewport()->installEventFilter(this);
    connect(m_lineList, &QWidget::customContextMenuRequested, this, &OverviewPage::ShowContextMenu);

    auto* menu = MakeControl<QMenu>("菜单", this);
    struct Item {
        const char* text;
        std::function<void()> run;
    } items[] = {
        {"删除选择用户", [this] { RunBulkOperation(BulkOperation::Delete); }},
        {"修改自定义备注", [this] { RunBulkOperation(BulkOperation::ChangeRemark); }},
        {"修改所属项目", [this] { RunBulkOperation(BulkOperation::ChangeProject); }},
        {"增减到期时间", [this] { RunBulkOperation(BulkOperation::AddHours); }},
        {"修改线路协议", [this] { RunBulkOperation(BulkOperation::ChangeProtocol); }},
        {"复制线路文本", [this] { CopySelectedLines(); }},
        {"按模板复制", [this] { CopySelectedLinesByTemplate(); }},
    };
    for (const Item& item : items) {
        // Queued, so that the menu has closed before a question box opens.
        connect(menu->addAction(QString::fromUtf8(item.text)), &QAction::triggered, this, item.run,
                Qt::QueuedConnection);
    }
}

bool OverviewPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_lineList->horizontalHeader()->viewport() && event->type() == QEvent::MouseButtonPress) {
        auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() == Qt::LeftButton) {
            OnOverviewHeaderPress(static_cast<int>(press->position().x()));
            return true;  // the header's own press handling (selecting a column) is not wanted
        }
    }
    return QWidget::eventFilter(watched, event);
}

void OverviewPage::ShowContextMenu(const QPoint& position) {
    if (SelectedRows().empty()) return;
    auto* menu = findChild<QMenu*>(QStringLiteral("菜单"));
    if (menu) menu->popup(m_lineList->viewport()->mapToGlobal(position));
}

std::vector<size_t> OverviewPage::SelectedRows() const {
    std::vector<size_t> rows;
    if (!m_lineList->selectionModel()) return rows;
    for (const QModelIndex& index : m_lineList->selectionModel()->selectedRows()) {
        rows.push_back(static_cast<size_t>(index.row()));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

void OverviewPage::SelectAllRows() {
    if (m_services.tabs && m_services.tabs->currentIndex() != 0) return;
    m_lineList->selectAll();
}

void OverviewPage::SetStatus(const std::string& text) {
    if (m_services.status) m_services.status->setText(shell::Q(text));
}

bool OverviewPage::StartWorker(std::function<void()> work) {
    if (m_busy.exchange(true)) return false;
    if (m_worker.joinable()) m_worker.join();  // the previous run has ended (m_busy was clear)
    m_worker = std::thread(std::move(work));
    return true;
}

void OverviewPage::PostFinish(std::function<void()> update) {
    Post([this, update = std::move(update)] {
        m_busy = false;
        update();
    });
}

void OverviewPage::Post(std::function<void()> update) {
    QMetaObject::invokeMethod(this, std::move(update), Qt::QueuedConnection);
}

}  // namespace qmesh::overview
