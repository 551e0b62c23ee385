/*
 * Drives the simulated hidapi through the public hidapi calls and the hidsim control API together.
 * Each test starts and ends with a reset, adds devices and opens paths. It then checks return
 * values, the bytes delivered, the log, the simulated clock and the stored headset state. TearDown
 * also requires every handle to be closed, which Opened ensures by closing in its destructor.
 * Extra threads play the program's reader or the system's events where a call has to block.
 */
#include "sim/hid/hidsim.h"

#include <hidapi/hidapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

class HidapiSim : public ::testing::Test {
protected:
    // The reset also turns logging on, which every assertion on the log below depends on.
    void SetUp() override { hidsim::reset(); }
    void TearDown() override {
        // Checked before the reset, because the reset sets the handle count back to zero.
        EXPECT_EQ(hidsim::openHandles(), 0);
        hidsim::reset();
    }
};

// Keeps whatever hid_open_path returned and closes it when the scope ends, so no test leaves a
// handle behind for TearDown to count.
struct Opened {
    explicit Opened(const std::string& path) : handle(hid_open_path(path.c_str())) {}
    ~Opened() { hid_close(handle); }
    hid_device* handle;
};

// One interface with unnumbered reports; its lengths include the id byte, so 9 means 8 data bytes
// reach the program.
hidsim::DeviceDesc unnumberedDevice() {
    hidsim::DeviceDesc desc;
    desc.vendorId = 0x1234;
    desc.productId = 0x0001;
    desc.interfaces = {{.number = 0,
                        .usagePage = 0xFF00,
                        .usage = 1,
                        .reportId = 0,
                        .featureLength = 5,
                        .inputLength = 9,
                        .outputLength = 9}};
    return desc;
}

TEST_F(HidapiSim, EnumeratesPresentDevicesInOrderWithTheirFields) {
    const auto headset = hidsim::addHeadset();
    hidsim::addDevice(unnumberedDevice());
    // Filtering by the headset's vendor and product skips the second device; the two headset
    // interfaces come back in description order, button interface first.
    hid_device_info* list = hid_enumerate(0x04D9, 0xA29C);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->next, nullptr);
    EXPECT_EQ(list->next->next, nullptr);
    EXPECT_EQ(list->usage_page, 0xFF01);
    EXPECT_EQ(list->interface_number, 3);
    EXPECT_EQ(list->path, hidsim::path(headset, hidsim::kButtonInterface));
    EXPECT_EQ(list->next->usage_page, 0x000C);
    EXPECT_EQ(list->next->usage, 1);
    EXPECT_EQ(list->next->release_number, 0x0100);
    EXPECT_EQ(std::wcscmp(list->next->serial_number, L"SIM0001"), 0);
    hid_free_enumeration(list);

    int all = 0;
    list = hid_enumerate(0, 0);
    for (auto* i = list; i; i = i->next) ++all;
    hid_free_enumeration(list);
    // The two headset interfaces plus the one unnumbered interface: zero ids list every present
    // interface.
    EXPECT_EQ(all, 3);

    // Each change is announced once per interface, as a system does; a
    // presence set to what it was announces nothing.
    std::vector<std::string> heard;
    hidsim::setPresenceHandler([&](hidsim::DeviceId d, std::size_t i, bool present) {
        // Enumerating from inside the handler shows that it runs after the change and without the
        // world's lock held.
        hid_device_info* found = hid_enumerate(0x04D9, 0);
        EXPECT_EQ(found != nullptr, present) << "announced before the change";
        hid_free_enumeration(found);
        heard.push_back(std::to_string(d) + ":" + std::to_string(i) + (present ? "+" : "-"));
    });
    hidsim::setPresent(headset, false);
    // This second removal changes nothing, so four announcements are expected rather than six.
    hidsim::setPresent(headset, false);
    list = hid_enumerate(0x04D9, 0);
    EXPECT_EQ(list, nullptr);
    hidsim::setPresent(headset, true);
    list = hid_enumerate(0x04D9, 0);
    EXPECT_NE(list, nullptr);
    hid_free_enumeration(list);
    const std::string h = std::to_string(headset);
    EXPECT_EQ(heard, (std::vector<std::string>{h + ":0-", h + ":1-", h + ":0+", h + ":1+"}));
}

