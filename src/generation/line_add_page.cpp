/*
 * Builds the page and runs everything around the preview and submission: the candidate tree, the
 * server and project choices and the limit fields. The constructor only creates and arranges
 * widgets; Attach hands over the services and connects the buttons, and AttachDirectory ties the
 * server choice to the directory. Server queries run as jobs whose answers come back to the page.
 * m_treeGeneration is raised by each clearing of the tree, so an answer to a query from before it
 * is dropped. The checked nodes are read back through CheckedCandidateIps when a preview starts.
 */
#include "generation/line_add_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include "commands/servers.h"
#include "generation/candidate_tree.h"
#include "generation/stock_panel.h"
#include "servers/server_directory.h"
#include "shell/column_widths.h"
#include "shell/controls.h"
#include "shell/dialogs.h"

namespace qmesh::generation {
namespace {

using shell::MakeButton;
using shell::MakeControl;
using shell::MakeEdit;
using shell::MakeLabel;

// Puts the widgets side by side in the order given. Callers set stretch factors by that index, so
// reordering the widgets means changing those numbers too.
QHBoxLayout* Row(std::initializer_list<QWidget*> widgets) {
    auto* row = new QHBoxLayout;
    for (QWidget* widget : widgets) row->addWidget(widget);
    return row;
}

// What a socks5 line's verification usually shows; 验证结果 is made wide enough for it.
constexpr const char* kTypicalVerifyText = "Sock5 203.0.113.254|中国广东省深圳市-AS4134 CHINANET/ping:99ms/收发:999ms";

// Shows a cell's full text as its tooltip when its column is too narrow for it.
class FullTextTips : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Shows the tooltip only for a cut-off text. Events other than tooltips, and points outside
    // the cells, go to the base class.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        if (event->type() != QEvent::ToolTip || !index.isValid())
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        const QString text = index.data(Qt::DisplayRole).toString();
        // The item view keeps a margin of the focus frame plus one pixel on both sides of the
        // text, so that width has to be counted as well.
        const int margins = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
        // With a frame margin of 3 the margins are 2 * (3 + 1) = 8: a 300 pixel text needs 308, so
        // a column of 305 gets the tooltip and one of 308 does not. Hiding removes a tip left from
        // another cell.
        if (text.isEmpty() || option.fontMetrics.horizontalAdvance(text) + margins <= option.rect.width()) {
            QToolTip::hideText();
            return false;
        }
        QToolTip::showText(event->globalPos(), text, view->viewport(), option.rect);
        return true;
    }
};

}  // namespace

