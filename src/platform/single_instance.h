#pragma once
// Only one copy of the console runs per user. The first copy holds an instance lock and listens on a local
// socket; a later copy finds the lock taken, tells its operator, asks the first one to bring its window forward
// and ends.
#include <QObject>
#include <QString>

class QLocalServer;
class QWidget;

namespace qmesh::platform {

class SingleInstance : public QObject {
    Q_OBJECT

public:
    /// The instance name of this user: "Q-mes管理端-" + the user id.
    static QString DefaultName();
    /// Where the lock file and the socket live: $XDG_RUNTIME_DIR when it exists, else the temporary directory.
    static QString DefaultDirectory();

    explicit SingleInstance(QString name = DefaultName(), QString directory = DefaultDirectory(),
                            QObject* parent = nullptr);
    ~SingleInstance() override;

    /// True when this is the first copy: it now holds the lock (kept until destruction) and emits
    /// raiseRequested() whenever a later copy starts. False when another copy runs (RequestRaise asks it to come
    /// forward). A socket left behind by a crashed copy is removed. Call once, on the GUI thread, before the
    /// windows open.
    [[nodiscard]] bool Acquire();
    /// Asks the running copy to bring its window forward; false when it could not be reached. A refused copy
    /// calls it after its warning, so that the raised window cannot hide the warning.
    bool RequestRaise();

signals:
    /// A later copy was started and asks this one to show its window.
    void raiseRequested();

private:
    void OnNewConnection();

    QString m_name;
    QString m_directory;
    int m_lockFd = -1;
    QLocalServer* m_server = nullptr;
};

/// Restores `window` when minimised and brings it to the top without moving or resizing it.
void BringWindowToFront(QWidget* window);

}  // namespace qmesh::platform
