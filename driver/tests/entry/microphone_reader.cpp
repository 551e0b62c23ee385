#include "driver/tests/entry/microphone_reader.h"

#include <algorithm>
#include <chrono>
#include <sstream>

namespace entry_test {
namespace {

constexpr std::uint64_t countMask = 0xFFFF; // the number's bits a 16-bit sample holds

} // namespace

void MicrophoneTimeline::observe(std::uint64_t nextCount, kernel::Duration now) {
    std::size_t stream = 0;
    if (!m_samples.empty()) {
        stream = m_samples.back().stream;
        if (nextCount < m_samples.back().nextCount) ++stream;
    }
    if (stream == m_streamStarts.size()) m_streamStarts.push_back(m_samples.size());
    m_samples.push_back({stream, nextCount, now});
}

std::uint64_t MicrophoneTimeline::reachedBy(std::size_t stream, std::size_t stamp) const {
    if (stream > m_samples[stamp].stream) return 0;
    if (stream == m_samples[stamp].stream) return m_samples[stamp].nextCount;
    return m_samples[m_streamStarts[stream + 1] - 1].nextCount; // its last observation
}

bool MicrophoneTimeline::sentAt(std::size_t stream, std::uint64_t count,
                                kernel::Duration& when) const {
    if (stream >= m_streamStarts.size()) return false;
    const auto first = m_samples.begin() + static_cast<std::ptrdiff_t>(m_streamStarts[stream]);
    const auto end =
        stream + 1 < m_streamStarts.size()
            ? m_samples.begin() + static_cast<std::ptrdiff_t>(m_streamStarts[stream + 1])
            : m_samples.end();
    const auto found = std::upper_bound(
        first, end, count, [](std::uint64_t c, const Sample& s) { return c < s.nextCount; });
    if (found == end) return false;
    when = found->time;
    return true;
}

void MicrophoneReader::read(const std::uint8_t* frames, std::uint32_t count,
                            std::uint32_t frameBytes) {
    const std::size_t stamp = m_timeline.stamp();
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* frame = frames + std::size_t{i} * frameBytes;
        m_values.push_back(static_cast<std::uint16_t>(frame[0] | frame[1] << 8));
        m_stamps.push_back(stamp);
    }
}

bool MicrophoneReader::fresh(std::size_t stream, std::uint64_t count, std::size_t stamp,
                             kernel::Duration& age) const {
    kernel::Duration sent{0};
    if (count >= m_timeline.reachedBy(stream, stamp) || !m_timeline.sentAt(stream, count, sent))
        return false;
    age = m_timeline.timeAt(stamp) - sent;
    return age <= m_maxAge;
}

ReaderTally MicrophoneReader::tally(std::size_t from, std::size_t to) const {
    ReaderTally tally;
    bool have = false;
    std::size_t stream = 0;
    std::uint64_t last = 0;
    for (std::size_t i = 0; i < m_values.size() && i < to; ++i) {
        const std::uint64_t value = m_values[i];
        const std::size_t stamp = m_stamps[i];
        const std::size_t present = m_timeline.streamAt(stamp);
        // A 0 is silence unless it is the next number, or the first of a
        // stream with the number 1 after it.
        const bool startsRun = value != 0 || (i + 1 < m_values.size() && m_values[i + 1] == 1);
        std::uint64_t missed = 0;
        bool entered = false;
        bool took = false;
        kernel::Duration age{0};
        if (have) {
            // On in the same stream.
            const std::uint64_t next = last + 1 + ((value - (last + 1)) & countMask);
            if ((value != 0 || next == last + 1) && next < m_timeline.reachedBy(stream, stamp)) {
                missed = next - last - 1;
                last = next;
                took = true;
            }
        }
        // A stream the reader had not read yet: its first frames when the
        // reader had one before, else the most recent of that number.
        for (std::size_t later = have ? stream + 1 : 0; !took && startsRun && later <= present;
             ++later) {
            const std::uint64_t reached = m_timeline.reachedBy(later, stamp);
            std::uint64_t count = value;
            if (!have) {
                if (reached == 0 || ((reached - 1 - value) & countMask) > reached - 1) continue;
                count = reached - 1 - ((reached - 1 - value) & countMask);
            }
            if (!fresh(later, count, stamp, age)) continue;
            missed = have ? count : 0;
            stream = later;
            last = count;
            took = have = entered = true;
        }
        if (i < from) continue; // judged for what follows, counted in another range
        ++tally.frames;
        if (took) {
            ++tally.counted;
            tally.missed += missed;
            tally.streams += entered || tally.streams == 0 ? 1 : 0;
            if (fresh(stream, last, stamp, age)) tally.oldest = std::max(tally.oldest, age);
        } else if (value == 0) {
            ++tally.silent;
        } else if (tally.repeated++ == 0) {
            std::ostringstream where;
            where << "frame " << i << " read " << value << " after " << last << " of stream "
                  << stream << ", the device at " << m_timeline.reachedBy(present, stamp)
                  << " of stream " << present;
            tally.firstRepeat = where.str();
        }
    }
    return tally;
}

std::string Describe(const ReaderTally& tally) {
    std::ostringstream text;
    text << tally.frames << " frames: " << tally.counted << " of the microphone in order from "
         << tally.streams << " stream(s), " << tally.silent << " silent, " << tally.missed
         << " passed over, " << tally.repeated << " not new; the oldest "
         << std::chrono::duration_cast<std::chrono::milliseconds>(tally.oldest).count()
         << " ms old";
    if (!tally.firstRepeat.empty()) text << " (first: " << tally.firstRepeat << ")";
    return text.str();
}

} // namespace entry_test
