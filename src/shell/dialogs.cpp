#include "shell/dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <mutex>

namespace qmesh::shell {
namespace {

QMessageBox::Icon ToQtIcon(DialogIcon icon) {
    switch (icon) {
        case DialogIcon::Information:
            return QMessageBox::Information;
        case DialogIcon::Warning:
            return QMessageBox::Warning;
        case DialogIcon::Error:
            return QMessageBox::Critical;
        case DialogIcon::Question:
            return QMessageBox::Question;
        case DialogIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

QString ToQt(const std::string& text) { return QString::fromStdString(text); }

// The title a window shows for `title`. An empty window title would show the program's name (the platform
// falls back to it), so an empty title is shown as a blank one.
QString WindowTitle(const std::string& title) { return title.empty() ? QStringLiteral(" ") : ToQt(title); }

bool OnGuiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// A message asked for off the GUI thread is shown there later; the caller does not wait for it (nothing waits on
// the GUI thread). A box whose owner is gone by then goes on the active window.
template <typename Show>
void ShowLater(QWidget* owner, Show show) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [owner = QPointer<QWidget>(owner), show = std::move(show)] { show(owner.data()); }, Qt::QueuedConnection);
}

// A question off the GUI thread would have to wait for the operator there: it is refused (answered No or
// cancelled) and named on stderr, as a fault of its caller.
bool RefusedOffGuiThread(const std::string& text) {
    if (OnGuiThread()) return false;
    std::fprintf(stderr, "question asked off the GUI thread, answered No: %s\n", text.c_str());
    return true;
}

// A box without an owner goes on the active window, as the system's message boxes do.
QWidget* OwnerOrActive(QWidget* owner) { return owner ? owner : QApplication::activeWindow(); }

// Shows a message box and returns the button pressed. The box lives on the heap and is watched: when its
// owner is destroyed while the box is open, the box goes with it and the answer is NoButton.
QMessageBox::StandardButton RunBox(QWidget* owner, const std::string& text, const std::string& title, DialogIcon icon,
                                   QMessageBox::StandardButtons buttons, int timeoutMs) {
    QPointer<QMessageBox> box =
        new QMessageBox(ToQtIcon(icon), WindowTitle(title), ToQt(text), buttons, OwnerOrActive(owner));
    box->setTextFormat(Qt::PlainText);  // the texts are shown exactly as given
    if (timeoutMs > 0) QTimer::singleShot(timeoutMs, box, [box] { box->done(QMessageBox::Ok); });
    const int answer = box->exec();
    delete box.data();
    return static_cast<QMessageBox::StandardButton>(answer);
}

// Used when there is no QApplication (a headless tool linked the shell by mistake): say it on stderr.
bool NoApplication(const std::string& text, const std::string& title) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    return true;
}

class QtDialogs : public Dialogs {
public:
    void ShowMessage(QWidget* owner, const std::string& text, const std::string& title, DialogIcon icon) override {
        if (NoApplication(text, title)) return;
        if (!OnGuiThread()) {
            ShowLater(owner, [=](QWidget* shown) { RunBox(shown, text, title, icon, QMessageBox::Ok, 0); });
            return;
        }
        RunBox(owner, text, title, icon, QMessageBox::Ok, 0);
    }

    void ShowTimedMessage(QWidget* owner, const std::string& text, const std::string& title, DialogIcon icon,
                          int timeoutMs) override {
        if (NoApplication(text, title)) return;
        if (!OnGuiThread()) {
            ShowLater(owner, [=](QWidget* shown) { RunBox(shown, text, title, icon, QMessageBox::Ok, timeoutMs); });
            return;
        }
        RunBox(owner, text, title, icon, QMessageBox::Ok, timeoutMs);
    }

    bool AskYesNo(QWidget* owner, const std::string& text, const std::string& title, DialogIcon icon) override {
        if (NoApplication(text, title)) return true;
        if (RefusedOffGuiThread(text)) return false;
        return RunBox(owner, text, title, icon, QMessageBox::Yes | QMessageBox::No, 0) != QMessageBox::No;
    }

    std::optional<std::string> AskText(QWidget* owner, const std::string& text, const std::string& title,
                                       const std::string& initial) override {
        if (NoApplication(text, title) || RefusedOffGuiThread(text)) return std::nullopt;
        {
            QPointer<QInputDialog> dialog = new QInputDialog(OwnerOrActive(owner));
            dialog->setInputMode(QInputDialog::TextInput);
            dialog->setWindowTitle(WindowTitle(title));
            dialog->setLabelText(ToQt(text));
            dialog->setTextValue(ToQt(initial));
            for (QLabel* label : dialog->findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
            const bool accepted = dialog->exec() == QDialog::Accepted && dialog;
            std::optional<std::string> answer;
            if (accepted) answer = dialog->textValue().toStdString();
            delete dialog.data();
            return answer;
        }
    }

    std::optional<std::string> AskSaveFile(QWidget* owner, const std::string& title, const std::string& suggestedName,
                                           const std::string& filter) override {
        if (NoApplication(suggestedName, title) || RefusedOffGuiThread(title)) return std::nullopt;
        {
            // Qt's own dialog rather than the desktop's: it speaks the console's language (the installed Qt
            // translation), whatever the desktop's locale.
            QPointer<QFileDialog> dialog =
                new QFileDialog(OwnerOrActive(owner), WindowTitle(title), QString(), ToQt(filter));
            dialog->setOption(QFileDialog::DontUseNativeDialog);
            dialog->setAcceptMode(QFileDialog::AcceptSave);
            dialog->setViewMode(QFileDialog::Detail);
            dialog->selectFile(ToQt(suggestedName));
            dialog->resize(dialog->sizeHint().expandedTo(QSize(820, 480)));  // dates and long names shown whole
            const bool accepted = dialog->exec() == QDialog::Accepted && dialog && !dialog->selectedFiles().isEmpty();
            std::optional<std::string> answer;
            if (accepted) answer = dialog->selectedFiles().front().toStdString();
            delete dialog.data();
            return answer;
        }
    }
};

std::mutex g_dialogsMutex;
std::unique_ptr<Dialogs> g_dialogs;

}  // namespace

Dialogs& Dialogs::Current() {
    std::lock_guard lock(g_dialogsMutex);
    if (!g_dialogs) g_dialogs = std::make_unique<QtDialogs>();
    return *g_dialogs;
}

std::unique_ptr<Dialogs> Dialogs::Install(std::unique_ptr<Dialogs> dialogs) {
    std::lock_guard lock(g_dialogsMutex);
    std::swap(g_dialogs, dialogs);
    return dialogs;
}

}  // namespace qmesh::shell