// Creates the widgets and their layout. Apart from the limits check box nothing is connected here,
// so the other buttons do nothing until Attach has been called.
LineAddPage::LineAddPage(const std::string& defaultLinePassword, QWidget* parent) : QWidget(parent) {
    // Left: range, node search and the candidate IP tree.
    auto* candidates = MakeControl<QGroupBox>("分组框_候选线路");
    // The title warns that checked nodes narrow the preview: they stay in force until they are
    // unchecked or the tree is cleared.
    candidates->setTitle(QStringLiteral("不需要点选线路则需要点击清空！不然会影响预览线路"));
    m_serverList = MakeControl<QComboBox>("线路添加_服务器列表");
    m_serverList->setMinimumContentsLength(20);
    m_nodeSearchText = MakeEdit("线路添加_搜索节点_内容");
    m_nodeSearch = MakeButton<QPushButton>("搜索节点", "搜索节点");
    m_nodeResults = MakeControl<QComboBox>("线路添加_服务器列表_组合框_被搜索");
    m_nodeResults->setMinimumContentsLength(12);
    m_tree = MakeControl<QTreeWidget>("树型框1");
    m_tree->setHeaderHidden(true);
    m_queryTree = MakeButton<QPushButton>("线路生成_树形框_查询", "查询");
    auto* treeLayout = new QVBoxLayout(candidates);
    auto* rangeRow = Row({MakeLabel("", "服务器："), m_serverList});
    rangeRow->setStretch(1, 1);
    treeLayout->addLayout(rangeRow);
    auto* searchRow = Row({m_nodeSearchText, m_nodeSearch, m_nodeResults});
    searchRow->setStretch(0, 1);
    searchRow->setStretch(2, 1);
    treeLayout->addLayout(searchRow);
    treeLayout->addWidget(m_tree, 1);
    m_checkAll = MakeButton<QPushButton>("线路生成_树形框_全选", "全选");
    m_uncheckAll = MakeButton<QPushButton>("线路生成_树形框_全不选", "全不选");
    m_clearTree = MakeButton<QPushButton>("线路生成_树形框_清空", "清空");
    treeLayout->addLayout(Row({m_queryTree, m_checkAll, m_uncheckAll, m_clearTree}));

    // Middle: the generation settings.
    auto* settings = new QWidget;
    auto* form = new QFormLayout;
    m_count = MakeEdit("线路添加_数量", "1");
    m_user = MakeEdit("线路生成_用户名", "qmesh");
    m_password = MakeEdit("线路生成_密码", defaultLinePassword.c_str());
    m_validity = MakeEdit("线路添加_有效时间", "30");
    m_randomSuffix = MakeButton<QCheckBox>("用户名随机", "用户名添加随机后缀防止重复");
    form->addRow(QStringLiteral("生成数量："), m_count);
    form->addRow(QStringLiteral("用户名："), m_user);
    form->addRow(QStringLiteral("密码："), m_password);
    form->addRow(QStringLiteral("有效天数："), m_validity);
    form->addRow(QString(), m_randomSuffix);
    m_lineType = MakeControl<QComboBox>("线路生成_线路类型");
    // The order matters: the preview and the submission turn the index of this box into a line
    // type through LineTypeAtBoxIndex.
    m_lineType->addItems({QStringLiteral("sock5"), QStringLiteral("http")});
    form->addRow(QStringLiteral("线路类型："), m_lineType);
    m_projectChoice = MakeControl<QComboBox>("项目选择_选择框");
    m_stockButton = MakeButton<QPushButton>("库存", "库存");
    auto* projectRow = Row({m_projectChoice, m_stockButton});
    projectRow->setStretch(0, 1);
    form->addRow(QStringLiteral("项目选择："), projectRow);
    m_projectSearchText = MakeEdit("搜索项目_值");
    m_projectFuzzy = MakeButton<QCheckBox>("模糊搜索", "模糊");
    m_projectSearch = MakeButton<QPushButton>("搜索项目", "搜索项目");
    auto* projectSearchRow = Row({m_projectSearchText, m_projectFuzzy, m_projectSearch});
    projectSearchRow->setStretch(0, 1);
    form->addRow(QStringLiteral("搜索项目："), projectSearchRow);
    m_remark = MakeEdit("线路备注");
    form->addRow(QStringLiteral("线路备注（可空）："), m_remark);
    // The index is the meaning: StartPreview reads 0, 1 and 2 as segments A, B and C.
    m_segments[0] = MakeButton<QCheckBox>("线路生成_检查A", "A段");
    m_segments[1] = MakeButton<QCheckBox>("线路生成_检查B", "B段");
    m_segments[2] = MakeButton<QCheckBox>("线路生成_检查C", "C段");
    form->addRow(shell::MakeNote("", "IP段检查，跳过相同段IP\r\n\r\n多条件为同时判断"),
                 Row({m_segments[0], m_segments[1], m_segments[2]}));

    m_limitsGroup = MakeControl<QGroupBox>("分组框_线路生成_带宽限制");
    m_limitsGroup->setTitle(QStringLiteral("连接数和带宽限制"));
    m_useLimits = MakeButton<QCheckBox>("线路生成_使用指定设定的连接数和带宽限制", "使用指定设定的连接数和带宽限制");
    // The order is fixed: StartSubmission takes field 0 as the connection limit, 1 as the upload
    // and 2 as the download limit. The edits must exist before the loop below adds them to the
    // form.
    m_limitFields[0].edit = MakeEdit("连接数", "-1");
    m_limitFields[1].edit = MakeEdit("带宽_上", "-1");
    m_limitFields[2].edit = MakeEdit("带宽_下", "-1");
    auto* limits = new QFormLayout(m_limitsGroup);
    limits->addRow(m_useLimits);
    for (const LimitField& field : m_limitFields) limits->addRow(QString::fromUtf8(field.caption), field.edit);
    // clicked is sent for the operator's clicks only; code that calls setChecked has to call
    // SyncLimitFields itself.
    connect(m_useLimits, &QCheckBox::clicked, this, [this] { SyncLimitFields(); });

    auto* pickup = new QGroupBox(QStringLiteral("提货码"));
    m_pickupCode = MakeEdit("生成提货码_提货码");
    auto* pickupForm = new QFormLayout(pickup);
    m_randomCode = MakeButton<QPushButton>("随机", "随机");
    pickupForm->addRow(QStringLiteral("提货码："), Row({m_pickupCode, m_randomCode}));
    m_codeDays = MakeEdit("生成提货码_有效期", "30");
    pickupForm->addRow(QStringLiteral("提货码有效期(天)："), m_codeDays);

    auto* actions = new QGroupBox(QStringLiteral("生成"));
    auto* actionLayout = new QVBoxLayout(actions);
    m_verifyAfter = MakeButton<QCheckBox>("成功生成后立即验证线路", "成功生成后立即验证线路");
    m_previewButton = MakeButton<QPushButton>("预览线路", "预览线路");
    m_submitButton = MakeButton<QPushButton>("生成线路", "生成线路");
    m_issueButton = MakeButton<QPushButton>("生成提货码", "生成提货码");
    actionLayout->addWidget(m_verifyAfter);
    actionLayout->addWidget(m_previewButton);
    actionLayout->addWidget(m_submitButton);
    actionLayout->addWidget(m_issueButton);
    m_progress = MakeLabel("线路生成_进度", "");
    m_progress->setWordWrap(true);
    actionLayout->addWidget(m_progress);
    actionLayout->addStretch(1);
    auto* steps = shell::MakeNote("",
                                  "1.选择生成线路服务器，划定生成范围(可以不选择)\r\n"
                                  "2.如果需要点选线路则先点击查询线路，再勾选即为加入候选列表\r\n"
                                  "2.调整用户名、密码、到期时间、项目等参数\r\n3.点击预览线路\r\n"
                                  "4.查左侧看预览结果，无误即可点击生成线路");

    // The settings in three columns: line parameters; limits and pickup code; the generation buttons.
    auto* limitsAndCode = new QVBoxLayout;
    limitsAndCode->addWidget(m_limitsGroup);
    limitsAndCode->addWidget(pickup);
    limitsAndCode->addStretch(1);
    auto* settingsLayout = new QHBoxLayout(settings);
    settingsLayout->setContentsMargins(0, 0, 0, 0);
    settingsLayout->addLayout(form, 3);
    settingsLayout->addLayout(limitsAndCode, 3);
    settingsLayout->addWidget(actions, 2);

    // The preview list.
    auto* preview = m_preview = MakeControl<QTreeWidget>("超级列表框_生成");
    preview->setRootIsDecorated(false);
    preview->setHeaderLabels({QStringLiteral("线路信息"), QStringLiteral("生成结果"), QStringLiteral("验证结果"),
                              QStringLiteral("服务器信息")});
    preview->setColumnWidth(0, 320);
    preview->setColumnWidth(1, 120);
    // Wide enough for a usual verification result; longer texts show in full as tooltips.
    preview->setColumnWidth(2, preview->fontMetrics().horizontalAdvance(QString::fromUtf8(kTypicalVerifyText)) + 24);
    // A view does not take ownership of its delegate, so the delegate gets the view as its parent
    // and goes with it.
    preview->setItemDelegate(new FullTextTips(preview));
    shell::FitColumnsOnFirstFill(preview);

    auto* right = new QWidget;
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->addWidget(settings);
    rightLayout->addWidget(steps);
    rightLayout->addWidget(preview, 1);
    m_costLine = MakeLabel("线路生成_费用", "");
    m_costLine->setWordWrap(true);
    rightLayout->addWidget(m_costLine);

    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->addWidget(candidates);
    splitter->addWidget(right);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 3);
    auto* page = new QVBoxLayout(this);
    page->addWidget(splitter);
    // No click has happened yet, so the edits are brought in line with the check box's initial
    // state here.
    SyncLimitFields();
}

