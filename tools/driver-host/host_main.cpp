/*
 * Runs the driver host from its arguments and turns the result into a report on `out`, diagnostics
 * on `err` and an exit status. driverHostMain handles help, option errors and the device list
 * before any run. After runDriverHost it reports refused system files, then either the failure or
 * the run's figures, formats, delays, levels and device changes, and finally the cut-short, loss
 * and leftover lines. For the exit status, leftover pool blocks or threads rank above a signal,
 * and a signal ranks above lost frames.
 */
#include "tools/driver-host/host_main.h"

#include "platform/kernel/debug_print.h"
#include "tools/driver-host/host_list.h"
#include "tools/driver-host/host_options.h"
#include "tools/driver-host/run_interruption.h"
#include "tools/driver-host/system_file_refusals.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace driverhost {
namespace {

// The cause first (a refusal names what would work, a failure its status),
// with the driver's debug prints of a failure when they were not shown as
// they came; what the run left behind is a fault of its own, never the
// cause.
void ReportFailure(std::FILE* err, const Options& options, const RunResult& result) {
    // A refusal's text already names what would work, so its status is not printed.
    if (result.refused)
        std::fprintf(err, "driver-host: %s\n", result.failure.c_str());
    else
        std::fprintf(err, "driver-host: %s (status 0x%08x)\n", result.failure.c_str(),
                     static_cast<unsigned>(result.status));
    // Debug prints that were already echoed as they came, or that belong to a refusal, are not
    // repeated.
    if (!options.debugPrint && !result.refused) {
        const std::vector<std::string> prints = kernel::debugLog();
        if (!prints.empty()) std::fputs("driver-host: the driver's debug prints:\n", err);
        for (const std::string& print : prints) std::fputs(print.c_str(), err);
    }
    // Leftovers count only when the device started. They are printed after the cause, never in its
    // place.
    if (result.deviceStarted && (result.poolBlocksLeft != 0 || result.threadsLeft != 0))
        std::fprintf(err,
                     "driver-host: besides, a fault of its own: %zu pool blocks and %zu system "
                     "threads were left after the device and the driver were gone\n",
                     result.poolBlocksLeft, result.threadsLeft);
}

// Every file of the system root the driver refused, whatever --debug-print says.
void ReportRefusedFiles(std::FILE* err) {
    for (const std::string& line : RefusedSystemFiles(kernel::debugLog()))
        std::fprintf(err, "driver-host: %s\n", line.c_str());
}

// What was lost and what clipped, as figures every run prints.
void PrintLosses(std::FILE* out, const Options& options, const RunResult& result) {
    const auto count = [](std::uint64_t n) { return static_cast<unsigned long long>(n); };
    // Only the ramp shows what the device received again; with another
    // signal the figure is the engine's, and the line says so.
    const bool estimate = !options.asio && !result.staleFramesSeen;
    std::fprintf(out,
                 "packet slots missed %llu\nrender frames lost %llu\nrender frames stale %llu%s\n",
                 count(result.gaps), count(result.renderFramesLost), count(result.staleFrames),
                 estimate ? " (the engine's estimate: frames played before they were written; "
                            "only the ramp as played shows what the device received again)"
                          : "");
    // The capture figures are printed only when a capture file was asked for.
    if (!options.captureOut.empty())
        std::fprintf(out,
                     "capture discontinuities %llu\ncapture frames lost %llu\ncapture frames "
                     "repeated %llu\ncapture frames dropped unread %llu\n",
                     count(result.captureLosses.discontinuities), count(result.captureLosses.lost),
                     count(result.captureLosses.repeated), count(result.captureOverrunFrames));
    std::fprintf(out, "samples at full scale %llu\n", count(result.fullScaleSamples));
}

// The one line that says a run lost frames; its exit status says so too.
bool ReportLoss(std::FILE* err, const RunResult& result) {
    // lostFrames decides both this line and, through the return value, the exit status.
    if (!result.lostFrames()) return false;
    std::fprintf(err,
                 "driver-host: the run lost frames: %llu underruns, %llu packet slots missed, "
                 "%llu render frames lost, %llu stale, %llu capture frames lost and %llu "
                 "repeated\n",
                 static_cast<unsigned long long>(result.underruns),
                 static_cast<unsigned long long>(result.gaps),
                 static_cast<unsigned long long>(result.renderFramesLost),
                 static_cast<unsigned long long>(result.staleFrames),
                 static_cast<unsigned long long>(result.captureLosses.lost),
                 static_cast<unsigned long long>(result.captureLosses.repeated));
    return true;
}

// A signal that ended the play before its end: the seconds it played, in
// the report and in one line on standard error.
bool ReportCutShort(std::FILE* out, std::FILE* err, const Options& options,
                    const RunResult& result) {
    // Zero means no signal interrupted the run.
    if (result.interruptedBy == 0) return false;
    const std::string played = FormatSeconds(result.secondsPlayed, 3);
    const std::string asked = SecondsAsTyped(options);
    std::fprintf(out, "cut short by %s after %s s of %s s\n", SignalName(result.interruptedBy),
                 played.c_str(), asked.c_str());
    std::fprintf(err, "driver-host: the run was cut short by %s after %s s of %s s\n",
                 SignalName(result.interruptedBy), played.c_str(), asked.c_str());
    return true;
}

void PrintFormat(std::FILE* out, const char* what, const PinFormat& format) {
    std::fprintf(out, "%s %s\n", what, FormatName(format).c_str());
}

} // namespace

