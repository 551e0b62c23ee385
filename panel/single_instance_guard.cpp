#include "panel/single_instance_guard.h"

#include "panel/regular_file.h"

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

// Why what the lock file's name holds is not this user's lock file; empty
// when it is a regular file the user owns.
QString unusable(int fd) {
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) return qt_error_string(errno);
    if (!S_ISREG(opened.st_mode)) return QString("it is %1").arg(kindOfFile(opened.st_mode));
    if (opened.st_uid != ::geteuid())
        return QString("it belongs to another user (%1)").arg(opened.st_uid);
    return {};
}

} // namespace

QString SingleInstanceGuard::keyFor(const QString& programPath, uid_t user) {
    const QByteArray hash =
        QCryptographicHash::hash(programPath.toUtf8(), QCryptographicHash::Sha1).toHex();
    return QString("headset-panel-%1-%2").arg(QString::fromLatin1(hash.left(16))).arg(user);
}

SingleInstanceGuard::SingleInstanceGuard(const QString& programPath, QObject* parent)
    : QObject(parent), m_key(keyFor(programPath, ::geteuid())),
      m_lockPath(QDir::cleanPath(temporaryFolder() + "/" + m_key + ".lock")) {
    takeLock();
    if (m_start != Start::First) return;
    // A socket left by a killed instance is ours now that we hold the lock.
    QLocalServer::removeServer(m_key);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(m_key))
        qWarning().noquote() << QString("%1: a second start cannot reach this panel (%2)")
                                    .arg(m_server.fullServerName(), m_server.errorString());
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstanceGuard::onConnection);
}

void SingleInstanceGuard::takeLock() {
    const QByteArray path = QFile::encodeName(m_lockPath);
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        // Never waits (a FIFO at the name) and never follows a link.
        const int fd = ::open(path.constData(),
                              O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd < 0) {
            const int error = errno;
            struct stat named {};
            const bool there = ::lstat(path.constData(), &named) == 0;
            m_reason =
                there && (error == ELOOP || error == EISDIR)
                    ? QString("cannot use %1: it is %2").arg(m_lockPath, kindOfFile(named.st_mode))
                    : QString("cannot make %1: %2").arg(m_lockPath, qt_error_string(error));
            return;
        }
        const QString why = unusable(fd);
        if (!why.isEmpty()) {
            ::close(fd);
            m_reason = QString("cannot use %1: %2").arg(m_lockPath, why);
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
        if (::fstat(fd, &opened) == 0 && ::lstat(path.constData(), &named) == 0 &&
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
