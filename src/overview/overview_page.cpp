#include "overview/overview_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

#include "shell/controls.h"

namespace qmesh::overview {
namespace {

using shell::MakeButton;
using shell::MakeControl;
using shell::MakeEdit;
using shell::MakeLabel;

struct Column {
    const char* title;
    int width;
};

// The overview list's columns in their fixed order (the bulk operations and the sort address cells by number).
constexpr Column kColumns[] = {
    {"序号", 39},     {"允许", 40},        {"线路类型", 60},    {"用户名", 90},
    {"密码", 90},     {"连接数限制", 72},  {"带宽(K/秒)", 72},  {"到期日期", 70},
    {"到期时间", 70}, {"所属服务器", 150}, {"自定义备注", 90},  {"所属项目", 80},
    {"生成用户", 80}, {"对应线路", 100},   {"绑定提货码", 100}, {"线路生成时间", 100},
};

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
    auto* columns = new QStandardItemModel(0, static_cast<int>(std::size(kColumns)), m_lineList);
    for (int i = 0; i < static_cast<int>(std::size(kColumns)); ++i) {
        columns->setHeaderData(i, Qt::Horizontal, QString::fromUtf8(kColumns[i].title));
    }
    m_lineList->setModel(columns);
    for (int i = 0; i < static_cast<int>(std::size(kColumns)); ++i) m_lineList->setColumnWidth(i, kColumns[i].width);
    auto* listTools = new QHBoxLayout;
    listTools->addWidget(MakeLabel("标签24", "右键线路弹出菜单，按住shift可多选线路，按住alt可点选多条线路"), 1);
    listTools->addWidget(
        MakeButton<QCheckBox>("启用表头排序", "启用表头单击排序(为防止重复操作,排序成功后将自动取消勾选)"));
    listTools->addWidget(MakeButton<QPushButton>("全选列表", "全选列表"));
    auto* listLayout = new QVBoxLayout(m_listGroup);
    listLayout->addLayout(listTools);
    listLayout->addWidget(m_lineList, 1);

    auto* page = new QVBoxLayout(this);
    page->addLayout(rangeRow);
    page->addWidget(searchGroup);
    page->addWidget(m_listGroup, 1);
}

}  // namespace qmesh::overview
