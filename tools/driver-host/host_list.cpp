/*
 * Starts each known device model in its own simulated system and records what its driver offers,
 * then writes that up for the device list. OfferedFormats loads the driver and plugs the device.
 * It then asks the render and capture wave filters about the candidates from CandidateFormats,
 * collects the effect controls and, for models with ASIO, records what an ASIO client is offered.
 * ListDevices goes through the models one by one and formats each model's results.
 */
#include "tools/driver-host/host_list.h"

#include "driver/adapter/driver_entry.h"
#include "platform/io/registry.h"
#include "platform/ks/topology_ids.h"
#include "sim/os/asio_client.h"
#include "sim/os/simulated_system.h"

namespace driverhost {
namespace {

std::vector<PinFormat> PinFormatsOf(ossim::SimulatedSystem& system,
                                    const usbsim::FunctionDescription& description, bool render) {
    // The render filter plays to the device, so its candidates are the OUT direction's: `in` is
    // the negation of `render`.
    const std::u16string name = WaveFilter(system.host().subdevices(system.device()),
                                           render ? ks::KSCATEGORY_RENDER : ks::KSCATEGORY_CAPTURE);
    portcls::FilterHandle filter;
    // A missing filter of the category, or one that does not open, gives an empty list, which is
    // printed as none.
    if (name.empty() || !kernel::succeeded(system.host().openFilter(system.device(), name, filter)))
        return {};
    std::vector<PinFormat> taken;
    // The status is dropped, so a failure other than a refusal yields the formats taken before it.
    PinFormats(filter, CandidateFormats(description, !render), taken);
    return taken;
}

} // namespace

DeviceFormats OfferedFormats(const DeviceModel& model) {
    const io::Registry registry; // each device starts with empty settings
    const usbsim::FunctionDescription description = model.describe();
    // Each model gets a system of its own, so no model's state reaches the next.
    ossim::SimulatedSystem system(description, ossim::SystemTime::manual);
    DeviceFormats formats;
    // If loading or plugging fails, `started` stays false and every list stays empty.
    if (!kernel::succeeded(system.load(DriverEntry)) || !kernel::succeeded(system.plug()))
        return formats;
    formats.started = true;
    formats.render = PinFormatsOf(system, description, true);
    formats.capture = PinFormatsOf(system, description, false);
    formats.effects = EffectControls(system);
    if (model.asio) {
        ossim::AsioClient client(system);
        AsioOffer offer;
        std::string what;
        // ASIO is reported only when both the open and the question succeed; `what` is not shown.
        if (kernel::succeeded(client.open()) &&
            kernel::succeeded(AskAsio(client, DescriptorRates(description), offer, what)))
            formats.asio = offer;
    }
    system.remove();
    return formats;
}

std::string ListDevices() {
    std::string text;
    for (const DeviceModel& model : DeviceModels()) {
        text += std::string(model.name) + ": " + model.about + "\n";
        const DeviceFormats formats = OfferedFormats(model);
        if (!formats.started) {
            text += "  the driver did not start on it\n";
            continue;
        }
        // Each direction prints its heading, then its format groups or "none".
        for (const auto& [heading, list] :
             {std::pair{"  render:\n", &formats.render}, {"  capture:\n", &formats.capture}})
            text += heading + (list->empty() ? "    none\n" : DescribeFormats(*list, "    "));
        if (formats.asio) text += "  ASIO:\n" + DescribeAsio(*formats.asio, "    ");
        text += "  effect controls:" + std::string(formats.effects.empty() ? " none\n" : "\n");
        for (const EffectControl& effect : formats.effects)
            text += "    node " + std::to_string(effect.node) + ", " + effect.name + ": " +
                    std::to_string(effect.values) + (effect.values == 1 ? " value" : " values") +
                    (effect.ranges.empty() ? "" : " (" + effect.ranges + ")") +
                    (effect.on ? (*effect.on ? ", on" : ", off") : std::string()) +
                    "\n      --effect " + effect.settings() + "\n";
    }
    return text;
}

} // namespace driverhost
