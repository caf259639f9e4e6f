#include "generation/line_add_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "servers/server_directory.h"
#include "shell/column_widths.h"
#include "shell/controls.h"

namespace qmesh::generation {
namespace {

using shell::MakeButton;
using shell::MakeControl;
using shell::MakeEdit;
using shell::MakeLabel;

QHBoxLayout* Row(std::initializer_list<QWidget*> widgets) {
    auto* row = new QHBoxLayout;
    for (QWidget* widget : widgets) row->addWidget(widget);
    return row;
}

}  // namespace

LineAddPage::LineAddPage(const std::string& defaultLinePassword, QWidget* parent) : QWidget(parent) {
    // Left: range, node search and the candidate IP tree.
    auto* candidates = MakeControl<QGroupBox>("分组框_候选线路");
    candidates->setTitle(QStringLiteral("不需要点选线路则需要点击清空！不然会影响预览线路"));
    m_serverList = MakeControl<QComboBox>("线路添加_服务器列表");
    m_serverList->setMinimumContentsLength(20);
    m_nodeSearchText = MakeEdit("线路添加_搜索节点_内容");
    m_nodeSearch = MakeButton<QPushButton>("搜索节点", "搜索节点");
    m_nodeResults = MakeControl<QComboBox>("线路添加_服务器列表_组合框_被搜索");
    m_nodeResults->setMinimumContentsLength(12);
    m_tree = MakeControl<QTreeWidget>("树型框1");
    m_tree->setHeaderHidden(true);
    auto* treeLayout = new QVBoxLayout(candidates);
    auto* rangeRow = Row({MakeLabel("", "服务器："), m_serverList});
    rangeRow->setStretch(1, 1);
    treeLayout->addLayout(rangeRow);
    auto* searchRow = Row({m_nodeSearchText, m_nodeSearch, m_nodeResults});
    searchRow->setStretch(0, 1);
    searchRow->setStretch(2, 1);
    treeLayout->addLayout(searchRow);
    treeLayout->addWidget(m_tree, 1);
    treeLayout->addLayout(Row({MakeButton<QPushButton>("线路生成_树形框_查询", "查询"),
                               MakeButton<QPushButton>("线路生成_树形框_全选", "全选"),
                               MakeButton<QPushButton>("线路生成_树形框_全不选", "全不选"),
                               MakeButton<QPushButton>("线路生成_树形框_清空", "清空")}));

    // Middle: the generation settings.
    auto* settings = new QWidget;
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("生成数量："), MakeEdit("线路添加_数量", "1"));
    form->addRow(QStringLiteral("用户名："), MakeEdit("线路生成_用户名", "qmesh"));
    form->addRow(QStringLiteral("密码："), MakeEdit("线路生成_密码", defaultLinePassword.c_str()));
    form->addRow(QStringLiteral("有效天数："), MakeEdit("线路添加_有效时间", "30"));
    form->addRow(QString(), MakeButton<QCheckBox>("用户名随机", "用户名添加随机后缀防止重复"));
    auto* lineType = MakeControl<QComboBox>("线路生成_线路类型");
    lineType->addItems({QStringLiteral("sock5"), QStringLiteral("http")});
    form->addRow(QStringLiteral("线路类型："), lineType);
    m_projectChoice = MakeControl<QComboBox>("项目选择_选择框");
    form->addRow(QStringLiteral("项目选择："), m_projectChoice);
    m_projectSearchText = MakeEdit("搜索项目_值");
    m_projectFuzzy = MakeButton<QCheckBox>("模糊搜索", "模糊");
    m_projectSearch = MakeButton<QPushButton>("搜索项目", "搜索项目");
    auto* projectSearchRow = Row({m_projectSearchText, m_projectFuzzy, m_projectSearch});
    projectSearchRow->setStretch(0, 1);
    form->addRow(QStringLiteral("搜索项目："), projectSearchRow);
    form->addRow(QStringLiteral("线路备注（可空）："), MakeEdit("线路备注"));
    form->addRow(shell::MakeNote("", "IP段检查，跳过相同段IP\r\n\r\n多条件为同时判断"),
                 Row({MakeButton<QCheckBox>("线路生成_检查A", "A段"), MakeButton<QCheckBox>("线路生成_检查B", "B段"),
                      MakeButton<QCheckBox>("线路生成_检查C", "C段")}));

