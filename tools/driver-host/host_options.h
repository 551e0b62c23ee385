// The host program's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace driverhost {

enum class Signal { sine, ramp, sweep, channels };

struct Options {
    // The simulated device, by its name in the host's catalogue.
    std::string device = "uac1";
    std::uint32_t rate = 48000;
    // What the run asks of the format; what it plays is decided from what
    // the pin takes (see Playing).
    std::uint16_t bits = 16; // the sample's valid bits
    // The bits a sample takes in the client's frames; 0: the container the
    // device's format has for the valid bits, packed when it has it.
    std::uint16_t container = 0;
    // 0: two when the device takes two, else the count its formats take.
    std::uint16_t channels = 0;
    Signal signal = Signal::sine;
    double seconds = 2.0;
    // --seconds as typed, for the refusals to name; empty when not given.
    std::string secondsTyped;
    // Lockstep: time moves frame by frame as fast as the machine goes, the
    // same run every time. Otherwise the system runs on the platform's real
    // clock, and the run takes the seconds it plays.
    bool lockstep = false;
    // Play through the ASIO interface's rings, as an ASIO host's driver does,
    // on a headset whose endpoints serve ASIO (lockstep only).
    bool asio = false;
    // The driver's debug prints to standard error while the run goes on.
    bool debugPrint = false;
    // Print every device with the formats its pins take and its effect
    // controls, and play nothing.
    bool list = false;
    std::string out;        // what the device's OUT endpoint received
    std::string captureOut; // what the capture pin handed the system
    // The folder that stands for the system's own: the driver's INI file
    // there, and the registry kept in a file there between runs.
    std::string systemRoot;
    // Effect controls to set before the run, as NAME=VALUE in the order
    // given (the names --list prints).
    std::vector<std::string> effects;
};

// The shortest run: long enough for the signal to reach the device through
// the frames in flight, the limiter and the ASIO rings (up to about 41 ms)
// and to be found there.
inline constexpr double shortestSeconds = 0.1;

// Seconds as a person writes them, to `decimals` places without trailing
// zeros, however many digits the whole seconds take.
std::string FormatSeconds(double seconds, int decimals = 6);
// --seconds as the user typed it, or as a person writes the default.
std::string SecondsAsTyped(const Options& options);

// `--help` stands among the arguments, wherever: the usage is all that is asked.
bool wantsHelp(const std::vector<std::string>& arguments);

// The options, or nothing with the reason in `error`. Each option is
// written `--name=value` or `--name value`.
std::optional<Options> parseOptions(const std::vector<std::string>& arguments, std::string& error);

inline constexpr const char* usage =
    "usage: driver-host [--device=NAME] [--rate=HZ] [--bits=16|24|32] [--container=16|24|32]\n"
    "                   [--channels=N] [--signal=sine|ramp|sweep|channels]\n"
    "                   [--seconds=S] [--lockstep] [--asio] [--out=FILE.wav]\n"
    "                   [--capture-out=FILE.wav] [--system-root=DIR] [--debug-print]\n"
    "                   [--effect=NAME=VALUE]...\n"
    "       driver-host --list     every device, the formats its pins take, its effect controls\n"
    "       driver-host --help     this, wherever it stands among the options\n"
    "  each option takes its value after '=' or as the next argument.\n"
    "  --container: without it, the container the device's format has for the bits.\n"
    "  --channels: without it, 2 when the device takes 2, else what it takes.\n"
    "  --seconds: a plain decimal number, from 0.1 (the signal reaches the device) to\n"
    "  what the WAV files of the formats hold, with the frames played past the end.\n"
    "  SIGINT, SIGTERM or SIGHUP ends the run as its end would: files finished, device\n"
    "  removed, the report saying when; a second one ends the program at once.\n"
    "  a report standard output cannot take goes to standard error, after the reason.\n"
    "  exit status: 0 the run played clean; 1 it lost frames or failed midway (or left\n"
    "  pool blocks or threads behind, or its report could not be written to standard\n"
    "  output; a line on standard error says which); 2 it was refused before anything\n"
    "  started: the command line, the format, an effect, the device, the files or the\n"
    "  rates; 129 (SIGHUP), 130 (SIGINT) or 143 (SIGTERM): the signal cut the run\n"
    "  short, whether or not standard output took the report.\n";

} // namespace driverhost
