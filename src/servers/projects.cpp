#include "servers/projects.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "commands/changes.h"
#include "commands/projects.h"
#include "formats/project_list.h"
#include "servers/search_rules.h"
#include "shell/controls.h"
#include "shell/dialogs.h"
#include "shell/gui_waiter.h"

namespace qmesh::servers {

using shell::DialogIcon;
using shell::Dialogs;
using shell::Q;
using shell::U8;

Projects::Projects(link::RequestSender& link, ProjectControls controls, QObject* parent)
    : QObject(parent), m_link(link), m_controls(controls) {
    connect(m_controls.saveButton, &QPushButton::clicked, this, [this] { Save(); });
    connect(m_controls.reloadButton, &QPushButton::clicked, this, [this] { Refresh(); });
    connect(m_controls.searchButton, &QPushButton::clicked, this, [this] { Search(); });
}

void Projects::SetButtonsEnabled(bool enabled) {
    m_controls.saveButton->setEnabled(enabled);
    m_controls.reloadButton->setEnabled(enabled);
}

void Projects::Refresh() {
    shell::GuiWaiter::RunOutsideWaits(this, [this] {
        SetButtonsEnabled(false);
        RefreshOnce();
        SetButtonsEnabled(true);
    });
}

void Projects::RefreshOnce() {
    // A failed request leaves the lists empty, as an empty project list would.
    const std::string text = commands::GetProjects(m_link).value;
    m_controls.projectChoice->clear();
    m_controls.searchProject->clear();
    m_controls.searchProject->addItem(QString());
    m_controls.listEdit->setPlainText(shell::BoxDisplayText(text));
    for (const std::string& name : formats::ProjectNames(text)) {
        m_controls.projectChoice->addItem(Q(name));
        m_controls.searchProject->addItem(Q(name));
    }
    m_controls.projectChoice->setCurrentIndex(0);
    m_controls.searchProject->setCurrentIndex(0);
}

void Projects::Save() {
    QWidget* owner = m_controls.listEdit->window();
    const formats::ProjectListCheck check = formats::CheckProjectListText(shell::BoxText(m_controls.listEdit->toPlainText()));
    if (!check.ok) {
        Dialogs::Current().ShowMessage(
            owner, "格式为 项目名称：进程名1.exe,进程名2.exe 请检查第" + std::to_string(check.badLine) + "行", "错误",
            DialogIcon::None);
        return;
    }
    SetButtonsEnabled(false);
    const auto settled = commands::SettleUploadProjects(m_link, check.normalized);
    SetButtonsEnabled(true);
    if (settled.IsDone()) {
        Dialogs::Current().ShowMessage(owner, "保存项目成功", "成功", DialogIcon::None);
    } else if (settled.IsUnknown()) {
        Dialogs::Current().ShowMessage(owner, std::string(commands::kUnknownOutcomeText), "提示", DialogIcon::None);
    } else {
        Dialogs::Current().ShowMessage(owner, "新保存项目失败！请检查服务器连接后重试", "失败", DialogIcon::None);
    }
    Refresh();
}

void Projects::Search() {
    QWidget* owner = m_controls.searchText->window();
    const std::string text = U8(m_controls.searchText->text());
    if (text.empty()) {
        Dialogs::Current().ShowMessage(owner, "请输入搜索内容", " ", DialogIcon::None);
        return;
    }
    std::vector<std::string> items;
    for (int i = 0; i < m_controls.projectChoice->count(); ++i)
        items.push_back(U8(m_controls.projectChoice->itemText(i)));
    const int found = FindProject(items, text, m_controls.fuzzy->isChecked());
    if (found >= 0) {
        m_controls.projectChoice->setCurrentIndex(found);
    } else {
        Dialogs::Current().ShowMessage(owner, "没有搜索到！", " ", DialogIcon::None);
    }
}

}  // namespace qmesh::servers
