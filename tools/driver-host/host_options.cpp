/*
 * Turns the host's arguments into an Options value, or into a refusal message when they are wrong.
 * parseOptions walks the arguments once, taking each option as --name=value or as --name followed
 * by its value, and checks each value through parseNumber, parseSeconds or a device lookup. It
 * returns at the first bad value. Rules that tie several options together are checked only after
 * the loop, so the order of options on the line does not change them. FormatSeconds and
 * SecondsAsTyped write the seconds back for those messages, and UnknownOption lists every known
 * option.
 */
#include "tools/driver-host/host_options.h"

#include "tools/driver-host/host_device.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <iterator>

namespace driverhost {
namespace {

// Parses the whole text as a T and stores it only when it lies within [low, high], so the default
// stays when parsing fails. from_chars takes no leading '+' or spaces, and for the unsigned types
// used here it takes no '-'. Any trailing text, as in "48000Hz", fails the end check.
template <typename T> bool parseNumber(const std::string& text, T low, T high, T& value) {
    T parsed{};
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (failure != std::errc{} || end != text.data() + text.size()) return false;
    if (parsed < low || parsed > high) return false;
    value = parsed;
    return true;
}

// A plain decimal number: digits, with a point and more digits after it
// when wanted; no sign, exponent, hexadecimal or name.
bool parseSeconds(const std::string& text, double& seconds) {
    // The shape is checked first, so that from_chars, which would also take "1e3", "inf" or "-1",
    // sees only digits with at most one point. "2" and "0.5" pass; ".5", "2." and "1.2.3" fail,
    // the last because its fraction "2.3" holds a point.
    const std::size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    const auto digits = [](const std::string& part) {
        return part.find_first_not_of("0123456789") == std::string::npos;
    };
    if (whole.empty() || !digits(whole) || !digits(fraction) ||
        (point != std::string::npos && fraction.empty()))
        return false;
    double parsed = 0;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (failure != std::errc{} || end != text.data() + text.size()) return false;
    seconds = parsed;
    return true;
}

// The options that take no value, and those that take one.
constexpr const char* flags[] = {"--lockstep", "--asio", "--debug-print", "--list", "--help"};
constexpr const char* valued[] = {"--device",      "--rate",        "--bits",    "--container",
                                  "--channels",    "--signal",      "--seconds", "--out",
                                  "--capture-out", "--system-root", "--effect"};

bool IsFlag(const std::string& name) {
    return std::find(std::begin(flags), std::end(flags), name) != std::end(flags);
}
bool TakesValue(const std::string& name) {
    return std::find(std::begin(valued), std::end(valued), name) != std::end(valued);
}

std::string UnknownOption(const std::string& name) {
    std::string known;
    // The valued options come first, then the flags, separated by commas: "unknown option --x; the
    // options are: --device, --rate, ..., --help".
    for (const char* option : valued) known += std::string(known.empty() ? "" : ", ") + option;
    for (const char* option : flags) known += std::string(", ") + option;
    return "unknown option " + name + "; the options are: " + known;
}

} // namespace

std::string FormatSeconds(double seconds, int decimals) {
    // The first call, with no buffer, gets the printed length. The second writes into a string one
    // byte longer for the terminator, which is then cut off. Zeros are trimmed only when a point
    // was printed: "2.000000" becomes "2" and "0.100000" becomes "0.1", while decimals 0 leaves
    // "100" as it is.
    const int length = std::snprintf(nullptr, 0, "%.*f", decimals, seconds);
    if (length <= 0) return {};
    std::string written(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(written.data(), written.size(), "%.*f", decimals, seconds);
    written.resize(static_cast<std::size_t>(length));
    if (written.find('.') == std::string::npos) return written;
    while (written.back() == '0') written.pop_back();
    if (written.back() == '.') written.pop_back();
    return written;
}

std::string SecondsAsTyped(const Options& options) {
    return options.secondsTyped.empty() ? FormatSeconds(options.seconds) : options.secondsTyped;
}

bool wantsHelp(const std::vector<std::string>& arguments) {
    return std::find(arguments.begin(), arguments.end(), "--help") != arguments.end();
}

std::optional<Options> parseOptions(const std::vector<std::string>& arguments, std::string& error) {
    Options options;
    std::string containerTyped;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        // --name=value, or --name and its value in the next argument.
        std::string name = arguments[i];
        std::optional<std::string> attached;
        const std::size_t equals = name.find('=');
        // Only arguments that begin with "--" are split at their first '=', so a stray "x=y" stays
        // whole and is refused as an unknown option.
        if (name.rfind("--", 0) == 0 && equals != std::string::npos) {
            attached = name.substr(equals + 1);
            name.resize(equals);
        }
        if (IsFlag(name)) {
            if (attached) {
                error = name + " takes no value: write " + name + " alone";
                return std::nullopt;
            }
            if (name == "--help") continue; // asked of wantsHelp first
            (name == "--asio"          ? options.asio
             : name == "--debug-print" ? options.debugPrint
             : name == "--list"        ? options.list
                                       : options.lockstep) = true;
            continue;
        }
        if (!TakesValue(name)) {
            error = UnknownOption(name);
            return std::nullopt;
        }
        if (!attached && i + 1 >= arguments.size()) {
            error = "missing value after " + name + " (write " + name + "=VALUE)";
            return std::nullopt;
        }
        // A next argument that begins with "--" is never taken as a value, so such a value can
        // only be given attached, as in --out=--name.
        if (!attached && arguments[i + 1].rfind("--", 0) == 0) {
            error = "missing value after " + name + " (" + arguments[i + 1] + " is an option)";
            return std::nullopt;
        }
        const std::string value = attached ? *attached : arguments[++i];
        bool good = true;
        // A repeated option overwrites the earlier value, except --effect, whose values accumulate
        // in order.
        if (name == "--device") {
            if (FindDeviceModel(value) == nullptr) {
                error = "no device " + value + "; the devices are: " + DeviceNames(false);
                return std::nullopt;
            }
            options.device = value;
        } else if (name == "--rate") {
            good = parseNumber<std::uint32_t>(value, 8000, 192000, options.rate);
        } else if (name == "--bits") {
            // Only 16, 24 or 32 pass: "20" parses and lies in range but fails the multiple-of-8
            // check.
            good = parseNumber<std::uint16_t>(value, 16, 32, options.bits) && options.bits % 8 == 0;
        } else if (name == "--container") {
            good = parseNumber<std::uint16_t>(value, 16, 32, options.container) &&
                   options.container % 8 == 0;
            containerTyped = value;
        } else if (name == "--channels") {
            good = parseNumber<std::uint16_t>(value, 1, 8, options.channels);
        } else if (name == "--signal") {
            good = value == "sine" || value == "ramp" || value == "sweep" || value == "channels";
            options.signal = value == "ramp"       ? Signal::ramp
                             : value == "sweep"    ? Signal::sweep
                             : value == "channels" ? Signal::channels
                                                   : Signal::sine;
        } else if (name == "--seconds") {
            good = parseSeconds(value, options.seconds);
            options.secondsTyped = value;
        } else if (name == "--out") {
            good = !value.empty();
            options.out = value;
        } else if (name == "--capture-out") {
            good = !value.empty();
            options.captureOut = value;
        } else if (name == "--effect") {
            const std::size_t equals = value.find('=');
            // The first '=' needs a name before it and a value after it: "gain=3" passes, while
            // "=3" and "gain=" fail.
            good = equals != std::string::npos && equals != 0 && equals + 1 != value.size();
            options.effects.push_back(value);
        } else if (name == "--system-root") {
            good = !value.empty();
            options.systemRoot = value;
        }
        if (!good) {
            error = "bad value for " + name + ": " + value;
            return std::nullopt;
        }
    }
    // A container of 0 leaves the choice to the device and is not compared. --container=16
    // --bits=24 is refused whichever order the two options come in.
    if (options.container != 0 && options.container < options.bits) {
        error = "--container " + containerTyped + " cannot hold " + std::to_string(options.bits) +
                "-bit samples";
        return std::nullopt;
    }
    // The message quotes the seconds as typed: --seconds=0.05 gives "--seconds 0.05 is too short
    // ... 0.1 s at least".
    if (options.seconds < shortestSeconds) {
        error =
            "--seconds " + SecondsAsTyped(options) +
            " is too short for the signal to reach the device: " + FormatSeconds(shortestSeconds) +
            " s at least";
        return std::nullopt;
    }
    if (options.asio && !options.lockstep) {
        error = "--asio runs in lockstep only: add --lockstep";
        return std::nullopt;
    }
    if (options.asio && options.signal == Signal::channels) {
        error = "--signal channels plays through a wave pin: leave out --asio";
        return std::nullopt;
    }
    // An empty --out asks for no render file, so two empty paths never clash.
    if (!options.out.empty() && options.out == options.captureOut) {
        error = "--out and --capture-out name the same file: " + options.out;
        return std::nullopt;
    }
    return options;
}

} // namespace driverhost
