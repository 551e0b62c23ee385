/*
 * Finds the isochronous endpoint with a given address among the streaming interfaces' currently
 * selected alternate settings and describes it as a StreamEndpoint. findStreamEndpoint walks each
 * streaming interface in order and looks up its current setting. It fills in the setting's format
 * and nominal rate, then matches the address against the setting's data endpoint first and its
 * optional feedback endpoint second. The nominal rate comes from the function's control graph. For
 * release 2, that means following the terminal's clock through the inputs the clock selectors have
 * selected. For release 1, it is the endpoint's sampling frequency control, falling back to the
 * format's first rate.
 */
#include "sim/usb/stream_endpoint.h"

#include "platform/usb/descriptors.h"

#include <variant>

namespace usbsim {

namespace {

// Example: 0x1400 has 0x400 = 1024 in the low 11 bits and 2 in bits 11-12, giving 1024 * 3 = 3072
// bytes.
std::uint32_t packetLimit(std::uint16_t maxPacketSize) {
    // Bits 11-12 of a high-speed endpoint's size: extra transactions per microframe.
    return (maxPacketSize & 0x7FFu) * (1u + ((maxPacketSize >> 11) & 0x3u));
}

// A continuous range gives its minimum, and a discrete list gives its first entry. A format with
// neither gives 0.
std::uint32_t firstRate(const StreamFormat& format) {
    if (format.continuous) return format.continuous->minimum;
    return format.rates.empty() ? 0 : format.rates.front();
}

const Entity* entityWithId(const FunctionDescription& d, std::uint8_t id) {
    for (const Entity& entity : d.entities) {
        // std::visit reads the id from whichever alternative the entity holds, so every entity
        // type must have an id member. The first entity with a matching id wins.
        const std::uint8_t entityId = std::visit([](const auto& e) { return e.id; }, entity);
        if (entityId == id) return &entity;
    }
    return nullptr;
}

std::uint8_t clockOfTerminal(const FunctionDescription& d, std::uint8_t terminal) {
    const Entity* entity = entityWithId(d, terminal);
    // Gives 0 for an unknown id or for an entity that is not an input or output terminal.
    if (entity == nullptr) return 0;
    if (const auto* input = std::get_if<InputTerminal>(entity)) return input->clockSource;
    if (const auto* output = std::get_if<OutputTerminal>(entity)) return output->clockSource;
    return 0;
}

// The frequency of the clock source a clock entity leads to, through the
// inputs clock selectors have selected.
std::uint32_t clockRate(const UsbFunction& function, std::uint8_t clock) {
    const FunctionDescription& d = function.description();
    // The walk is bounded by the entity count, so selectors that select each other in a cycle end
    // with 0 instead of looping forever.
    for (std::size_t hops = 0; hops < d.entities.size(); ++hops) {
        const Entity* entity = entityWithId(d, clock);
        if (entity == nullptr) return 0;
        if (std::holds_alternative<ClockSource>(*entity))
            return function.graph()
                .currentNumber(
                    entityControl(d, clock, usb::uac2::clock_source_control::samplingFrequency))
                .value_or(0);
        const auto* selector = std::get_if<ClockSelector>(entity);
        if (selector == nullptr) return 0;
        const std::uint32_t input =
            function.graph()
                .currentNumber(entityControl(d, clock, usb::uac2::selectorControl))
                .value_or(0);
        // A selector's current value is 1-based: input 2 picks sources[1]. A value of 0, or one
        // beyond the selector's sources, yields 0.
        if (input == 0 || input > selector->sources.size()) return 0;
        clock = selector->sources[input - 1];
    }
    return 0; // selectors in a loop
}

std::uint32_t nominalRate(const UsbFunction& function, const AlternateSetting& setting) {
    if (function.description().release == AudioRelease::uac2)
        return clockRate(function, clockOfTerminal(function.description(), setting.terminalLink));
    // A release 1 rate lives on the data endpoint's sampling frequency control. It is absent until
    // the host sets it, so the format's first rate stands in until then.
    const std::optional<std::uint32_t> set = function.graph().currentNumber(
        {usb::Recipient::endpoint, setting.data.address,
         usb::controlValue(usb::uac1::endpoint_control::samplingFrequency, 0)});
    return set.value_or(firstRate(setting.format));
}

} // namespace

std::optional<StreamEndpoint> findStreamEndpoint(const UsbFunction& function,
                                                 std::uint8_t address) {
    for (const StreamingInterface& streaming : function.description().streaming) {
        const std::optional<std::uint8_t> current = function.alternateSetting(streaming.number);
        // Skips interfaces with no recorded setting and those on setting 0. settings[i] holds
        // alternate setting i + 1.
        if (!current || *current == 0 || *current > streaming.settings.size()) continue;
        const AlternateSetting& setting = streaming.settings[*current - 1];
        // Built before the address match because both branches share these fields. nominalRate is
        // therefore computed for every interface checked, even one that does not match.
        StreamEndpoint found{.address = address,
                             .interface = streaming.number,
                             .setting = *current,
                             .selection = function.selections(streaming.number),
                             .channels = setting.format.channels,
                             .subslotSize = setting.format.subslotSize,
                             .bitResolution = setting.format.bitResolution,
                             .nominalRate = nominalRate(function, setting)};
        if (setting.data.address == address) {
            // The direction bit of the address decides the role: IN endpoints send data, OUT
            // endpoints receive it.
            found.role = usb::endpoint::isIn(address) ? StreamRole::source : StreamRole::sink;
            found.maxPacket = packetLimit(setting.data.maxPacketSize);
            found.interval = setting.data.interval;
            return found;
        }
        if (setting.feedback && setting.feedback->address == address) {
            found.role = StreamRole::feedback;
            found.maxPacket = packetLimit(setting.feedback->maxPacketSize);
            found.interval = setting.feedback->interval;
            return found;
        }
    }
    return std::nullopt;
}

} // namespace usbsim
