#include "codes/pickup_codes_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "shell/controls.h"

namespace qmesh::codes {

using shell::MakeButton;
using shell::MakeControl;
using shell::MakeLabel;

PickupCodesPage::PickupCodesPage(QWidget* parent) : QWidget(parent) {
    auto* codes = MakeControl<QListWidget>("提货码列表");
    m_details = MakeControl<QPlainTextEdit>("提货码编辑框");
    m_details->setReadOnly(true);

    auto* left = new QVBoxLayout;
    left->addWidget(MakeButton<QPushButton>("刷新提货码", "刷新提货码"));
    left->addWidget(codes, 1);
    left->addWidget(MakeButton<QPushButton>("复制选中提货码", "复制选中提货码"));
    left->addWidget(MakeButton<QPushButton>("删除提货码", "删除选中提货码"));
    left->addWidget(MakeButton<QPushButton>("删除过期提货码", "删除过期提货码"));

    auto* right = new QVBoxLayout;
    right->addWidget(shell::MakeNote("", "点击提货码查询详细信息_代理只可查询管理自己生成的提货码"));
    right->addWidget(m_details, 1);

    auto* page = new QHBoxLayout(this);
    page->addLayout(left, 1);
    page->addLayout(right, 3);
}

}  // namespace qmesh::codes
