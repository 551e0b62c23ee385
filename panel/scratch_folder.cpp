#include "panel/scratch_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace panel {

namespace {

const QString kMark = ".new-";
constexpr int kSuffixChars = 6;
constexpr int kNamesTried = 64;
constexpr int kMostAsideNames = 10000;

QByteArray encoded(const QString& path) { return QFile::encodeName(path); }

QString randomSuffix() {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString suffix;
    for (int i = 0; i < kSuffixChars; ++i)
        suffix +=
            QLatin1Char(alphabet[QRandomGenerator::global()->bounded(int(sizeof alphabet) - 1)]);
    return suffix;
}

// "<file>.new-XXXXXX", for `file` or, when it is empty, for any file.
bool isScratchName(const QString& entry, const QString& file) {
    const int mark = int(entry.lastIndexOf(kMark));
    if (mark <= 0 || entry.size() - mark - kMark.size() != kSuffixChars) return false;
    if (!file.isEmpty() && entry.left(mark) != file) return false;
    for (int i = mark + int(kMark.size()); i < entry.size(); ++i) {
        const QChar c = entry[i];
        if (!(c >= 'a' && c <= 'z') && !(c >= '0' && c <= '9')) return false;
    }
    return true;
}

// The folder open as `fd` is still the one named `path`: neither removed
// nor replaced since it was opened.
bool stillNamed(int fd, const QByteArray& path) {
    struct stat opened {
    }, named{};
    return ::fstat(fd, &opened) == 0 && opened.st_nlink > 0 &&
           ::lstat(path.constData(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

// The names of the folder's entries; nothing when it cannot be listed.
std::optional<QList<QByteArray>> entriesOf(int fd) {
    DIR* listing = ::fdopendir(::dup(fd));
    if (listing == nullptr) return std::nullopt;
    ::rewinddir(listing); // the copy shares the folder's position with `fd`
    QList<QByteArray> names;
    while (const dirent* entry = ::readdir(listing)) {
        const QByteArray name = entry->d_name;
        if (name != "." && name != "..") names.append(name);
    }
    ::closedir(listing);
    return names;
}

// What a scratch folder holds that the panel made: its mark, and files
// the panel makes there and those Qt makes beside the new file while it
// writes it ("new.ini.lock", ...), each a regular file.
struct ScratchEntries {
    QList<QByteArray> own; // the mark last
    bool marked = false;
    bool foreign = false; // anything else is there
};

ScratchEntries scratchEntriesOf(int fd) {
    ScratchEntries entries;
    const std::optional<QList<QByteArray>> names = entriesOf(fd);
    if (!names) {
        entries.foreign = true;
        return entries;
    }
    for (const QByteArray& name : *names) {
        struct stat entry {};
        const bool file = ::fstatat(fd, name.constData(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISREG(entry.st_mode);
        if (file && name == ScratchFolder::kMarkFile && entry.st_size == 0) {
            entries.marked = true;
        } else if (file &&
                   (name == ScratchFolder::kKeptFile || name.startsWith(ScratchFolder::kNewFile))) {
            entries.own.append(name);
        } else {
            entries.foreign = true;
        }
    }
    if (entries.marked) entries.own.append(ScratchFolder::kMarkFile);
    return entries;
}

// For tests: runs between a stale folder's check and its removal.
std::function<void(const QString&)>& pauseAfterCheck() {
    static std::function<void(const QString&)> pause;
    return pause;
}

// Removes the names given, the mark last, then the folder, which stays when
// anything else came into it meanwhile. The caller holds its lock.
void removeChecked(int fd, const QList<QByteArray>& names, const QByteArray& path) {
    for (const QByteArray& name : names) ::unlinkat(fd, name.constData(), 0);
    ::rmdir(path.constData());
}

// A scratch folder no one holds, still at its name, bearing the panel's
// mark and holding nothing else than what the panel makes there, is
// removed: only the entries checked, never one that came after the check.
// Never a link, an unmarked folder, nor anything else of that name.
void removeIfStale(const QByteArray& path) {
    struct stat named {};
    if (::lstat(path.constData(), &named) != 0 || !S_ISDIR(named.st_mode)) return;
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && stillNamed(fd, path)) {
        const ScratchEntries entries = scratchEntriesOf(fd);
        if (entries.marked && !entries.foreign) {
            if (pauseAfterCheck()) pauseAfterCheck()(QFile::decodeName(path));
            removeChecked(fd, entries.own, path);
        }
    }
    ::close(fd);
}

void removeStale(const QString& folder, const QString& file) {
    const QStringList entries =
        QDir(folder).entryList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries)
        if (isScratchName(entry, file)) removeIfStale(encoded(folder + "/" + entry));
}

bool flushFolderOf(const QString& path) {
    const int fd =
        ::open(encoded(QFileInfo(path).path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool flushed = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    return flushed;
}

} // namespace

ScratchFolder::ScratchFolder(const QString& file) : m_file(file) {
    const QFileInfo info(file);
    removeStale(info.path(), info.fileName());
    for (int tried = 0; tried < kNamesTried; ++tried) {
        const QString path = file + kMark + randomSuffix();
        const QByteArray name = encoded(path);
        if (::mkdir(name.constData(), 0700) != 0) {
            if (errno == EEXIST) continue;
            fail("cannot make " + path);
            return;
        }
        const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) continue; // removed as stale by another start
        if (fd < 0) {
            fail("cannot open " + path);
            ::rmdir(name.constData());
            return;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const bool taken = errno == EWOULDBLOCK; // by another start, to remove it
            if (!taken) fail("cannot lock " + path);
            ::close(fd);
            if (taken) continue;
            ::rmdir(name.constData());
            return;
        }
        if (!stillNamed(fd, name)) {
            ::close(fd); // removed as stale between its making and its lock
            continue;
        }
        m_path = path;
        m_fd = fd;
        m_reason.clear();
        // Empty, so it is made on a full disk too.
        if (!write(kMarkFile, {})) {
            const QString reason = m_reason;
            removeChecked(m_fd, scratchEntriesOf(m_fd).own, name);
            ::close(m_fd);
            m_fd = -1;
            m_reason = reason;
        }
        return;
    }
    m_reason = QString("cannot make a scratch folder beside %1: the %2 names tried were taken")
                   .arg(file)
                   .arg(kNamesTried);
}

ScratchFolder::~ScratchFolder() {
    if (m_fd < 0) return;
    removeChecked(m_fd, scratchEntriesOf(m_fd).own, encoded(m_path));
    ::close(m_fd);
}

bool ScratchFolder::fail(const QString& what) {
    m_reason = what + ": " + qt_error_string(errno);
    return false;
}

bool ScratchFolder::write(const QString& name, const QByteArray& bytes) {
    if (!made()) return false;
    const int fd = ::openat(m_fd, encoded(name).constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return fail("cannot create " + filePath(name));
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;
        if (n <= 0) break;
        done += n;
    }
    const bool written = done == bytes.size();
    const int writeError = errno;
    const bool closed = ::close(fd) == 0;
    if (written && closed) return true;
    if (!written) errno = writeError;
    return fail("cannot write " + filePath(name));
}

bool ScratchFolder::flushToDisk(const QString& name) {
    const int fd = ::openat(m_fd, encoded(name).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail("cannot open " + filePath(name));
    const bool flushed = ::fsync(fd) == 0;
    const int flushError = errno;
    ::close(fd);
    errno = flushError;
    return flushed || fail("cannot flush " + filePath(name) + " to disk");
}

bool ScratchFolder::replaceFile(const QString& name) {
    if (!made()) return false;
    struct stat held {};
    if (::stat(encoded(m_file).constData(), &held) == 0 && S_ISREG(held.st_mode) &&
        ::fchmodat(m_fd, encoded(name).constData(), held.st_mode & 07777, 0) != 0)
        return fail("cannot give " + filePath(name) + " the permissions of " + m_file);
    if (!flushToDisk(name)) return false;
    if (::renameat(m_fd, encoded(name).constData(), AT_FDCWD, encoded(m_file).constData()) != 0)
        return fail("cannot rename " + filePath(name) + " to " + m_file);
    return flushFolderOf(m_file) || fail("cannot flush the folder of " + m_file);
}

bool ScratchFolder::keepUnderFreeName(const QString& name, const std::function<QString(int)>& aside,
                                      QString& kept) {
    if (!made() || !flushToDisk(name)) return false;
    if (!renameUnderFreeName(m_fd, filePath(name), aside, kept, m_reason)) return false;
    return flushFolderOf(kept) || fail("cannot flush the folder of " + kept);
}

bool renameUnderFreeName(int folderFd, const QString& path,
                         const std::function<QString(int)>& aside, QString& kept, QString& reason) {
    const QByteArray from = encoded(folderFd == AT_FDCWD ? path : QFileInfo(path).fileName());
    for (int n = 1; n <= kMostAsideNames; ++n) {
        const QString candidate = aside(n);
        if (::renameat2(folderFd, from.constData(), AT_FDCWD, encoded(candidate).constData(),
                        RENAME_NOREPLACE) == 0) {
            kept = candidate;
            return true;
        }
        if (errno != EEXIST) {
            reason =
                QString("cannot rename %1 to %2: %3").arg(path, candidate, qt_error_string(errno));
            return false;
        }
    }
    reason = QString("%1 and the %2 names after it are all taken")
                 .arg(aside(1))
                 .arg(kMostAsideNames - 1);
    return false;
}

QString scratchNameFault(const QString& fileName) {
    const qsizetype longest = NAME_MAX - kMark.size() - kSuffixChars;
    const qsizetype length = encoded(fileName).size();
    if (length <= longest) return {};
    return QString("its file name is %1 bytes long, more than the %2 that leave room for the "
                   "name it is written under")
        .arg(length)
        .arg(longest);
}

void removeStaleScratchFolders(const QString& folder) { removeStale(folder, QString()); }

void pauseScratchRemovalAfterCheck(std::function<void(const QString& folder)> pause) {
    pauseAfterCheck() = std::move(pause);
}

} // namespace panel
