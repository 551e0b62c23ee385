// libKestrel9.so as shipped, on Debian's hidapi over hidraw. The machine's
// own HID devices are unknown: ids that no device carries find nothing, and
// every interface that hidapi itself lists and opens here the library finds
// and connects to by its ids, so a library that always fails is caught on
// any machine with a HID device.

#include "hidlib/kestrel.h"

#include <gtest/gtest.h>
#include <hidapi/hidapi.h>

#include <cstdint>
#include <vector>

namespace {

struct Carried {
    std::uint16_t vendor;
    std::uint16_t product;
    std::uint16_t usagePage;
    std::uint16_t usage;
};

// The interfaces hidapi lists on this machine and can open, asked of hidapi
// directly, not through the library.
std::vector<Carried> InterfacesHidapiOpens() {
    std::vector<Carried> found;
    hid_device_info* all = hid_enumerate(0, 0);
    for (const hid_device_info* info = all; info != nullptr; info = info->next) {
        hid_device* device = hid_open_path(info->path);
        if (device == nullptr) continue;
        hid_close(device);
        found.push_back({info->vendor_id, info->product_id, info->usage_page, info->usage});
    }
    hid_free_enumeration(all);
    return found;
}

QString Hex(std::uint16_t id) { return QString::number(id, 16).rightJustified(4, '0'); }

// Needs no device, so it runs on every machine.
TEST(Kestrel9Library, FindsNothingForIdsNoDeviceCarries) {
    EXPECT_FALSE(Kestrel::testConnect("FFFF", "FFFF", "000C", "0001"));
    EXPECT_TRUE(Kestrel::scanHidDevice("FFFF", "FFFF").isEmpty());
    Kestrel k("FFFF", "FFFF", "000C", "0001", "FF00", "0001");
    EXPECT_FALSE(k.connect());
    unsigned char cmd[8] = {0x01};
    EXPECT_FALSE(k.writeData(8, cmd));
    EXPECT_FALSE(k.getReport(cmd, 8));
    k.disconnect_vendor();
}

TEST(Kestrel9Library, FindsAndConnectsToEveryInterfaceHidapiOpens) {
    const std::vector<Carried> carried = InterfacesHidapiOpens();
    if (carried.empty())
        GTEST_SKIP() << "no HID interface on this machine that hidapi opens: that the library "
                        "finds what a device carries is not shown here";
    for (const Carried& c : carried) {
        SCOPED_TRACE(qPrintable(Hex(c.vendor) + ":" + Hex(c.product) + " page " + Hex(c.usagePage) +
                                " usage " + Hex(c.usage)));
        EXPECT_FALSE(Kestrel::scanHidDevice(Hex(c.vendor), Hex(c.product)).isEmpty());
        EXPECT_TRUE(
            Kestrel::testConnect(Hex(c.vendor), Hex(c.product), Hex(c.usagePage), Hex(c.usage)));
    }
}

} // namespace