TEST_F(HidapiSim, OpenFailsForAbsentDevicesUnknownPathsAndOnDemand) {
    const auto headset = hidsim::addHeadset();
    const std::string main = hidsim::path(headset, hidsim::kMainInterface);
    EXPECT_EQ(hid_open_path("nowhere"), nullptr);
    hidsim::setOpenFails(headset, hidsim::kMainInterface, true);
    EXPECT_EQ(hid_open_path(main.c_str()), nullptr);
    // A failed open leaves something other than Success in the process-wide error text, which is
    // read with a null handle.
    EXPECT_NE(std::wcscmp(hid_error(nullptr), L"Success"), 0);
    hidsim::setOpenFails(headset, hidsim::kMainInterface, false);
    {
        Opened opened(main);
        EXPECT_NE(opened.handle, nullptr);
        EXPECT_EQ(hidsim::openHandles(), 1);
    }
    // hid_open takes the first interface of the device.
    hid_device* first = hid_open(0x04D9, 0xA29C, nullptr);
    ASSERT_NE(first, nullptr);
    hidsim::pressButton(headset, 0x10);
    unsigned char buf[65] = {};
    // The button interface uses numbered reports, so the whole 16-byte report arrives with its id
    // byte 1 in front.
    EXPECT_EQ(hid_read_timeout(first, buf, sizeof buf, 100), 16);
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(buf[1], 0x10);
    hid_close(first);
    // No device has that serial, so this open fails, and openCount counts only the two opens that
    // succeeded.
    EXPECT_EQ(hid_open(0x04D9, 0xA29C, L"other"), nullptr);
    EXPECT_EQ(hidsim::openCount(), 2);
}

TEST_F(HidapiSim, TheGlobalErrorTextStaysPutWhileOtherThreadsCallIn) {
    hidsim::addHeadset();
    EXPECT_EQ(hid_open_path("nowhere"), nullptr);
    // Keeps this pointer while another thread enumerates: the text it points at must still say No
    // such device afterwards, while a fresh hid_error call sees the later success.
    const wchar_t* text = hid_error(nullptr);
    std::thread other([] { hid_free_enumeration(hid_enumerate(0, 0)); });
    other.join();
    EXPECT_EQ(std::wcscmp(text, L"No such device"), 0)
        << "another thread's success does not rewrite the text this thread holds";
    EXPECT_EQ(std::wcscmp(hid_error(nullptr), L"Success"), 0);
}

TEST_F(HidapiSim, WritesAreCheckedLoggedAndFailOnTheArmedOne) {
    const auto headset = hidsim::addHeadset();
    Opened main(hidsim::path(headset, hidsim::kMainInterface));
    Bytes report(65, 0);
    report[0] = 0xFF;
    report[1] = 0x09;
    report[2] = 4;
    // Armed with 2: the first write passes, the second fails once, and the third passes again.
    hidsim::failWrite(headset, 2);
    EXPECT_EQ(hid_write(main.handle, report.data(), report.size()), 65);
    EXPECT_EQ(hid_write(main.handle, report.data(), report.size()), -1);
    EXPECT_EQ(hid_write(main.handle, report.data(), report.size()), 65);
    Bytes wrongId = report;
    wrongId[0] = 0x01;
    // A report whose first byte is not the interface's id 0xFF is refused.
    EXPECT_EQ(hid_write(main.handle, wrongId.data(), wrongId.size()), -1);
    Bytes tooLong(66, 0);
    tooLong[0] = 0xFF;
    // 66 bytes exceed the main interface's output length of 65.
    EXPECT_EQ(hid_write(main.handle, tooLong.data(), tooLong.size()), -1);

    const auto log = hidsim::log();
    // All five writes are logged, refused ones too, each with the value hidapi returned.
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0].op, hidsim::Op::Write);
    EXPECT_EQ(log[0].interfaceNumber, 4);
    EXPECT_EQ(log[0].bytes, report);
    EXPECT_EQ(log[1].result, -1);
    // The accepted writes carried 4 in byte 2, and afterwards the stored profile reads 4.
    EXPECT_EQ(hidsim::state(headset).profile, 4);
}

