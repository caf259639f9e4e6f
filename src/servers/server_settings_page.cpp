#include "servers/server_settings_page.h"

#include "servers/server_directory.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "shell/controls.h"

namespace qmesh::servers {
namespace {

using shell::MakeButton;
using shell::MakeControl;
using shell::MakeEdit;
using shell::MakeLabel;

QLabel* Note(const char* text) {
    QLabel* label = MakeLabel("", text);
    label->setWordWrap(true);
    return label;
}

}  // namespace

ServerSettingsPage::ServerSettingsPage(QWidget* parent) : QWidget(parent) {
    m_servers = MakeControl<QListWidget>("选择列表框_线路服务器设置");

    // Configuration of one server.
    auto* config = new QWidget;
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("线路服务器IP："), MakeEdit("设置_IP", "127.0.0.1"));
    form->addRow(QStringLiteral("管理端口："), MakeEdit("设置_端口", "8080"));
    form->addRow(QStringLiteral("节点名称(非常重要不要重复)："), MakeEdit("设置_别名"));
    form->addRow(QStringLiteral("购买价格(元/天)"), MakeEdit("设置_价格", "1"));
    form->addRow(QStringLiteral("连接数限制（-1不限制）："), MakeEdit("设置_连接数", "-1"));
    auto* bandwidth = new QHBoxLayout;
    bandwidth->addWidget(MakeLabel("", "上传"));
    bandwidth->addWidget(MakeEdit("设置_带宽_上", "100"));
    bandwidth->addWidget(MakeLabel("", "下载"));
    bandwidth->addWidget(MakeEdit("设置_带宽_下", "100"));
    bandwidth->addWidget(MakeLabel("", "K/s，-1不限制"));
    form->addRow(QStringLiteral("带宽限制："), bandwidth);
    form->addRow(QStringLiteral("Sock5端口"), MakeEdit("设置_sock5端口", "1080"));
    form->addRow(QStringLiteral("http端口"), MakeEdit("设置_http端口", "9191"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(MakeButton<QPushButton>("添加服务器", "添加/保存服务器"));
    buttons->addWidget(MakeButton<QPushButton>("删除服务器", "删除选中服务器"));
    form->addRow(buttons);
    auto* ips = new QVBoxLayout;
    ips->addWidget(Note("线路服务器IP,生成线路时使用到,填写外网入口IP,一行一个"));
    ips->addWidget(MakeControl<QPlainTextEdit>("设置_IP列表"), 1);
    auto* configLayout = new QHBoxLayout(config);
    configLayout->addLayout(form, 3);
    configLayout->addLayout(ips, 2);

    // Blocked domains and IPs.
    auto* filter = new QWidget;
    auto* filterLayout = new QVBoxLayout(filter);
    filterLayout->addWidget(Note("填写域名/ip，一行一个，禁止客户访问指定ip/域名"));
    filterLayout->addWidget(MakeControl<QPlainTextEdit>("设置_域名过滤"), 1);
    auto* filterButtons = new QHBoxLayout;
    filterButtons->addWidget(MakeButton<QPushButton>("设置_域名过滤_保存至当前服务器", "保存至当前服务器"));
    filterButtons->addWidget(MakeButton<QPushButton>("设置_域名过滤_保存至所有服务器", "保存至所有服务器"));
    filterLayout->addLayout(filterButtons);

    auto* tabs = MakeControl<QTabWidget>("高级选择夹_线路服务器设置");
    tabs->addTab(config, QStringLiteral("配置"));
    tabs->addTab(filter, QStringLiteral("域名/ip过滤"));

    // Projects.
    auto* projects = MakeControl<QGroupBox>("分组框_项目管理");
    projects->setTitle(QStringLiteral("项目管理"));
    m_projects = MakeControl<QPlainTextEdit>("添加项目_项目名");
    m_projects->setPlaceholderText(QStringLiteral("项目进程名对应关系 项目名称：进程名1.exe,进程名2.exe"));
    m_saveProjects = MakeButton<QPushButton>("添加项目", "保存项目");
    m_reloadProjects = MakeButton<QPushButton>("重新获取", "重新获取");
    auto* projectButtons = new QHBoxLayout;
    projectButtons->addWidget(m_saveProjects);
    projectButtons->addWidget(m_reloadProjects);
    auto* projectLayout = new QVBoxLayout(projects);
    projectLayout->addWidget(
        Note("一个IP可能会分为N个不同项目进行出售，在这里设置好相应的游戏项目，在成功生\r\n\r\n"
             "成线路后，IP将会打上对应项目标记，在下次生成同项目类型线路时将会跳过。注\r\n\r\n"
             "意要经常删除过期线路，否则线路标记不会被取消！"));
    projectLayout->addWidget(MakeLabel("", "项目进程名对应关系 项目名称：进程名1.exe,进程名2.exe"));
    projectLayout->addWidget(m_projects, 1);
    projectLayout->addLayout(projectButtons);

    auto* right = new QVBoxLayout;
    right->addWidget(tabs, 3);
    auto* syncRow = new QHBoxLayout;
    syncRow->addWidget(
        Note("添加/删除线路服务器 或 添加修改项目后 请点击同步所有服务器数据，否则自助购买端不会更新数据！！！"), 1);
    syncRow->addWidget(MakeButton<QPushButton>("同步服务器线路1", "同步所有服务器数据"));
    right->addLayout(syncRow);
    right->addWidget(projects, 2);

    auto* page = new QHBoxLayout(this);
    page->addWidget(m_servers, 1);
    page->addLayout(right, 3);
}

void ServerSettingsPage::AttachDirectory(ServerDirectory& directory) {
    connect(&directory, &ServerDirectory::changed, this, [this, &directory] { FillServerCheckList(m_servers, directory); });
}

}  // namespace qmesh::servers
