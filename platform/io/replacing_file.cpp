/*
 * Writes a target's replacement through a new file of its own. create first removes new files left
 * by dead writers, then makes an exclusively created, locked file under a random suffix. append
 * fills it, and replaceTarget or keepUnderFreeName flushes it and renames it into place, then
 * flushes the folder. create sets newFile_ and descriptor_ together; a successful rename or fail
 * clears both, and fail also unlinks the file, so the destructor removes only a file that never
 * took a place. The lock held through descriptor_ is what tells removeIfStale that a writer is
 * still at work.
 */
#include "platform/io/replacing_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace io {
namespace {

constexpr std::string_view newFileMark = ".new-";
// isNewFileName accepts only suffixes of exactly this length, so a new file named with a suffix of
// another length is never taken for stale.
constexpr std::size_t suffixChars = 6;
// Aside names tried before renameToFreeName gives up.
constexpr int maxFreeNamesTried = 1000;

std::string withReason(const std::string& what) { return what + ": " + std::strerror(errno); }

// Six characters of [a-z0-9], as mkstemp would pick.
std::string randomSuffix() {
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<unsigned> fallback{0};
    unsigned char bytes[suffixChars] = {};
    // A short or failed read falls back to a seed from the process id and a counter, so two
    // fallbacks in one process still get different seeds.
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // Only a name: exclusive creation keeps it from meeting another.
        const unsigned seed = static_cast<unsigned>(::getpid()) * 2654435761u + fallback++;
        for (std::size_t i = 0; i < suffixChars; ++i)
            bytes[i] = static_cast<unsigned char>(seed >> (4 * i));
    }
    std::string suffix;
    // Each byte is reduced modulo the 36 letters and digits; the array's terminating zero is
    // excluded by the minus one.
    for (const unsigned char b : bytes) suffix += alphabet[b % (sizeof alphabet - 1)];
    return suffix;
}

// "<target>.new" (what earlier versions wrote) or "<target>.new-XXXXXX".
bool isNewFileName(std::string_view entry, std::string_view target) {
    // Example: for target "reg", "reg.new-ab12cd" leaves ".new-ab12cd", 5 + 6 = 11 characters, and
    // matches; "reg2.new" leaves "2.new" and does not.
    if (!entry.starts_with(target)) return false;
    entry.remove_prefix(target.size());
    if (entry == ".new") return true;
    return entry.starts_with(newFileMark) && entry.size() == newFileMark.size() + suffixChars;
}

// Removes a new file no writer holds: a regular file (never a link, a FIFO
// or a device, which are not even opened), locked by no one, still the
// entry of that name.
void removeIfStale(const std::filesystem::path& path) {
    struct stat named {};
    // lstat does not follow links, so only a name that is itself a regular file goes on to be
    // opened.
    if (::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return;
    const HostDescriptor file(
        ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    struct stat opened {};
    if (file.get() < 0 || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return;
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return; // its writer is at work
    // The name is removed only if it still refers to the very file that was opened and locked, not
    // to one planted under it since.
    if (::lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino)
        ::unlink(path.c_str());
}

void removeStaleNewFiles(const std::filesystem::path& target) {
    // A bare file name has no parent path, so its folder is the current directory.
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    const std::string name = target.filename().string();
    std::error_code error;
    // An error opening or advancing through the folder ends the scan quietly; leftovers stay until
    // a later create.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (isNewFileName(it->path().filename().string(), name)) removeIfStale(it->path());
    }
}

// Flushes the folder holding path to disk, so that a rename into it lasts:
// empty when done, else why not.
std::string flushFolderOf(const std::filesystem::path& path) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    const HostDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0 && ::fsync(directory.get()) == 0) return {};
    return withReason("cannot flush the folder " + folder.string()) +
           "; the file is in its place, but a crash may still undo its rename";
}

} // namespace

ReplacingFile::ReplacingFile(std::filesystem::path target, NameSuffixes suffixes)
    : target_(std::move(target)), suffixes_(std::move(suffixes)) {}

ReplacingFile::~ReplacingFile() {
    // This runs before descriptor_ is destroyed, so the lock is still held when the name is
    // unlinked.
    if (!newFile_.empty()) ::unlink(newFile_.c_str()); // still locked, so no one else's
}

