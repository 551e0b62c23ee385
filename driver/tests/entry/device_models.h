// The device models the driver serves, each as the simulated bus presents
// it, for the cases that run on every one of them (or on those with a part
// of their own: a status pipe, ASIO endpoints).
#pragma once

#include "sim/usb/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace entry_test {

struct DeviceModel {
    const char* name;
    usbsim::FunctionDescription (*describe)();
    bool statusPipe = true; // its AudioControl interface has a status pipe
    bool asio = false;      // its endpoints serve ASIO
};
// gtest names a case by its model.
inline void PrintTo(const DeviceModel& model, std::ostream* out) { *out << model.name; }
inline std::string ModelName(const ::testing::TestParamInfo<DeviceModel>& info) {
    return info.param.name;
}

// The release 1 headset with the firmware string its model is told by.
inline usbsim::FunctionDescription NamedUac1Headset() {
    usbsim::FunctionDescription description = usbsim::fixtures::uac1Headset();
    description.strings.push_back({.index = 0x50, .text = u"USB Headset FW"});
    return description;
}

inline const DeviceModel DeviceModels[] = {
    {"uac1", NamedUac1Headset},
    {"uac1_asio", [] { return usbsim::fixtures::asioChipHeadset(); }, true, true},
    {"uac2", usbsim::fixtures::uac2FeedbackDevice},
    {"uac2_asio", usbsim::fixtures::uac2AsioDevice, true, true},
    {"n3w8", [] { return usbsim::fixtures::n3w8Device(); }, false},
    {"k7d2", usbsim::fixtures::k7d2Device},
    {"p9f4", usbsim::fixtures::p9f4Device},
    {"t6l1", usbsim::fixtures::t6l1Device},
    {"q7k2", [] { return usbsim::fixtures::q7k2Device(); }},
};

// The models `keep` takes.
template <typename Keep> std::vector<DeviceModel> DeviceModelsWhere(Keep keep) {
    std::vector<DeviceModel> kept;
    std::copy_if(std::begin(DeviceModels), std::end(DeviceModels), std::back_inserter(kept), keep);
    return kept;
}

} // namespace entry_test
