#pragma once

// A small file system of its own (tmpfs) on a fresh folder for one test, so
// the test can fill it: the real full disk the file size limit stands in
// for. Mounting needs the right to mount (root here, seldom in CI), so a
// test asks `mounted()` first and, when it was not, says so with
// `refusal()` (the file size limit standing in).
// Unmounted, with all it held, when the object goes.

#include "testkit/temp_folder.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace panel_test {

class SmallFileSystem {
public:
    explicit SmallFileSystem(std::size_t bytes) {
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (::mount("tmpfs", m_folder.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                    options.c_str()) == 0)
            m_mounted = true;
        else
            m_refusal = std::string("mount: ") + std::strerror(errno);
    }
    ~SmallFileSystem() {
        if (m_mounted) ::umount2(m_folder.path().c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return m_mounted; }
    const std::string& refusal() const { return m_refusal; }
    const std::filesystem::path& path() const { return m_folder.path(); }

    // Takes the room that is left with one file, "filler": no further byte
    // fits. False when the file system did not fill.
    bool fill() const {
        const std::string filler = (path() / "filler").string();
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        static const char block[4096] = {};
        for (std::size_t size = sizeof block; size > 0; size /= 2)
            while (::write(fd, block, size) == ssize_t(size)) {
            }
        const bool full = errno == ENOSPC;
        ::close(fd);
        return full;
    }
    // Gives back the room the filler took.
    void makeRoom() const { std::filesystem::remove(path() / "filler"); }

private:
    testkit::TempFolder m_folder;
    bool m_mounted = false;
    std::string m_refusal;
};

} // namespace panel_test
