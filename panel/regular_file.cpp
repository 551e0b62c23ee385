/*
 * Decides from a path's status alone whether a data file may be opened, and warns once per path
 * and file type about whatever stands there instead of a regular file.
 */
#include "panel/regular_file.h"

#include <QDebug>
#include <QFile>

#include <cerrno>
#include <mutex>
#include <set>

#include <sys/stat.h>

namespace panel {

// Only the file-type bits are tested; the symbolic-link case can arise only for a mode from lstat,
// because stat follows links.
const char* kindOfFile(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "not a regular file";
}

namespace {

// Each path is named once for each kind of thing found there.
bool firstWarning(const QString& path, mode_t mode) {
    static std::mutex lock;
    static std::set<std::pair<QString, mode_t>> warned;
    std::lock_guard<std::mutex> guard(lock);
    // Masking with S_IFMT keys the set on the file type alone, so a change of permissions brings
    // no second warning; the mutex guards the shared static set.
    return warned.insert({path, mode & S_IFMT}).second;
}

} // namespace

bool mayOpenDataFile(const QString& path) {
    struct stat status {};
    // stat follows a link, so a link to a FIFO is judged as the FIFO.
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        struct stat link {};
        if (errno == ENOENT && ::lstat(QFile::encodeName(path).constData(), &link) == 0 &&
            S_ISLNK(link.st_mode) && firstWarning(path, link.st_mode))
            qWarning().noquote() << QString("%1 is a link to %2, which does not exist; it is "
                                            "taken as missing")
                                        .arg(path, QFile::symLinkTarget(path));
        // Any failing stat, not only a missing path, counts as nothing there and is allowed.
        return true;
    }
    if (S_ISREG(status.st_mode)) return true;
    if (firstWarning(path, status.st_mode))
        qWarning().noquote() << QString("%1 is %2, not a regular file; it is taken as missing, "
                                        "left as it is and not written")
                                    .arg(path, kindOfFile(status.st_mode));
    return false;
}

} // namespace panel
