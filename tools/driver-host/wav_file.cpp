#include "tools/driver-host/wav_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace driverhost {
namespace {

constexpr std::uint16_t PcmTag = 1;
constexpr std::uint16_t ExtensibleTag = 0xFFFE;
constexpr std::uint16_t ExtensionBytes = 22;
// The PCM subformat's identifier, as the file stores it.
constexpr std::array<std::uint8_t, 16> PcmSubformat = {
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Appends little-endian fields to the header, in order.
class HeaderWriter {
public:
    void put(std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            m_Bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    void put(const char (&tag)[5]) { m_Bytes.insert(m_Bytes.end(), tag, tag + 4); }
    void put(std::span<const std::uint8_t> bytes) {
        m_Bytes.insert(m_Bytes.end(), bytes.begin(), bytes.end());
    }
    const std::vector<std::uint8_t>& bytes() const { return m_Bytes; }

private:
    std::vector<std::uint8_t> m_Bytes;
};

// The RIFF size counts the pad byte after odd data once it is written.
std::vector<std::uint8_t> Header(const WavFormat& format, std::uint64_t dataBytes, bool padded) {
    const std::uint32_t block = format.frameBytes();
    const bool extensible = format.extensible();
    const std::uint32_t formatBytes = extensible ? 18u + ExtensionBytes : 16u;
    const auto data = static_cast<std::uint32_t>(dataBytes);
    HeaderWriter header;
    header.put("RIFF");
    header.put(
        static_cast<std::uint32_t>(WavHeaderBytes(format) - 8 + data + (padded ? data & 1 : 0)), 4);
    header.put("WAVE");
    header.put("fmt ");
    header.put(formatBytes, 4);
    header.put(extensible ? ExtensibleTag : PcmTag, 2);
    header.put(format.channels, 2);
    header.put(format.rate, 4);
    header.put(format.rate * block, 4);
    header.put(block, 2);
    header.put(format.containerBits(), 2);
    if (extensible) {
        header.put(ExtensionBytes, 2);
        header.put(format.sampleBits(), 2);
        header.put(format.channelMask, 4);
        header.put(PcmSubformat);
        header.put("fact");
        header.put(4, 4);
        header.put(block == 0 ? 0 : data / block, 4);
    }
    header.put("data");
    header.put(data, 4);
    return header.bytes();
}

// What lies at the path, named for a refusal; empty when nothing does or a
// regular file does.
std::string OtherThanAFile(const std::string& path, bool& exists, int& error) {
    struct stat status {};
    exists = ::lstat(path.c_str(), &status) == 0;
    error = exists ? 0 : errno;
    if (!exists) return {};
    if (S_ISLNK(status.st_mode)) return "it is a link, which is not followed";
    if (S_ISDIR(status.st_mode)) return "it is a folder";
    if (S_ISFIFO(status.st_mode)) return "it is a FIFO";
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) return "it is a device";
    if (S_ISSOCK(status.st_mode)) return "it is a socket";
    return {};
}

// The folder of `path`, "." for a bare name.
std::string FolderOf(const std::string& path) {
    std::string folder = std::filesystem::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

// Whether the folder takes a new file: writable and searchable.
bool FolderTakesAFile(const std::string& folder, const char* why, std::string& reason) {
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return true;
    reason = std::string(why) + folder + " does not let it be: " + std::strerror(errno);
    return false;
}

// Whether the folder lets the file at `path` be replaced: a new file made
// there and the old one unlinked. The folder must be writable and
// searchable; a sticky one (a shared temporary folder) unlinks only what the
// user owns, file or folder. The file's own permissions do not matter.
bool FolderReplaces(const std::string& path, std::string& reason) {
    const std::string folder = FolderOf(path);
    if (!FolderTakesAFile(folder, "the file is replaced, and its folder ", reason)) return false;
    struct stat file {
    }, directory{};
    if (::lstat(path.c_str(), &file) != 0 || ::stat(folder.c_str(), &directory) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    const uid_t user = ::geteuid();
    if ((directory.st_mode & S_ISVTX) != 0 && user != 0 && file.st_uid != user &&
        directory.st_uid != user) {
        reason = "the file is replaced, and its folder " + folder +
                 " lets only the file's owner remove it";
        return false;
    }
    return true;
}

// A file of the folder with no name yet, which goes with its descriptor
// unless it is named; -1 with errno when the folder or its file system
// does not take one.
int MakeUnnamed(const std::string& folder) {
    return ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
}

// Whether the file system has no unnamed files (as opposed to a folder
// that takes no file).
bool NoUnnamedFiles(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// Gives the unnamed file its name at `path`, where nothing stands; errno
// when it cannot. Without the right to link a descriptor itself, the
// link of the process's descriptor folder does it.
bool Name(int file, const std::string& path) {
    if (::linkat(file, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno == EEXIST) return false;
    const std::string descriptor = "/proc/self/fd/" + std::to_string(file);
    return ::linkat(AT_FDCWD, descriptor.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Writes all of `bytes` at `offset`; the bytes written when a write fails.
bool WriteAll(int file, std::uint64_t offset, const std::uint8_t* bytes, std::size_t size,
              std::size_t& written, int& error) {
    written = 0;
    while (written < size) {
        const ssize_t wrote =
            ::pwrite(file, bytes + written, size - written, static_cast<off_t>(offset + written));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            error = wrote < 0 ? errno : ENOSPC;
            return false;
        }
        written += static_cast<std::size_t>(wrote);
    }
    return true;
}

} // namespace

std::uint32_t WavHeaderBytes(const WavFormat& format) { return format.extensible() ? 80u : 44u; }

std::uint64_t WavMostFrames(const WavFormat& format, std::uint64_t mostRiffBytes) {
    const std::uint32_t block = format.frameBytes();
    const std::uint32_t header = WavHeaderBytes(format) - 8;
    if (block == 0 || mostRiffBytes <= header) return 0;
    // The RIFF size counts the header after its first 8 bytes and the data
    // with its pad byte.
    const std::uint64_t room = std::min(mostRiffBytes, wavMostRiffBytes) - header;
    std::uint64_t frames = room / block;
    if ((frames * block) % 2 == 1 && frames * block + 1 > room) --frames;
    return frames;
}

WavWriter::~WavWriter() {
    if (m_file >= 0) ::close(m_file);
}

bool WavWriter::prepare(const std::string& path, std::string& reason) {
    drop();
    m_path = path;
    bool exists = false;
    int error = 0;
    reason = OtherThanAFile(path, exists, error);
    if (!reason.empty()) return false;
    if (exists && !FolderReplaces(path, reason)) return false;
    // The file is made now, with no name, so that a folder that cannot
    // take it is found before the run, and nothing stands at the path until
    // the file has its header.
    m_file = MakeUnnamed(FolderOf(path));
    if (m_file >= 0) return true;
    if (!NoUnnamedFiles(errno)) {
        reason = std::strerror(errno);
        return false;
    }
    // On a file system without unnamed files the file is made at its path
    // when it begins, its header written at once.
    return exists || FolderTakesAFile(FolderOf(path), "the file is made, and its folder ", reason);
}

bool WavWriter::begin(const WavFormat& format, std::string& reason) {
    m_format = format;
    if (format.frameBytes() == 0) {
        reason = "a format of no bytes a frame";
        return false;
    }
    bool exists = false;
    int error = 0;
    reason = OtherThanAFile(m_path, exists, error);
    if (!reason.empty()) return drop();
    // A file that cannot take its header is not left behind: the unnamed
    // one goes with its descriptor, one made at its path is taken away; a
    // file that stood at the path stays until the new one has its header.
    const bool unnamed = m_file >= 0;
    if (unnamed && !writeHeader(reason)) return drop();
    // A new file, whatever stood there: nothing there is followed or
    // opened.
    if (exists && ::unlink(m_path.c_str()) != 0) return fail(reason, errno) || drop();
    if (unnamed) {
        if (Name(m_file, m_path)) return m_begun = true;
        if (errno == EEXIST) return fail(reason, errno) || drop();
        drop(); // not named (no descriptor folder): made at its path instead
    }
    m_file = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (m_file < 0) return fail(reason, errno);
    if (writeHeader(reason)) return m_begun = true;
    ::unlink(m_path.c_str());
    return drop();
}

bool WavWriter::drop() {
    if (m_file >= 0) ::close(m_file);
    m_file = -1;
    return false;
}

bool WavWriter::writeHeader(std::string& reason) {
    const std::vector<std::uint8_t> header = Header(m_format, m_dataBytes, m_padded);
    std::size_t written = 0;
    int error = 0;
    return WriteAll(m_file, 0, header.data(), header.size(), written, error) || fail(reason, error);
}

bool WavWriter::append(std::span<const std::uint8_t> bytes, std::string& reason) {
    if (!m_failure.empty() || !m_begun) {
        reason = m_failure.empty() ? "the file is not open" : m_failure;
        return false;
    }
    const std::uint32_t block = m_format.frameBytes();
    // With no piece of a frame waiting (the usual case: the callers hand on
    // whole frames) the bytes are written from where they are, not copied.
    const bool waiting = !m_partial.empty();
    if (waiting) m_partial.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::span<const std::uint8_t> pending =
        waiting
            ? std::span(reinterpret_cast<const std::uint8_t*>(m_partial.data()), m_partial.size())
            : bytes;
    std::size_t whole = pending.size() / block * block;
    const std::uint64_t most = WavMostFrames(m_format, m_mostRiffBytes);
    const std::uint64_t room = most * block - m_dataBytes;
    const bool full = whole > room;
    if (full) whole = static_cast<std::size_t>(room);
    const auto keepRest = [&] {
        if (waiting)
            m_partial.erase(0, whole);
        else
            m_partial.assign(reinterpret_cast<const char*>(pending.data()) + whole,
                             pending.size() - whole);
    };
    // What the file cannot hold is dropped, the frames that fit written.
    const auto limit = [&] {
        std::string().swap(m_partial);
        m_failure = "the file is full: a WAV file of " + std::to_string(block) +
                    "-byte frames holds " + std::to_string(most) + " of them (a RIFF size of " +
                    std::to_string(std::min(m_mostRiffBytes, wavMostRiffBytes)) + " bytes at most)";
        reason = m_failure;
        return false;
    };
    if (whole == 0) {
        if (full) return limit();
        keepRest();
        return true;
    }
    std::size_t written = 0;
    int error = 0;
    const bool wrote = WriteAll(m_file, WavHeaderBytes(m_format) + m_dataBytes, pending.data(),
                                whole, written, error);
    if (!wrote) {
        // The file keeps the whole frames that reached it, and says so.
        const std::size_t kept = written / block * block;
        m_dataBytes += kept;
        (void)::ftruncate(m_file, static_cast<off_t>(WavHeaderBytes(m_format) + m_dataBytes));
        std::string ignored;
        writeHeader(ignored);
        return fail(reason, error);
    }
    m_dataBytes += whole;
    if (full) return writeHeader(reason) && limit();
    keepRest();
    return writeHeader(reason);
}

bool WavWriter::finish(std::string& reason) {
    if (!m_begun || m_file < 0 || !m_failure.empty()) reason = m_failure;
    if (!m_begun || m_file < 0) {
        drop(); // a file never begun: no name, nothing left
        return m_failure.empty();
    }
    bool good = m_failure.empty();
    if (good && m_dataBytes % 2 == 1) {
        const std::uint8_t pad = 0;
        std::size_t written = 0;
        int error = 0;
        m_padded =
            WriteAll(m_file, WavHeaderBytes(m_format) + m_dataBytes, &pad, 1, written, error);
        good = m_padded ? writeHeader(reason) : fail(reason, error);
    }
    if (::close(m_file) != 0 && good) good = fail(reason, errno);
    m_file = -1;
    return good;
}

bool WavWriter::fail(std::string& reason, int error) {
    m_failure = std::strerror(error);
    reason = m_failure;
    return false;
}

bool writeWav(const std::string& path, const WavFormat& format,
              std::span<const std::uint8_t> samples) {
    WavWriter writer;
    std::string reason;
    return writer.prepare(path, reason) && writer.begin(format, reason) &&
           writer.append(samples, reason) && writer.finish(reason);
}

} // namespace driverhost
