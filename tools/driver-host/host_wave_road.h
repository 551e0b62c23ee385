// The wave-pin road: the signal through the first render wave pin, the
// first capture pin beside it when its frames are wanted.
#pragma once

#include "platform/kernel/status.h"
#include "platform/portcls/subdevice_access.h"
#include "tools/driver-host/host_device.h"
#include "tools/driver-host/host_formats.h"
#include "tools/driver-host/host_options.h"
#include "tools/driver-host/host_run.h"
#include "tools/driver-host/host_world.h"
#include "tools/driver-host/signal_source.h"

#include <string>
#include <vector>

namespace driverhost {

// The render format the run asks for, or the refusal naming what would play:
// without a container, the one the device's format has for the bits;
// without channels, two when it takes two, else what it takes.
kernel::NTSTATUS ChooseRenderFormat(const Options& options, const std::vector<PinFormat>& offered,
                                    const DeviceModel& model, PinFormat& chosen, std::string& what);

// Through the first render wave pin, with the first capture pin beside it
// when its frames are wanted.
kernel::NTSTATUS PlayWave(const Options& options, World& world,
                          const usbsim::FunctionDescription& description,
                          portcls::FilterHandle& filter, const Playing& playing, RunResult& result,
                          Played& played);

} // namespace driverhost
