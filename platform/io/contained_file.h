// Opening a host file that must be a regular file inside a given folder once
// every link on its way is resolved: the system folder's files and a
// program's registry file. Opening never blocks (a FIFO is refused, not
// waited on): the resolved path is opened without following a last link and
// without blocking, and the open file's own type decides. A file about to be
// replaced is examined by the same rules without being opened.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace io {

// An open host descriptor, closed by the destructor.
class HostDescriptor {
public:
    HostDescriptor() = default;
    explicit HostDescriptor(int fd) : fd_(fd) {}
    ~HostDescriptor() { reset(); }
    HostDescriptor(HostDescriptor&& other) noexcept : fd_(other.release()) {}
    HostDescriptor& operator=(HostDescriptor&& other) noexcept;

    int get() const { return fd_; }
    int release();
    void reset();

private:
    int fd_ = -1;
};

// Writes all of text to fd, going on after an interrupted call. False, with
// errno saying why (EIO for a write that took nothing), when it cannot.
bool writeAll(int fd, std::string_view text);

enum class ContainedOutcome {
    Opened,     // a regular file (open for reading when opened)
    Missing,    // no such file (or a link to nothing)
    Outside,    // it resolves to a place outside the folder
    Directory,  // a directory
    NotRegular, // a FIFO, a device, a socket
    Failed,     // the host refused (reason holds its error)
};

struct ContainedFile {
    ContainedOutcome outcome = ContainedOutcome::Failed;
    HostDescriptor descriptor; // open for reading when Opened
    std::string reason;        // what is wrong, for a message: "a FIFO, not a regular file"
};

ContainedFile openContainedFile(const std::filesystem::path& folder,
                                const std::filesystem::path& path);

// As openContainedFile, but nothing is opened: Opened without a descriptor
// when it would open.
ContainedFile examineContainedFile(const std::filesystem::path& folder,
                                   const std::filesystem::path& path);

} // namespace io
