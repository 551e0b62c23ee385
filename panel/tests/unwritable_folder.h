#pragma once

// A data folder the panel cannot write into while this lives. Permissions
// do not hold the superuser back, so a test run as root drops its effective
// user id to an unprivileged one instead, after opening the folder to it for
// reading; otherwise the folders are made read-only.

#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace panel_test {

class UnwritableFolder {
public:
    // `folders` are the folders written into; `root` and everything under it
    // is opened for reading first.
    UnwritableFolder(const std::filesystem::path& root, std::vector<std::filesystem::path> folders)
        : m_folders(std::move(folders)), m_root(::geteuid() == 0) {
        namespace fs = std::filesystem;
        const auto openForReading = [](const fs::path& p) {
            fs::permissions(p, fs::is_directory(p) ? kFolder : kFile);
        };
        openForReading(root);
        for (const auto& entry : fs::recursive_directory_iterator(root))
            openForReading(entry.path());
        if (m_root)
            m_dropped = ::seteuid(kUnprivileged) == 0;
        else
            for (const fs::path& f : m_folders)
                fs::permissions(f, fs::perms::owner_read | fs::perms::owner_exec);
    }
    ~UnwritableFolder() { restore(); }
    UnwritableFolder(const UnwritableFolder&) = delete;
    UnwritableFolder& operator=(const UnwritableFolder&) = delete;

    // The case is made: no file can be created in any of the folders.
    bool holds() const {
        for (const std::filesystem::path& f : m_folders) {
            const std::string probe = (f / "probe").string();
            const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd >= 0) {
                ::close(fd);
                ::unlink(probe.c_str());
                return false;
            }
        }
        return !m_root || m_dropped;
    }

    // The folders take files again.
    void restore() {
        if (m_root && m_dropped) m_dropped = ::seteuid(0) != 0;
        if (!m_root)
            for (const std::filesystem::path& f : m_folders)
                std::filesystem::permissions(f, kFolder);
    }

private:
    static constexpr uid_t kUnprivileged = 65534; // "nobody"
    static constexpr std::filesystem::perms kFolder =
        std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
        std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
        std::filesystem::perms::others_exec;
    static constexpr std::filesystem::perms kFile =
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
        std::filesystem::perms::group_read | std::filesystem::perms::others_read;

    std::vector<std::filesystem::path> m_folders;
    bool m_root;
    bool m_dropped = false;
};

} // namespace panel_test
