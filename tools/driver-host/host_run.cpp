#include "tools/driver-host/host_run.h"

#include "driver/adapter/driver_entry.h"
#include "platform/io/registry_file.h"
#include "platform/io/system_folder.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/thread.h"
#include "sim/os/simulated_system.h"
#include "tools/driver-host/host_asio_road.h"
#include "tools/driver-host/host_device.h"
#include "tools/driver-host/host_effects.h"
#include "tools/driver-host/host_formats.h"
#include "tools/driver-host/host_run_figures.h"
#include "tools/driver-host/host_wave_road.h"
#include "tools/driver-host/host_world.h"
#include "tools/driver-host/output_files.h"
#include "tools/driver-host/real_time_scheduling.h"

#include <filesystem>
#include <optional>
#include <string>

namespace driverhost {
namespace {

RunResult Failed(RunResult result, kernel::NTSTATUS status, std::string what) {
    result.status = status;
    result.failure = std::move(what);
    return result;
}

// A call into the driver that failed, or was still under way (pending)
// when the system stopped waiting for it: neither is a success.
RunResult FailedCall(RunResult result, kernel::NTSTATUS status, std::string what) {
    if (status != kernel::STATUS_PENDING) return Failed(std::move(result), status, std::move(what));
    return Failed(std::move(result), kernel::STATUS_UNSUCCESSFUL,
                  what + ": still pending (status 0x00000103) when the system stopped waiting");
}

// Refused before anything played, naming what would work.
RunResult Refused(RunResult result, kernel::NTSTATUS status, std::string what) {
    result.refused = true;
    return Failed(std::move(result), status, std::move(what));
}

RunResult PlayOn(const Options& options, std::optional<Stall> stall, RenderRecording& render,
                 CaptureRecording& capture, const DeviceModel& deviceModel,
                 ossim::SimulatedSystem& system, DeviceRequests& requests, RunResult result);

// The system's end once the run is over, however it went: what is still
// there removed and the driver unloaded. What the system could not remove
// or unload, for want of memory after its tries, ends the run with that
// status (unless it failed already, whose status stands) and is named.
RunResult Ended(ossim::SimulatedSystem& system, RunResult result) {
    std::string left;
    const kernel::NTSTATUS status = system.host().end(left);
    if (left.empty()) return result;
    if (kernel::succeeded(result.status))
        return FailedCall(result, kernel::succeeded(status) ? kernel::STATUS_UNSUCCESSFUL : status,
                          "ending the run (" + left + ")");
    result.failure += "; then, ending the run, " + left;
    return result;
}

// Everything that needs the system; the pool is counted once it is gone.
RunResult Play(const Options& options, std::optional<Stall> stall, RenderRecording& render,
               CaptureRecording& capture) {
    RunResult result;
    const DeviceModel* model = FindDeviceModel(options.device);
    if (model == nullptr)
        return Refused(result, kernel::STATUS_OBJECT_NAME_NOT_FOUND,
                       "no device " + options.device + "; the devices are: " + DeviceNames(false));
    if (options.asio && !model->asio)
        return Refused(result, kernel::STATUS_NOT_SUPPORTED,
                       "the " + options.device +
                           " device serves no ASIO; these do: " + DeviceNames(true));
    const usbsim::FunctionDescription description = model->describe();
    if (!StreamingInterface(description, false))
        return Refused(result, kernel::STATUS_OBJECT_NAME_NOT_FOUND,
                       "the " + options.device + " device has no OUT stream");
    // On the real clock the system's threads start with it: they inherit the
    // precedence the run was granted.
    std::optional<RealTimeScheduling> scheduling;
    if (!options.lockstep) scheduling.emplace();
    result.realTimeScheduling = scheduling && scheduling->granted();
    // The requests that may change what the device plays are taken as they
    // come; the function keeps no log of the rest (its polls among them).
    DeviceRequests requests(description);
    ossim::SimulatedSystem system(description, options.lockstep ? ossim::SystemTime::manual
                                                                : ossim::SystemTime::real);
    system.function().tapRequests(
        [&requests](const usbsim::LoggedRequest& request) { requests.add(request); });
    result = PlayOn(options, stall, render, capture, *model, system, requests, std::move(result));
    return Ended(system, std::move(result));
}

// The run on its system, from the driver's load to the device's removal.
RunResult PlayOn(const Options& options, std::optional<Stall> stall, RenderRecording& render,
                 CaptureRecording& capture, const DeviceModel& deviceModel,
                 ossim::SimulatedSystem& system, DeviceRequests& requests, RunResult result) {
    const DeviceModel* model = &deviceModel;
    const usbsim::FunctionDescription& description = system.function().description();
    kernel::NTSTATUS status = system.load(DriverEntry);
    if (status != kernel::STATUS_SUCCESS) return FailedCall(result, status, "loading the driver");
    status = system.plug();
    if (status != kernel::STATUS_SUCCESS) return FailedCall(result, status, "starting the device");
    result.deviceStarted = true;
    World world{system, stall, nullptr, nullptr, nullptr, render, capture, {}, {}, {}};
    // What the OUT endpoint receives goes to the recording as it passes.
    const std::uint8_t out = StreamingEndpoint(description, false, options.rate)->address;
    system.bus().isochronous().tapOut(
        out, [&render](std::uint64_t microframe, std::span<const std::uint8_t> bytes) {
            render.received(microframe, bytes);
        });
    Played played;
    std::string refused;
    bool effectRefused = false;
    status = ApplyEffects(system, options.effects, refused, effectRefused);
    if (effectRefused) return Refused(result, status, refused);
    if (!kernel::succeeded(status)) return Failed(result, status, refused);
    portcls::FilterHandle filter;
    if (options.asio) {
        status = PlayAsio(options, world, description, *model, result, played);
    } else {
        status = OpenWaveFilter(system, true, filter, played.failure);
        PinFormat pinFormat;
        std::vector<PinFormat> offered;
        if (kernel::succeeded(status)) {
            played.failure = "asking the render pin for the formats it takes";
            status = PinFormats(filter, CandidateFormats(description, false), offered);
        }
        if (kernel::succeeded(status)) {
            status = ChooseRenderFormat(options, offered, *model, pinFormat, played.failure);
            played.refused = !kernel::succeeded(status);
        }
        if (kernel::succeeded(status)) {
            // The one format the run plays, from here on.
            played.playing =
                Playing{pinFormat, MostOutChannels(description), options.signal, options.seconds};
            result.renderFormat = pinFormat;
            played.failure = RefusedLength(*played.playing, options, render.mostRiffBytes());
            played.refused = !played.failure.empty();
            status = played.refused ? kernel::STATUS_INVALID_PARAMETER
                                    : PlayWave(options, world, description, filter, *played.playing,
                                               result, played);
        }
    }
    if (!capture.refusal().empty())
        return Refused(result, kernel::STATUS_INVALID_PARAMETER, capture.refusal());
    if (played.refused) return Refused(result, status, played.failure);
    if (!kernel::succeeded(status)) return Failed(result, status, played.failure);
    result.playing = played.playing;
    filter.close();
    world.record();
    ReadRenderFigures(options, system, description, played, render, result);
    ReadCaptureFigures(capture, result);
    if (!world.recordingFailure.empty())
        return Failed(result, kernel::STATUS_UNSUCCESSFUL, world.recordingFailure);
    std::string reason;
    if (!render.finish(reason))
        return Failed(result, kernel::STATUS_UNSUCCESSFUL,
                      "writing " + options.out + " (" + reason + ")");
    if (!capture.finish(reason))
        return Failed(result, kernel::STATUS_UNSUCCESSFUL,
                      "writing " + options.captureOut + " (" + reason + ")");
    status = system.remove();
    if (status != kernel::STATUS_SUCCESS) return FailedCall(result, status, "removing the device");
    // The requests are read once the device's removal stopped the driver's
    // threads that send to it.
    if (render.clock())
        result.deviceChanges =
            requests.changes(*render.clock(), render.levels() ? &*render.levels() : nullptr);
    return result;
}

} // namespace

RunResult runDriverHost(const Options& options, std::optional<Stall> stall, const RunHooks& hooks) {
    const std::string shared = SharedOutputFile(options);
    if (!shared.empty())
        return Refused({}, kernel::STATUS_INVALID_PARAMETER,
                       shared + ": one would be written over the other");
    // The files are written as the run goes; what stands at their paths is
    // checked before anything starts.
    RenderRecording render(options, hooks.wavMostRiffBytes, hooks.atFrame, hooks.onFrame);
    CaptureRecording capture(options, hooks.wavMostRiffBytes);
    std::string reason;
    if (!render.prepare(reason))
        return Refused({}, kernel::STATUS_UNSUCCESSFUL,
                       "cannot write " + options.out + " (" + reason + ")");
    if (!capture.prepare(reason))
        return Refused({}, kernel::STATUS_UNSUCCESSFUL,
                       "cannot write " + options.captureOut + " (" + reason + ")");
    std::optional<io::SystemRoot> root;
    std::optional<io::RegistryFile> registry;
    if (!options.systemRoot.empty()) {
        const std::filesystem::path folder(options.systemRoot);
        std::error_code error;
        if (!std::filesystem::is_directory(folder, error))
            return Refused({}, kernel::STATUS_OBJECT_PATH_NOT_FOUND,
                           "using the system root " + options.systemRoot + " (no such folder)");
        root.emplace(folder);
        registry.emplace(folder / registryFileName);
        std::string message;
        const kernel::NTSTATUS status = registry->load(message);
        if (!kernel::succeeded(status))
            return Refused({}, status, "loading the registry (" + message + ")");
    }
    RunResult result = Play(options, stall, render, capture);
    result.poolBlocksLeft = kernel::poolLiveBlocks();
    result.threadsLeft = kernel::runningSystemThreads();
    if (registry) {
        std::string message;
        const kernel::NTSTATUS status = registry->save(message);
        if (!kernel::succeeded(status) && kernel::succeeded(result.status))
            return Failed(result, status, "saving the registry (" + message + ")");
    }
    return result;
}

} // namespace driverhost
