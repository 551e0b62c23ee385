/*
 * Drives a UsbFunction built from the headset fixture directly, with no bus, through the request
 * helpers. The tests cover descriptors cut to wLength, configuration and interface selection, and
 * endpoint halt, which is allowed only in the selected settings. They also cover stalls for setups
 * a bus could not have sent, and the log and tap that record every request.
 */
#include "sim/usb/fixtures.h"
#include "sim/usb/tests/request_helpers.h"

#include <gtest/gtest.h>

namespace {

using namespace usbsimtest;
using namespace usbsim;
using usb::Recipient;
namespace request = usb::standard_request;
namespace type = usb::descriptor_type;

TEST(StandardRequests, ServeDescriptorsCutToWLength) {
    UsbFunction function(fixtures::uac1Headset());
    const BuiltDescriptors& built = function.descriptors();
    // The device descriptor is cut to 8 bytes; a wLength of 255 or 0xFFFF is longer than either
    // descriptor, so both come back whole.
    EXPECT_EQ(getDescriptor(function, type::device, 0, 8).data,
              Bytes(built.device.begin(), built.device.begin() + 8));
    EXPECT_EQ(getDescriptor(function, type::device, 0, 255).data, built.device);
    EXPECT_EQ(getDescriptor(function, type::configuration, 0, 0xFFFF).data, built.configuration);
    // String index 0 returns the function's languages descriptor whatever the wIndex.
    EXPECT_EQ(getDescriptor(function, type::string, 0, 255).data, (Bytes{4, 3, 0x09, 0x04}));
    // Other strings are looked up by their (index, language) pair, so the language must be given
    // in wIndex.
    EXPECT_EQ(getDescriptor(function, type::string, 2, 255, 0x0409).data,
              built.strings.at({2, 0x0409}));
}

TEST(StandardRequests, StallForDescriptorsTheFunctionLacks) {
    UsbFunction function(fixtures::uac1Headset());
    // descriptor() serves the configuration only at index 0.
    EXPECT_TRUE(getDescriptor(function, type::configuration, 1, 9).stalled); // one configuration
    // Strings of an index or language it lacks: the bus enumeration's test, for every fixture.
    EXPECT_TRUE(getDescriptor(function, 0x06, 0, 10).stalled); // device qualifier: full speed only
}

TEST(StandardRequests, SelectConfigurationThenSettings) {
    UsbFunction function(fixtures::uac1Headset());
    // Before any SET_CONFIGURATION the function reports 0 and has no interface settings at all.
    EXPECT_EQ(standardIn(function, Recipient::device, request::getConfiguration, 0, 0, 1).data,
              Bytes{0});
    EXPECT_FALSE(function.alternateSetting(1).has_value());
    // Only 0 and the description's configuration value are accepted, and 1 turns out to be that
    // value.
    EXPECT_TRUE(setConfiguration(function, 2).stalled);
    ASSERT_FALSE(setConfiguration(function, 1).stalled);
    EXPECT_EQ(standardIn(function, Recipient::device, request::getConfiguration, 0, 0, 1).data,
              Bytes{1});

    // SET_INTERFACE is allowed only once configured, and only for a setting recorded from the
    // configuration bytes.
    ASSERT_FALSE(setInterface(function, 2, 1).stalled);
    EXPECT_EQ(standardIn(function, Recipient::interface, request::getInterface, 0, 2, 1).data,
              Bytes{1});
    EXPECT_TRUE(setInterface(function, 2, 2).stalled); // one setting besides 0
    EXPECT_TRUE(setInterface(function, 5, 0).stalled); // no such interface
    EXPECT_EQ(function.alternateSetting(2), 1);

    // Configuring again, or unconfiguring, puts every interface back.
    ASSERT_FALSE(setConfiguration(function, 1).stalled);
    EXPECT_EQ(function.alternateSetting(2), 0);
    ASSERT_FALSE(setConfiguration(function, 0).stalled);
    EXPECT_FALSE(function.alternateSetting(2).has_value());
}

TEST(StandardRequests, HaltOnlyEndpointsOfTheSelectedSettings) {
    UsbFunction function(fixtures::uac1Headset());
    ASSERT_FALSE(setConfiguration(function, 1).stalled);
    const auto halt = [&](bool set, std::uint8_t endpoint) {
        return standardOut(function, Recipient::endpoint,
                           set ? request::setFeature : request::clearFeature,
                           usb::feature_selector::endpointHalt, endpoint);
    };
    // hasEndpoint looks only in the currently selected settings, and 0x82 appears only once
    // interface 2 is on setting 1.
    EXPECT_TRUE(halt(true, 0x82).stalled); // its setting is not selected
    ASSERT_FALSE(setInterface(function, 2, 1).stalled);
    ASSERT_FALSE(halt(true, 0x82).stalled);
    EXPECT_TRUE(function.endpointHalted(0x82));
    // The first status byte is 1 while halted and 0 once cleared.
    EXPECT_EQ(standardIn(function, Recipient::endpoint, request::getStatus, 0, 0x82, 2).data,
              (Bytes{1, 0}));
    ASSERT_FALSE(halt(false, 0x82).stalled);
    EXPECT_EQ(standardIn(function, Recipient::endpoint, request::getStatus, 0, 0x82, 2).data,
              (Bytes{0, 0}));
    EXPECT_FALSE(halt(true, 0x83).stalled); // the status endpoint's interface has one setting
    // A device status of {0, 0} shows that this fixture is not self-powered.
    EXPECT_EQ(standardIn(function, Recipient::device, request::getStatus, 0, 0, 2).data,
              (Bytes{0, 0}));
}

TEST(StandardRequests, StallWhatTheBusCouldNotHaveSent) {
    UsbFunction function(fixtures::uac1Headset());
    // An OUT request whose data is not its wLength, and an IN request with data.
    const Bytes two{1, 2};
    const auto withTwo = [&](usb::Direction direction, std::uint8_t request, std::uint16_t value,
                             std::uint16_t length) {
        return function.control(usb::makeSetupPacket(direction, usb::RequestType::standard,
                                                     Recipient::device, request, value, 0, length),
                                two);
    };
    EXPECT_TRUE(withTwo(usb::Direction::out, request::setConfiguration, 1, 1).stalled);
    EXPECT_TRUE(withTwo(usb::Direction::in, request::getDescriptor, 0x0100, 18).stalled);
    // The stalled SET_CONFIGURATION changed nothing.
    EXPECT_EQ(function.configurationValue(), 0);
    // Reserved type 3.
    EXPECT_TRUE(function.control(usb::SetupPacket{0xE0, 0, {}, {}, usb::Le16::of(1)}).stalled);
}

TEST(StandardRequests, LogEveryRequestWithItsDataAndReply) {
    UsbFunction function(fixtures::uac1Headset());
    getDescriptor(function, type::device, 0, 18);
    // Value 9 is not the configuration, so it stalls, yet it is logged like any other request.
    setConfiguration(function, 9);
    const auto& log = function.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].setup.bRequest, request::getDescriptor);
    EXPECT_EQ(log[0].reply.data.size(), 18u);
    EXPECT_FALSE(log[0].reply.stalled);
    EXPECT_EQ(log[1].setup.wValue.value(), 9u);
    EXPECT_TRUE(log[1].reply.stalled);
    function.clearLog();
    EXPECT_TRUE(function.log().empty());
}

