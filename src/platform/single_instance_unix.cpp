/*
 * A file lock decides which copy is first, and a local socket only carries the request to show the
 * window. Acquire and RequestRaise build the socket path from the same directory and name, so
 * copies meet only when both agree. A copy that Acquire refuses calls RequestRaise; the first copy
 * collects the bytes of each connection and emits raiseRequested() when the request is complete.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QWidget>
#include <cerrno>
#include <memory>

#include "platform/single_instance.h"

namespace qmesh::platform {
namespace {

const QByteArray kRaiseRequest = "raise\n";
constexpr qsizetype kMaxRequestBytes = 64;  // anything longer is not one of ours
// Each round waits up to 100 ms for the connection and then sleeps 100 ms, so RequestRaise gives
// up after about 4 seconds.
constexpr int kConnectAttempts = 20;        // the first copy may hold the lock but not listen yet
constexpr int kConnectWaitMs = 100;

}  // namespace

QString SingleInstance::DefaultName() {
    return QStringLiteral("Q-mes管理端-") + QString::number(static_cast<qulonglong>(::getuid()));
}

QString SingleInstance::DefaultDirectory() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists()) return runtime;
    return QDir::tempPath();
}

SingleInstance::SingleInstance(QString name, QString directory, QObject* parent)
    : QObject(parent), m_name(std::move(name)), m_directory(std::move(directory)) {}

SingleInstance::~SingleInstance() {
    if (m_server) m_server->close();
    if (m_lockFd >= 0) ::close(m_lockFd);  // releases the lock
}

bool SingleInstance::Acquire() {
    const QString base = m_directory + QLatin1Char('/') + m_name;
    const QByteArray lockPath = QFile::encodeName(base + QStringLiteral(".lock"));
    // flock is released by the kernel when the process ends, so a crash never leaves a stale lock.
    int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // errno is read before close, which may overwrite it. Only a lock held elsewhere refuses
        // the start; other errors fall through with no descriptor.
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        fd = -1;
        if (held) return false;
    }
    // Without a usable lock file the console still starts: refusing would lock the operator out.
    m_lockFd = fd;

    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // This comes after the lock test, so a copy that finds the lock held never removes the running
    // copy's socket. It comes before listen, which would fail on a leftover socket file.
    QLocalServer::removeServer(base);  // a socket left behind by a crashed copy
    m_server->listen(base);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::OnNewConnection);
    return true;
}

bool SingleInstance::RequestRaise() {
    const QString base = m_directory + QLatin1Char('/') + m_name;
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        QLocalSocket socket;
        socket.connectToServer(base);
        if (socket.waitForConnected(kConnectWaitMs)) {
            socket.write(kRaiseRequest);
            const bool sent = socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
            return sent;
        }
        // A refused connection can fail at once, so the sleep is what gives the first copy time to
        // start listening.
        QThread::msleep(kConnectWaitMs);
    }
    return false;
}

void SingleInstance::OnNewConnection() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        // Both handlers hold copies of the lambda, and the shared pointer lets them add to one
        // buffer. A request that arrives in pieces is thus still recognised.
        auto buffer = std::make_shared<QByteArray>();
        auto read = [this, socket, buffer] {
            *buffer += socket->read(kMaxRequestBytes);
            if (buffer->contains(kRaiseRequest)) {
                // Emptied so that the final read on disconnect does not raise the window a second
                // time for the same request.
                buffer->clear();
                emit raiseRequested();
            } else if (buffer->size() >= kMaxRequestBytes) {
                // Cleared before abort, which can emit disconnected and so run this lambda again.
                buffer->clear();
                socket->abort();
            }
        };
        connect(socket, &QLocalSocket::readyRead, this, read);
        // The sender disconnects right after writing, so the remaining bytes are read here before
        // the socket is deleted.
        connect(socket, &QLocalSocket::disconnected, this, [socket, read] {
            read();
            socket->deleteLater();
        });
        // Bytes that came before readyRead was connected would otherwise wait for a signal that
        // may not come again.
        if (socket->bytesAvailable() > 0) read();
    }
}

void BringWindowToFront(QWidget* window) {
    if (!window) return;
    // Only the minimised flag is removed, so a maximised window comes back maximised.
    if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace qmesh::platform
