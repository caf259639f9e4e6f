#pragma once
// The login window: account, password, the version label and the login button.
#include <QWidget>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace qmesh::app {

class LoginWindow : public QWidget {
    Q_OBJECT
public:
    explicit LoginWindow(QWidget* parent = nullptr);

    QLineEdit* PasswordEdit() const { return m_password; }  // 密码
    QLabel* VersionLabel() const { return m_version; }      // 标签5
    QPushButton* LoginButton() const { return m_login; }    // 按钮1

    std::string Account() const;
    std::string Password() const;
    /// Focus into 账户 when it is empty, else into 密码.
    void ChooseFocus();

signals:
    /// 按钮1 was clicked, or Enter was pressed in 密码.
    void loginRequested();
    /// The operator closed the window.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QLineEdit* m_account = nullptr;
    QLineEdit* m_password = nullptr;
    QLabel* m_version = nullptr;
    QPushButton* m_login = nullptr;
};

}  // namespace qmesh::app
