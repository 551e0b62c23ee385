// The ASIO road: the signal through the ASIO interface's rings, every
// input channel read, in the sample type the driver takes for the width.
#pragma once

#include "platform/kernel/status.h"
#include "tools/driver-host/host_device.h"
#include "tools/driver-host/host_options.h"
#include "tools/driver-host/host_run.h"
#include "tools/driver-host/host_world.h"

namespace driverhost {

// Through the ASIO interface's rings, as an ASIO host's driver plays: the
// signal in every output channel in the layout of the sample type the
// driver takes for the run's width, every input channel read.
kernel::NTSTATUS PlayAsio(const Options& options, World& world,
                          const usbsim::FunctionDescription& description, const DeviceModel& model,
                          RunResult& result, Played& played);

} // namespace driverhost
