/*
 * Opens or examines a host file only when it resolves to a regular file inside a folder.
 * resolveInside canonicalises both folder and path and checks containment; byType then refuses
 * directories and special files. Opening uses the resolved path without following a final link and
 * without blocking, then judges the descriptor's own type with fstat. Examining uses lstat on the
 * resolved path instead. Every refusal carries an outcome and a reason, and only a regular file
 * keeps its descriptor.
 */
#include "platform/io/contained_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace io {
namespace {

// A refusal never holds a descriptor, since HostDescriptor starts at -1.
ContainedFile refusal(ContainedOutcome outcome, std::string reason) {
    ContainedFile file;
    file.outcome = outcome;
    file.reason = std::move(reason);
    return file;
}

// True when path lies inside folder (both resolved, so no ".." or link is left).
bool inside(const std::filesystem::path& folder, const std::filesystem::path& path) {
    // Compares component by component. Folder /a/b contains /a/b/c because the folder runs out
    // first and the path still has a component left. /a/b itself fails because nothing is left,
    // and /a/bc fails because "bc" differs from "b".
    const auto [folderEnd, pathAt] =
        std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return folderEnd == folder.end() && pathAt != path.end();
}

const char* typeName(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a link";
    return "not a file";
}

// Where path leads once its links are resolved, when that is inside folder:
// outcome Opened with resolved set; otherwise the refusal.
ContainedFile resolveInside(const std::filesystem::path& folder, const std::filesystem::path& path,
                            std::filesystem::path& resolved) {
    std::error_code error;
    // An empty folder, as parent_path gives for a bare file name, means the current directory.
    const std::filesystem::path root =
        std::filesystem::canonical(folder.empty() ? "." : folder, error);
    if (error) return refusal(ContainedOutcome::Failed, "its folder: " + error.message());
    struct stat entry {};
    // lstat on the unresolved path separates a missing name from other errors. A dangling link
    // passes here and is caught by canonical below.
    if (::lstat(path.c_str(), &entry) != 0) {
        if (errno == ENOENT) return refusal(ContainedOutcome::Missing, "no such file");
        return refusal(ContainedOutcome::Failed, std::strerror(errno));
    }
    resolved = std::filesystem::canonical(path, error);
    if (error) {
        if (error == std::errc::no_such_file_or_directory)
            return refusal(ContainedOutcome::Missing, "a link to no file");
        return refusal(ContainedOutcome::Failed, "resolving its links: " + error.message());
    }
    if (!inside(root, resolved))
        return refusal(ContainedOutcome::Outside, "a link leading outside " + root.string() +
                                                      " (to " + resolved.string() + ")");
    // Opened here only means the path passed; callers still check the type.
    ContainedFile file;
    file.outcome = ContainedOutcome::Opened;
    return file;
}

// The refusal of a file of this type; Opened for a regular file.
ContainedFile byType(mode_t mode) {
    if (S_ISDIR(mode))
        return refusal(ContainedOutcome::Directory, "a directory, not a regular file");
    if (!S_ISREG(mode))
        return refusal(ContainedOutcome::NotRegular,
                       std::string(typeName(mode)) + ", not a regular file");
    ContainedFile file;
    file.outcome = ContainedOutcome::Opened;
    return file;
}

} // namespace

// Guards self-assignment, then closes the current descriptor before taking the other's.
HostDescriptor& HostDescriptor::operator=(HostDescriptor&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

int HostDescriptor::release() { return std::exchange(fd_, -1); }

void HostDescriptor::reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

// An interrupted write is retried. A write that takes nothing would loop forever, so it fails with
// EIO, and a partial write moves past what was written.
bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t put = ::write(fd, text.data(), text.size());
        if (put < 0 && errno == EINTR) continue;
        if (put == 0) errno = EIO;
        if (put <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

ContainedFile examineContainedFile(const std::filesystem::path& folder,
                                   const std::filesystem::path& path) {
    std::filesystem::path resolved;
    ContainedFile found = resolveInside(folder, path, resolved);
    if (found.outcome != ContainedOutcome::Opened) return found;
    struct stat entry {};
    // The resolved path is checked again without following links, so a link swapped in after
    // resolving is refused.
    if (::lstat(resolved.c_str(), &entry) != 0) {
        if (errno == ENOENT) return refusal(ContainedOutcome::Missing, "no such file");
        return refusal(ContainedOutcome::Failed, std::strerror(errno));
    }
    if (S_ISLNK(entry.st_mode))
        return refusal(ContainedOutcome::Outside, "a link put in place while it was examined");
    return byType(entry.st_mode);
}

ContainedFile openContainedFile(const std::filesystem::path& folder,
                                const std::filesystem::path& path) {
    std::filesystem::path resolved;
    ContainedFile found = resolveInside(folder, path, resolved);
    if (found.outcome != ContainedOutcome::Opened) return found;

    // The resolved path has no link left; one put there since is not followed.
    HostDescriptor descriptor(
        ::open(resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    // ELOOP comes from O_NOFOLLOW meeting a link. O_NONBLOCK lets a FIFO open without waiting for
    // a writer, and its type then refuses it.
    if (descriptor.get() < 0) {
        if (errno == ENOENT) return refusal(ContainedOutcome::Missing, "no such file");
        if (errno == ELOOP)
            return refusal(ContainedOutcome::Outside, "a link put in place while it was opened");
        return refusal(ContainedOutcome::Failed, std::strerror(errno));
    }
    struct stat opened {};
    // The type is taken from the open descriptor, so it describes the object actually opened.
    if (::fstat(descriptor.get(), &opened) != 0)
        return refusal(ContainedOutcome::Failed, std::strerror(errno));
    ContainedFile file = byType(opened.st_mode);
    // A refused file's descriptor closes when this function returns.
    if (file.outcome == ContainedOutcome::Opened) file.descriptor = std::move(descriptor);
    return file;
}

} // namespace io
