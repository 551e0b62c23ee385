#include "tools/driver-host/device_changes.h"

#include "platform/usb/audio_descriptors.h"
#include "platform/usb/audio_requests.h"
#include "tools/driver-host/level_steps.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <variant>

namespace driverhost {
namespace {

constexpr std::uint8_t classInterfaceOut = 0x21;
// A level's step settles within this after the request that set it off.
constexpr double settleSeconds = 0.2;
// Below this a level is silence.
constexpr double mutedDb = -100;

// Frames the device received before the microframe began.
std::int64_t FramesBefore(const DeviceStream& stream, std::uint64_t microframe) {
    std::uint64_t bytes = 0;
    for (const usbsim::SinkPacket& packet : stream.packets) {
        if (packet.microframe >= microframe) break;
        bytes += packet.bytes;
    }
    const std::uint32_t frameBytes =
        std::uint32_t{stream.format.channels} * stream.format.bytesPerSample;
    return static_cast<std::int64_t>(bytes / frameBytes);
}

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
    if (level <= mutedDb) return "muted";
    if (std::fabs(level - first) <= 1) return "full level";
    char text[48];
    std::snprintf(text, sizeof text, "%.1f dB %s", std::fabs(first - level),
                  level < first ? "cut" : "louder");
    return text;
}

// Level steps behind the requests at `moments` (frames, in order).
void AddLevelSteps(const Playing& playing, const DeviceStream& stream,
                   const std::vector<std::int64_t>& moments, std::vector<DeviceChange>& changes) {
    if (moments.empty()) return;
    const std::uint32_t rate = stream.format.rate;
    const std::uint32_t window = std::max<std::uint32_t>(1, rate / 1000);
    const std::vector<std::optional<double>> gains =
        WindowGains(stream.bytes, stream.format, playing, stream.delay, window);
    if (gains.empty()) return;
    const auto windowOf = [window](std::int64_t frame) {
        return static_cast<std::size_t>(std::max<std::int64_t>(0, frame) / window);
    };
    // As the stream began, before any change: what "full level" means.
    const double first = MedianGain(gains, 0, windowOf(moments.front())).value_or(0);
    double level = first;
    const auto settle = static_cast<std::size_t>(settleSeconds * 1000);
    for (std::size_t i = 0; i < moments.size(); ++i) {
        const std::size_t from = windowOf(moments[i]);
        const std::size_t next = i + 1 < moments.size() ? windowOf(moments[i + 1]) : gains.size();
        if (next <= from) continue; // the next request came in the same window
        const double before = MedianGain(gains, from >= 10 ? from - 10 : 0, from).value_or(level);
        const std::optional<LevelStep> step =
            FindLevelStep(gains, from, std::min(next, from + settle), before);
        if (!step) continue;
        // The step may have begun in the window before the first that left
        // the level (which then stayed within 1 dB of it).
        const std::size_t searched = (step->window > 0 ? step->window - 1 : 0) * window;
        const std::size_t frame =
            StepFrame(stream.bytes, stream.format, playing, stream.delay, searched,
                      (step->window + 1) * window, before, step->after);
        level = step->after;
        changes.push_back({static_cast<double>(frame) / rate, LevelName(level, first)});
    }
}

} // namespace

std::vector<DeviceChange> FindDeviceChanges(const Playing& playing,
                                            const usbsim::FunctionDescription& description,
                                            std::span<const usbsim::LoggedRequest> log,
                                            const DeviceStream& stream) {
    std::vector<DeviceChange> changes;
    if (stream.packets.empty() || stream.format.rate == 0 || stream.format.channels == 0 ||
        stream.format.bytesPerSample == 0)
        return changes;
    const std::uint64_t begun = stream.packets.front().microframe;
    const std::uint64_t ended = stream.packets.back().microframe;
    std::map<std::uint8_t, bool> muted; // the last mute each unit was set to
    std::vector<std::int64_t> moments;
    for (const usbsim::LoggedRequest& request : log) {
        const usb::SetupPacket& setup = request.setup;
        if (setup.bmRequestType != classInterfaceOut || request.reply.stalled) continue;
        const bool during = request.microframe >= begun && request.microframe <= ended;
        const std::int64_t frame = FramesBefore(stream, request.microframe);
        if (during) moments.push_back(frame);
        const auto* unit = FindEntity<usbsim::FeatureUnit>(
            description, static_cast<std::uint8_t>(setup.wIndex.value() >> 8));
        if (unit == nullptr || setup.bRequest != usb::uac1::request::setCur ||
            setup.wValue.value() >> 8 != usb::feature_control::mute || request.data.size() != 1)
            continue;
        const bool now = request.data[0] != 0;
        const auto before = muted.find(unit->id);
        const bool changed = before == muted.end() || before->second != now;
        muted[unit->id] = now;
        if (during && changed)
            changes.push_back({static_cast<double>(frame) / stream.format.rate,
                               UnitName(description, *unit) + (now ? " muted" : " unmuted")});
    }
    AddLevelSteps(playing, stream, moments, changes);
    std::stable_sort(
        changes.begin(), changes.end(),
        [](const DeviceChange& a, const DeviceChange& b) { return a.seconds < b.seconds; });
    return changes;
}

} // namespace driverhost
