/*
 * Builds the page's controls, connects them to the page's operations and keeps them enabled or
 * disabled according to the jobs running. The constructor creates and lays out the widgets;
 * AttachDirectory and Attach connect them later, and Attach also stores the services that the
 * handlers use. From then on a button or menu item starts a query, count or bulk run, a left press
 * on the header may start a sort, and ShowListRuns derives the controls' state from the busy
 * lanes. Selection hands the selected rows on together with the table they belong to.
 */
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
#include "shell/dialogs.h"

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
    // The array is indexed by the query kind. Each of its entries must be filled in this
    // constructor, because Attach connects them and ShowListRuns enables them without a null
    // check.
    m_queryButtons[static_cast<int>(LineQueryKind::AllLines)] =
        MakeButton<QPushButton>("查询选择服务器线路列表", "查询选择服务器线路列表");
    m_expiredDays = MakeEdit("查询过期用户_天", "0");
    m_expiredDays->setMaximumWidth(50);
    m_queryButtons[static_cast<int>(LineQueryKind::ExpiredLines)] =
        MakeButton<QPushButton>("查询过期用户", "查询已过期用户");
    m_sync = MakeButton<QPushButton>("同步服务器线路", "同步所有服务器数据");

    auto* rangeRow = new QHBoxLayout;
    rangeRow->addWidget(MakeLabel("", "线路服务器："));
    rangeRow->addWidget(m_serverCombo, 1);
    rangeRow->addWidget(m_refreshServers);
    rangeRow->addWidget(m_queryButtons[static_cast<int>(LineQueryKind::AllLines)]);
    rangeRow->addWidget(MakeLabel("", "过期天数："));
    rangeRow->addWidget(m_expiredDays);
    rangeRow->addWidget(m_queryButtons[static_cast<int>(LineQueryKind::ExpiredLines)]);
    rangeRow->addWidget(m_sync);

    // Search conditions.
    auto* searchGroup = MakeControl<QGroupBox>("分组框11");
    searchGroup->setTitle(QStringLiteral("搜索线路"));
    m_searchServer = MakeControl<QComboBox>("搜索_服务器");
    m_searchServer->setMinimumContentsLength(20);
    m_searchProject = MakeControl<QComboBox>("搜索_项目");
    m_creatorLabel = MakeLabel("生成用户标签", "生成用户：");
    m_creatorEdit = MakeEdit("搜索_生成用户");
    m_searchUser = MakeEdit("搜索_用户名");
    m_searchPassword = MakeEdit("搜索_密码");
    m_searchRemark = MakeEdit("搜索_备注");
    m_searchPickupCode = MakeEdit("搜索_提货码");
    m_searchLineType = MakeControl<QComboBox>("搜索_线路类型");
    // The order of the items matters: a search passes on the selected index, not the text, so
    // choosing "2.http" sends 2. A new type belongs at the index that the line filter expects for
    // it.
    m_searchLineType->addItems({QStringLiteral("0.所有"), QStringLiteral("1.sock5"), QStringLiteral("2.http")});
    m_searchFuzzy = MakeButton<QCheckBox>("搜索_模糊", "模糊搜索");
    m_queryButtons[static_cast<int>(LineQueryKind::Search)] = MakeButton<QPushButton>("搜索线路", "搜索线路");
    m_countButton = MakeButton<QPushButton>("查询服务器线路数量", "查询此服务器已生成线路数量");
    auto* search = new QGridLayout(searchGroup);
    search->addWidget(MakeLabel("", "服务器："), 0, 0);
    search->addWidget(m_searchServer, 0, 1, 1, 3);
    search->addWidget(MakeLabel("", "用户名："), 0, 4);
    search->addWidget(m_searchUser, 0, 5);
    search->addWidget(MakeLabel("", "密码："), 0, 6);
    search->addWidget(m_searchPassword, 0, 7);
    search->addWidget(MakeLabel("", "备注："), 0, 8);
    search->addWidget(m_searchRemark, 0, 9);
    search->addWidget(MakeLabel("", "绑定项目："), 1, 0);
    search->addWidget(m_searchProject, 1, 1);
    search->addWidget(MakeLabel("", "提货码："), 1, 2);
    search->addWidget(m_searchPickupCode, 1, 3);
    search->addWidget(m_creatorLabel, 1, 4);
    search->addWidget(m_creatorEdit, 1, 5);
    search->addWidget(MakeLabel("", "线路类型："), 1, 6);
    search->addWidget(m_searchLineType, 1, 7);
    search->addWidget(m_searchFuzzy, 1, 8);
    search->addWidget(m_queryButtons[static_cast<int>(LineQueryKind::Search)], 1, 9);
    search->addWidget(m_countButton, 0, 10, 2, 1);
    // The odd columns hold the inputs and share the spare width; the labels between them keep
    // their natural size.
    for (int column : {1, 3, 5, 7, 9}) search->setColumnStretch(column, 1);

    // The overview list.
    m_listGroup = MakeControl<QGroupBox>("分组框_超级列表");
    m_listGroup->setTitle(QStringLiteral("管理员可查询所有线路_代理只可查询自己生成的线路"));
    m_lineList = MakeControl<QTableView>("超级列表框_总览");
    // Whole-row selection is what Selection() relies on: selectedRows() reports a row only when
    // all its columns are selected.
    m_lineList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_lineList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_lineList->setContextMenuPolicy(Qt::CustomContextMenu);
    m_lineList->verticalHeader()->hide();
    // A virtual list: the model reads the table shown, so showing a query costs one model reset.
    m_model = new OverviewModel(m_state, m_lineList);
    m_lineList->setModel(m_model);
    // The view's own sorting stays off, since sorting is done by OnOverviewHeaderPress, which
    // builds a new table in a job.
    m_lineList->setSortingEnabled(false);
    m_lineList->setWordWrap(false);
    // Fixed rows of one height spare the view from measuring cell contents, which matters for a
    // long list. With a font 16 pixels high, each row takes 20.
    m_lineList->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_lineList->verticalHeader()->setDefaultSectionSize(m_lineList->fontMetrics().height() + 4);
    QHeaderView* header = m_lineList->horizontalHeader();
    header->setSectionsMovable(false);
    header->setHighlightSections(false);
    // A press on a title selects nothing: the sort takes it when armed, otherwise only the dividers act on it.
    header->setSectionsClickable(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    // The widths can be set only after setModel: until then the header has no sections, and a
    // width for a missing section is ignored.
    for (int i = 0; i < kOverviewColumnCount; ++i) m_lineList->setColumnWidth(i, OverviewColumns()[i].width);
    m_lineList->setColumnWidth(kColumnVerifyResult, kVerifyResultWidth);
    shell::FitColumnsOnFirstFill(m_lineList);
    auto* listTools = new QHBoxLayout;
    listTools->addWidget(shell::MakeNote("标签24", "右键线路弹出菜单，按住shift可多选线路，按住alt可点选多条线路"), 1);
    m_sortArmed = MakeButton<QCheckBox>("启用表头排序", "启用表头单击排序(为防止重复操作,排序成功后将自动取消勾选)");
    listTools->addWidget(m_sortArmed);
    // "7 天内 即将到期": the lines of the range above that expire within that many days of the central server's
    // clock. Here rather than in the range row, which would widen the page's minimum.
    m_expiringDays = MakeEdit("即将到期_天", "7");
    m_expiringDays->setMaximumWidth(50);
    m_expiringDays->setToolTip(QStringLiteral("即将到期天数：列出服务器时间之后这么多天内到期的线路（整天）"));
    listTools->addWidget(m_expiringDays);
    listTools->addWidget(MakeLabel("", "天内"));
    m_queryButtons[static_cast<int>(LineQueryKind::ExpiringLines)] = MakeButton<QPushButton>("即将到期", "即将到期");
    m_queryButtons[static_cast<int>(LineQueryKind::ExpiringLines)]->setToolTip(
        QStringLiteral("列出上方所选线路服务器中，服务器时间之后指定天数内到期的线路"));
    listTools->addWidget(m_queryButtons[static_cast<int>(LineQueryKind::ExpiringLines)]);
    m_chartButton = MakeButton<QPushButton>("到期分布", "到期分布");
    m_chartButton->setToolTip(QStringLiteral("最近一次“即将到期”查询的线路服务器上，未来30天每天到期的线路数"));
    listTools->addWidget(m_chartButton);
    m_selectAll = MakeButton<QPushButton>("全选列表", "全选列表");
    listTools->addWidget(m_selectAll);
    m_bulkStop = MakeButton<QPushButton>("停止线路操作", shell::kStopCaption);
    m_bulkStop->setToolTip(QStringLiteral("停止右键菜单正在进行的删除或修改"));
    // Nothing can be stopped yet; ShowListRuns enables the button while the bulk lane is busy.
    m_bulkStop->setEnabled(false);
    listTools->addWidget(m_bulkStop);
    auto* listLayout = new QVBoxLayout(m_listGroup);
    listLayout->addLayout(listTools);
    listLayout->addWidget(m_lineList, 1);

    m_menu = MakeControl<QMenu>("菜单", this);

    auto* page = new QVBoxLayout(this);
    page->addLayout(rangeRow);
    page->addWidget(searchGroup);
    // Only the list has a stretch factor, so extra window height goes to it and not to the rows
    // above.
    page->addWidget(m_listGroup, 1);
}

