#pragma once
// The 提货码管理 page: the list of pickup codes, the detail box and the code operations. For now the page holds
// its controls; the manager attaches to them by name.
#include <QWidget>

class QPlainTextEdit;

namespace qmesh::codes {

class PickupCodesPage : public QWidget {
    Q_OBJECT
public:
    explicit PickupCodesPage(QWidget* parent = nullptr);

    QPlainTextEdit* DetailBox() const { return m_details; }  // 提货码编辑框

private:
    QPlainTextEdit* m_details = nullptr;
};

}  // namespace qmesh::codes