TEST_F(HidapiSim, FeatureReplyCarriesTheLastCommandsAnswer) {
    hidsim::HeadsetState state;
    state.settings = {5, 6, 7, 8};
    const auto headset = hidsim::addHeadset(state);
    Opened main(hidsim::path(headset, hidsim::kMainInterface));
    Bytes cmd(65, 0);
    cmd[0] = 0xFF;
    cmd[1] = 0x81;
    ASSERT_EQ(hid_write(main.handle, cmd.data(), cmd.size()), 65);
    // The buffer's first byte names the report id to fetch, as hidapi requires for feature reads.
    unsigned char reply[9] = {0xFF};
    EXPECT_EQ(hid_get_feature_report(main.handle, reply, sizeof reply), 9);
    // The reply repeats the id and the command byte, then the four stored settings, padded with
    // zeros to the nine-byte feature length.
    EXPECT_EQ(Bytes(reply, reply + 9), (Bytes{0xFF, 0x81, 5, 6, 7, 8, 0, 0, 0}));

    hidsim::setFeatureGetFails(headset, true);
    unsigned char untouched[9] = {0xFF, 0xAA};
    EXPECT_EQ(hid_get_feature_report(main.handle, untouched, sizeof untouched), -1);
    // A failing get returns -1 and leaves the caller's buffer as it was.
    EXPECT_EQ(untouched[1], 0xAA);
    const unsigned char feature[9] = {0xFF, 1, 2};
    // Sending a feature report ignores the get fault and is logged as SetFeature.
    EXPECT_EQ(hid_send_feature_report(main.handle, feature, sizeof feature), 9);
    EXPECT_EQ(hidsim::log().back().op, hidsim::Op::SetFeature);
}

TEST_F(HidapiSim, BlockReadsQueueInputReportsInChunks) {
    hidsim::HeadsetState state;
    state.macros[2].fill(0x5A);
    const auto headset = hidsim::addHeadset(state);
    Opened main(hidsim::path(headset, hidsim::kMainInterface));
    Bytes cmd(65, 0);
    cmd[0] = 0xFF;
    cmd[1] = 0x85;
    cmd[3] = 2;
    hid_write(main.handle, cmd.data(), cmd.size());
    hid_write(main.handle, cmd.data(), cmd.size()); // asked twice: still one block
    // Asking a second time does not queue a second block: three reports are pending, not six.
    EXPECT_EQ(hidsim::pendingInput(headset, hidsim::kMainInterface), 3u);
    unsigned char buf[65];
    for (int i = 0; i < 3; ++i) {
        // A zero time-out hands back queued reports at once; each is 65 bytes and keeps its id
        // 0xFF because the interface is numbered.
        ASSERT_EQ(hid_read_timeout(main.handle, buf, sizeof buf, 0), 65);
        EXPECT_EQ(buf[0], 0xFF);
        EXPECT_EQ(buf[64], 0x5A);
    }
    // With the queue empty, a zero time-out returns 0 instead of waiting.
    EXPECT_EQ(hid_read_timeout(main.handle, buf, sizeof buf, 0), 0);
}