// m_jobs, the last member, stops and joins the page's jobs first; their pending updates are dropped. The list's
// model renders m_state, which goes with the members, before the widgets: the model goes first.
OverviewPage::~OverviewPage() {
    // The view lets go of the model before it is deleted. The model is a child of the list, and
    // deleting it here also removes it from the list's children, so it is not deleted a second
    // time with the widgets.
    m_lineList->setModel(nullptr);
    delete m_model;
}

// Connects without filling anything: the two combo boxes get their entries at the directory's next
// changed signal. The refresh button is disabled while the directory reports itself busy. The
// click handler has the directory as its context object, so that connection ends with the
// directory and the captured reference is not used afterwards.
void OverviewPage::AttachDirectory(servers::ServerDirectory& directory) {
    connect(&directory, &servers::ServerDirectory::changed, this, [this, &directory] {
        servers::FillServerCombo(m_serverCombo, directory);
        servers::FillServerCombo(m_searchServer, directory);
    });
    connect(&directory, &servers::ServerDirectory::busyChanged, m_refreshServers,
            [button = m_refreshServers](bool busy) { button->setEnabled(!busy); });
    connect(m_refreshServers, &QPushButton::clicked, &directory, [&directory] { directory.Refresh(); });
}

// Meant to run once. A second call would connect the buttons again, so that one click ran its
// handler twice, and would add every menu item again.
void OverviewPage::Attach(OverviewServices services) {
    m_services = std::move(services);
    m_verifier = std::make_unique<verify::VerifyRunner>(kConcurrentVerifications);
    for (LineQueryKind kind :
         {LineQueryKind::AllLines, LineQueryKind::ExpiredLines, LineQueryKind::Search, LineQueryKind::ExpiringLines}) {
        // The kind is captured by value, because the loop variable is gone by the time a button is
        // clicked.
        connect(m_queryButtons[static_cast<int>(kind)], &QPushButton::clicked, this,
                [this, kind] { StartLineQuery(kind); });
    }
    m_jobs.BindButton(m_countButton, kLaneCount, [this] { CountServerLines(); });
    connect(m_selectAll, &QPushButton::clicked, this, [this] { SelectAllRows(); });
    connect(m_chartButton, &QPushButton::clicked, this, [this] { ShowExpiryChart(); });
    connect(m_bulkStop, &QPushButton::clicked, this, [this] {
        // Stopping: the run ends after the line it is sending (a verification: after the lines under way).
        m_bulkStopAsked = true;
        // Disabled at once, before the job has ended. The flag set above makes ShowListRuns keep
        // it disabled for as long as the bulk lane stays busy.
        m_bulkStop->setEnabled(false);
        m_jobs.Stop(kLaneBulk);
    });

    // The filter sits on the header's viewport because that widget, not the header itself,
    // receives the mouse presses.
    m_lineList->horizontalHeader()->viewport()->installEventFilter(this);
    connect(m_lineList, &QWidget::customContextMenuRequested, this, &OverviewPage::ShowContextMenu);

    struct Item {
        const char* text;
        std::function<void()> run;
        bool conflicts;  // starts a run on the list or copies it: not while a run goes
    } items[] = {
        {"删除选择用户", [this] { RunBulkOperation(BulkOperation::Delete); }, true},
        {"修改自定义备注", [this] { RunBulkOperation(BulkOperation::ChangeRemark); }, true},
        {"修改所属项目", [this] { RunBulkOperation(BulkOperation::ChangeProject); }, true},
        {"增减到期时间", [this] { RunBulkOperation(BulkOperation::AddHours); }, true},
        {"修改线路协议", [this] { RunBulkOperation(BulkOperation::ChangeProtocol); }, true},
        {"验证选中线路", [this] { VerifySelectedLines(); }, true},
        {"复制线路文本", [this] { CopySelectedLines(); }, true},
        {"按模板复制", [this] { CopySelectedLinesByTemplate(); }, true},
        {"复制失效线路", [this] { CopyDeadLines(); }, true},
    };
    // The items array is local, but connect stores its own copy of each function, so the actions
    // keep working after Attach returns.
    for (const Item& item : items) {
        QAction* action = m_menu->addAction(QString::fromUtf8(item.text));
        // Queued, so that the menu has closed before a question box opens.
        connect(action, &QAction::triggered, this, item.run, Qt::QueuedConnection);
        // ShowListRuns switches only the actions collected here; an item with false in the table
        // would stay enabled during a run.
        if (item.conflicts) m_runActions.push_back(action);
    }
}

