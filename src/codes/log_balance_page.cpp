#include "codes/log_balance_page.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "shell/column_widths.h"
#include "shell/controls.h"

namespace qmesh::codes {
namespace {

struct Column {
    const char* title;
    int width;
    Qt::Alignment alignment;
};

constexpr Column kStatementColumns[] = {
    {"序", 30, Qt::AlignLeft},        {"时间", 130, Qt::AlignLeft},       {"最终余额", 65, Qt::AlignRight},
    {"变更金额", 65, Qt::AlignRight}, {"操作前余额", 75, Qt::AlignRight}, {"操作结果", 60, Qt::AlignLeft},
    {"操作原因", 500, Qt::AlignLeft},
};

QLabel* ClickableLabel(const char* name, const char* caption) {
    QLabel* label = shell::MakeLabel(name, caption);
    label->setCursor(Qt::PointingHandCursor);
    label->setStyleSheet(QStringLiteral("color: #1a5fb4; text-decoration: underline;"));
    return label;
}

}  // namespace

LogBalancePage::LogBalancePage(QWidget* parent) : QWidget(parent) {
    m_logBox = shell::MakeControl<QPlainTextEdit>("日志输出编辑框");
    m_logBox->setReadOnly(true);

    m_refreshBalance = ClickableLabel("标签39", "点击刷新当前账户余额");
    m_refreshStatement = ClickableLabel("标签38", "点击重新获取余额明细");
    auto* statement = shell::MakeControl<QTreeWidget>("超级列表框_余额明细");
    statement->setRootIsDecorated(false);
    statement->setColumnCount(static_cast<int>(std::size(kStatementColumns)));
    QStringList titles;
    for (const Column& column : kStatementColumns) titles << QString::fromUtf8(column.title);
    statement->setHeaderLabels(titles);
    for (int i = 0; i < static_cast<int>(std::size(kStatementColumns)); ++i) {
        statement->setColumnWidth(i, kStatementColumns[i].width);
        statement->headerItem()->setTextAlignment(i, kStatementColumns[i].alignment | Qt::AlignVCenter);
    }
    shell::FitColumnsOnFirstFill(statement);

    auto* labels = new QHBoxLayout;
    labels->addWidget(m_refreshBalance);
    labels->addWidget(m_refreshStatement);
    labels->addStretch(1);
    auto* right = new QVBoxLayout;
    right->addLayout(labels);
    right->addWidget(statement, 1);

    auto* page = new QHBoxLayout(this);
    page->addWidget(m_logBox, 1);
    page->addLayout(right, 1);
}

}  // namespace qmesh::codes
