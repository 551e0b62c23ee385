/*
 * Builds the formats a wave pin may be asked for from a device description, asks the driver which
 * of them it takes, and names and chooses among those it took. CandidateFormats walks each
 * streaming setting of the direction, gathers its rates through SettingRates and AddRange, and
 * pairs each rate with the setting's channel counts and with both its subslot and packed
 * containers. It then removes duplicates and sorts the list, and PinFormats opens the filter's
 * first pin with each format in that order. The naming and matching functions read only the list
 * they are given, so they work on candidates and on taken formats alike.
 */
#include "tools/driver-host/host_formats.h"

#include "sim/os/pcm_format.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

namespace driverhost {
namespace {

// A continuous rate range contributes only these rates, so a range that holds none of them adds
// nothing.
constexpr std::uint32_t standardRates[] = {8000,  11025, 16000, 22050,  32000, 44100,
                                           48000, 88200, 96000, 176400, 192000};
// Channel counts a render client may bring besides the device's own.
constexpr std::uint16_t standardRenderChannels[] = {1, 2, 4, 6, 8};

// A range whose ends are equal is one fixed rate, kept even when it is not standard. Otherwise
// each standard rate between the ends, inclusive, is added: 44100..96000 adds 44100, 48000, 88200
// and 96000.
void AddRange(std::set<std::uint32_t>& rates, const usbsim::RateRange& range) {
    if (range.minimum == range.maximum) {
        rates.insert(range.minimum);
        return;
    }
    for (std::uint32_t rate : standardRates)
        if (rate >= range.minimum && rate <= range.maximum) rates.insert(rate);
}

// The rates a setting names: its own (release 1), else every clock's.
std::set<std::uint32_t> SettingRates(const usbsim::FunctionDescription& description,
                                     const usbsim::AlternateSetting& setting) {
    // The setting's discrete rates and its continuous range are taken in every release. Release 2
    // adds every clock source's ranges on top, not only those of the clock that feeds this
    // setting.
    std::set<std::uint32_t> rates(setting.format.rates.begin(), setting.format.rates.end());
    if (setting.format.continuous) AddRange(rates, *setting.format.continuous);
    if (description.release == usb::AudioRelease::uac2)
        for (const usbsim::Entity& entity : description.entities)
            if (const auto* clock = std::get_if<usbsim::ClockSource>(&entity))
                for (const usbsim::RateRange& range : clock->rates) AddRange(rates, range);
    return rates;
}

bool IsPcm(const usbsim::FunctionDescription& description, const usbsim::StreamFormat& format) {
    if (format.formatType != usb::format_type::typeI) return false;
    return description.release == usb::AudioRelease::uac2 ? format.formats == 0x1
                                                          : format.formatTag == 0x0001;
}

} // namespace

std::uint32_t ClientChannelMask(const usbsim::FunctionDescription& description, bool in,
                                std::uint16_t channels) {
    // In release 2, the first setting of the direction with exactly this channel count lends its
    // channel cluster. Bit 7 of a USB endpoint address marks IN, so it is compared with `in`.
    if (description.release == usb::AudioRelease::uac2)
        for (const usbsim::StreamingInterface& interface : description.streaming)
            for (const usbsim::AlternateSetting& setting : interface.settings)
                if (((setting.data.address & 0x80) != 0) == in &&
                    setting.format.channels == channels)
                    return setting.format.channelConfig;
    // Used for release 1, or when no setting has the count: the standard layout for 1, 2, 4, 6 or
    // 8 channels. Any other count gets an empty mask.
    switch (channels) {
    case 1:
        return 0x4; // front centre
    case 2:
        return 0x3;
    case 4:
        return 0x33;
    case 6:
        return 0x3F;
    case 8:
        return 0x63F;
    default:
        return 0;
    }
}

std::vector<PinFormat> CandidateFormats(const usbsim::FunctionDescription& description, bool in) {
    // Duplicates are judged on rate, channels, bits and container only. The mask follows from
    // channels and direction, so it needs no place in the key.
    std::set<std::tuple<std::uint32_t, std::uint16_t, std::uint16_t, std::uint16_t>> seen;
    std::vector<PinFormat> formats;
    const auto add = [&](std::uint32_t rate, std::uint16_t channels, std::uint16_t bits,
                         std::uint16_t container) {
        if (!seen.insert({rate, channels, bits, container}).second) return;
        formats.push_back(
            {rate, channels, bits, container, ClientChannelMask(description, in, channels)});
    };
    for (const usbsim::StreamingInterface& interface : description.streaming)
        for (const usbsim::AlternateSetting& setting : interface.settings) {
            const std::uint8_t address = setting.data.address;
            // A setting whose address is 0 has no data endpoint; it is skipped, along with the
            // other direction's settings and non-PCM ones.
            if (address == 0 || ((address & 0x80) != 0) != in ||
                !IsPcm(description, setting.format))
                continue;
            // Capture offers only the setting's own count. Render adds the standard counts a
            // driver may convert to the device's.
            std::set<std::uint16_t> channels = {setting.format.channels};
            if (!in)
                channels.insert(std::begin(standardRenderChannels),
                                std::end(standardRenderChannels));
            const std::uint16_t bits = setting.format.bitResolution;
            const auto container = static_cast<std::uint16_t>(setting.format.subslotSize * 8);
            // The valid bits rounded up to whole bytes. With 24 bits in a 4-byte subslot,
            // container is 32 and packed is 24, so both 24 in 32 and 24 in 24 are added. With 16
            // bits in 2 bytes, both are 16 and only one entry is added.
            const auto packed = static_cast<std::uint16_t>((bits + 7) / 8 * 8);
            for (std::uint32_t rate : SettingRates(description, setting))
                for (std::uint16_t count : channels) {
                    add(rate, count, bits, container);
                    if (packed != container) add(rate, count, bits, packed);
                }
        }
    // This order puts the formats of one layout together with their rates ascending.
    // DescribeFormats' rate lists therefore read in order.
    std::sort(formats.begin(), formats.end(), [](const PinFormat& a, const PinFormat& b) {
        return std::tie(a.channels, a.bits, a.container, a.rate) <
               std::tie(b.channels, b.bits, b.container, b.rate);
    });
    return formats;
}

ks::DataFormatWaveFormatExtensible PinDataFormat(const PinFormat& format) {
    return ossim::pcmFormat(format.rate, format.container, format.channels, format.bits,
                            format.channelMask);
}

bool DriverRefused(kernel::NTSTATUS status) {
    return status == kernel::STATUS_NO_MATCH || status == kernel::STATUS_INVALID_PARAMETER ||
           status == kernel::STATUS_NOT_SUPPORTED ||
           status == kernel::STATUS_INVALID_DEVICE_REQUEST;
}

kernel::NTSTATUS PinFormats(const portcls::FilterHandle& filter,
                            std::span<const PinFormat> candidates, std::vector<PinFormat>& taken) {
    // `taken` is cleared first, so it holds only this call's answers even when the call stops
    // early.
    taken.clear();
    for (const PinFormat& candidate : candidates) {
        const ks::DataFormatWaveFormatExtensible format = PinDataFormat(candidate);
        // A fresh handle is made for each candidate, on pin 0; only whether the open succeeded is
        // kept.
        portcls::PinHandle pin;
        const kernel::NTSTATUS status = pin.open(filter, 0, &format.DataFormat);
        // A refusal just leaves the candidate out. Any other failure stops the loop with `taken`
        // holding the formats taken before it.
        if (kernel::succeeded(status))
            taken.push_back(candidate);
        else if (!DriverRefused(status))
            return status;
    }
    return kernel::STATUS_SUCCESS;
}

WavFormat PinWavFormat(const PinFormat& format) {
    // Container bits become whole bytes per sample: a container of 32 gives 4.
    return {format.rate, format.channels, static_cast<std::uint16_t>(format.container / 8),
            format.bits, format.channelMask};
}

std::string FormatName(const PinFormat& format) {
    std::string name = std::to_string(format.rate) + " Hz, " + std::to_string(format.channels) +
                       (format.channels == 1 ? " channel, " : " channels, ") +
                       std::to_string(format.bits) + " bits";
    if (format.container != format.bits) name += " in " + std::to_string(format.container);
    return name;
}

std::string DescribeFormats(std::span<const PinFormat> formats, const std::string& indent) {
    std::map<std::tuple<std::uint16_t, std::uint16_t, std::uint16_t>, std::string> groups;
    for (const PinFormat& format : formats) {
        // std::map orders the groups by channels, bits and container. Within a group the rates
        // follow the input's order.
        std::string& rates = groups[{format.channels, format.bits, format.container}];
        rates += (rates.empty() ? "" : ", ") + std::to_string(format.rate);
    }
    std::string text;
    for (const auto& [layout, rates] : groups) {
        const auto [channels, bits, container] = layout;
        text += indent + std::to_string(channels) + (channels == 1 ? " channel, " : " channels, ") +
                std::to_string(bits) + " bits";
        if (container != bits) text += " in " + std::to_string(container);
        text += ": " + rates + " Hz\n";
    }
    return text;
}

const PinFormat* MatchFormat(std::span<const PinFormat> offered, std::uint32_t rate,
                             std::uint16_t channels, std::uint16_t bits, std::uint16_t container) {
    const PinFormat* best = nullptr;
    for (const PinFormat& format : offered) {
        if (format.rate != rate || format.channels != channels || format.bits != bits) continue;
        if (container != 0 && format.container != container) continue;
        // A container equal to the valid bits is preferred: once the best has one, it is kept;
        // otherwise a narrower container replaces it. Offered 24 in 32 and then 24 in 24, this
        // picks 24 in 24. Offered 20 bits in 32 and in 24, it picks 24.
        if (best == nullptr || (best->container != bits && format.container < best->container))
            best = &format;
    }
    return best;
}

const PinFormat* NearestFormat(std::span<const PinFormat> offered, std::uint32_t rate,
                               std::uint16_t bits) {
    // Unsigned absolute difference, so it never wraps below zero.
    const auto distance = [](std::uint32_t a, std::uint32_t b) { return a > b ? a - b : b - a; };
    const PinFormat* best = nullptr;
    for (const PinFormat& format : offered) {
        const auto key = [&](const PinFormat& f) {
            return std::make_tuple(distance(f.rate, rate), distance(f.bits, bits), f.channels,
                                   f.container);
        };
        // The tuples compare in order: rate distance, then bits distance, then fewer channels,
        // then smaller container. Strict less-than keeps the first of equal keys. For 44100 Hz,
        // 48000 (3900 away) beats 32000 (12100 away).
        if (best == nullptr || key(format) < key(*best)) best = &format;
    }
    return best;
}

std::uint16_t DefaultChannels(std::span<const PinFormat> offered, std::uint32_t rate,
                              std::uint16_t bits, std::uint16_t container) {
    const auto fits = [&](const PinFormat& f) {
        return f.rate == rate && f.bits == bits && (container == 0 || f.container == container);
    };
    // When no offered format fits, every offered format competes.
    const bool anyFits = std::any_of(offered.begin(), offered.end(), fits);
    const auto distance = [](std::uint16_t channels) {
        return channels > 2 ? channels - 2 : 2 - channels;
    };
    std::uint16_t best = 0;
    for (const PinFormat& format : offered) {
        if (anyFits && !fits(format)) continue;
        // The count nearest two wins, the fewer on a tie: offered 1 and 3 gives 1, and offered 1
        // and 4 also gives 1. A best of 0 means nothing has been chosen yet.
        if (best == 0 || distance(format.channels) < distance(best) ||
            (distance(format.channels) == distance(best) && format.channels < best))
            best = format.channels;
    }
    // An empty list yields two.
    return best != 0 ? best : 2;
}

std::string DescribeSamplePairs(std::span<const PinFormat> formats) {
    std::vector<std::pair<std::uint16_t, std::uint16_t>> pairs;
    std::string names;
    for (const PinFormat& format : formats) {
        const std::pair pair{format.bits, format.container};
        // Searching the pairs seen so far keeps them in the order they were first met.
        if (std::find(pairs.begin(), pairs.end(), pair) != pairs.end()) continue;
        pairs.push_back(pair);
        names += (names.empty() ? "" : ", ") + std::to_string(format.bits) + " bits" +
                 (format.container != format.bits ? " in " + std::to_string(format.container)
                                                  : std::string());
    }
    return names;
}

} // namespace driverhost
