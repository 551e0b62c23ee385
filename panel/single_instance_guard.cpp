#include "panel/single_instance_guard.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QLocalSocket>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace panel {

namespace {

// Attempts at a lock file that a panel ending at the same moment removes.
constexpr int kLockAttempts = 8;

// The temporary folder as the user set it (TMPDIR): Qt's own answer is
// empty for one that does not exist, which would put the lock elsewhere.
QString temporaryFolder() {
    const QString set = qEnvironmentVariable("TMPDIR");
    return set.isEmpty() ? QStringLiteral("/tmp") : set;
}

} // namespace

QString SingleInstanceGuard::keyFor(const QString& programPath) {
    const QByteArray hash =
        QCryptographicHash::hash(programPath.toUtf8(), QCryptographicHash::Sha1).toHex();
    return "headset-panel-" + QString::fromLatin1(hash.left(16));
}

SingleInstanceGuard::SingleInstanceGuard(const QString& programPath, QObject* parent)
    : QObject(parent), m_key(keyFor(programPath)),
      m_lockPath(QDir::cleanPath(temporaryFolder() + "/" + m_key + ".lock")) {
    takeLock();
    if (m_start != Start::First) return;
    // A socket left by a killed instance is ours now that we hold the lock.
    QLocalServer::removeServer(m_key);
    if (!m_server.listen(m_key))
        qWarning().noquote() << QString("%1: a second start cannot reach this panel (%2)")
                                    .arg(m_server.fullServerName(), m_server.errorString());
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstanceGuard::onConnection);
}

void SingleInstanceGuard::takeLock() {
    const QByteArray path = QFile::encodeName(m_lockPath);
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        int fd = ::open(path.constData(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        // Another user's lock file in a shared folder may be opened, not created.
        if (fd < 0 && errno == EACCES)
            fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            m_reason = QString("cannot make %1: %2").arg(m_lockPath, qt_error_string(errno));
            return;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK) {
                m_start = Start::AnotherRuns;
                return;
            }
            m_reason = QString("cannot lock %1: %2").arg(m_lockPath, qt_error_string(error));
            return;
        }
        // A panel that ends removes its lock file while it holds the lock: the
        // lock counts only on the file that still bears the name.
        struct stat opened {
        }, named{};
        if (::fstat(fd, &opened) == 0 && ::stat(path.constData(), &named) == 0 &&
            opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
            m_lockFd = fd;
            m_start = Start::First;
            return;
        }
        ::close(fd);
    }
    m_reason = QString("cannot lock %1: it was replaced each time it was locked").arg(m_lockPath);
}

SingleInstanceGuard::~SingleInstanceGuard() {
    m_server.close();
    if (m_lockFd < 0) return;
    ::unlink(QFile::encodeName(m_lockPath).constData());
    ::close(m_lockFd);
}

bool SingleInstanceGuard::sendMessage(const QString& message, int timeoutMs) {
    if (!isRunning()) return false;
    QLocalSocket socket;
    socket.connectToServer(m_key);
    if (!socket.waitForConnected(timeoutMs)) return false;
    QByteArray bytes = message.toUtf8();
    bytes.append('\n');
    socket.write(bytes);
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    socket.disconnectFromServer();
    return true;
}

void SingleInstanceGuard::onConnection() {
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            while (socket->canReadLine())
                emit messageReceived(QString::fromUtf8(socket->readLine()).chopped(1));
        });
    }
}

} // namespace panel
