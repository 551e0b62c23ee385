// The run's figures, read from what the device's OUT endpoint received and
// what the capture pin handed on, not from what was asked.
#pragma once

#include "sim/os/simulated_system.h"
#include "sim/usb/function_description.h"
#include "sim/usb/isochronous_endpoints.h"
#include "tools/driver-host/host_options.h"
#include "tools/driver-host/host_run.h"
#include "tools/driver-host/host_world.h"
#include "tools/driver-host/wav_file.h"

#include <cstdint>
#include <vector>

namespace driverhost {

// The device's stream as its OUT endpoint received it, in the layout and at
// the rate it ran at.
struct Received {
    WavFormat format;
    std::vector<std::uint8_t> bytes;
    std::vector<usbsim::SinkPacket> packets;
};

// Reads the OUT endpoint's packets, transfers, frames, the signal's delay,
// the samples at full scale, the frames lost and the channel levels (the
// sine's in each of the device's channels) into `result`; returns what the
// device received.
Received ReadRenderFigures(const Options& options, const Playing& playing,
                           ossim::SimulatedSystem& system,
                           const usbsim::FunctionDescription& description, const Played& played,
                           RunResult& result);

// The capture's layout (the pin's format, or the endpoint's through ASIO);
// its frames and losses counted into `result`.
WavFormat ReadCaptureFigures(const Capture& capture, RunResult& result);

} // namespace driverhost
