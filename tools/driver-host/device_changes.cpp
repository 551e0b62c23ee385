/*
 * Turns the class requests a simulated USB function got while its stream ran into timed, readable
 * changes: mute switches of feature units, and level steps found shortly after each request.
 * DeviceRequests::add filters and condenses requests as they arrive, under a lock, from the
 * sending threads. changes() later turns their microframes into stream frames with the StreamClock
 * and names each mute change by the terminal its unit hears. It then hands the request moments to
 * AddLevelSteps, which pairs each one with the first LevelStepFinder step in its range.
 * FindDeviceChanges runs a stored log through the same path.
 */
#include "tools/driver-host/device_changes.h"

#include "platform/usb/audio_descriptors.h"
#include "platform/usb/audio_requests.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <variant>

namespace driverhost {
namespace {

// USB bmRequestType 0x21 means host to device, class request, interface recipient; only these
// requests are considered.
constexpr std::uint8_t classInterfaceOut = 0x21;
// A level's step settles within this after the request that set it off.
constexpr double settleSeconds = 0.2;
// Below this a level is silence.
constexpr double mutedDb = -100;

template <class Kind>
const Kind* FindEntity(const usbsim::FunctionDescription& description, std::uint8_t id) {
    for (const usbsim::Entity& entity : description.entities)
        if (const Kind* found = std::get_if<Kind>(&entity); found != nullptr && found->id == id)
            return found;
    return nullptr;
}

// A feature unit by what it hears: "line input (unit 11)".
std::string UnitName(const usbsim::FunctionDescription& description,
                     const usbsim::FeatureUnit& unit) {
    namespace terminal = usb::terminal_type;
    const std::string id = "unit " + std::to_string(unit.id);
    // Only a unit fed straight by an input terminal gets a descriptive name; a unit fed by another
    // unit, or by a terminal type missing from the table, is just "unit N".
    const auto* input = FindEntity<usbsim::InputTerminal>(description, unit.source);
    if (input == nullptr) return id;
    const std::map<std::uint16_t, const char*> names = {{terminal::usbStreaming, "playback"},
                                                        {terminal::microphone, "microphone"},
                                                        {terminal::lineConnector, "line input"},
                                                        {terminal::analogConnector, "analog input"},
                                                        {terminal::spdifInterface, "S/PDIF input"}};
    const auto name = names.find(input->terminalType);
    return name == names.end() ? id : std::string(name->second) + " (" + id + ")";
}

std::string LevelName(double level, double first) {
    // Levels are in dB and compared with first: within 1 dB is full level, while first -6 and
    // level -18 gives "12.0 dB cut".
    if (level <= mutedDb) return "muted";
    if (std::fabs(level - first) <= 1) return "full level";
    char text[48];
    std::snprintf(text, sizeof text, "%.1f dB %s", std::fabs(first - level),
                  level < first ? "cut" : "louder");
    return text;
}

// Level steps behind the requests at `moments` (frames, in order).
void AddLevelSteps(const LevelStepFinder& levels, std::uint32_t rate,
                   const std::vector<std::uint64_t>& moments, std::vector<DeviceChange>& changes) {
    if (moments.empty() || !levels.firstLevel()) return;
    const std::uint32_t window = levels.window();
    const auto windowOf = [window](std::uint64_t frame) { return frame / window; };
    const std::span<const LevelStep> steps = levels.steps();
    // As the stream was before the first request: what "full level" means.
    double first = *levels.firstLevel();
    // Steps before the first request's window are not the device's doing but set the baseline; the
    // last such step met wins.
    for (const LevelStep& step : steps)
        if (step.window < windowOf(moments.front())) first = step.after;
    // settle counts windows, not seconds: 200 of them.
    const auto settle = static_cast<std::uint64_t>(settleSeconds * 1000);
    for (std::size_t i = 0; i < moments.size(); ++i) {
        const std::uint64_t from = windowOf(moments[i]);
        const std::uint64_t next = i + 1 < moments.size()
                                       ? windowOf(moments[i + 1])
                                       : std::numeric_limits<std::uint64_t>::max();
        // When two requests fall in one window, only the later one searches, so a step is never
        // credited twice.
        if (next <= from) continue; // the next request came in the same window
        // Requests in windows 100 and 150 search windows 100 to 149; a lone last request in window
        // 100 searches 100 to 299.
        const std::uint64_t end = std::min(next, from + settle);
        const auto step = std::find_if(steps.begin(), steps.end(), [&](const LevelStep& s) {
            return s.window >= from && s.window < end;
        });
        // Only the first step in range is reported; a request with no step in range adds nothing.
        if (step == steps.end()) continue;
        changes.push_back({static_cast<double>(step->frame) / rate, LevelName(step->after, first)});
    }
}

} // namespace

void DeviceRequests::add(const usbsim::LoggedRequest& request) {
    const usb::SetupPacket& setup = request.setup;
    // The cheap checks come before the lock; a stalled request was refused by the device and
    // changed nothing.
    if (setup.bmRequestType != classInterfaceOut || request.reply.stalled) return;
    const std::lock_guard hold(m_lock);
    // Once the cap is reached, later requests are dropped whole, mute state included, so m_muted
    // stops tracking.
    if (m_kept.size() >= mostKept) return;
    Kept kept{request.microframe, std::nullopt, false};
    // UAC class requests carry the entity id in the high byte of wIndex and the control selector
    // in the high byte of wValue.
    const auto* unit = FindEntity<usbsim::FeatureUnit>(
        m_description, static_cast<std::uint8_t>(setup.wIndex.value() >> 8));
    if (unit != nullptr && setup.bRequest == usb::uac1::request::setCur &&
        setup.wValue.value() >> 8 == usb::feature_control::mute && request.data.size() == 1) {
        const bool now = request.data[0] != 0;
        const auto before = m_muted.find(unit->id);
        // The first mute set seen for a unit counts as a change; setting the same value again does
        // not.
        if (before == m_muted.end() || before->second != now) {
            kept.unit = unit->id;
            kept.muted = now;
        }
        m_muted[unit->id] = now;
    }
    // Every accepted request is kept for its moment, mute or not, since any of them may set off a
    // level step.
    m_kept.push_back(kept);
}

std::size_t DeviceRequests::kept() const {
    const std::lock_guard hold(m_lock);
    return m_kept.size();
}

std::vector<DeviceChange> DeviceRequests::changes(const StreamClock& clock,
                                                  const LevelStepFinder* levels) const {
    std::vector<DeviceChange> changes;
    if (!clock.begun() || clock.rate() == 0) return changes;
    // ended is read whenever begun is set, so the clock must report both.
    const std::uint64_t begun = *clock.begun();
    const std::uint64_t ended = *clock.ended();
    std::vector<std::uint64_t> moments;
    {
        const std::lock_guard hold(m_lock);
        for (const Kept& kept : m_kept) {
            // Requests outside the stream's span are ignored, both as mute changes and as moments.
            if (kept.microframe < begun || kept.microframe > ended) continue;
            const std::uint64_t frame = clock.framesBefore(kept.microframe);
            moments.push_back(frame);
            if (!kept.unit) continue;
            // The unit was found in this same description when the request was kept, so this
            // lookup finds it.
            const auto* unit = FindEntity<usbsim::FeatureUnit>(m_description, *kept.unit);
            changes.push_back(
                {static_cast<double>(frame) / clock.rate(),
                 UnitName(m_description, *unit) + (kept.muted ? " muted" : " unmuted")});
        }
    }
    // Runs after the lock is released, since it reads only the local moments.
    if (levels != nullptr) AddLevelSteps(*levels, clock.rate(), moments, changes);
    // stable_sort keeps a mute change ahead of a level step at the same time, since the mute
    // changes were added first.
    std::stable_sort(
        changes.begin(), changes.end(),
        [](const DeviceChange& a, const DeviceChange& b) { return a.seconds < b.seconds; });
    return changes;
}

std::vector<DeviceChange> FindDeviceChanges(const usbsim::FunctionDescription& description,
                                            std::span<const usbsim::LoggedRequest> log,
                                            const StreamClock& clock,
                                            const LevelStepFinder* levels) {
    DeviceRequests requests(description);
    for (const usbsim::LoggedRequest& request : log) requests.add(request);
    // A fresh DeviceRequests replays the log, so the cap and the mute comparison apply just as
    // they do for live requests.
    return requests.changes(clock, levels);
}

} // namespace driverhost