    m_limitsGroup = MakeControl<QGroupBox>("分组框_线路生成_带宽限制");
    m_limitsGroup->setTitle(QStringLiteral("连接数和带宽限制"));
    m_useLimits = MakeButton<QCheckBox>("线路生成_使用指定设定的连接数和带宽限制", "使用指定设定的连接数和带宽限制");
    m_limitFields[0] = MakeEdit("连接数", "-1");
    m_limitFields[1] = MakeEdit("带宽_上", "-1");
    m_limitFields[2] = MakeEdit("带宽_下", "-1");
    auto* limits = new QFormLayout(m_limitsGroup);
    limits->addRow(m_useLimits);
    limits->addRow(QStringLiteral("连接数限制(-1为不限制)："), m_limitFields[0]);
    limits->addRow(QStringLiteral("上传带宽(K/s)："), m_limitFields[1]);
    limits->addRow(QStringLiteral("下载带宽(K/s)："), m_limitFields[2]);
    connect(m_useLimits, &QCheckBox::clicked, this, [this] { SyncLimitFields(); });

    auto* pickup = new QGroupBox(QStringLiteral("提货码"));
    m_pickupCode = MakeEdit("生成提货码_提货码");
    auto* pickupForm = new QFormLayout(pickup);
    pickupForm->addRow(QStringLiteral("提货码："), Row({m_pickupCode, MakeButton<QPushButton>("随机", "随机")}));
    pickupForm->addRow(QStringLiteral("提货码有效期(天)："), MakeEdit("生成提货码_有效期", "30"));

    auto* actions = new QGroupBox(QStringLiteral("生成"));
    auto* actionLayout = new QVBoxLayout(actions);
    actionLayout->addWidget(MakeButton<QCheckBox>("成功生成后立即验证线路", "成功生成后立即验证线路"));
    actionLayout->addWidget(MakeButton<QPushButton>("预览线路", "预览线路"));
    actionLayout->addWidget(MakeButton<QPushButton>("生成线路", "生成线路"));
    actionLayout->addWidget(MakeButton<QPushButton>("生成提货码", "生成提货码"));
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
    auto* preview = MakeControl<QTreeWidget>("超级列表框_生成");
    preview->setRootIsDecorated(false);
    preview->setHeaderLabels({QStringLiteral("线路信息"), QStringLiteral("生成结果"), QStringLiteral("验证结果"),
                              QStringLiteral("服务器信息")});
    preview->setColumnWidth(0, 320);
    preview->setColumnWidth(1, 120);
    preview->setColumnWidth(2, 260);
    shell::FitColumnsOnFirstFill(preview);

    auto* right = new QWidget;
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->addWidget(settings);
    rightLayout->addWidget(steps);
    rightLayout->addWidget(preview, 1);

    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->addWidget(candidates);
    splitter->addWidget(right);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 3);
    auto* page = new QVBoxLayout(this);
    page->addWidget(splitter);
    SyncLimitFields();
}

void LineAddPage::SyncLimitFields() {
    for (QLineEdit* field : m_limitFields) field->setEnabled(m_useLimits->isChecked());
}

void LineAddPage::ClearCandidateTree() { m_tree->clear(); }

void LineAddPage::AttachDirectory(servers::ServerDirectory& directory) {
    connect(&directory, &servers::ServerDirectory::changed, this, [this, &directory] {
        servers::FillServerCombo(m_serverList, directory);
        ClearCandidateTree();
    });
    connect(m_nodeSearch, &QPushButton::clicked, this, [this, &directory] {
        servers::SearchNode(directory, shell::U8(m_nodeSearchText->text()), m_nodeResults, window());
    });
    connect(m_nodeResults, &QComboBox::activated, this,
            [this](int index) { servers::ChooseSearchResult(m_nodeResults, index, m_serverList); });
}

}  // namespace qmesh::generation