LineAddPage::~LineAddPage() = default;  // m_jobs goes first: it stops and joins the jobs

// Stores the services and connects the page's actions. To be called once: a second call would
// connect the plain buttons again and run their handlers twice per click. The services are set
// first because the handlers read them.
void LineAddPage::Attach(LineAddServices services) {
    m_services = std::move(services);
    m_verifier = std::make_unique<verify::VerifyRunner>();
    // The query's button is disabled while its request is on its way.
    m_jobs.BindButton(m_queryTree, kTreeLane, [this] { QueryCandidateTree(); });
    connect(m_checkAll, &QPushButton::clicked, this, [this] { CheckAllCandidates(true); });
    connect(m_uncheckAll, &QPushButton::clicked, this, [this] { CheckAllCandidates(false); });
    connect(m_clearTree, &QPushButton::clicked, this, [this] { ClearCandidateTree(); });
    // Passes a root's check mark on to its IPs. Code that changes many nodes blocks the tree's
    // signals to keep this handler out.
    connect(m_tree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) { OnCandidateChanged(item); });
    // The tree shows the servers of the chosen range, so another choice makes its content, check
    // marks included, outdated.
    connect(m_serverList, &QComboBox::currentIndexChanged, this, [this] { ClearCandidateTree(); });
    m_jobs.BindButton(m_previewButton, kPreviewLane, [this] { StartPreview(); });
    m_jobs.BindButton(m_submitButton, kLinesLane, [this] { SubmitLinesClicked(); });
    m_jobs.BindButton(m_issueButton, kPickupLane, [this] { IssuePickupCodeClicked(); });
    connect(m_randomCode, &QPushButton::clicked, this, [this] { RandomPickupCode(); });
    connect(m_stockButton, &QPushButton::clicked, this, [this] { OpenStock(); });
}

