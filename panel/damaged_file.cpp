#include "panel/damaged_file.h"

#include <QDebug>
#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace panel {

namespace {

QString asideName(const QString& path, int n) {
    return n == 1 ? path + ".damaged" : path + ".damaged-" + QString::number(n);
}

class NewFile {
public:
    explicit NewFile(const QString& path)
        : m_fd(::open(QFile::encodeName(path).constData(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666)) {}
    ~NewFile() {
        if (m_fd >= 0) ::close(m_fd);
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    bool made() const { return m_fd >= 0; }
    bool writeAll(const QByteArray& bytes) {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(m_fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += n;
        }
        return ::fsync(m_fd) == 0;
    }

private:
    int m_fd;
};

} // namespace

bool keepDamagedCopy(const QString& path, const QByteArray& bytes, const QString& fault) {
    // Names already taken, by a file or by a link, are passed over.
    constexpr int kMostCopies = 10000;
    QString aside;
    for (int n = 1; n <= kMostCopies; ++n) {
        aside = asideName(path, n);
        NewFile copy(aside);
        if (!copy.made() && errno == EEXIST) continue;
        if (copy.made() && copy.writeAll(bytes)) {
            qWarning().noquote() << QString("%1 is damaged (%2); it is kept as %3 and what could "
                                            "be read is written back with the change")
                                        .arg(path, fault, aside);
            return true;
        }
        if (copy.made()) QFile::remove(aside);
        break;
    }
    qWarning().noquote() << QString("%1 is damaged (%2) and could not be kept as %3; "
                                    "it is left as it is")
                                .arg(path, fault, aside);
    return false;
}

} // namespace panel
