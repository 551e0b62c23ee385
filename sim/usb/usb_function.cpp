/*
 * Answers control transfers for a simulated function, from its description and the descriptors
 * built from it. control() calls answer(), which stalls any setup whose data breaks the direction
 * rule, then routes it by type. Standard requests go to standard() and its helpers; class requests
 * go to the control graph and then the description's hook; vendor requests go to the hook. The
 * configuration, per-interface settings, selection counts and halted endpoints change only in
 * setConfiguration, setInterface, feature, portReset and powerOn. Each answered request then goes
 * to the tap if one is set, or else to the log.
 */
#include "sim/usb/usb_function.h"

#include "platform/usb/configuration.h"

#include <algorithm>

namespace usbsim {

using usb::SetupPacket;

namespace {

// A stall carries no data.
ControlReply stall() { return {.stalled = true}; }

// Copies the first min(length, size) bytes: an 18-byte descriptor with wLength 8 gives 8 bytes,
// and wLength 0 gives none.
ControlReply reply(const Bytes& bytes, std::uint16_t length) {
    return {.data =
                Bytes(bytes.begin(), bytes.begin() + std::min<std::size_t>(length, bytes.size()))};
}

} // namespace

// The initializers read m_description, not the moved-from parameter; this works because
// m_description is declared before m_descriptors and m_graph.
UsbFunction::UsbFunction(FunctionDescription description)
    : m_description(std::move(description)), m_descriptors(buildDescriptors(m_description)),
      m_graph(m_description) {
    // A configuration that does not validate offers no interfaces to select.
    const usb::ConfigurationView view(m_descriptors.configuration);
    // Each interface descriptor adds its (number, setting) pair, and m_settings is later the only
    // record of which interfaces and settings exist.
    for (const usb::Descriptor& d : view.descriptors())
        if (const auto* interface = d.as<usb::InterfaceDescriptor>();
            interface != nullptr && d.type() == usb::descriptor_type::interface)
            m_settings[interface->bInterfaceNumber].insert(interface->bAlternateSetting);
}

std::uint32_t UsbFunction::selections(std::uint8_t interface) const {
    const auto found = m_selections.find(interface);
    // An interface that was never selected counts 0.
    return found == m_selections.end() ? 0 : found->second;
}

std::optional<std::uint8_t> UsbFunction::alternateSetting(std::uint8_t interface) const {
    const auto found = m_alternates.find(interface);
    if (found == m_alternates.end()) return std::nullopt;
    return found->second;
}

void UsbFunction::portReset() {
    m_halted.clear();
    // Rebuilding the graph from the description returns its class controls to their initial
    // values; the configuration, settings and selection counts are left as they are.
    m_graph = ControlGraph(m_description);
}

void UsbFunction::powerOn() {
    // powerOn resets first and then unconfigures; the selection counts and the log stay.
    portReset();
    m_configuration = 0;
    m_alternates.clear();
}

ControlReply UsbFunction::control(const SetupPacket& setup, std::span<const std::uint8_t> data,
                                  std::uint64_t microframe) {
    // The request is answered before it is recorded, so the recorded reply is the one returned;
    // OUT data is copied into the entry.
    ControlReply result = answer(setup, data);
    LoggedRequest request{setup, Bytes(data.begin(), data.end()), result, microframe};
    if (m_tap)
        m_tap(request);
    else
        m_log.push_back(std::move(request));
    return result;
}

ControlReply UsbFunction::answer(const SetupPacket& setup, std::span<const std::uint8_t> data) {
    const bool in = usb::directionOf(setup) == usb::Direction::in;
    // The bus moves exactly wLength bytes out, and none with an IN request.
    if (in ? !data.empty() : data.size() != setup.wLength.value()) return stall();
    switch (usb::typeOf(setup)) {
    case usb::RequestType::standard:
        return standard(setup);
    case usb::RequestType::classSpecific:
        // The graph gives no value for class requests it does not know, and those fall through to
        // the hook.
        if (std::optional<ControlReply> answered = m_graph.answer(setup, data)) return *answered;
        return hook(setup, data);
    case usb::RequestType::vendor:
        return hook(setup, data);
    }
    // Reached for a request type the switch does not list.
    return stall();
}

ControlReply UsbFunction::hook(const SetupPacket& setup, std::span<const std::uint8_t> data) const {
    // Both a missing hook and a hook that declines give a stall.
    if (!m_description.requests) return stall();
    const std::optional<Bytes> answered = m_description.requests(setup, data);
    if (!answered) return stall();
    // An OUT request that the hook accepts succeeds with no data, whatever bytes the hook
    // returned.
    if (usb::directionOf(setup) == usb::Direction::out) return {};
    return reply(*answered, static_cast<std::uint16_t>(setup.wLength.value()));
}

ControlReply UsbFunction::standard(const SetupPacket& setup) {
    namespace request = usb::standard_request;
    const std::uint16_t value = static_cast<std::uint16_t>(setup.wValue.value());
    const std::uint16_t index = static_cast<std::uint16_t>(setup.wIndex.value());
    const std::uint16_t length = static_cast<std::uint16_t>(setup.wLength.value());
    const bool in = usb::directionOf(setup) == usb::Direction::in;
    const usb::Recipient recipient = usb::recipientOf(setup);
    const bool toDevice = recipient == usb::Recipient::device;

    switch (setup.bRequest) {
    case request::getDescriptor:
        return in && toDevice ? descriptor(setup) : stall();
    case request::getConfiguration:
        return in && toDevice ? reply({m_configuration}, length) : stall();
    case request::setConfiguration:
        return !in && toDevice ? setConfiguration(value) : stall();
    case request::getInterface: {
        const std::optional<std::uint8_t> alternate =
            alternateSetting(static_cast<std::uint8_t>(index));
        // index is checked against 0xFF after the truncated lookup, so a wIndex of 0x0102 stalls
        // instead of reading interface 2.
        if (!in || recipient != usb::Recipient::interface || !alternate || index > 0xFF)
            return stall();
        return reply({*alternate}, length);
    }
    case request::setInterface:
        return !in && recipient == usb::Recipient::interface ? setInterface(index, value) : stall();
    case request::getStatus:
        return in ? status(setup) : stall();
    case request::clearFeature:
    case request::setFeature:
        return !in ? feature(setup, setup.bRequest == request::setFeature) : stall();
    default:
        return stall();
    }
}

// wValue holds the type in its high byte and the index in its low byte: 0x0302 gives type 0x03 and
// index 0x02.
ControlReply UsbFunction::descriptor(const SetupPacket& setup) const {
    const std::uint16_t value = static_cast<std::uint16_t>(setup.wValue.value());
    const std::uint8_t type = static_cast<std::uint8_t>(value >> 8);
    const std::uint8_t index = static_cast<std::uint8_t>(value);
    const std::uint16_t length = static_cast<std::uint16_t>(setup.wLength.value());
    switch (type) {
    case usb::descriptor_type::device:
        return index == 0 ? reply(m_descriptors.device, length) : stall();
    case usb::descriptor_type::configuration:
        return index == 0 ? reply(m_descriptors.configuration, length) : stall();
    case usb::descriptor_type::string: {
        if (index == 0) return reply(m_descriptors.languages, length);
        const auto found =
            m_descriptors.strings.find({index, static_cast<std::uint16_t>(setup.wIndex.value())});
        return found == m_descriptors.strings.end() ? stall() : reply(found->second, length);
    }
    default:
        return stall();
    }
}

ControlReply UsbFunction::setConfiguration(std::uint16_t value) {
    // Both 0 and the description's value clear every setting and halt; only a nonzero value puts
    // each interface on setting 0.
    if (value != 0 && value != m_description.configurationValue) return stall();
    m_configuration = static_cast<std::uint8_t>(value);
    m_alternates.clear();
    m_halted.clear();
    if (m_configuration != 0)
        for (const auto& [interface, settings] : m_settings) m_alternates[interface] = 0;
    // Each interface's count rises even when the value is 0, so unconfiguring also counts as a
    // selection.
    for (const auto& [interface, settings] : m_settings) ++m_selections[interface];
    return {};
}

ControlReply UsbFunction::setInterface(std::uint16_t interface, std::uint16_t alternate) {
    const auto settings = m_settings.find(static_cast<std::uint8_t>(interface));
    // The range checks run before the casts take effect: interface 0x0102 or setting 0x0101 stalls
    // instead of wrapping to a valid byte.
    if (m_configuration == 0 || interface > 0xFF || alternate > 0xFF ||
        settings == m_settings.end() ||
        settings->second.count(static_cast<std::uint8_t>(alternate)) == 0)
        return stall();
    m_alternates[static_cast<std::uint8_t>(interface)] = static_cast<std::uint8_t>(alternate);
    ++m_selections[static_cast<std::uint8_t>(interface)];
    return {};
}

bool UsbFunction::hasEndpoint(std::uint8_t address) const {
    // Endpoint 0 exists in every state, as 0x00 or 0x80, because its direction bit is not tested.
    if ((address & usb::endpoint::numberMask) == 0) return (address & 0x70) == 0;
    if (m_configuration == 0) return false;
    const usb::ConfigurationView view(m_descriptors.configuration);
    for (const auto& [number, alternate] : m_alternates) {
        const usb::InterfaceDescriptor* interface =
            view.findInterface({.number = number, .alternateSetting = alternate});
        // Walks the setting's endpoints by position until findEndpoint returns none.
        for (std::size_t i = 0; const usb::EndpointDescriptor* e = view.findEndpoint(interface, i);
             ++i)
            if (e->bEndpointAddress == address) return true;
    }
    return false;
}

ControlReply UsbFunction::status(const SetupPacket& setup) const {
    const std::uint16_t index = static_cast<std::uint16_t>(setup.wIndex.value());
    const std::uint16_t length = static_cast<std::uint16_t>(setup.wLength.value());
    switch (usb::recipientOf(setup)) {
    case usb::Recipient::device:
        // The first byte is 1 only for a self-powered description.
        return reply({static_cast<std::uint8_t>(m_description.selfPowered ? 1 : 0), 0}, length);
    case usb::Recipient::interface:
        // Interface status needs a selected setting, so it stalls while unconfigured.
        return alternateSetting(static_cast<std::uint8_t>(index)) ? reply({0, 0}, length) : stall();
    case usb::Recipient::endpoint:
        if (index > 0xFF || !hasEndpoint(static_cast<std::uint8_t>(index))) return stall();
        return reply(
            {static_cast<std::uint8_t>(endpointHalted(static_cast<std::uint8_t>(index))), 0},
            length);
    default:
        return stall();
    }
}

ControlReply UsbFunction::feature(const SetupPacket& setup, bool set) {
    const std::uint16_t index = static_cast<std::uint16_t>(setup.wIndex.value());
    // Only the endpoint-halt feature on an endpoint of the current settings is served; device and
    // interface features stall.
    if (usb::recipientOf(setup) != usb::Recipient::endpoint ||
        setup.wValue.value() != usb::feature_selector::endpointHalt || index > 0xFF ||
        !hasEndpoint(static_cast<std::uint8_t>(index)))
        return stall();
    // Setting twice, or clearing an endpoint that is not halted, still succeeds.
    if (set)
        m_halted.insert(static_cast<std::uint8_t>(index));
    else
        m_halted.erase(static_cast<std::uint8_t>(index));
    return {};
}

} // namespace usbsim
