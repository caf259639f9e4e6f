#pragma once
// The 卡密管理 page: voucher creation, and the lookup, ban and unban of vouchers. Each operation runs on a
// thread of its own with its button disabled; the page reads the inputs before the thread starts and the
// thread posts every line back to the GUI thread.
#include <QWidget>
#include <array>
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "codes/codes_services.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace qmesh::codes {

class VouchersPage : public QWidget {
    Q_OBJECT
public:
    explicit VouchersPage(QWidget* parent = nullptr);
    ~VouchersPage() override;

    /// Connects the buttons and the input box; call once the main window exists.
    void Attach(CodesServices services);

    QPlainTextEdit* CreationLog() const { return m_creationLog; }  // 卡密_生成日志
    QLineEdit* AmountEdit() const { return m_amount; }             // 卡密生成_金额
    QLineEdit* CountEdit() const { return m_count; }               // 卡密生成_数量
    QLineEdit* RemarkEdit() const { return m_remark; }             // 卡密生成_备注内容
    QPushButton* CreateButton() const { return m_create; }         // 按钮_生成卡密
    QPlainTextEdit* InputBox() const { return m_input; }           // 编辑框_卡密查询_待查询
    QLabel* CountLabel() const { return m_countLabel; }            // 标签_卡密查询_数量提示
    QPushButton* QueryButton() const { return m_query; }           // 按钮_卡密查询_开始查询
    QPushButton* BanButton() const { return m_ban; }               // 按钮_批量封禁卡密
    QPushButton* UnbanButton() const { return m_unban; }           // 按钮_批量解封卡密
    QPlainTextEdit* ResultBox() const { return m_result; }         // 编辑框_卡密管理_操作结果

    void CreateVouchers();
    void QueryVouchers();
    void BanVouchers();
    void UnbanVouchers();
    void UpdateVoucherCount();

    /// True while any of the four operations' threads works.
    bool Busy() const;

private:
    enum Operation { Create, Query, Ban, Unban, kOperations };
    void SetVoucherBans(bool ban);
    /// Runs `work` on the operation's thread with `button` disabled; the button is enabled when it ends.
    void Start(Operation operation, QPushButton* button, std::function<void()> work);
    /// Queues `update` for the GUI thread (dropped when the page is gone).
    void Post(std::function<void()> update);
    /// Appends `line` + "\r\n" to `box` (on the GUI thread).
    void PostLine(QPlainTextEdit* box, std::string line);
    void Message(std::string_view text, std::string_view title);

    QLineEdit* m_amount = nullptr;
    QLineEdit* m_count = nullptr;
    QLineEdit* m_remark = nullptr;
    QPushButton* m_create = nullptr;
    QPlainTextEdit* m_creationLog = nullptr;
    QPlainTextEdit* m_input = nullptr;
    QLabel* m_countLabel = nullptr;
    QPushButton* m_query = nullptr;
    QPushButton* m_ban = nullptr;
    QPushButton* m_unban = nullptr;
    QPlainTextEdit* m_result = nullptr;
    CodesServices m_services;

    std::array<std::thread, kOperations> m_threads;
    std::array<std::atomic<bool>, kOperations> m_running{};
    std::atomic<bool> m_stopping{false};  // the page is going: loops end early
};

}  // namespace qmesh::codes
