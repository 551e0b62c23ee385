// What the device's own processing changed in what it played while its
// stream ran, seen from outside the driver: the requests it was sent while
// the stream ran (nobody stands at the controls then, so they are the
// model's own doing) and the steps in the level of what it received, found
// as the frames passed.
#pragma once

#include "sim/usb/function_description.h"
#include "sim/usb/usb_function.h"
#include "tools/driver-host/level_steps.h"
#include "tools/driver-host/stream_clock.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace driverhost {

struct DeviceChange {
    double seconds = 0; // into the device's stream, as its WAV has it
    // "12.0 dB cut", "muted", "full level" (as before the first change),
    // "line input (unit 11) unmuted".
    std::string what;
};

// The requests that may change what the device plays, taken as they come
// (from the function's tap, on the threads that send them): the class
// requests to an interface it answered. Of each only its microframe is
// kept, and for a mute set that changed its unit's mute (against the one
// set before), the unit and the mute; the other requests, the device's
// polls among them, are let pass, so memory does not grow with the run's
// length.
//
// The changes are in the order they came. A mute set while the stream ran
// is a change when it differs from the one set before; each request sent
// while the stream ran is looked behind for a step in the level (the first
// the finder found within 200 ms of it and before the next request), and a
// step no request set off is not the device's doing. `clock` tells when
// the device received each frame; `levels` is none when the signal never
// reached the device.
class DeviceRequests {
public:
    explicit DeviceRequests(const usbsim::FunctionDescription& description)
        : m_description(description) {}
    DeviceRequests(const DeviceRequests&) = delete;
    DeviceRequests& operator=(const DeviceRequests&) = delete;

    void add(const usbsim::LoggedRequest& request);
    std::vector<DeviceChange> changes(const StreamClock& clock,
                                      const LevelStepFinder* levels) const;
    std::size_t kept() const;

    // Beyond this many kept (a device that sends itself requests all the
    // time) the later ones are let pass, as the level's steps are capped.
    static constexpr std::size_t mostKept = 4096;

private:
    struct Kept {
        std::uint64_t microframe = 0;
        std::optional<std::uint8_t> unit; // of a mute set that changed its mute
        bool muted = false;
    };

    const usbsim::FunctionDescription& m_description;
    mutable std::mutex m_lock;
    std::map<std::uint8_t, bool> m_muted; // the last mute each unit was set to
    std::vector<Kept> m_kept;
};

// The changes in a function's whole log, as DeviceRequests finds them.
std::vector<DeviceChange> FindDeviceChanges(const usbsim::FunctionDescription& description,
                                            std::span<const usbsim::LoggedRequest> log,
                                            const StreamClock& clock,
                                            const LevelStepFinder* levels);

} // namespace driverhost
