#include "codes/vouchers_page.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "shell/controls.h"

namespace qmesh::codes {

using shell::MakeButton;
using shell::MakeControl;
using shell::MakeEdit;
using shell::MakeLabel;

VouchersPage::VouchersPage(QWidget* parent) : QWidget(parent) {
    auto* tabs = MakeControl<QTabWidget>("高级选择夹2");

    // Creation.
    auto* create = new QWidget;
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("卡密所含金额："), MakeEdit("卡密生成_金额"));
    form->addRow(QStringLiteral("生成卡密数量："), MakeEdit("卡密生成_数量"));
    form->addRow(QStringLiteral("生成备注内容："), MakeEdit("卡密生成_备注内容"));
    form->addRow(QString(), MakeButton<QPushButton>("按钮_生成卡密", "生成卡密"));
    m_creationLog = MakeControl<QPlainTextEdit>("卡密_生成日志");
    m_creationLog->setReadOnly(true);
    auto* createLayout = new QHBoxLayout(create);
    createLayout->addLayout(form, 1);
    createLayout->addWidget(m_creationLog, 3);
    tabs->addTab(create, QStringLiteral("卡密生成"));

    // Lookup, ban, unban.
    auto* manage = new QWidget;
    auto* input = new QVBoxLayout;
    input->addWidget(MakeLabel("", "输入要操作的卡密，一行一个"));
    input->addWidget(MakeControl<QPlainTextEdit>("编辑框_卡密查询_待查询"), 1);
    input->addWidget(MakeLabel("标签_卡密查询_数量提示", "当前卡密数量：0"));
    auto* buttons = new QVBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(MakeButton<QPushButton>("按钮_卡密查询_开始查询", "查询卡密状态"));
    buttons->addWidget(MakeButton<QPushButton>("按钮_批量封禁卡密", "批量_封禁卡密"));
    buttons->addWidget(MakeButton<QPushButton>("按钮_批量解封卡密", "批量_解封卡密"));
    buttons->addStretch(1);
    auto* result = new QVBoxLayout;
    result->addWidget(MakeLabel("", "操作结果"));
    auto* resultBox = MakeControl<QPlainTextEdit>("编辑框_卡密管理_操作结果");
    resultBox->setReadOnly(true);
    result->addWidget(resultBox, 1);
    auto* manageLayout = new QHBoxLayout(manage);
    manageLayout->addLayout(input, 2);
    manageLayout->addLayout(buttons);
    manageLayout->addLayout(result, 3);
    tabs->addTab(manage, QStringLiteral("卡密查询/封禁/解封"));

    auto* page = new QVBoxLayout(this);
    page->addWidget(tabs);
}

}  // namespace qmesh::codes
