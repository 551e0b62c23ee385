#pragma once

// One running panel per program file and user: the first instance holds a
// lock on a file in the temporary folder, "<key>.lock", and listens on a
// local socket only its user may reach; a later start of the same user finds
// the lock held and hands its message to the first instance instead. The
// lock is the system's lock on the open file, not its contents, so it is
// taken in a full temporary folder too, and one left by a panel that was
// killed is free again. The lock file is opened without waiting and without
// following a link, and used only when it is a regular file of its user:
// nothing another user puts at its name in a shared folder stops a start.

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <sys/types.h>

namespace panel {

class SingleInstanceGuard : public QObject {
    Q_OBJECT
public:
    enum class Start {
        First,       // this instance holds the lock
        AnotherRuns, // another instance holds it
        Unguarded,   // the lock file cannot be made, used or locked: see reason()
    };

    // The key is formed from the program's file path and the user's id.
    explicit SingleInstanceGuard(const QString& programPath, QObject* parent = nullptr);
    ~SingleInstanceGuard() override;

    Start start() const { return m_start; }
    bool isRunning() const { return m_start == Start::AnotherRuns; }
    // Why the lock could not be taken, naming the lock file and the system's
    // reason; empty unless unguarded.
    const QString& reason() const { return m_reason; }
    // Sends `message` to the running instance; false when none answers in time.
    bool sendMessage(const QString& message, int timeoutMs);

    static QString keyFor(const QString& programPath, uid_t user);

signals:
    void messageReceived(const QString& message);

private:
    void takeLock();
    void onConnection();

    QString m_key;
    QString m_lockPath;
    int m_lockFd = -1;
    Start m_start = Start::Unguarded;
    QString m_reason;
    QLocalServer m_server;
};

} // namespace panel