void LineAddPage::OpenStock() {
    // Created at the first click and reused for later ones.
    if (!m_stock) m_stock = new StockPanel({m_services.link, m_projectChoice, m_serverList}, this);
    m_stock->Open();
}

void LineAddPage::SyncLimitFields() {
    for (const LimitField& field : m_limitFields) field.edit->setEnabled(m_useLimits->isChecked());
}

// Raising the generation matters even when the tree is empty: a query under way was made for the
// old range, and its answer must not fill the tree.
void LineAddPage::ClearCandidateTree() {
    ++m_treeGeneration;
    m_tree->clear();
}

// Fetches the server records in the tree lane and fills the tree with those in the chosen range,
// all unchecked. The range is read when the answer arrives; a change before that clears the tree
// and so raises the generation.
void LineAddPage::QueryCandidateTree() {
    if (m_jobs.Busy(kTreeLane)) return;
    m_queryTree->setText(QStringLiteral("查询中"));
    // Kept by value to be compared with the member when the answer arrives: started at 4 and
    // cleared once, 4 no longer equals 5 and the answer is dropped.
    const int generation = m_treeGeneration;
    m_jobs.Call([link = m_services.link] { return commands::FetchServerRecords(*link, true); },
                [this, generation](auto servers) {
                    if (generation != m_treeGeneration) return;  // cleared meanwhile: the range may have changed
                    if (!servers.Ok()) {
                        shell::Dialogs::Current().ShowMessage(window(), std::string(kConnectionFailed), " ",
                                                              shell::DialogIcon::None);
                        return;
                    }
                    // All items are passed in combo box order, because BuildCandidateTree compares
                    // their positions with the current index.
                    std::vector<std::string> items;
                    for (int i = 0; i < m_serverList->count(); ++i)
                        items.push_back(shell::U8(m_serverList->itemText(i)));
                    const auto roots = BuildCandidateTree(items, m_serverList->currentIndex(), servers.value.records);
                    // The whole content off-screen, then handed over in one step.
                    QList<QTreeWidgetItem*> content;
                    for (const auto& root : roots) {
                        auto* rootItem = new QTreeWidgetItem(QStringList{shell::Q(root.entry)});
                        rootItem->setCheckState(0, Qt::Unchecked);
                        for (const auto& ip : root.ips) {
                            // The parent given here makes the child part of the root, so handing
                            // over the root hands over its IPs too.
                            auto* child = new QTreeWidgetItem(rootItem, QStringList{shell::Q(ip)});
                            child->setCheckState(0, Qt::Unchecked);
                        }
                        content.push_back(rootItem);
                    }
                    // Keeps OnCandidateChanged from running during the exchange; the blocker
                    // restores the signals when it goes out of scope.
                    const QSignalBlocker blocker(m_tree);
                    m_tree->clear();
                    m_tree->addTopLevelItems(content);
                },
                {.lane = kTreeLane, .onFinished = [this] { m_queryTree->setText(QStringLiteral("查询")); }});
}

