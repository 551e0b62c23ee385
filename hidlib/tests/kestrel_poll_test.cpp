/*
 * Drives the vendor poll against the fixture's simulated HID devices and checks what the PollSink
 * receives: which input reports are delivered, that a removal is reported once and ends the poll,
 * that failing reads are paced by the read time-out, that disconnect, restart and destruction
 * leave no handle open, that polling_vendor reads on its caller's thread, and that opens from
 * several threads never overlap.
 */
#include "hidlib/tests/kestrel_sim_fixture.h"

#include <chrono>
#include <memory>
#include <thread>

namespace {

using namespace kestrel_test;

class KestrelPoll : public KestrelOnSim {
protected:
    // Registers the sink's callbacks before the object is returned, so every report that the poll
    // started by connect delivers reaches the sink.
    std::unique_ptr<Kestrel> vendorKestrel() {
        auto k = std::make_unique<Kestrel>("1234", "5678", "FF00", "0001", "FF01", "0002");
        sink.registerWith(*k);
        return k;
    }
    PollSink sink;
};

TEST_F(KestrelPoll, DeliversEveryFullInputReportWithItsIdByteFirst) {
    const auto dev = hidsim::addDevice(deviceWithVendorInterface(false));
    auto k = vendorKestrel();
    ASSERT_TRUE(k->connect());
    // The id byte 0 of an unnumbered report is delivered as the first value. The 3-byte report
    // below is shorter than the interface's input length, and the poll passes on only reads of
    // exactly that length.
    hidsim::pushInput(dev, 1, {0, 1, 2, 3, 4, 5, 6, 7, 255});
    hidsim::pushInput(dev, 1, {0, 9, 9}); // a short report is dropped
    hidsim::pushInput(dev, 1, {0, 8, 7, 6, 5, 4, 3, 2, 1});
    ASSERT_TRUE(sink.waitForReports(2));
    const auto reports = sink.reports();
    EXPECT_EQ(reports[0], (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 255}))
        << "an unnumbered report gets back its 0 id byte";
    EXPECT_EQ(reports[1], (std::vector<int>{0, 8, 7, 6, 5, 4, 3, 2, 1}));
    k->disconnect_vendor();
    // Counted after disconnect_vendor has returned, so no late delivery can follow and the short
    // report was never passed on.
    EXPECT_EQ(sink.reports().size(), 2u);
    EXPECT_EQ(sink.lost(), 0);
}

TEST_F(KestrelPoll, RemovalIsReportedOnceAndEndsThePoll) {
    const auto dev = hidsim::addDevice(deviceWithVendorInterface(true));
    auto k = vendorKestrel();
    ASSERT_TRUE(k->connect());
    // With the device gone, the poll's next open fails, so the task reports the loss and returns.
    hidsim::setPresent(dev, false);
    ASSERT_TRUE(sink.waitForLost());
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(sink.lost(), 1);
    EXPECT_FALSE(k->connected);
    // A poll still running would raise this count once the device is present again.
    const int opens = hidsim::openCount();
    hidsim::setPresent(dev, true);
    k->disconnect_vendor(); // the task has ended by itself: returns at once
    EXPECT_EQ(hidsim::openCount(), opens) << "the poll does not come back by itself";

    unsigned char byte = 0;
    EXPECT_TRUE(k->writeData(1, &byte)) << "the next transfer connects again";
    hidsim::pushInput(dev, 1, {2, 1, 1, 1, 1, 1, 1, 1, 1});
    EXPECT_TRUE(sink.waitForReports(1)) << "and restarts the poll";
}

// A headset whose input endpoint stalls fails every read at once while its
// interface still opens: each failed read waits out a read's time on the
// simulated clock (once, millions of opens a second), one open a cycle.
TEST_F(KestrelPoll, AReadThatFailsAtOnceIsPacedAsOneThatRanOut) {
    const auto dev = hidsim::addDevice(deviceWithVendorInterface(true));
    hidsim::setReadFails(dev, 1, true);
    auto k = vendorKestrel();
    const std::uint64_t startMs = hidsim::nowMs();
    ASSERT_TRUE(k->connect());
    const int opensBefore = hidsim::openCount();
    constexpr int kCycles = 40;
    constexpr std::uint64_t kReadTimeoutMs = 50; // the poll's read
    // This is a real-time guard only, which ends the wait if the poll stalls; the assertion below
    // then fails.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (hidsim::openCount() < opensBefore + kCycles && std::chrono::steady_clock::now() < guard)
        std::this_thread::yield();
    k->disconnect_vendor();
    const int opens = hidsim::openCount() - opensBefore;
    ASSERT_GE(opens, kCycles) << "the poll kept opening the interface";
    // Each cycle spends at least the 50 ms pause. For example, 2000 simulated ms allow at most
    // 2000 / 50 + 1 = 41 opens.
    EXPECT_LE(opens, int((hidsim::nowMs() - startMs) / kReadTimeoutMs) + 1)
        << "one open per read's time";
    EXPECT_EQ(hidsim::openHandles(), 0);

    hidsim::setReadFails(dev, 1, false);
    k->connect_vendor();
    hidsim::pushInput(dev, 1, {2, 0, 0, 0, 0, 0, 0, 0, 3});
    EXPECT_TRUE(sink.waitForReports(1)) << "the poll reads again once the headset answers";
    EXPECT_EQ(sink.lost(), 0);
}