// Returning true consumes the press, and false lets the header handle it as usual. The button is
// tested before OnOverviewHeaderPress is called, because that call has effects: it clears the
// armed check box and may start a sort, which a right press must not do.
bool OverviewPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_lineList->horizontalHeader()->viewport() && event->type() == QEvent::MouseButtonPress) {
        auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() == Qt::LeftButton && OnOverviewHeaderPress(static_cast<int>(press->position().x())))
            return true;  // the sort's press: the header does not start a resize with it
    }
    return QWidget::eventFilter(watched, event);
}

void OverviewPage::ShowContextMenu(const QPoint& position) {
    // Without a selected row the menu's operations have no lines to work on, so no menu opens.
    if (Selection().Empty()) return;
    m_menu->popup(m_lineList->viewport()->mapToGlobal(position));
}

OverviewSelection OverviewPage::Selection() const {
    std::vector<size_t> rows;
    if (m_lineList->selectionModel()) {
        for (const QModelIndex& index : m_lineList->selectionModel()->selectedRows())
            rows.push_back(static_cast<size_t>(index.row()));
    }
    // The selection model reports rows in the order of its ranges, not of the list. Rows picked as
    // 7, 2, 5 become 2, 5, 7, so operations follow the order shown.
    std::sort(rows.begin(), rows.end());
    // The view's rows are the rows of the table shown: the model swaps the table and the view's rows together.
    return m_state.Select(std::move(rows));
}

