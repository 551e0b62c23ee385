// Where a simulated device's streams go: its wave filters by the kind of
// endpoint their names carry, and its data endpoints' addresses.
#pragma once

#include "platform/portcls/subdevice_access.h"
#include "sim/usb/function_description.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace entry_test {

// The wave filter whose endpoint name holds `kind` ("Out" for the
// headphones or speakers, "In" for the microphone); empty for none.
inline std::u16string WaveFilterOf(const std::vector<portcls::SubdeviceRecord>& subdevices,
                                   std::u16string_view kind) {
    for (const portcls::SubdeviceRecord& subdevice : subdevices)
        if (subdevice.name.ends_with(u"Wave") && subdevice.name.find(kind) != std::u16string::npos)
            return subdevice.name;
    return {};
}

// The address of the function's first data endpoint of the direction (IN:
// the microphone); 0 for none.
inline std::uint8_t DataEndpoint(const usbsim::FunctionDescription& description, bool in) {
    for (const usbsim::StreamingInterface& interface : description.streaming)
        for (const usbsim::AlternateSetting& setting : interface.settings)
            if (setting.data.address != 0 && ((setting.data.address & 0x80) != 0) == in)
                return setting.data.address;
    return 0;
}

} // namespace entry_test
