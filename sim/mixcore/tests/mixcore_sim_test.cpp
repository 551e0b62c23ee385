// The library stand-in through its own entry points: how values are keyed,
// stored and handed out, and how bad calls are refused.

#include "sim/mixcore/mixcore_api.h"
#include "sim/mixcore/mixcore_sim.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kRender = 0x100;
constexpr std::uint32_t kCapture = 0x200;

// A client buffer pre-filled with '#', so a test can see exactly how far the library wrote; its
// 600 units exceed the 512 the library writes at most.
struct Text {
    std::vector<char16_t> units = std::vector<char16_t>(600, u'#');
    // Stops at the first zero unit and casts each unit to char, which holds only for the ASCII
    // texts these tests read; with no terminator it returns all 600 units, '#' fill included.
    std::string narrow() const {
        std::string out;
        for (char16_t c : units) {
            if (c == 0) break;
            out += static_cast<char>(c);
        }
        return out;
    }
};

class Mixcore : public ::testing::Test {
protected:
    void SetUp() override { MixcoreSim_reset(); }

    // The library gets the address of a pointer to the buffer and of a pointer to the selector
    // words (null for an empty selector); the final 0 makes it a read.
    std::int32_t read(std::uint32_t device, const char16_t* name, std::vector<std::int32_t> sel,
                      Text& out) {
        void* data = out.units.data();
        void* selector = sel.data();
        return PropertyControl(device, 0, 0, 0, name, &data, sel.empty() ? nullptr : &selector, 0);
    }
    template <typename T>
    std::int32_t write(std::uint32_t device, const char16_t* name, std::vector<std::int32_t> sel,
                       T value) {
        // data points at this call's own copy of value, which lives until PropertyControl returns.
        void* data = &value;
        void* selector = sel.data();
        return PropertyControl(device, 0, 0, 0, name, &data, sel.empty() ? nullptr : &selector, 1);
    }
    std::string readText(std::uint32_t device, const char16_t* name,
                         std::vector<std::int32_t> sel = {}) {
        Text t;
        // Any non-zero status becomes the string "failed", which no stored value in these tests
        // formats to.
        return read(device, name, std::move(sel), t) == 0 ? t.narrow() : "failed";
    }
};

TEST_F(Mixcore, ValuesAreKeyedByDeviceNameAndTheSelectorWordsThePropertyUses) {
    ASSERT_EQ(write(kRender, u"VolumeScalarControl", {0}, 0.3f), 0);
    ASSERT_EQ(write(kRender, u"VirtualSurroundEffectControl", {4, 1, 0}, 7), 0);
    ASSERT_EQ(write(kCapture, u"Enable_ENC_LFX", {}, 1), 0);
    ASSERT_EQ(write(kRender, u"DefaultDeviceControl", {0, 99}, 5), 0);

    EXPECT_EQ(readText(kRender, u"VolumeScalarControl", {0}), "0.300000");
    // Channel -1 was never written, so it still reads the reset default 1.0 with six decimals.
    EXPECT_EQ(readText(kRender, u"VolumeScalarControl", {-1}), "1.000000");
    // The same name and selector on the capture device is a separate key.
    EXPECT_EQ(readText(kCapture, u"VolumeScalarControl", {0}), "1.000000");
    EXPECT_EQ(readText(kRender, u"VirtualSurroundEffectControl", {4, 1, 0}), "7");
    // A different middle word is a different key, which still holds the integer default.
    EXPECT_EQ(readText(kRender, u"VirtualSurroundEffectControl", {4, 0, 0}), "0");
    // A selector the property does not use changes nothing.
    EXPECT_EQ(readText(kCapture, u"Enable_ENC_LFX", {0, 0, 0}), "1");
    // The write with {0, 99} reads back through {0, 3}: only the first word keys this property.
    EXPECT_EQ(readText(kRender, u"DefaultDeviceControl", {0, 3}), "5");
}

struct RefusalCase {
    const char* name;
    std::uint32_t device;
    const char16_t* property;
    std::vector<std::int32_t> selector;
    std::int32_t direction;
    bool withData;
    std::int32_t expected;
};

