#pragma once
// The 卡密管理 page: voucher creation, and the lookup, ban and unban of vouchers. For now the page holds its
// controls; the voucher manager attaches to them by name.
#include <QWidget>

class QPlainTextEdit;

namespace qmesh::codes {

class VouchersPage : public QWidget {
    Q_OBJECT
public:
    explicit VouchersPage(QWidget* parent = nullptr);

    QPlainTextEdit* CreationLog() const { return m_creationLog; }  // 卡密_生成日志

private:
    QPlainTextEdit* m_creationLog = nullptr;
};

}  // namespace qmesh::codes
