#pragma once
// The 卡密管理 page: voucher creation, and the lookup, ban and unban of vouchers. Each operation is a stoppable
// job of the page's runner: the page reads the inputs (and asks its questions) before the job starts, the job
// posts every line back to the GUI thread and reports its progress under the buttons, and the button that
// started it reads "停止" while it runs.
#include <QWidget>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "codes/codes_services.h"
#include "codes/voucher_rules.h"
#include "shell/page_jobs.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace qmesh::codes {

class VouchersPage : public QWidget {
    Q_OBJECT
public:
    explicit VouchersPage(QWidget* parent = nullptr);

    /// Connects the buttons and the input box; call once the main window exists.
    void Attach(CodesServices services);

    QPlainTextEdit* CreationLog() const { return m_creationLog; }       // 卡密_生成日志
    QLineEdit* AmountEdit() const { return m_amount; }                  // 卡密生成_金额
    QLineEdit* CountEdit() const { return m_count; }                    // 卡密生成_数量
    QLineEdit* RemarkEdit() const { return m_remark; }                  // 卡密生成_备注内容
    QPushButton* CreateButton() const { return m_create; }              // 按钮_生成卡密
    QLabel* CreationProgressLabel() const { return m_createProgress; }  // 卡密生成_进度
    QPlainTextEdit* InputBox() const { return m_input; }                // 编辑框_卡密查询_待查询
    QLabel* CountLabel() const { return m_countLabel; }                 // 标签_卡密查询_数量提示
    QPushButton* QueryButton() const { return m_query; }                // 按钮_卡密查询_开始查询
    QPushButton* BanButton() const { return m_ban; }                    // 按钮_批量封禁卡密
    QPushButton* UnbanButton() const { return m_unban; }                // 按钮_批量解封卡密
    QLabel* ManageProgressLabel() const { return m_manageProgress; }    // 卡密管理_进度
    QPlainTextEdit* ResultBox() const { return m_result; }              // 编辑框_卡密管理_操作结果

    void CreateVouchers();
    void QueryVouchers();
    void BanVouchers();
    void UnbanVouchers();
    void UpdateVoucherCount();

    /// True while any job of the page runs.
    bool Busy() const { return m_jobs.Busy(); }

private:
    enum Lane { kLaneCreate, kLaneQuery, kLaneBan, kLaneUnban, kLaneTitle };

    /// Looks up, bans or unbans the vouchers of the input box.
    void RunOverVouchers(VoucherRun run);
    /// The operator's balance as the central server has it now; nullopt when it cannot be read.
    /// Asks when the run needs a confirmation (`balance`: nullopt when unknown or not needed), then starts it.
    void ConfirmAndCreate(double amount, int64_t count, std::optional<double> balance);
    /// Rebuilds the title with the new balance, off the GUI thread.
    void RefreshTitleSoon();
    void Message(std::string_view text, std::string_view title);

    QLineEdit* m_amount = nullptr;
    QLineEdit* m_count = nullptr;
    QLineEdit* m_remark = nullptr;
    QPushButton* m_create = nullptr;
    QLabel* m_createProgress = nullptr;
    QPlainTextEdit* m_creationLog = nullptr;
    QPlainTextEdit* m_input = nullptr;
    QLabel* m_countLabel = nullptr;
    QPushButton* m_query = nullptr;
    QPushButton* m_ban = nullptr;
    QPushButton* m_unban = nullptr;
    QLabel* m_manageProgress = nullptr;
    QPlainTextEdit* m_result = nullptr;
    CodesServices m_services;
    // Last: its destructor stops and joins the jobs while everything they use still exists.
    shell::PageJobs m_jobs;
};

}  // namespace qmesh::codes
