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

// In the order they came. A mute set on a feature unit while the stream
// ran is a change when it differs from the one set before; each request
// sent while the stream ran is looked behind for a step in the level (the
// first the finder found within 200 ms of it and before the next request),
// and a step no request set off is not the device's doing. `clock` tells
// when the device received each frame; `levels` is none when the signal
// never reached the device.
std::vector<DeviceChange> FindDeviceChanges(const usbsim::FunctionDescription& description,
                                            std::span<const usbsim::LoggedRequest> log,
                                            const StreamClock& clock,
                                            const LevelStepFinder* levels);

} // namespace driverhost
