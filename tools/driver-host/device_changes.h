// What the device's own processing changed in what it played while its
// stream ran, seen from outside the driver: the requests it was sent while
// the stream ran (nobody stands at the controls then, so they are the
// model's own doing) and the steps in the level of what it received.
#pragma once

#include "sim/usb/function_description.h"
#include "sim/usb/isochronous_endpoints.h"
#include "sim/usb/usb_function.h"
#include "tools/driver-host/signal_source.h"
#include "tools/driver-host/wav_file.h"

#include <cstdint>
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

// What the device received: its stream's packets and bytes, and the
// signal's delay in it (negative when the signal never reached it).
struct DeviceStream {
    std::span<const usbsim::SinkPacket> packets;
    std::span<const std::uint8_t> bytes;
    WavFormat format;
    std::int64_t delay = -1;
};

// In the order they came. A mute set on a feature unit while the stream
// ran is a change when it differs from the one set before; each request
// sent while the stream ran is looked behind for a step in the level, which
// settles within 200 ms of it and before the next request.
std::vector<DeviceChange> FindDeviceChanges(const Playing& playing,
                                            const usbsim::FunctionDescription& description,
                                            std::span<const usbsim::LoggedRequest> log,
                                            const DeviceStream& stream);

} // namespace driverhost
