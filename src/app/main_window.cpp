/*
 * Builds the console's main window and connects its six pages to the rest of the console. The
 * constructor first creates the pages as tabs, then hands each one its services: the server link,
 * callbacks that read the login values, and settings from the context. One server directory is
 * shared by three pages, and one project list ties together controls that lie on three pages, so
 * both come after the pages. ApplyRole and EmptyStartBoxes adjust the finished window. closeEvent
 * only asks and signals; the receiver of closeConfirmed does the shutdown.
 */
#include "app/main_window.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "codes/log_balance_page.h"
#include "codes/pickup_codes_page.h"
#include "codes/vouchers_page.h"
#include "commands/account.h"
#include "generation/line_add_page.h"
#include "overview/overview_page.h"
#include "servers/projects.h"
#include "servers/server_directory.h"
#include "servers/server_settings_page.h"
#include "shell/activity_log.h"
#include "shell/console_icon.h"
#include "shell/controls.h"
#include "shell/dialogs.h"
#include "shell/page_keys.h"

namespace qmesh::app {

using shell::ConsoleIcon;
using shell::DialogIcon;
using shell::Dialogs;
using shell::InstallPageKeys;
using shell::MakeControl;
using shell::MakeLabel;
using shell::PageKeys;
using shell::WriteLog;

MainWindow::MainWindow(ConsoleContext context, QWidget* parent) : QWidget(parent), m_context(std::move(context)) {
    setObjectName(QStringLiteral("功能窗口"));
    setWindowTitle(QStringLiteral("欢迎使用_管理端"));
    resize(1295, 667);

    m_status = MakeLabel("透明标签_状态", "", this);
    m_status->setAttribute(Qt::WA_TranslucentBackground);
    m_tabs = MakeControl<QTabWidget>("高级选择夹1", this);
    // The pages are created without a parent; addTab below puts them under the tab control, which
    // makes them children of this window for ownership and for findChild.
    m_overview = new overview::OverviewPage;
    m_lineAdd = new generation::LineAddPage(m_context.defaultLinePassword);
    m_pickupCodes = new codes::PickupCodesPage;
    m_vouchers = new codes::VouchersPage;
    m_serverSettings = new servers::ServerSettingsPage;
    m_logBalance = new codes::LogBalancePage;
    // The order of these calls must match enum Page, because ApplyRole and InstallKeys turn a Page
    // value straight into a tab index. A tab inserted here alone would make them act on the wrong
    // page.
    m_tabs->addTab(m_overview, QStringLiteral("总览"));
    m_tabs->addTab(m_lineAdd, QStringLiteral("线路添加"));
    m_tabs->addTab(m_pickupCodes, QStringLiteral("提货码管理"));
    m_tabs->addTab(m_vouchers, QStringLiteral("卡密管理"));
    m_tabs->addTab(m_serverSettings, QStringLiteral("线路服务器设置"));
    m_tabs->addTab(m_logBalance, QStringLiteral("日志输出/余额明细"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 6);
    layout->setSpacing(2);
    auto* statusRow = new QHBoxLayout;
    statusRow->addStretch(1);
    statusRow->addWidget(m_status);
    layout->addLayout(statusRow);
    layout->addWidget(m_tabs, 1);

    overview::OverviewServices overview;
    overview.link = &m_context.link;
    overview.allows = [this](protocol::Command command) { return m_context.login.Allows(command); };
    // The test happens on each call, not once here: an empty std::function in the context then
    // does nothing, where calling it directly would throw.
    overview.refreshTitle = [this] {
        if (m_context.refreshTitle) m_context.refreshTitle();
    };
    // Everyone but an administrator counts as charged, so an agent gives true. The role is read at
    // each call, so a grant replaced by a later login takes effect without attaching again.
    overview.charged = [&login = m_context.login] { return login.GetGrant().role != protocol::kRoleAdministrator; };
    overview.window = this;
    overview.status = m_status;
    overview.tabs = m_tabs;
    overview.copyTemplate = m_context.copyTemplate;
    overview.verifySettings = m_context.verifySettings;
    m_overview->Attach(std::move(overview));

    generation::LineAddServices lineAdd;
    lineAdd.link = &m_context.link;
    // The page's threads may outlive this window's members: they get what the console owns, not the window.
    lineAdd.allows = [&login = m_context.login](protocol::Command command) { return login.Allows(command); };
    lineAdd.refreshTitle = m_context.refreshTitle;
    lineAdd.charged = [&login = m_context.login] { return login.GetGrant().role != protocol::kRoleAdministrator; };
    lineAdd.window = this;
    lineAdd.verifySettings = m_context.verifySettings;
    m_lineAdd->Attach(std::move(lineAdd));

    // The directory is created once and passed by reference, so the three pages work on the same
    // server data.
    m_directory = std::make_unique<servers::ServerDirectory>(m_context.link);
    m_overview->AttachDirectory(*m_directory);
    m_lineAdd->AttachDirectory(*m_directory);
    m_serverSettings->AttachDirectory(*m_directory);
    servers::ServerSettingsServices serverSettings;
    serverSettings.link = &m_context.link;
    serverSettings.isAdministrator = [this] { return m_context.login.GetGrant().role == protocol::kRoleAdministrator; };
    serverSettings.endProgram = [this](int code) {
        if (m_context.endProgram) m_context.endProgram(code);
    };
    // The button is looked up by its object name across the whole window, so the page that holds
    // it must already be in the tabs. Without a match findChild gives null.
    serverSettings.overviewSync = findChild<QPushButton*>(QStringLiteral("同步服务器线路"));
    m_serverSettings->Attach(std::move(serverSettings));

    // Projects gets the controls it works with from the server settings, line and overview pages,
    // which is why it can only be built once these pages exist.
    servers::ProjectControls projects;
    projects.listEdit = m_serverSettings->ProjectListEdit();
    projects.projectChoice = m_lineAdd->ProjectChoice();
    projects.searchProject = m_overview->SearchProjectCombo();
    projects.searchText = m_lineAdd->ProjectSearchText();
    projects.fuzzy = m_lineAdd->ProjectFuzzy();
    projects.saveButton = m_serverSettings->SaveProjectsButton();
    projects.reloadButton = m_serverSettings->ReloadProjectsButton();
    projects.searchButton = m_lineAdd->ProjectSearchButton();
    projects.readNote = m_serverSettings->ProjectReadNote();
    m_projects = std::make_unique<servers::Projects>(m_context.link, projects);

    codes::CodesServices codes;
    codes.link = &m_context.link;
    codes.allows = [this](protocol::Command command) { return m_context.login.Allows(command); };
    codes.refreshTitle = [this] {
        if (m_context.refreshTitle) m_context.refreshTitle();
    };
    // The account and password are fetched when a page asks, so it gets the operator stored at
    // that moment: account first, password second.
    codes.loginOperator = [this] {
        const LoginValues::Operator login = m_context.login.GetOperator();
        return std::make_pair(login.account, login.password);
    };
    codes.clockUrl = m_context.clockUrl;
    codes.charged = [&login = m_context.login] { return login.GetGrant().role != protocol::kRoleAdministrator; };
    codes.window = this;
    // The same services go to three pages, so they are passed without std::move; a move would
    // leave the later pages with emptied callbacks.
    m_pickupCodes->Attach(codes);
    m_vouchers->Attach(codes);
    m_logBalance->Attach(codes);
    setWindowIcon(ConsoleIcon());
    InstallKeys();
}

// Fills one PageKeys entry per tab with the refresh action, the search field and the list. Fields
// and lists are looked up now, so this must run after all pages are built; the refresh buttons are
// looked up at each key press.
void MainWindow::InstallKeys() {
    auto find = [this](const char* name) { return findChild<QWidget*>(QString::fromUtf8(name)); };
    auto list = [this](const char* name) { return findChild<QAbstractItemView*>(QString::fromUtf8(name)); };
    // F5 presses the page's own refresh button, so that a running operation (its button disabled) is not doubled.
    auto press = [this](const char* name) {
        // Capturing the bare `name` pointer works because the callers pass string literals, which
        // last as long as the program.
        return [this, name] {
            auto* button = findChild<QPushButton*>(QString::fromUtf8(name));
            if (button && button->isEnabled()) button->click();
        };
    };
    // Six entries, one for each value of Page, indexed by it. Vouchers is not assigned below and
    // keeps an empty entry.
    std::vector<PageKeys> pages(6);
    pages[static_cast<int>(Page::Overview)] = {press("查询选择服务器线路列表"), find("搜索_用户名"),
                                               list("超级列表框_总览")};
    pages[static_cast<int>(Page::LineAdd)] = {press("线路生成_树形框_查询"), find("线路添加_搜索节点_内容"),
                                              list("超级列表框_生成")};
    pages[static_cast<int>(Page::PickupCodes)] = {press("刷新提货码"), nullptr, list("提货码列表")};
    // Here the refresh goes directly to the directory instead of through a button, so the check
    // for a disabled button does not apply.
    pages[static_cast<int>(Page::ServerSettings)] = {[this] { m_directory->Refresh(); }, nullptr,
                                                     m_serverSettings->ServerCheckList()};
    pages[static_cast<int>(Page::LogBalance)] = {nullptr, nullptr, list("超级列表框_余额明细")};
    InstallPageKeys(this, m_tabs, std::move(pages));
}

MainWindow::~MainWindow() {
    // The threads of these pages call back into the context (title, login values): they end before it goes,
    // not when the children are deleted after the members.
    delete m_vouchers;
    // Deleting a child widget also removes it from its parent, so the tab control does not delete
    // these pages a second time.
    delete m_logBalance;
}

// Each setting is written in both directions, so a second call with another grant shows again what
// the first one hid. Any role other than agent sees everything.
void MainWindow::ApplyRole(const LoginValues::Grant& grant) {
    const bool agent = grant.role == protocol::kRoleAgent;
    m_overview->CreatorLabel()->setVisible(!agent);
    m_overview->CreatorEdit()->setVisible(!agent);
    m_lineAdd->LimitsGroup()->setVisible(!agent);
    // The voucher page needs the voucher command's name in the list itself.
    const bool vouchers = !agent || commands::HasPermission(grant.permissions, protocol::Command::CreateVoucher);
    // For an agent without the permission `vouchers` is false and the tab disappears; with the
    // permission it stays, while the server settings tab below is hidden from that agent either
    // way.
    m_tabs->setTabVisible(static_cast<int>(Page::Vouchers), vouchers);
    m_tabs->setTabVisible(static_cast<int>(Page::ServerSettings), !agent);
}

// Must follow the restore of the saved form state, which could otherwise fill these boxes again.
void MainWindow::EmptyStartBoxes() {
    m_overview->CreatorEdit()->clear();
    m_pickupCodes->DetailBox()->clear();
    m_vouchers->CreationLog()->clear();
    m_logBalance->LogBox()->clear();
    m_lineAdd->PickupCode()->clear();
}

// Ignoring the event keeps the window open and sends no signal, so nothing has been shut down when
// the operator answers No.
void MainWindow::closeEvent(QCloseEvent* event) {
    if (!Dialogs::Current().AskYesNo(this, "确认退出吗？", "请确认", DialogIcon::Question)) {
        event->ignore();
        return;
    }
    // Logged before the signal, because the console's handler for closeConfirmed detaches the log
    // box.
    WriteLog("软件退出");
    event->accept();
    emit closeConfirmed();
}

}  // namespace qmesh::app
