#pragma once

// One running panel per program file: the first instance holds a lock on a
// file in the temporary folder, "<key>.lock", and listens on a local socket;
// a later start finds the lock held and hands its message to the first
// instance instead. The lock is the system's lock on the open file, not its
// contents, so it is taken in a full temporary folder too, and one left by a
// panel that was killed is free again.

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace panel {

class SingleInstanceGuard : public QObject {
    Q_OBJECT
public:
    enum class Start {
        First,       // this instance holds the lock
        AnotherRuns, // another instance holds it
        Unguarded,   // the lock file cannot be made or locked: see reason()
    };

    // The key is formed from the program's file path.
    explicit SingleInstanceGuard(const QString& programPath, QObject* parent = nullptr);
    ~SingleInstanceGuard() override;

    Start start() const { return m_start; }
    bool isRunning() const { return m_start == Start::AnotherRuns; }
    // Why the lock could not be taken, naming the lock file and the system's
    // reason; empty unless unguarded.
    const QString& reason() const { return m_reason; }
    // Sends `message` to the running instance; false when none answers in time.
    bool sendMessage(const QString& message, int timeoutMs);

    static QString keyFor(const QString& programPath);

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
