/*
 * Judges what a reader of the microphone got against what the device produced. observe adds one
 * timeline sample per look, and read stores each frame's 16-bit value with the stamp of the latest
 * look. tally replays those values in order, turning each into a full frame number and checking it
 * against how far the device had come by its stamp. Each frame then counts as new, silent or not
 * new, and gaps are measured without the frames the device never sent.
 */
#include "driver/tests/entry/microphone_reader.h"

#include <algorithm>
#include <chrono>
#include <sstream>

namespace entry_test {
namespace {

constexpr std::uint64_t countMask = 0xFFFF; // the number's bits a 16-bit sample holds

} // namespace

void MicrophoneTimeline::observe(std::uint64_t produced, std::uint64_t notSent,
                                 kernel::Duration now) {
    m_samples.push_back({produced, notSent, now});
}

// The comparison finds the first look whose produced is above count, so it needs produced never to
// fall. With looks at 10 and 20, frame 10 is found at the second, since produced is the number of
// the next frame.
bool MicrophoneTimeline::sentAt(std::uint64_t count, kernel::Duration& when) const {
    const auto found =
        std::upper_bound(m_samples.begin(), m_samples.end(), count,
                         [](std::uint64_t c, const Sample& s) { return c < s.produced; });
    if (found == m_samples.end()) return false;
    when = found->time;
    return true;
}

std::uint64_t MicrophoneTimeline::notSentWithin(std::uint64_t from, std::uint64_t to) const {
    std::uint64_t within = 0;
    for (std::size_t i = 1; i < m_samples.size(); ++i) {
        const Sample& before = m_samples[i - 1];
        // Where notSent grew between two looks, the unsent frames are taken to be the first after
        // the earlier look. With produced 100 and notSent going from 5 to 8, frames 100 to 102
        // were not sent; with from 101, 2 of them count.
        if (m_samples[i].notSent <= before.notSent) continue;
        const std::uint64_t first = before.produced;
        const std::uint64_t end = first + (m_samples[i].notSent - before.notSent);
        const std::uint64_t lo = std::max(first, from);
        const std::uint64_t hi = std::min(end, to);
        within += hi > lo ? hi - lo : 0;
    }
    return within;
}

void MicrophoneReader::read(const std::uint8_t* frames, std::uint32_t count,
                            std::uint32_t frameBytes) {
    // stamp() needs at least one look, and every frame of one read shares it.
    const std::size_t stamp = m_timeline.stamp();
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* frame = frames + std::size_t{i} * frameBytes;
        m_values.push_back(static_cast<std::uint16_t>(frame[0] | frame[1] << 8));
        m_stamps.push_back(stamp);
    }
}

bool MicrophoneReader::fresh(std::uint64_t count, std::size_t stamp, kernel::Duration& age) const {
    kernel::Duration sent{0};
    // The frame must be numbered below how far the device had come at the stamp, and it must have
    // a time it was produced.
    if (count >= m_timeline.reachedBy(stamp) || !m_timeline.sentAt(count, sent)) return false;
    age = m_timeline.timeAt(stamp) - sent;
    return age <= m_maxAge;
}

ReaderTally MicrophoneReader::tally(std::size_t from, std::size_t to) const {
    ReaderTally tally;
    bool have = false;
    std::uint64_t last = 0;
    std::uint64_t silentSinceLast = 0; // silence read since the last frame counted
    for (std::size_t i = 0; i < m_values.size() && i < to; ++i) {
        const std::uint64_t value = m_values[i];
        const std::size_t stamp = m_stamps[i];
        const std::uint64_t reached = m_timeline.reachedBy(stamp);
        std::uint64_t missed = 0;
        bool took = false;
        kernel::Duration age{0};
        if (have) {
            // The next number on from the last, the count unwrapped; a 0 is
            // silence unless it is the very next.
            const std::uint64_t next = last + 1 + ((value - (last + 1)) & countMask);
            // A 0 is taken only as the very next number. With last 65535, value 0 gives next
            // 65536, which is taken. With last 5, it gives 65536 and is silence.
            if ((value != 0 || next == last + 1) && next < reached) {
                // Frames skipped over that the device never sent are not counted as passed over.
                missed = next - last - 1 - m_timeline.notSentWithin(last + 1, next);
                last = next;
                took = true;
            }
        } else if (reached != 0 && ((reached - 1 - value) & countMask) <= reached - 1 &&
                   (value != 0 || (i + 1 < m_values.size() && m_values[i + 1] == 1))) {
            // The first: the most recent frame of that number.
            const std::uint64_t count = reached - 1 - ((reached - 1 - value) & countMask);
            took = have = fresh(count, stamp, age);
            if (took) last = count;
        }
        // Passed-over frames with silence read in their place since the last counted frame are not
        // missed.
        const std::uint64_t covered = std::min(missed, silentSinceLast);
        silentSinceLast = took ? 0 : silentSinceLast + (value == 0 ? 1 : 0);
        // Frames before `from` still move last and the silence count, so the first frames of a
        // range are judged by what came before.
        if (i < from) continue; // judged for what follows, counted in another range
        ++tally.frames;
        if (took) {
            ++tally.counted;
            tally.passedOver += missed;
            tally.missed += missed - covered;
            if (fresh(last, stamp, age)) tally.oldest = std::max(tally.oldest, age);
        } else if (value == 0) {
            ++tally.silent;
        } else if (tally.repeated++ == 0) {
            std::ostringstream where;
            where << "frame " << i << " read " << value << " after " << last << ", the device at "
                  << reached;
            tally.firstRepeat = where.str();
        }
    }
    return tally;
}

std::string Describe(const ReaderTally& tally) {
    std::ostringstream text;
    text << tally.frames << " frames: " << tally.counted << " of the microphone in order, "
         << tally.silent << " silent, " << tally.passedOver << " passed over (" << tally.missed
         << " with no silence in their place), " << tally.repeated << " not new; the oldest "
         << std::chrono::duration_cast<std::chrono::milliseconds>(tally.oldest).count()
         << " ms old";
    if (!tally.firstRepeat.empty()) text << " (first: " << tally.firstRepeat << ")";
    return text.str();
}

} // namespace entry_test
