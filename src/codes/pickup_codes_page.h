#pragma once
// The 提货码管理 page: the list of pickup codes, the detail box and the code operations. The operations run on
// the GUI thread; each request waits in a local event loop (the link's GUI waiter), so the window stays drawn
// while user input waits for the answer.
#include <QWidget>
#include <string>

#include "codes/codes_services.h"

class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace qmesh::codes {

class PickupCodesPage : public QWidget {
    Q_OBJECT
public:
    explicit PickupCodesPage(QWidget* parent = nullptr);

    /// Connects the buttons and the list; call once the main window exists.
    void Attach(CodesServices services);

    QListWidget* CodeList() const { return m_codes; }                    // 提货码列表
    QPlainTextEdit* DetailBox() const { return m_details; }              // 提货码编辑框
    QPushButton* RefreshButton() const { return m_refresh; }             // 刷新提货码
    QPushButton* CopyButton() const { return m_copy; }                   // 复制选中提货码
    QPushButton* DeleteSelectedButton() const { return m_deleteSelected; }  // 删除提货码
    QPushButton* DeleteExpiredButton() const { return m_deleteExpired; }    // 删除过期提货码

    void RefreshCodeList();
    void ShowCodeDetails();
    void CopySelectedCode();
    void DeleteSelectedCode();
    void DeleteExpiredCodes();

private:
    /// The text of the selected item; false when none is selected.
    bool SelectedCode(std::string* code) const;
    void Message(std::string_view text, std::string_view title);
    /// ReadNetworkClock on a thread of its own while the GUI thread waits in a local loop.
    double ReadClock();
    void SetDeleting(bool deleting);

    QListWidget* m_codes = nullptr;
    QPlainTextEdit* m_details = nullptr;
    QPushButton* m_refresh = nullptr;
    QPushButton* m_copy = nullptr;
    QPushButton* m_deleteSelected = nullptr;
    QPushButton* m_deleteExpired = nullptr;
    CodesServices m_services;
};

}  // namespace qmesh::codes
