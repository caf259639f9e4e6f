/*
 * Builds the fixed-size login form and reports what the operator does through signals. The button
 * and Enter in the password box both raise loginRequested; the window does not log in itself, and
 * whoever handles the signal reads Account() and Password().
 */
#include "app/login_window.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "shell/console_icon.h"
#include "shell/controls.h"

namespace qmesh::app {

using shell::ConsoleIcon;
using shell::MakeButton;
using shell::MakeEdit;
using shell::MakeLabel;
using shell::Q;
using shell::U8;

LoginWindow::LoginWindow(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("验证窗口"));
    setWindowTitle(QStringLiteral("Q-mesh管理端"));
    setWindowIcon(ConsoleIcon());
    // Closing only hides the window, so its fields can still be read afterwards and its owner
    // decides when to delete it.
    setAttribute(Qt::WA_DeleteOnClose, false);

    m_account = MakeEdit("账户", "", this);
    m_password = MakeEdit("密码", "", this);
    m_password->setEchoMode(QLineEdit::Password);
    m_version = MakeLabel("标签5", "", this);
    m_version->setAlignment(Qt::AlignCenter);
    m_login = MakeButton<QPushButton>("按钮1", "登录管理端", this);

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(10, 6, 10, 6);
    layout->setVerticalSpacing(4);
    layout->addWidget(MakeLabel("标签3", "登录账户:", this), 0, 0);
    layout->addWidget(m_account, 0, 1);
    layout->addWidget(MakeLabel("标签4", "登录密码:", this), 1, 0);
    layout->addWidget(m_password, 1, 1);
    // The label and the button each span both columns of the grid.
    layout->addWidget(m_version, 2, 0, 1, 2);
    layout->addWidget(m_login, 3, 0, 1, 2);
    setFixedSize(246, 133);

    connect(m_login, &QPushButton::clicked, this, &LoginWindow::loginRequested);
    // Enter in the password box acts as the button.
    connect(m_password, &QLineEdit::returnPressed, this, &LoginWindow::loginRequested);
}

std::string LoginWindow::Account() const { return U8(m_account->text()); }

std::string LoginWindow::Password() const { return U8(m_password->text()); }

void LoginWindow::ChooseFocus() {
    if (m_account->text().isEmpty()) {
        m_account->setFocus();
    } else {
        m_password->setFocus();
    }
}

// The event is accepted so the close goes ahead, and closed() is emitted before Qt hides the
// window. A close() call from code comes through here and emits it too; hide() does not.
void LoginWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    emit closed();
}

}  // namespace qmesh::app
