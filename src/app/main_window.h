#pragma once
// The main window frame: the status label, the tab control 高级选择夹1 with its six pages, the server directory and
// the projects, the steps that prepare the window for the logged-in operator, and the close question.
#include <QWidget>
#include <memory>

#include "app/console_context.h"

class QLabel;
class QTabWidget;

namespace qmesh::overview {
class OverviewPage;
}
namespace qmesh::generation {
class LineAddPage;
}
namespace qmesh::codes {
class PickupCodesPage;
class VouchersPage;
class LogBalancePage;
}  // namespace qmesh::codes
namespace qmesh::servers {
class ServerSettingsPage;
class ServerDirectory;
class Projects;
}  // namespace qmesh::servers

namespace qmesh::app {

/// The pages of 高级选择夹1, in order.
enum class Page { Overview = 0, LineAdd = 1, PickupCodes = 2, Vouchers = 3, ServerSettings = 4, LogBalance = 5 };

class MainWindow : public QWidget {
    Q_OBJECT
public:
    /// Builds the frame and its pages (the overview list is created inside 分组框_超级列表 here). The caption reads
    /// "欢迎使用_管理端" until the title line is written.
    explicit MainWindow(ConsoleContext context, QWidget* parent = nullptr);
    ~MainWindow() override;

    QTabWidget* Tabs() const { return m_tabs; }       // 高级选择夹1
    QLabel* StatusLabel() const { return m_status; }  // 透明标签_状态
    overview::OverviewPage* OverviewPage() const { return m_overview; }
    generation::LineAddPage* LineAddPage() const { return m_lineAdd; }
    codes::PickupCodesPage* PickupCodesPage() const { return m_pickupCodes; }
    codes::VouchersPage* VouchersPage() const { return m_vouchers; }
    servers::ServerSettingsPage* ServerSettingsPage() const { return m_serverSettings; }
    codes::LogBalancePage* LogBalancePage() const { return m_logBalance; }
    servers::ServerDirectory& Directory() const { return *m_directory; }
    servers::Projects& ProjectList() const { return *m_projects; }
    const ConsoleContext& Context() const { return m_context; }

    /// What an agent (role 2) may not see: the creator search, the limits group, the voucher page without the
    /// voucher permission, and the server settings page. Administrators see everything.
    void ApplyRole(const LoginValues::Grant& grant);
    /// Empties the boxes that always start empty (after the saved state was restored).
    void EmptyStartBoxes();

signals:
    /// The operator confirmed the close; the window closes after the receivers ran.
    void closeConfirmed();

protected:
    /// Asks "确认退出吗？"; on Yes logs "软件退出" and lets the window close.
    void closeEvent(QCloseEvent* event) override;

private:
    /// F5, Ctrl+F and Ctrl+C on each page (page_keys.h).
    void InstallKeys();

    ConsoleContext m_context;
    QTabWidget* m_tabs = nullptr;
    QLabel* m_status = nullptr;
    overview::OverviewPage* m_overview = nullptr;
    generation::LineAddPage* m_lineAdd = nullptr;
    codes::PickupCodesPage* m_pickupCodes = nullptr;
    codes::VouchersPage* m_vouchers = nullptr;
    servers::ServerSettingsPage* m_serverSettings = nullptr;
    codes::LogBalancePage* m_logBalance = nullptr;
    std::unique_ptr<servers::ServerDirectory> m_directory;
    std::unique_ptr<servers::Projects> m_projects;
};

}  // namespace qmesh::app
