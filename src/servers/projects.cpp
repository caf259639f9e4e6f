/*
 * Keeps the project list box and the two combo boxes in step with the server. A read runs as a job
 * in lane 0; its answer goes into m_state and, when good, into the controls, and the end of the
 * job sets the buttons again. A save passes the text check, uploads the normalized text in the
 * same lane and ends in a new read, so a list shown after it comes from the server. The search
 * works on the combo box items alone and sends nothing.
 */
#include "servers/projects.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "commands/changes.h"
#include "commands/projects.h"
#include "formats/project_list.h"
#include "servers/search_rules.h"
#include "shell/controls.h"
#include "shell/dialogs.h"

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
    ShowState();  // nothing read yet: nothing to save
}

// Has to run after each change of m_jobs or m_state, since nothing else in this class sets the two
// buttons and the note.
void Projects::ShowState() {
    const bool idle = !m_jobs.Busy();
    m_controls.saveButton->setEnabled(idle && m_state.Saveable());
    m_controls.reloadButton->setEnabled(idle);
    if (m_controls.readNote) {
        const std::string note = m_state.Note();
        m_controls.readNote->setText(Q(note));
        m_controls.readNote->setVisible(!note.empty());
    }
}

void Projects::Refresh(std::function<void()> then) {
    // The job gets a pointer to the link instead of `this`, so the work off the GUI thread touches
    // neither the controls nor m_state; both change in the answer callback.
    const bool started = m_jobs.Call([link = &m_link] { return commands::GetProjects(*link); },
                                     [this](auto answer) {
                                         if (answer.Ok()) {
                                             m_state.ReadSucceeded(answer.value);
                                             ShowList(answer.value);
                                         } else {
                                             m_state.ReadFailed();  // the box and the choices keep the last list
                                         }
                                     },
                                     {.lane = 0, .onFinished = [this, then] {
                                          ShowState();
                                          if (then) then();
                                      }});
    // `then` runs on this path too, so a caller that waits for it is not left hanging; it finds
    // the list as last read.
    if (!started) {
        // A save or a refresh is on its way and refreshes when it is done.
        if (then) then();
        return;
    }
    ShowState();
}

// Because of the empty first item, a name at index i of projectChoice sits at i + 1 in
// searchProject: two names give counts of 2 and 3.
void Projects::ShowList(const std::string& text) {
    m_controls.projectChoice->clear();
    m_controls.searchProject->clear();
    m_controls.searchProject->addItem(QString());
    // Replaces the whole box, unsaved edits included.
    m_controls.listEdit->setPlainText(shell::BoxDisplayText(text));
    for (const std::string& name : formats::ProjectNames(text)) {
        m_controls.projectChoice->addItem(Q(name));
        m_controls.searchProject->addItem(Q(name));
    }
    m_controls.projectChoice->setCurrentIndex(0);
    m_controls.searchProject->setCurrentIndex(0);
}

void Projects::Save() {
    // Tested here as well as in ShowState, because Save is public and can be called while its
    // button is disabled.
    if (!m_state.Saveable() || m_jobs.Busy()) return;  // a list that was not read is never sent back
    QWidget* owner = m_controls.listEdit->window();
    const formats::ProjectListCheck check =
        formats::CheckProjectListText(shell::BoxText(m_controls.listEdit->toPlainText()));
    if (!check.ok) {
        Dialogs::Current().ShowMessage(
            owner, "格式为 项目名称：进程名1.exe,进程名2.exe 请检查第" + std::to_string(check.badLine) + "行", "错误",
            DialogIcon::None);
        return;
    }
    // The job outlives this call, so it takes its own copy of the checked text.
    m_jobs.Call([link = &m_link, text = check.normalized] { return commands::SettleUploadProjects(*link, text).kind; },
                [owner](commands::Settled settled) {
                    if (settled == commands::Settled::Done) {
                        Dialogs::Current().ShowMessage(owner, "保存项目成功", "成功", DialogIcon::None);
                    } else if (settled == commands::Settled::Unknown) {
                        Dialogs::Current().ShowMessage(owner, std::string(commands::kUnknownOutcomeText), "提示",
                                                       DialogIcon::None);
                    } else {
                        Dialogs::Current().ShowMessage(owner, "新保存项目失败！请检查服务器连接后重试", "失败",
                                                       DialogIcon::None);
                    }
                },
                {.lane = 0, .onFinished = [this] { Refresh(); }});
    // Locks the buttons during the upload; the refresh in onFinished sets them again.
    ShowState();
}

void Projects::Search() {
    QWidget* owner = m_controls.searchText->window();
    const std::string text = U8(m_controls.searchText->text());
    // Every item contains the empty text, so a fuzzy search for it would select item 0.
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
