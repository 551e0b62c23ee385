/*
 * Turns a fuzzer's bytes into command-line arguments, one per line, and holds the option parser to
 * its promises. parseOptions must give either options or a reason, never both or neither, and must
 * give the same answer when read a second time. Accepted options must then lie within the parser's
 * ranges. Their seconds must come back as a plain decimal that reads as the same value. A length
 * refusal, tried at two limits, must either be empty or open by naming the seconds as typed. Any
 * broken promise goes through fuzzRequire.
 */
#include "tools/driver-host/fuzz/options_fuzz.h"

#include "platform/fuzz/fuzz_require.h"
#include "tools/driver-host/host_options.h"
#include "tools/driver-host/signal_source.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using driverhost::Options;

// One argument a line, at most 32 of them.
std::vector<std::string> Arguments(const std::uint8_t* data, std::size_t size) {
    // Starts with one empty argument, so empty input yields one empty argument and input without a
    // newline yields exactly one.
    std::vector<std::string> arguments(1);
    // Stops once a 33rd argument has been opened by the 32nd newline; that extra one is dropped
    // below, so no byte after it is read.
    for (std::size_t i = 0; i < size && arguments.size() <= 32; ++i) {
        if (data[i] == '\n')
            arguments.emplace_back();
        else
            arguments.back().push_back(static_cast<char>(data[i]));
    }
    if (arguments.size() > 32) arguments.pop_back();
    return arguments;
}

// The seconds as a person writes them read back as the seconds, to the
// last place written.
void CheckWrittenSeconds(double seconds) {
    const std::string written = driverhost::FormatSeconds(seconds);
    fuzzRequire(!written.empty(), "the seconds written as nothing");
    fuzzRequire(written.find_first_not_of("0123456789.") == std::string::npos &&
                    written.find('.') == written.rfind('.') && written.back() != '.',
                "the seconds written otherwise than as a plain decimal");
    const double read = std::strtod(written.c_str(), nullptr);
    // The bound is half a unit in the sixth decimal place, widened by a relative 1e-15 for large
    // values where a double holds fewer places.
    fuzzRequire(std::fabs(read - seconds) <= 5e-7 + 1e-15 * seconds,
                "the seconds written are not the seconds");
}

void CheckAccepted(const Options& options) {
    fuzzRequire(options.rate >= 8000 && options.rate <= 192000, "a rate out of range taken");
    fuzzRequire(options.bits % 8 == 0 && options.bits >= 16 && options.bits <= 32,
                "sample bits out of range taken");
    // A container of 0 is let through as no container asked.
    fuzzRequire(options.container == 0 || options.container >= options.bits,
                "a container smaller than its samples taken");
    fuzzRequire(options.channels <= 8, "more than 8 channels taken");
    fuzzRequire(std::isfinite(options.seconds) && options.seconds >= driverhost::shortestSeconds,
                "seconds shorter than the shortest run taken");
    // ASIO runs are accepted only in lockstep.
    fuzzRequire(!(options.asio && !options.lockstep), "ASIO taken on the real clock");
    fuzzRequire(options.out.empty() || options.out != options.captureOut,
                "one file taken for both recordings");
    for (const std::string& effect : options.effects) {
        const std::size_t equals = effect.find('=');
        fuzzRequire(equals != std::string::npos && equals != 0 && equals + 1 != effect.size(),
                    "an effect without a name and a value taken");
    }
    const std::string typed = driverhost::SecondsAsTyped(options);
    fuzzRequire(!typed.empty(), "the seconds named as nothing");
    CheckWrittenSeconds(options.seconds);
    // However long the run asked, the microphone's file either holds it or
    // the refusal names the seconds as typed.
    for (const std::uint64_t most : {driverhost::wavMostRiffBytes, std::uint64_t{4096}}) {
        const std::string refused =
            driverhost::RefusedCaptureLength(driverhost::WavFormat{48000, 1, 2}, options, most);
        // rfind at position 0 is a starts-with test.
        fuzzRequire(refused.empty() || refused.rfind("--seconds " + typed + " is longer", 0) == 0,
                    "a length refusal that does not name the seconds as typed");
    }
}

} // namespace

int FuzzHostOptions(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> arguments = Arguments(data, size);
    (void)driverhost::wantsHelp(arguments);
    std::string error;
    const std::optional<Options> options = driverhost::parseOptions(arguments, error);
    fuzzRequire(options.has_value() != !error.empty(), "neither options nor a reason, or both");
    std::string again;
    // A second parse of the same arguments must agree in both outcome and error text.
    const bool acceptedAgain = driverhost::parseOptions(arguments, again).has_value();
    fuzzRequire(acceptedAgain == options.has_value() && again == error,
                "the same arguments read two ways");
    if (options) CheckAccepted(*options);
    return 0;
}