TEST_F(KestrelPoll, DestructorAndDisconnectEndTheTask) {
    const auto dev = hidsim::addDevice(deviceWithVendorInterface(true));
    {
        auto k = vendorKestrel();
        ASSERT_TRUE(k->connect());
        hidsim::pushInput(dev, 1, {2, 0, 0, 0, 0, 0, 0, 0, 1});
        ASSERT_TRUE(sink.waitForReports(1));
        k->disconnect_vendor();
        EXPECT_EQ(hidsim::openHandles(), 0);
        const int opens = hidsim::openCount();
        k->disconnect_vendor();
        EXPECT_EQ(hidsim::openCount(), opens);

        k->connect_vendor();
        k->connect_vendor(); // a restart replaces the running task
        hidsim::pushInput(dev, 1, {2, 0, 0, 0, 0, 0, 0, 0, 2});
        ASSERT_TRUE(sink.waitForReports(2));
    }
    EXPECT_EQ(hidsim::openHandles(), 0) << "the destructor waited for the task";
    EXPECT_EQ(sink.lost(), 0);
    // The report pushed after the two connect_vendor calls arrived once, so only one task was
    // reading.
    EXPECT_EQ(sink.reports().size(), 2u) << "one task delivered each report once";
}

TEST_F(KestrelPoll, PollingVendorPollsOnItsCallersThreadUntilStopped) {
    const auto dev = hidsim::addDevice(deviceWithVendorInterface(true));
    auto k = vendorKestrel();
    std::thread::id readOn;
    // Records the thread of the read callback. polling_vendor runs the loop in place, so this must
    // be the poller thread.
    sink.afterRead = [&](const std::vector<int>&) { readOn = std::this_thread::get_id(); };
    std::thread poller([&] { k->polling_vendor(QString::fromStdString(hidsim::path(dev, 1))); });
    hidsim::pushInput(dev, 1, {2, 0, 0, 0, 0, 0, 0, 0, 1});
    ASSERT_TRUE(sink.waitForReports(1));
    // Stops the loop from the test thread, which lets polling_vendor return and the join finish.
    k->disconnect_vendor();
    EXPECT_EQ(readOn, poller.get_id());
    poller.join();
    EXPECT_EQ(hidsim::openHandles(), 0);
}

// hidapi's enumeration and opens replace one process-wide error text without a
// lock, so the poll task and callers on other threads must never overlap them.
TEST_F(KestrelPoll, ThePollAndCallersNeverEnumerateOrOpenAtOnce) {
    hidsim::addDevice(deviceWithVendorInterface(true));
    auto k = vendorKestrel();
    ASSERT_TRUE(k->connect());
    // Each of two threads makes 200 writes and 200 test connects while the poll keeps opening its
    // interface, so any enumeration or open outside the shared lock shows as an overlap.
    const auto caller = [&] {
        unsigned char byte = 0;
        for (int i = 0; i < 200; ++i) {
            EXPECT_TRUE(k->writeData(1, &byte));
            EXPECT_TRUE(Kestrel::testConnect("1234", "5678", "FF01", "0002"));
        }
    };
    std::thread first(caller);
    std::thread second(caller);
    first.join();
    second.join();
    k->disconnect_vendor();
    EXPECT_EQ(hidsim::overlappingProcessWideCalls(), 0);
}

TEST_F(KestrelPoll, ReadCallbackIsOptional) {
    const auto dev = hidsim::addDevice(deviceWithVendorInterface(true));
    // No sink is registered here, so the poll runs with neither a read nor a lost callback; it
    // must still read and still end on removal.
    Kestrel k("1234", "5678", "FF00", "0001", "FF01", "0002");
    ASSERT_TRUE(k.connect());
    hidsim::pushInput(dev, 1, {2, 0, 0, 0, 0, 0, 0, 0, 1});
    ASSERT_TRUE(hidsim::awaitInputTaken(dev, 1)) << "the poll read a full report";
    hidsim::setPresent(dev, false);
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_FALSE(k.connected) << "the task ended on the removal without callbacks";
}

} // namespace