TEST_F(Mixcore, BadCallsAreRefused) {
    // Status 1 marks a name or device the library does not know; 2 marks a malformed call on a
    // known one.
    const RefusalCase cases[] = {
        {"unknown name", kRender, u"Bass_Boost", {}, 0, true, 1},
        {"unknown device", 0, u"MuteControl", {}, 0, true, 1},
        {"volume without channel", kRender, u"VolumeScalarControl", {}, 0, true, 2},
        {"no data", kRender, u"MuteControl", {}, 0, false, 2},
        {"bad direction", kRender, u"MuteControl", {}, 2, true, 2},
        {"write of a read-only property", kRender, u"GetDeviceID", {}, 1, true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::int32_t value = 1;
        Text text;
        // A write hands over an int32; a read gets the text buffer to fill.
        void* data = c.direction == 1 ? static_cast<void*>(&value) : text.units.data();
        std::vector<std::int32_t> sel = c.selector;
        void* selector = sel.data();
        EXPECT_EQ(PropertyControl(c.device, 0, 0, 0, c.property, c.withData ? &data : nullptr,
                                  sel.empty() ? nullptr : &selector, c.direction),
                  c.expected);
    }
    // After failName a known name fails every call, so the plain read that otherwise gives "0"
    // reports a failure.
    MixcoreSim_failName("MuteControl");
    EXPECT_EQ(readText(kRender, u"MuteControl"), "failed");
}

TEST_F(Mixcore, TextsFillAtMostTheClientsBuffer) {
    // 700 characters exceed the 512 UTF-16 units that fit the client's 1024-byte buffer.
    MixcoreSim_setText(kRender, "Enable_EQ_GFX", nullptr, 0, std::string(700, '9').c_str());
    Text t;
    ASSERT_EQ(read(kRender, u"Enable_EQ_GFX", {}, t), 0);
    // 512 characters, no terminator: what follows is untouched.
    EXPECT_EQ(t.units[511], u'9');
    // Index 512 is the first unit past the limit, still holding the fill.
    EXPECT_EQ(t.units[512], u'#');

    MixcoreSim_setText(kRender, "Enable_EQ_GFX", nullptr, 0, "12abc");
    EXPECT_EQ(readText(kRender, u"Enable_EQ_GFX"), "12abc");
    // A write replaces the text a test set; the read then formats the stored integer.
    ASSERT_EQ(write(kRender, u"Enable_EQ_GFX", {}, 3), 0);
    EXPECT_EQ(readText(kRender, u"Enable_EQ_GFX"), "3");
}

// A program runs for hours and nothing reads its calls: the log grows only
// while a test keeps it, and a reset neither starts nor stops keeping it.
TEST_F(Mixcore, TheCallLogIsKeptOnlyWhileATestAsksForIt) {
    // A null buffer with zero capacity measures the log without copying anything.
    const auto logLength = [] { return MixcoreSim_callLog(nullptr, 0); };
    ASSERT_EQ(logLength(), 0u);
    EXPECT_EQ(readText(kRender, u"MuteControl"), "0");
    EXPECT_EQ(logLength(), 0u) << "nothing logged before a test asks";

    MixcoreSim_keepLog(1);
    // The reset comes after keepLog(1) to show it leaves keeping switched on while it empties the
    // log.
    MixcoreSim_reset();
    EXPECT_EQ(readText(kRender, u"MuteControl"), "0");
    // One byte more than the log, since callLog copies at most capacity - 1 bytes before the
    // terminator.
    std::string line(logLength() + 1, '\0');
    MixcoreSim_callLog(line.data(), line.size());
    EXPECT_EQ(line.c_str(), std::string("0x100 MuteControl - get 0 =0\n"));

    MixcoreSim_keepLog(0);
    EXPECT_EQ(logLength(), 0u) << "stopping empties the log";
    EXPECT_EQ(readText(kRender, u"MuteControl"), "0");
    EXPECT_EQ(logLength(), 0u);
}

} // namespace
