// What the device received and what the microphone gave, taken as it
// passes: the bus's deferred call and the capture reader only hand the
// bytes on, and the run's own thread, between its steps, writes them to the
// WAV file and counts them (frames, samples at full scale, the signal's
// delay, the steps in its level, the microphone's count). Nothing of the stream is kept beyond a
// step but the head the channel bursts are measured on, so memory does not
// grow with the run's length.
#pragma once

#include "tools/driver-host/channel_levels.h"
#include "tools/driver-host/host_options.h"
#include "tools/driver-host/level_steps.h"
#include "tools/driver-host/signal_delay.h"
#include "tools/driver-host/stream_clock.h"
#include "tools/driver-host/stream_losses.h"
#include "tools/driver-host/wav_file.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace driverhost {

// Bytes handed on from another thread, taken by the run's thread, with the
// pieces that brought them.
class PendingBytes {
public:
    // A piece's bytes and its stamp: the microframe of an OUT packet's slot,
    // or the frames the microphone's clock had produced when its frames were
    // handed on.
    struct Piece {
        std::uint64_t stamp = 0;
        std::uint32_t bytes = 0;
    };
    struct Taken {
        std::vector<std::uint8_t> bytes;
        std::vector<Piece> pieces;
    };
    void add(std::uint64_t stamp, std::span<const std::uint8_t> bytes);
    Taken take();

private:
    std::mutex m_lock;
    Taken m_taken;
};

// The device's stream: the WAV file of --out and the render figures.
class RenderRecording {
public:
    // `mostRiffBytes`: the WAV file's limit (lowered by the tests); `atFrame`
    // and `onFrame`, for the tests: called once when the device has received
    // that many frames, as the play starts or after a step.
    RenderRecording(const Options& options, std::uint64_t mostRiffBytes = wavMostRiffBytes,
                    std::uint64_t atFrame = 0, std::function<void()> onFrame = {})
        : m_options(options), m_writer(mostRiffBytes), m_atFrame(atFrame),
          m_onFrame(std::move(onFrame)) {}
    // Before the run: the file can be written (its reason when not).
    bool prepare(std::string& reason);
    std::uint64_t mostRiffBytes() const { return m_writer.mostRiffBytes(); }
    // What the run plays, once decided, before the stream starts.
    void play(const Playing& playing);
    // From the bus's deferred call: a packet in the slot of `microframe`.
    void received(std::uint64_t microframe, std::span<const std::uint8_t> bytes) {
        m_pending.add(microframe, bytes);
    }
    // What came since the last step, in the device's layout (fixed by the
    // first step that brings bytes); the reason when the file failed.
    bool step(const WavFormat& device, std::string& reason);
    bool finish(std::string& reason) { return m_writer.finish(reason); }
    const std::string& path() const { return m_options.out; }

    const std::optional<WavFormat>& format() const { return m_format; }
    std::uint64_t frames() const { return m_frames; }
    std::uint64_t fullScaleSamples() const { return m_fullScale; }
    std::int64_t delayFrames() const { return m_delay ? m_delay->delay() : -1; }
    // With the channel bursts into a stereo device: each channel in the ears.
    std::vector<EarLevels> channelLevels() const;
    // With the sine: its peak in each of the device's channels, as it was
    // held from the signal's first frame, or, when its level stepped, from
    // `sineFrom()` (the stream's frame, after the last step) to the end.
    std::vector<double> sineLevels() const;
    const std::optional<std::uint64_t>& sineFrom() const { return m_sineFrom; }
    // With the ramp, each frame the count of the signal's frames: the
    // frames the device received again (a stale stretch of the pin's
    // buffer, transfers sent again), read as they pass against the
    // device's clock, so a skip of any length is no repeat; nothing when
    // the device's stream does not carry the ramp as it was played (another
    // signal, a fold, another rate or sample, a level the driver or the
    // device changed).
    std::optional<std::uint64_t> framesReceivedAgain() const;
    // When the device received each frame (none before the first packet),
    // and the steps in the level of what it received against what was sent
    // (none before the signal reached it).
    const std::optional<StreamClock>& clock() const { return m_clock; }
    const std::optional<LevelStepFinder>& levels() const { return m_levels; }

private:
    // Reads the ramp's count in each packet, against the frames the
    // device's clock had run since the stream's first packet by the end of
    // its slot: no frame of the ramp can be further on.
    void countRamp(const PendingBytes::Taken& taken);
    // Two equal frames in a row, not silent, are no ramp as it was played
    // (a level cut repeats each number; a replay never repeats one frame).
    void noteRampAltered(std::span<const std::uint8_t> bytes);
    // The frames of the stream's head kept: until the signal is found (a
    // second at most), and with the channel bursts as far as they are
    // measured.
    std::uint64_t headFrames() const;
    void reached(); // calls onFrame once the device has received atFrame frames
    void measure(std::span<const std::uint8_t> frames);
    // The stream's frames from the signal's first on, `first` the first's.
    void measureSignal(std::span<const std::uint8_t> frames, std::uint64_t first);

    const Options& m_options;
    std::optional<Playing> m_playing;
    PendingBytes m_pending;
    WavWriter m_writer;
    std::optional<WavFormat> m_format;
    std::uint64_t m_frames = 0;
    std::uint64_t m_fullScale = 0;
    std::optional<SignalDelayFinder> m_delay;
    std::vector<std::uint8_t> m_head;     // the stream's first frames
    std::optional<SineLevelMeter> m_sine; // from the signal's first frame, or its last step, on
    std::optional<std::uint64_t> m_sineFrom;
    std::optional<StreamClock> m_clock;
    std::optional<LevelStepFinder> m_levels;
    std::optional<CaptureLossCounter> m_ramp; // the ramp's count, as the device received it
    std::vector<std::uint8_t> m_rampLast;     // the last frame the ramp's count read
    bool m_rampAltered = false;
    std::vector<std::uint8_t> m_piece; // the start of a frame not yet whole
    std::uint64_t m_atFrame = 0;
    std::function<void()> m_onFrame;
};

// The microphone's stream: the WAV file of --capture-out and its losses.
class CaptureRecording {
public:
    explicit CaptureRecording(const Options& options,
                              std::uint64_t mostRiffBytes = wavMostRiffBytes)
        : m_options(options), m_writer(mostRiffBytes) {}
    bool prepare(std::string& reason);
    // The layout, before the first frames come; a run longer than its file
    // holds is refused (`refusal()`) before the capture pin opens.
    bool begin(const WavFormat& layout, std::string& reason);
    const std::string& refusal() const { return m_refusal; }
    // From the capture reader, with the frames the device's clock had
    // produced by then (what its count is read against).
    void captured(std::span<const std::uint8_t> bytes, std::uint64_t produced) {
        m_pending.add(produced, bytes);
    }
    bool step(std::string& reason);
    bool finish(std::string& reason) { return m_writer.finish(reason); }
    const std::string& path() const { return m_options.captureOut; }

    const std::optional<WavFormat>& format() const { return m_format; }
    std::uint64_t frames() const { return m_frames; }
    CaptureLosses losses() const { return m_losses ? m_losses->losses() : CaptureLosses{}; }

private:
    const Options& m_options;
    PendingBytes m_pending;
    WavWriter m_writer;
    std::optional<WavFormat> m_format;
    std::optional<CaptureLossCounter> m_losses;
    std::string m_refusal;
    std::uint64_t m_bytes = 0;
    std::uint64_t m_frames = 0;
};

} // namespace driverhost