// Works out every state afresh from the lanes, so it has to be called both after a job starts and
// after it finishes. During a bulk run the query buttons, the sort box and the menu items are off
// and the stop button is on; after a click on stop that is off too; once the lane is idle the
// first group comes back.
void OverviewPage::ShowListRuns() {
    const bool running = ListRunGoing();
    for (QPushButton* button : m_queryButtons) button->setEnabled(!running);
    m_sortArmed->setEnabled(!running);
    for (QAction* action : m_runActions) action->setEnabled(!running);
    // The request to stop belongs to one run. Clearing it when the lane is idle lets the next run
    // start with a working stop button.
    if (!m_jobs.Busy(kLaneBulk)) m_bulkStopAsked = false;
    m_bulkStop->setEnabled(m_jobs.Busy(kLaneBulk) && !m_bulkStopAsked);
}

// The swap comes first, so that the scroll applies to the new rows.
void OverviewPage::ShowTable(OverviewTablePtr table) {
    m_model->ShowTable(std::move(table));
    m_lineList->scrollToTop();
}

void OverviewPage::SelectAllRows() {
    // Index 0 is the tab this page's list is on. On another tab the call does nothing; with no tab
    // widget given, the rows are selected regardless.
    if (m_services.tabs && m_services.tabs->currentIndex() != 0) return;
    m_lineList->selectAll();
}

void OverviewPage::SetStatus(const std::string& text) {
    // Before Attach, or without a status label, the text is dropped.
    if (m_services.status) m_services.status->setText(shell::Q(text));
}

void OverviewPage::ShowMessage(std::string_view text, std::string_view title) {
    // Falls back to the page's own top-level window as the owner when the services name none.
    shell::Dialogs::Current().ShowMessage(m_services.window ? m_services.window : window(), std::string(text),
                                          std::string(title), shell::DialogIcon::None);
}

}  // namespace qmesh::overview