bool ReplacingFile::fail(std::string reason) {
    reason_ = std::move(reason);
    // std::exchange empties newFile_ as it unlinks, so neither the destructor nor a later fail
    // unlinks the name a second time.
    if (!newFile_.empty()) ::unlink(std::exchange(newFile_, {}).c_str());
    descriptor_.reset();
    return false;
}

bool ReplacingFile::create() {
    // A second call fails, and through fail it removes the file the first call made.
    if (!newFile_.empty()) return fail("a new file is created once");
    removeStaleNewFiles(target_);
    for (int tried = 0; tried < maxNamesTried; ++tried) {
        std::filesystem::path name = target_;
        name += std::string(newFileMark) + (suffixes_ ? suffixes_() : randomSuffix());
        HostDescriptor file(::open(
            name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644));
        // Each continue closes the descriptor at the end of the iteration and tries a fresh
        // suffix.
        if (file.get() < 0 && errno == EEXIST) continue; // taken by anything: another name
        if (file.get() < 0)
            return fail(withReason("cannot create a new file beside " + target_.string()));
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
            // Another writer's removeIfStale holds the lock and will unlink this file, so it is
            // left to that writer.
            if (errno == EWOULDBLOCK) continue; // taken for stale and being removed
            const std::string reason = withReason("cannot lock " + name.string());
            ::unlink(name.c_str());
            return fail(reason);
        }
        struct stat opened {};
        // A link count of 0 means a remover unlinked the file between its creation and this lock.
        if (::fstat(file.get(), &opened) == 0 && opened.st_nlink == 0) continue; // removed as stale
        newFile_ = std::move(name);
        descriptor_ = std::move(file);
        return true;
    }
    return fail("cannot create a new file beside " + target_.string() + ": " +
                std::to_string(maxNamesTried) + " names tried were all taken");
}

bool ReplacingFile::append(std::string_view bytes) {
    if (newFile_.empty()) return fail("no new file was created for " + target_.string());
    if (!writeAll(descriptor_.get(), bytes))
        return fail(withReason("cannot write " + newFile_.string()));
    return true;
}

bool ReplacingFile::flushNewFile() {
    if (newFile_.empty()) return fail("no new file was created for " + target_.string());
    if (::fsync(descriptor_.get()) != 0)
        return fail(withReason("cannot write " + newFile_.string()));
    return true;
}

bool ReplacingFile::replaceTarget() {
    // Flushing before the rename means the target's name never points at text that is not yet on
    // disk.
    if (!flushNewFile()) return false;
    const ContainedFile target = examineContainedFile(target_.parent_path(), target_);
    if (target.outcome != ContainedOutcome::Opened && target.outcome != ContainedOutcome::Missing)
        return fail("will not replace " + target_.string() + ": " + target.reason);
    if (::rename(newFile_.c_str(), target_.c_str()) != 0)
        return fail(withReason("cannot rename " + newFile_.string() + " to " + target_.string()));
    // Cleared before the folder flush, so the name now holding the target's text is never
    // unlinked, even if the flush fails.
    newFile_.clear();
    descriptor_.reset();
    warning_ = flushFolderOf(target_);
    return true;
}

bool ReplacingFile::keepUnderFreeName(const std::function<std::filesystem::path(int)>& name,
                                      std::filesystem::path& kept) {
    if (!flushNewFile()) return false;
    std::string reason;
    if (!renameToFreeName(newFile_, name, kept, reason, warning_)) return fail(reason);
    newFile_.clear();
    descriptor_.reset();
    return true;
}

bool renameToFreeName(const std::filesystem::path& from,
                      const std::function<std::filesystem::path(int)>& name,
                      std::filesystem::path& kept, std::string& reason, std::string& warning) {
    for (int n = 1; n <= maxFreeNamesTried; ++n) {
        const std::filesystem::path candidate = name(n);
        // RENAME_NOREPLACE fails with EEXIST rather than replace a name that is taken; example:
        // name(1) taken, name(2) free, kept is name(2).
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) ==
            0) {
            kept = candidate;
            warning = flushFolderOf(kept);
            return true;
        }
        // Any error other than a taken name stops the search, since another name would fail the
        // same way.
        if (errno != EEXIST) {
            reason = withReason("cannot rename " + from.string() + " to " + candidate.string());
            return false;
        }
    }
    // reason is set only on failure and warning only on success.
    reason = "cannot rename " + from.string() + ": " + name(1).string() + " and the " +
             std::to_string(maxFreeNamesTried - 1) + " names after it are all taken";
    return false;
}

} // namespace io