// Sets roots and IPs alike. Signals are blocked because the iterator reaches each node anyway, and
// OnCandidateChanged would otherwise expand each root and set its children a second time. Updates
// are off so the tree repaints once at the end.
void LineAddPage::CheckAllCandidates(bool checked) {
    const Qt::CheckState state = checked ? Qt::Checked : Qt::Unchecked;
    const QSignalBlocker blocker(m_tree);
    m_tree->setUpdatesEnabled(false);
    for (QTreeWidgetItemIterator it(m_tree); *it; ++it) (*it)->setCheckState(0, state);
    m_tree->setUpdatesEnabled(true);
}

// Gives the changed node's state to all nodes beneath it and expands it so the operator sees them.
// A node without children returns at once, so changing an IP leaves its root as it is.
void LineAddPage::OnCandidateChanged(QTreeWidgetItem* item) {
    if (!item || item->childCount() == 0) return;
    item->setExpanded(true);
    const Qt::CheckState state = item->checkState(0);
    // Without this each setCheckState below would send itemChanged and enter this handler again.
    const QSignalBlocker blocker(m_tree);
    // Walks the subtree with a stack instead of recursion. For a root with 3 IPs the root is
    // popped, 3 children are set and pushed, and each is then popped without adding more.
    std::vector<QTreeWidgetItem*> pending{item};
    while (!pending.empty()) {
        QTreeWidgetItem* node = pending.back();
        pending.pop_back();
        for (int i = 0; i < node->childCount(); ++i) {
            node->child(i)->setCheckState(0, state);
            pending.push_back(node->child(i));
        }
    }
    m_tree->viewport()->update();
}

// Lists roots and IPs together, leaving it to ReadCheckedCandidates to tell them apart by the "&".
// Reads widgets, so it belongs on the GUI thread.
CheckedCandidates LineAddPage::CheckedCandidateIps() const {
    std::vector<CandidateNode> nodes;
    for (QTreeWidgetItemIterator it(m_tree); *it; ++it)
        nodes.push_back({shell::U8((*it)->text(0)), (*it)->checkState(0) == Qt::Checked});
    return ReadCheckedCandidates(nodes);
}

// Runs the update later on the page's own thread, so other threads may call it. With the page as
// the receiver, an update still queued when the page is destroyed is dropped.
void LineAddPage::Post(std::function<void()> update) {
    QMetaObject::invokeMethod(this, std::move(update), Qt::QueuedConnection);
}

// Ties the server choice and the node search to the directory. The handlers keep a reference to
// it, so it must live as long as the search button can be clicked.
void LineAddPage::AttachDirectory(servers::ServerDirectory& directory) {
    connect(&directory, &servers::ServerDirectory::changed, this, [this, &directory] {
        servers::FillServerCombo(m_serverList, directory);
        // Cleared explicitly, since a refill that leaves the current index unchanged sends no
        // currentIndexChanged, while the servers behind the items may differ.
        ClearCandidateTree();
    });
    connect(m_nodeSearch, &QPushButton::clicked, this, [this, &directory] {
        servers::SearchNode(directory, shell::U8(m_nodeSearchText->text()), m_nodeResults, window());
    });
    // activated is sent only when the operator picks an entry, so filling the result list from
    // code does not change the chosen server.
    connect(m_nodeResults, &QComboBox::activated, this,
            [this](int index) { servers::ChooseSearchResult(m_nodeResults, index, m_serverList); });
}

}  // namespace qmesh::generation
