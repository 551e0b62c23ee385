// A PCM WAV file of little-endian samples, as a device received them,
// written as the frames come. More than two channels, or fewer valid bits
// than the container holds, take the extensible header (its valid bits,
// channel mask and PCM subformat, and a fact chunk with the frames), which
// readers need to take such a file for what it is; any other file keeps the
// plain 16-byte format chunk.
//
// The file is made so that nothing already at its path is followed or
// opened: a link, FIFO, folder or device there is refused, a regular file
// is replaced by a new one (never written through, so a hard link's other
// name keeps its bytes), which its folder must allow. The file has its
// header from the moment it stands at its path, and the header's sizes
// are brought up to date after every piece of data written, so a run cut
// short at any moment leaves a file a reader opens with every whole frame
// written so far (or no file at all);
// a write that fails (a full disk) leaves the file cut back to the whole
// frames that are there, its header saying so, and names the system's
// reason. The RIFF size is a 32-bit field: frames past what it can count
// fail the write, the file keeping the frames that fit and the writer
// nothing of the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace driverhost {

struct WavFormat {
    std::uint32_t rate = 48000;
    std::uint16_t channels = 2;
    std::uint16_t bytesPerSample = 2;
    std::uint16_t validBits = 0;   // 0: all of the container's bits
    std::uint32_t channelMask = 0; // the speakers of the channels, in order; 0: none named

    std::uint16_t containerBits() const { return static_cast<std::uint16_t>(bytesPerSample * 8); }
    std::uint16_t sampleBits() const { return validBits != 0 ? validBits : containerBits(); }
    std::uint32_t frameBytes() const { return std::uint32_t{channels} * bytesPerSample; }
    bool extensible() const { return channels > 2 || sampleBits() < containerBits(); }
};

// The most a RIFF size counts: the file's bytes after its first eight.
inline constexpr std::uint64_t wavMostRiffBytes = 0xFFFFFFFFu;

// Bytes of the header before the data: 44 plain, 80 extensible (with the
// fact chunk).
std::uint32_t WavHeaderBytes(const WavFormat& format);
// The most whole frames a file of the format holds: the RIFF size counts
// the header and the data (and a pad byte after odd data); a test lowers
// `mostRiffBytes` to reach the limit with a short run.
std::uint64_t WavMostFrames(const WavFormat& format,
                            std::uint64_t mostRiffBytes = wavMostRiffBytes);

class WavWriter {
public:
    explicit WavWriter(std::uint64_t mostRiffBytes = wavMostRiffBytes)
        : m_mostRiffBytes(mostRiffBytes) {}
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Before the run: whether the path can take the file, the reason when
    // not. The file is made now with no name in its folder (where the file
    // system has such files), so nothing stands at the path until the file
    // begins, and a run that never begins it leaves nothing; a regular file
    // there stays until then, and its folder must let it be replaced (the
    // file's own permissions do not matter: it is not written through).
    bool prepare(const std::string& path, std::string& reason);
    // Puts the file at its path (a regular file there replaced) with the
    // header of no frames yet, written before the file has its name. A
    // file that cannot take its header is taken away, the file that stood
    // there kept, and the reason given.
    bool begin(const WavFormat& format, std::string& reason);
    // Whole frames only; a piece of a frame waits for the rest. The header's
    // sizes follow each write. Frames past what the file holds fail, the
    // reason naming the limit, after the frames that fit are written; the
    // rest is dropped, never kept.
    bool append(std::span<const std::uint8_t> bytes, std::string& reason);
    // The pad byte after odd data; the file is closed.
    bool finish(std::string& reason);
    std::uint64_t frames() const { return m_dataBytes / m_format.frameBytes(); }
    std::uint64_t mostRiffBytes() const { return m_mostRiffBytes; }
    // The bytes kept for the next append: a piece of a frame, nothing else.
    std::size_t waitingBytes() const { return m_partial.size(); }

private:
    bool fail(std::string& reason, int error);
    bool drop(); // closes the file; false
    bool writeHeader(std::string& reason);

    const std::uint64_t m_mostRiffBytes;
    std::string m_path;
    int m_file = -1;      // from prepare on, with no name until begin
    bool m_begun = false; // the file stands at its path with its header
    WavFormat m_format;
    std::uint64_t m_dataBytes = 0;
    std::string m_partial; // the start of a frame not yet whole
    std::string m_failure; // why the file took no more, once a write failed
    bool m_padded = false; // the pad byte after odd data is written
};

// The header and the bytes (whole frames only) at once; false when the file
// cannot be written completely.
bool writeWav(const std::string& path, const WavFormat& format,
              std::span<const std::uint8_t> samples);

} // namespace driverhost