// A tap takes each request as it is served, with its reply and microframe,
// and the log keeps none of them; an empty tap gives the keeping back.
TEST(StandardRequests, TapTakesEachRequestInsteadOfTheLog) {
    UsbFunction function(fixtures::uac1Headset());
    std::vector<LoggedRequest> tapped;
    function.tapRequests([&tapped](const LoggedRequest& request) { tapped.push_back(request); });
    getDescriptor(function, type::device, 0, 18);
    // The microframe is passed directly here, with no bus, and reaches the tapped entry unchanged.
    function.control(usb::SetupPacket{0x00, request::setConfiguration, usb::Le16::of(9), {}, {}},
                     {}, 77);
    EXPECT_TRUE(function.log().empty());
    ASSERT_EQ(tapped.size(), 2u);
    EXPECT_EQ(tapped[0].reply.data.size(), 18u);
    EXPECT_EQ(tapped[1].setup.wValue.value(), 9u);
    EXPECT_TRUE(tapped[1].reply.stalled);
    EXPECT_EQ(tapped[1].microframe, 77u);

    // With the tap emptied, requests go back to the log and no longer reach the vector.
    function.tapRequests({});
    getDescriptor(function, type::device, 0, 8);
    EXPECT_EQ(tapped.size(), 2u);
    ASSERT_EQ(function.log().size(), 1u);
    EXPECT_EQ(function.log()[0].reply.data.size(), 8u);
}

} // namespace