TEST_F(HidapiSim, UnnumberedReportsArriveWithoutTheirIdByte) {
    const auto dev = hidsim::addDevice(unnumberedDevice());
    Opened opened(hidsim::path(dev, 0));
    // Pushed reports always start with the id, here 0; the read strips it, so 9 pushed bytes
    // arrive as 8.
    hidsim::pushInput(dev, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8});
    unsigned char buf[9] = {};
    EXPECT_EQ(hid_read(opened.handle, buf, sizeof buf), 8);
    EXPECT_EQ(Bytes(buf, buf + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    const unsigned char out[9] = {0, 9, 9};
    // A write to an unnumbered interface still passes 0 as its first byte, and that byte is
    // counted in the returned 9.
    EXPECT_EQ(hid_write(opened.handle, out, sizeof out), 9);
}

TEST_F(HidapiSim, SilentDeviceRunsTimedReadsOutOnTheSimulatedClock) {
    const auto headset = hidsim::addHeadset();
    Opened main(hidsim::path(headset, hidsim::kMainInterface));
    hidsim::setNoInput(headset, true);
    hidsim::pushInput(headset, hidsim::kMainInterface, Bytes(65, 0xFF));
    unsigned char buf[65];
    // Input queued before the device went silent is still delivered first.
    EXPECT_EQ(hid_read_timeout(main.handle, buf, sizeof buf, 1000), 65);
    EXPECT_EQ(hid_read_timeout(main.handle, buf, sizeof buf, 1000), 0);
    // The second read spent its 1000 ms on the simulated clock without waiting, and its log entry
    // records that time-out.
    EXPECT_EQ(hidsim::nowMs(), 1000u);
    EXPECT_EQ(hidsim::log().back().durationMs, 1000);
}

TEST_F(HidapiSim, ABlockedReadWakesForInputAndForRemoval) {
    const auto headset = hidsim::addHeadset();
    Opened buttons(hidsim::path(headset, hidsim::kButtonInterface));
    unsigned char buf[65];
    // The press may come before or after hid_read starts blocking; either way the read returns the
    // report.
    std::thread presser([&] { hidsim::pressButton(headset, 7); });
    EXPECT_EQ(hid_read(buttons.handle, buf, sizeof buf), 16);
    EXPECT_EQ(buf[1], 7);
    presser.join();
    std::thread remover([&] { hidsim::setPresent(headset, false); });
    // The removal wakes the blocked read, which then fails.
    EXPECT_EQ(hid_read(buttons.handle, buf, sizeof buf), -1);
    remover.join();
    // The handle stays dead for writes as well.
    EXPECT_EQ(hid_write(buttons.handle, buf, 16), -1);
}

TEST_F(HidapiSim, AHandleOpenAtARemovalStaysDeadWhenTheDeviceReturns) {
    const auto headset = hidsim::addHeadset();
    Opened stale(hidsim::path(headset, hidsim::kButtonInterface));
    hidsim::setPresent(headset, false);
    hidsim::setPresent(headset, true);
    hidsim::pressButton(headset, 5);
    unsigned char buf[16] = {};
    EXPECT_EQ(hid_read_timeout(stale.handle, buf, sizeof buf, 0), -1);
    buf[0] = 1;
    EXPECT_EQ(hid_write(stale.handle, buf, sizeof buf), -1);
    // The stale handle's failed read left the report in the queue.
    EXPECT_EQ(hidsim::pendingInput(headset, hidsim::kButtonInterface), 1u);

    Opened fresh(hidsim::path(headset, hidsim::kButtonInterface));
    // A handle opened after the device returned is live and takes the queued report.
    EXPECT_EQ(hid_read_timeout(fresh.handle, buf, sizeof buf, 0), 16);
    EXPECT_EQ(buf[1], 5);
}

TEST_F(HidapiSim, SleepsAdvanceTheClockAndAreLogged) {
    hidsim::sleepMs(8);
    hidsim::sleepMs(32);
    EXPECT_EQ(hidsim::nowMs(), 40u);
    const auto log = hidsim::log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].op, hidsim::Op::Delay);
    // Each delay is stamped with the clock from before it, so the second one starts at 8.
    EXPECT_EQ(log[1].atMs, 8u);
    EXPECT_EQ(log[1].durationMs, 32);
}

