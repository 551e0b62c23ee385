// The run's figures, read from what the device's OUT endpoint received and
// what the capture pin handed on, not from what was asked.
#pragma once

#include "sim/os/buffer_pump.h"
#include "sim/os/simulated_system.h"
#include "sim/usb/function_description.h"
#include "tools/driver-host/host_options.h"
#include "tools/driver-host/host_recording.h"
#include "tools/driver-host/host_run.h"
#include "tools/driver-host/host_world.h"

namespace driverhost {

// The OUT endpoint's packets, transfers and the frames its clock had no
// data for, and the recording's frames, delay, samples at full scale and
// levels (each channel's burst in the ears, the sine's in each of the
// device's channels), into `result`.
void ReadRenderFigures(const Options& options, ossim::SimulatedSystem& system,
                       const usbsim::FunctionDescription& description, const Played& played,
                       const RenderRecording& recording, RunResult& result);

// Of the frames the render pin played before they were written (the
// pump's underruns), those that reached the device, and the underruns they
// came in: the pump counts them up to the position where the pin stopped,
// and the last `delayFrames` before it (those in flight and in the
// engine's processing then) never left the driver.
struct StaleFrames {
    std::uint64_t underruns = 0;
    std::uint64_t frames = 0;
};
StaleFrames StaleFramesReceived(const ossim::PumpCounters& pump, std::int64_t delayFrames);

// The microphone's frames and losses, into `result`.
void ReadCaptureFigures(const CaptureRecording& recording, RunResult& result);

} // namespace driverhost
