#include "tools/driver-host/level_steps.h"

#include "tools/driver-host/pcm_sample.h"

#include <algorithm>
#include <cmath>

namespace driverhost {
namespace {

constexpr double stepDb = 1;
// The windows after a step's first that must agree, the one right after it
// left out (a step inside a window spreads over two).
constexpr std::size_t settleFrom = 2;
constexpr std::size_t settleTo = 12;
// Windows that set the level the stream began at.
constexpr std::size_t firstWindows = 10;
constexpr std::size_t mostSteps = 1024;

double FrameEnergy(const std::uint8_t* frame, std::uint32_t channels, std::uint32_t bytes) {
    double energy = 0;
    for (std::uint32_t c = 0; c < channels; ++c) {
        const double value = SampleFraction(frame + c * bytes, bytes);
        energy += value * value;
    }
    return energy;
}

double Median(std::vector<double> values) {
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

} // namespace

LevelStepFinder::LevelStepFinder(const Playing& playing, const WavFormat& device,
                                 std::int64_t delay)
    : m_device(device), m_sentFormat(playing.format), m_source(playing),
      m_window(std::max<std::uint32_t>(1, device.rate / 1000)),
      m_frame(static_cast<std::uint64_t>(std::max<std::int64_t>(0, delay))), m_framesFrom(m_frame),
      m_gainsFrom(m_frame / m_window) {}

void LevelStepFinder::add(std::span<const std::uint8_t> frames) {
    const std::uint32_t bytes = m_device.bytesPerSample;
    const std::uint32_t frameBytes = m_device.frameBytes();
    const std::uint32_t sentBytes = m_sentFormat.container / 8u;
    const std::uint32_t sentFrameBytes = std::uint32_t{m_sentFormat.channels} * sentBytes;
    if (frameBytes == 0 || bytes > 8 || sentFrameBytes == 0 || sentBytes > 8) return;
    const std::size_t count = frames.size() / frameBytes;
    m_sent.resize(count * sentFrameBytes);
    m_source.fill(m_sent.data(), static_cast<std::uint32_t>(count));
    for (std::size_t f = 0; f < count; ++f) {
        const Energies energies{
            FrameEnergy(frames.data() + f * frameBytes, m_device.channels, bytes),
            FrameEnergy(m_sent.data() + f * sentFrameBytes, m_sentFormat.channels, sentBytes)};
        m_frames.push_back(energies);
        m_sum.received += energies.received;
        m_sum.sent += energies.sent;
        if (++m_frame % m_window == 0) closeWindow();
    }
}

void LevelStepFinder::closeWindow() {
    // Below this a window was as good as silent as sent (-90 dBFS on average).
    const double least = 1e-9 * m_window;
    std::optional<double> gain;
    if (m_sum.sent > least) {
        const double ratio = m_sum.received / m_sum.sent;
        gain = ratio <= 0 ? silentDb : std::max(silentDb, 10 * std::log10(ratio));
    }
    m_sum = {};
    if (!m_first && gain) {
        m_firstGains.push_back(*gain);
        if (m_firstGains.size() == firstWindows) {
            m_first = Median(m_firstGains);
            m_level = *m_first;
        }
    }
    m_gains.push_back(gain);
    if (m_gains.size() < settleTo) return;
    look();
    m_gains.pop_front();
    ++m_gainsFrom;
    // The frames kept reach back to the window before the next one judged.
    const std::uint64_t keepFrom = (m_gainsFrom - 1) * m_window;
    while (m_framesFrom < keepFrom && !m_frames.empty()) {
        m_frames.pop_front();
        ++m_framesFrom;
    }
}

void LevelStepFinder::look() {
    const std::optional<double> gain = m_gains.front();
    if (!m_first || !gain || std::fabs(*gain - m_level) <= stepDb) return;
    std::vector<double> settled;
    for (std::size_t s = settleFrom; s < settleTo; ++s)
        if (m_gains[s]) settled.push_back(*m_gains[s]);
    if (settled.size() != settleTo - settleFrom) return;
    const auto [lowest, highest] = std::minmax_element(settled.begin(), settled.end());
    const double after = Median(settled);
    if (*highest - *lowest > stepDb || std::fabs(after - m_level) <= stepDb) return;
    if (m_steps.size() < mostSteps)
        m_steps.push_back({m_gainsFrom, stepFrame(m_gainsFrom, m_level, after), m_level, after});
    m_level = after;
}

std::uint64_t LevelStepFinder::stepFrame(std::uint64_t window, double beforeDb,
                                         double afterDb) const {
    // The step may have begun in the window before the first that left the
    // level (which then stayed within 1 dB of it).
    const std::uint64_t first = std::max(m_framesFrom, (window > 0 ? window - 1 : 0) * m_window);
    const std::uint64_t end = std::min(m_frame, (window + 1) * m_window);
    const double before = std::pow(10, beforeDb / 10), after = std::pow(10, afterDb / 10);
    const auto misfit = [this](std::uint64_t f, double gain) {
        const Energies& e = m_frames[f - m_framesFrom];
        const double error = e.received - gain * e.sent;
        return error * error;
    };
    // The split's error with every frame on the level after, then moved
    // frame by frame to the level before.
    double error = 0;
    for (std::uint64_t f = first; f < end; ++f) error += misfit(f, after);
    double least = error;
    std::uint64_t best = first;
    for (std::uint64_t f = first; f < end; ++f) {
        error += misfit(f, before) - misfit(f, after);
        if (error < least) {
            least = error;
            best = f + 1;
        }
    }
    return best;
}

} // namespace driverhost