// A long run that reads no log keeps none: reports and pauses still happen
// (the clock moves) but leave nothing behind until the log is kept again.
// A stepped timed read ends when the test has moved the simulated clock past
// its time-out, or at once for input; never by itself on the wall clock.
TEST_F(HidapiSim, SteppedReadsWaitForTheTestToMoveTheClock) {
    const auto dev = hidsim::addDevice(unnumberedDevice());
    // Stepping is switched on before the read starts, so the reader's 100 ms time-out runs on the
    // simulated clock.
    hidsim::setSteppedReads(dev, 0, true);
    const Opened h(hidsim::path(dev, 0));
    std::atomic<int> result{-2};
    std::thread reader([&] {
        unsigned char buffer[9] = {};
        result = hid_read_timeout(h.handle, buffer, sizeof buffer, 100);
    });
    // Each step first waits for the reader to be under way, so the steps cannot get ahead of it.
    ASSERT_TRUE(hidsim::stepReads(40));
    ASSERT_TRUE(hidsim::stepReads(40));
    EXPECT_EQ(result.load(), -2) << "ended at 80 of 100 simulated ms";
    // At 120 the clock has passed the deadline of 100, so the read ends with 0 and the clock stays
    // at 120.
    ASSERT_TRUE(hidsim::stepReads(40));
    reader.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(hidsim::nowMs(), 120u);

    std::thread waiting([&] {
        unsigned char buffer[9] = {};
        result = hid_read_timeout(h.handle, buffer, sizeof buffer, 100);
    });
    // The new read's deadline is 220; the step to 130 leaves it waiting, and the input pushed next
    // ends it at once without moving the clock.
    ASSERT_TRUE(hidsim::stepReads(10)) << "a new read waits for the next steps";
    hidsim::pushInput(dev, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8});
    waiting.join();
    EXPECT_EQ(result.load(), 8);
    EXPECT_EQ(hidsim::nowMs(), 130u);
}

TEST_F(HidapiSim, TheLogIsKeptOnlyWhileAsked) {
    const auto dev = hidsim::addDevice(unnumberedDevice());
    const auto writeOnce = [&] {
        const Opened h(hidsim::path(dev, 0));
        const Bytes report{0, 1, 2, 3, 4, 5, 6, 7, 8};
        return hid_write(h.handle, report.data(), report.size());
    };
    hidsim::sleepMs(5);
    hidsim::keepLog(false);
    // The delay logged before logging was turned off is dropped along with the rest.
    EXPECT_TRUE(hidsim::log().empty()) << "turning it off empties it";
    EXPECT_EQ(writeOnce(), 9);
    hidsim::sleepMs(8);
    EXPECT_TRUE(hidsim::log().empty());
    // Turning the log off does not stop the clock: 5 + 8 = 13.
    EXPECT_EQ(hidsim::nowMs(), 13u);

    hidsim::keepLog(true);
    EXPECT_EQ(writeOnce(), 9);
    hidsim::sleepMs(2);
    const auto log = hidsim::log();
    // The write and the delay are the only entries: the open and close inside writeOnce leave
    // none.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].op, hidsim::Op::Write);
    EXPECT_EQ(log[1].op, hidsim::Op::Delay);

    hidsim::keepLog(false);
    hidsim::reset();
    hidsim::sleepMs(1);
    // The reset turns keepLog back on even though it was turned off just before.
    EXPECT_EQ(hidsim::log().size(), 1u) << "a reset keeps the log again";
}

TEST_F(HidapiSim, ConcurrentWritersAllReachTheLog) {
    const auto headset = hidsim::addHeadset();
    const std::string path = hidsim::path(headset, hidsim::kMainInterface);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&path] {
            for (int i = 0; i < 50; ++i) {
                Opened main(path);
                Bytes cmd(65, 0);
                cmd[0] = 0xFF;
                cmd[1] = 0x16;
                hid_write(main.handle, cmd.data(), cmd.size());
            }
        });
    }
    for (auto& w : writers) w.join();
    // 4 threads times 50 writes: each write is logged once, and each iteration's open counts once,
    // for 200.
    EXPECT_EQ(hidsim::log().size(), 200u);
    EXPECT_EQ(hidsim::openCount(), 200);
}

} // namespace