int driverHostMain(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err,
                   std::optional<Stall> stall, const RunHooks& hooks) {
    // Help is checked before parsing, so it works even beside options that would not parse.
    if (wantsHelp(arguments)) {
        std::fputs(usage, out);
        return 0;
    }
    std::string error;
    const std::optional<Options> options = parseOptions(arguments, error);
    if (!options) {
        std::fprintf(err, "driver-host: %s\n%s", error.c_str(), usage);
        // Bad options go to `err` together with the usage, and the run exits with the refused
        // status.
        return exitRefused;
    }
    // This is set before the device list too, so the driver's prints while listing are echoed when
    // asked for.
    kernel::setDebugEcho(options->debugPrint);
    if (options->list) {
        // The device list starts a system of its own for each model and never runs the play.
        std::fputs(ListDevices().c_str(), out);
        return 0;
    }
    const RunResult result = runDriverHost(*options, stall, hooks);
    // Refused system files are reported for failed runs as well as clean ones, before the
    // failure's own lines.
    ReportRefusedFiles(err);
    if (!kernel::succeeded(result.status)) {
        ReportFailure(err, *options, result);
        // A refusal exits with exitRefused and any other failure with exitLost; no figures are
        // printed.
        return result.refused ? exitRefused : exitLost;
    }
    if (result.renderFormat && result.playing) {
        PrintFormat(out, "render format", *result.renderFormat);
        std::fprintf(out, "signal peak in each channel %.2f dBFS\n",
                     20 * std::log10(result.playing->amplitude()));
    }
    std::fprintf(out, "device received %u channels of %u-byte samples at %u Hz\n",
                 result.deviceFormat.channels, result.deviceFormat.bytesPerSample,
                 result.deviceFormat.rate);
    if (result.captureFormat)
        std::fprintf(out, "capture format %s (%s)\n", FormatName(*result.captureFormat).c_str(),
                     result.renderFormat && result.captureFormat->rate == result.renderFormat->rate
                         ? "the microphone's nearest to the render format"
                         : "the microphone does not run at the render rate: its nearest");
    std::fprintf(out,
                 "frames %llu\npackets %llu\ntransfers %llu\nnotifications %llu\nunderruns %llu\n",
                 static_cast<unsigned long long>(result.frames),
                 static_cast<unsigned long long>(result.packets),
                 static_cast<unsigned long long>(result.transfers),
                 static_cast<unsigned long long>(result.notifications),
                 static_cast<unsigned long long>(result.underruns));
    if (options->asio)
        std::fprintf(out,
                     "asio events %llu\nasio completion counter %u\nasio ring underruns %llu\n",
                     static_cast<unsigned long long>(result.asioEvents), result.asioCompletions,
                     static_cast<unsigned long long>(result.asioRingUnderruns));
    if (!options->captureOut.empty())
        std::fprintf(out, "captured frames %llu\n",
                     static_cast<unsigned long long>(result.capturedFrames));
    PrintLosses(out, *options, result);
    // Frame counts are turned into milliseconds at the render format's rate, or at the asked rate
    // when there is no render format.
    const std::uint32_t rate = result.renderFormat ? result.renderFormat->rate : options->rate;
    const auto ms = [rate](std::int64_t frames) {
        // For example, 480 frames at 48000 Hz is 10.00 ms.
        return static_cast<double>(frames) * 1e3 / rate;
    };
    // A negative delay means the signal never reached the device. ASIO runs print only the total
    // delay.
    if (result.delayFrames >= 0 && options->asio)
        std::fprintf(out, "delay to the device %lld frames (%.2f ms)\n",
                     static_cast<long long>(result.delayFrames), ms(result.delayFrames));
    else if (result.delayFrames >= 0)
        std::fprintf(out,
                     "delay to the device %lld frames (%.2f ms): %lld in flight, limiter delay "
                     "%lld frames (%.2f ms)\n",
                     static_cast<long long>(result.delayFrames), ms(result.delayFrames),
                     static_cast<long long>(result.inFlightFrames),
                     static_cast<long long>(result.limiterDelayFrames()),
                     ms(result.limiterDelayFrames()));
    else
        std::fprintf(out, "delay to the device: the signal did not reach it\n");
    if (!result.channelLevels.empty())
        std::fprintf(out, "channel  left ear  right ear  interaural delay (right after left)\n");
    for (const EarLevels& levels : result.channelLevels) {
        std::fprintf(out, "%7u %7.2f dB %7.2f dB", levels.channel, levels.leftDb, levels.rightDb);
        // A missing interaural figure means one ear heard nothing. The figure is signed, so a
        // negative value means the right ear heard the signal before the left.
        if (levels.interauralFrames)
            std::fprintf(out, "  %+d frames (%+.3f ms)\n", *levels.interauralFrames,
                         ms(*levels.interauralFrames));
        else
            std::fprintf(out, "  none (one ear heard nothing)\n");
    }
    if (!result.sineLevels.empty()) {
        // The level the sine held at the end: after the last step in its
        // level when it took one.
        std::fprintf(out, "sine peak at the device");
        if (result.sineLevelsFrom)
            std::fprintf(out, " from %.3f s to the end", *result.sineLevelsFrom);
        // Channels are numbered from 0; the first follows a colon and the rest follow commas.
        for (std::size_t channel = 0; channel < result.sineLevels.size(); ++channel)
            std::fprintf(out, "%s channel %zu %.2f dBFS", channel == 0 ? ":" : ",", channel,
                         result.sineLevels[channel]);
        std::fprintf(out, "\n");
    }
    for (const DeviceChange& change : result.deviceChanges)
        std::fprintf(out, "device: %s from %.3f s\n", change.what.c_str(), change.seconds);
    // Lockstep runs need no real-time scheduling, so the warning is given only for runs without
    // lockstep.
    if (!options->lockstep && !result.realTimeScheduling)
        std::fprintf(err, "driver-host: real-time scheduling was not granted: on a busy machine "
                          "the run may not keep up with real time\n");
    // A feedback rate of zero leaves the line out.
    if (result.feedbackRate != 0) std::fprintf(out, "feedback rate %u Hz\n", result.feedbackRate);
    std::fprintf(out, "cpu per second of audio %.2f ms (user %.2f ms)\npool blocks left %zu\n",
                 result.cpuMsPerAudioSecond, result.userCpuMsPerAudioSecond, result.poolBlocksLeft);
    // Both reports run before the leftover check, so their lines appear whatever the exit status.
    const bool cutShort = ReportCutShort(out, err, *options, result);
    const bool lost = ReportLoss(err, result);
    // Leftover blocks or threads outrank both a signal and lost frames in the exit status.
    if (result.poolBlocksLeft != 0 || result.threadsLeft != 0) {
        std::fprintf(err,
                     "driver-host: %zu pool blocks and %zu system threads were left after the "
                     "device and the driver were gone\n",
                     result.poolBlocksLeft, result.threadsLeft);
        return exitLost;
    }
    // A signal's exit status is exitSignalled plus the signal's number.
    if (cutShort) return exitSignalled + result.interruptedBy;
    return lost ? exitLost : exitClean;
}

} // namespace driverhost
