/*
 * Asks the driver, through an ASIO client, what it offers, and picks a sample type from that
 * offer. AskAsio fills an AsioOffer through the client's I/O controls. The rates it tries come
 * from DescriptorRates, which gathers every rate the device's candidate formats name in either
 * direction. MatchSampleType and SampleTypeName both read the fixed table of integer sample types
 * through AsioLayoutOf. DescribeAsio turns an offer into the lines a refusal shows.
 */
#include "tools/driver-host/host_asio.h"

#include "tools/driver-host/host_formats.h"

#include <algorithm>
#include <set>

namespace driverhost {

namespace {

struct SampleTypeRow {
    std::uint32_t code;
    AsioSampleLayout layout;
};

// Only these codes have a layout; any other code is never matched and is named by its number
// alone.
constexpr SampleTypeRow SampleTypes[] = {
    {asio_sample_type::Int16, {16, 16}},     {asio_sample_type::Int24Packed, {24, 24}},
    {asio_sample_type::Int32, {32, 32}},     {asio_sample_type::Int16In32, {16, 32}},
    {asio_sample_type::Int18In32, {18, 32}}, {asio_sample_type::Int20In32, {20, 32}},
    {asio_sample_type::Int24In32, {24, 32}},
};

} // namespace

std::optional<AsioSampleLayout> AsioLayoutOf(std::uint32_t sampleType) {
    for (const SampleTypeRow& row : SampleTypes)
        if (row.code == sampleType) return row.layout;
    return std::nullopt;
}

std::vector<std::uint32_t> DescriptorRates(const usbsim::FunctionDescription& description) {
    // The set merges rates named in both directions and keeps them ascending, the order AsioOffer
    // promises.
    std::set<std::uint32_t> rates;
    for (const bool in : {false, true})
        for (const PinFormat& format : CandidateFormats(description, in)) rates.insert(format.rate);
    return {rates.begin(), rates.end()};
}

kernel::NTSTATUS AskAsio(ossim::AsioClient& client, const std::vector<std::uint32_t>& rates,
                         AsioOffer& offer, std::string& what) {
    // Reset first, so a call that fails part-way leaves nothing from an earlier offer.
    offer = {};
    AsioChannels channels{};
    // what is set before each request so a failing return names it; it is cleared only on full
    // success.
    what = "asking ASIO for its channels";
    kernel::NTSTATUS status =
        client.control(ossim::asio::getChannels, {},
                       {reinterpret_cast<std::uint8_t*>(&channels), sizeof channels});
    if (!kernel::succeeded(status)) return status;
    offer.outputs = channels.outputs;
    offer.inputs = channels.inputs;
    what = "asking ASIO for its sample types";
    status = client.sampleTypes(offer.sampleTypes);
    if (!kernel::succeeded(status)) return status;
    for (const std::uint32_t rate : rates) {
        what = "asking ASIO whether it takes " + std::to_string(rate) + " Hz";
        status = client.control(ossim::asio::canSampleRate,
                                {reinterpret_cast<const std::uint8_t*>(&rate), sizeof rate}, {});
        // The driver's refusal of a rate is its answer; anything else is not.
        if (kernel::succeeded(status))
            offer.rates.push_back(rate);
        else if (status != kernel::STATUS_UNSUCCESSFUL)
            return status;
    }
    what.clear();
    return kernel::STATUS_SUCCESS;
}

std::optional<std::uint32_t> MatchSampleType(const AsioOffer& offer, std::uint16_t bits,
                                             std::uint16_t container) {
    std::optional<std::uint32_t> best;
    std::uint16_t bestContainer = 0;
    for (const std::uint32_t type : offer.sampleTypes) {
        const std::optional<AsioSampleLayout> layout = AsioLayoutOf(type);
        if (!layout || layout->bits != bits) continue;
        if (container != 0 && layout->container != container) continue;
        // The first type with the asked bits is kept until a narrower container appears, and once
        // a packed one (container equal to bits) is kept nothing replaces it. With 24 bits,
        // container 0 and Int24In32 offered before Int24Packed, 32 is kept and then replaced by
        // 24. In the other order, 24 is kept at once.
        if (!best || (bestContainer != bits && layout->container < bestContainer)) {
            best = type;
            bestContainer = layout->container;
        }
    }
    return best;
}

std::string SampleTypeName(std::uint32_t sampleType) {
    const std::optional<AsioSampleLayout> layout = AsioLayoutOf(sampleType);
    std::string name = std::to_string(sampleType);
    if (!layout) return name;
    name += " (" + std::to_string(layout->bits) + " bits";
    // Only padded types name their container, so "24 bits in 32" but "16 bits".
    if (layout->container != layout->bits) name += " in " + std::to_string(layout->container);
    return name + ")";
}

std::string DescribeAsio(const AsioOffer& offer, const std::string& indent) {
    std::string types;
    for (const std::uint32_t type : offer.sampleTypes)
        types += (types.empty() ? "" : ", ") + SampleTypeName(type);
    std::string rates;
    for (const std::uint32_t rate : offer.rates)
        rates += (rates.empty() ? "" : ", ") + std::to_string(rate);
    // An empty list shows as "none", and " Hz" is added only when rates exist.
    return indent + "channels: " + std::to_string(offer.outputs) + " out, " +
           std::to_string(offer.inputs) + " in\n" + indent +
           "sample types: " + (types.empty() ? "none" : types) + "\n" + indent +
           "rates: " + (rates.empty() ? "none" : rates + " Hz") + "\n";
}

} // namespace driverhost
