#include "panel/device_engine.h"
#include "panel/lighting_push.h"
#include "panel/tests/debug_lines.h"
#include "panel/tests/engine_fakes.h"
#include "panel/tests/panel_sim_fixture.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

namespace {

using namespace panel_test;
using namespace panel;

// Another device's entry, for filters of two.
DeviceEntry otherEntry() { return {"260D", "2001", "000C", "0001", "000C", "0001"}; }

class Engine : public SilentHeadsetOnSim {
protected:
    // The cases give the page's values as an all-zero profile leaves them.
    void SetUp() override {
        SilentHeadsetOnSim::SetUp();
        for (unsigned p = 0; p < kProfiles; ++p) profiles.setOption(p, OptionBlock{});
    }
    void TearDown() override {
        engine.reset();
        PanelOnSim::TearDown();
    }

    // Stops the poll after `cycles` cycles.
    void stopAfter(int cycles) {
        driver.onPollCycle = [this, cycles](int cycle) {
            if (cycle >= cycles) devices.stopPoll = true;
        };
    }
    int readyCount() const { return ready.load(); }

    ProfileStore profiles{path("profile.ini")};
    RecordingDriver driver;
    RecordingPage page;
    std::atomic<int> ready{0};
    std::unique_ptr<DeviceEngine> engine = std::make_unique<DeviceEngine>(
        DeviceEngine::Parts{devices, hid, profiles, driver, page, sleeper, [this] { ++ready; }});
};

TEST_F(Engine, OnlyTheEntriesUpToTheTotalGetAKestrel) {
    const DeviceEntry other = otherEntry();
    struct Case {
        int total;
        std::vector<DeviceEntry> entries;
        int expectedSize;
    };
    for (const Case& c : {Case{1, {headsetEntry(), other, headsetEntry()}, 1},
                          Case{2, {headsetEntry(), other}, 2}, Case{0, {headsetEntry()}, 0}}) {
        SCOPED_TRACE(c.total);
        engine->loadDeviceFilter(writeFilter(c.total, c.entries));
        EXPECT_EQ(devices.size(), c.expectedSize);
        EXPECT_EQ(engine->apVersion(), 4);
    }
}

// Fewer than four filter strings used to be read past their end.
TEST_F(Engine, WithoutAFilterNothingConnectsAndThePresenceTestFails) {
    engine->initWorker(path("missing.ini"));
    EXPECT_EQ(engine->apVersion(), -1);
    EXPECT_EQ(devices.size(), 0);
    EXPECT_FALSE(devices.testDevice());
    EXPECT_EQ(devices.curDid.load(), -1);
    EXPECT_EQ(readyCount(), 0);
    EXPECT_TRUE(writes().empty());
}

TEST_F(Engine, ConnectPushSendsTheProfileToHeadsetAndDriver) {
    OptionBlock b{};
    b[0] = 1;    // clarity
    b[1] = 4;    // clarity level
    b[2] = 2;    // noise level
    b[3] = 1;    // surround
    b[4] = 0;    // ENC stored off: the push switches it on
    b[5] = 1;    // magic voice
    b[6] = 3;    // magic mode
    b[7] = 1;    // EQ on
    b[13] = 1;   // LEDs on
    b[14] = 2;   // LED mode
    b[15] = 9;   // brightness
    b[16] = 4;   // LED speed
    b[17] = 1;   // colour 1
    b[21] = 255; // red
    b[22] = 128; // green
    b[23] = 0;   // blue
    for (int i = 0; i < 10; ++i) b[40 + i] = static_cast<std::uint8_t>(20 + i);
    b[176] = 1; // mic mute
    profiles.setOption(1, b);
    engine->loadDeviceFilter(writeFilter(1, {headsetEntry()}));
    devices.curDid = 0;
    hidsim::clearLog();
    engine->sync(1);

    EXPECT_EQ(writes(),
              (std::vector<Bytes>{wire({0x02, 1, 1, 1, 1, 1}), wire({0x03, 2, 1, 0, 4, 0}),
                                  wire({0x04, 0, 0, 88, 0, 176, 0, 0}), wire({0x01})}));
    EXPECT_EQ(driver.calls(),
              (std::vector<std::string>{"setAaVolumeAll 1 -1 0 0", "readSpeakerVolume",
                                        "readMicVolume", "setEqAll 1 0 1 2 3 4 5 6 7 8 9",
                                        "adjustVoiceClarity 1 4 2", "adjustSurroundHeadphone 1",
                                        "setEncEnable 1", "setMagicVoice 1 3"}));
}

TEST_F(Engine, DeviceCheckConnectsPushesAnnouncesAndPolls) {
    stopAfter(2);
    engine->initWorker(writeFilter(1, {headsetEntry()}));
    EXPECT_EQ(devices.curDid.load(), 0);
    EXPECT_EQ(readyCount(), 1);
    EXPECT_EQ(driver.calls().front(), "initDriver");
    EXPECT_EQ(engine->pollCount(), 2);
    EXPECT_EQ(hidsim::openHandles(), 0) << "the button interface stays open";
}

TEST_F(Engine, EveryEntryThatConnectsIsPushedAndTheLastStays) {
    hidsim::DeviceDesc second = hidsim::headsetDescription();
    second.vendorId = 0x260D;
    second.productId = 0x2001;
    hidsim::setNoInput(hidsim::addDevice(second), true);
    stopAfter(1);
    engine->initWorker(writeFilter(2, {headsetEntry(), otherEntry()}));
    EXPECT_EQ(devices.curDid.load(), 1);
    const auto calls = driver.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "initDriver"), 2);
}

struct ButtonCase {
    const char* name;
    Bytes report;
    std::vector<QString> expected;
};

TEST_F(Engine, OnlyASixteenByteButtonReportReachesThePage) {
    auto buttonReport = [](std::size_t size) {
        Bytes r(size, 0);
        r[0] = 1;
        r[1] = 0x10;
        return r;
    };
    DriverValues v;
    v.enc = 1; // as the connect push of an empty profile left the page
    v.eq.fill(-20);
    driver.setValues(v);
    const ButtonCase cases[] = {
        {"button press", buttonReport(16), {"onHidRead"}},
        {"65-byte report", buttonReport(65), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        page.clear();
        devices.curDid = -1;
        hidsim::pushInput(headset, hidsim::kButtonInterface, c.report);
        driver.onPollCycle = [this, n = 0](int) mutable {
            if (++n >= 2) devices.stopPoll = true;
        };
        engine->initWorker(writeFilter(1, {headsetEntry()}));
        EXPECT_EQ(page.functions(), c.expected);
        if (!c.expected.empty()) {
            EXPECT_EQ(page.calls()[0].args, (QVariantList{16}));
        }
    }
}

TEST_F(Engine, OneGroupReachesThePagePerCycleInTableOrder) {
    engine->loadDeviceFilter(writeFilter(1, {headsetEntry()}));
    devices.curDid = 0;
    engine->sync(1); // ENC 1 and the rest 0 are what the page has
    DriverValues v;
    v.enc = 1;
    v.speakerMute = 1;
    v.speakerLeft = 30;
    v.speakerRight = 50;
    v.eq[9] = 5;
    v.eqEnable = 1;
    driver.setValues(v);
    stopAfter(6);
    engine->pollLoop();
    const auto calls = page.calls();
    ASSERT_EQ(page.functions(),
              (std::vector<QString>{"onDriverRead_SpVolMute", "onDriverRead_SpVolValue_LR",
                                    "onDriverRead_EqEnable", "onDriverRead_EqValue"}));
    EXPECT_EQ(calls[0].args, (QVariantList{1}));
    EXPECT_EQ(calls[1].args, (QVariantList{30.0f, 50.0f}));
    EXPECT_EQ(calls[2].args, (QVariantList{1}));
    EXPECT_EQ(calls[3].args, (QVariantList{0, 0, 0, 0, 0, 0, 0, 0, 0, 5}));
}

// The poll's lines come ten times a second: only when the user turns them on.
TEST_F(Engine, ThePollsLinesComeOnlyWhenTurnedOn) {
    engine->loadDeviceFilter(writeFilter(1, {headsetEntry()}));
    devices.curDid = 0;
    engine->sync(1);
    DriverValues v;
    v.enc = 1; // as the connect push of an empty profile left the page
    v.eq.fill(-20);
    driver.setValues(v);
    const QStringList cycles{"while start (Hid) ... 3", "run...", "while start (Hid) ... 4"};
    // Off first: the count goes on, and the lines turned on show it.
    for (const bool turnedOn : {false, true}) {
        SCOPED_TRACE(turnedOn ? "turned on" : "by default");
        devices.curDid = 0;
        driver.onPollCycle = [this, n = 0](int) mutable {
            if (++n == 2) devices.stopPoll = true;
        };
        const LoggingRules rules(turnedOn ? "panel.poll.debug=true" : "");
        const DebugLines debug;
        const int countBefore = engine->pollCount();
        engine->pollLoop();
        EXPECT_EQ(debug.lines(), turnedOn ? cycles : QStringList());
        EXPECT_EQ(engine->pollCount(), countBefore + 2) << "a line that is off counts its cycle";
    }
}

TEST_F(Engine, AVolumeThatIsNotANumberIsPushedEveryCycle) {
    engine->loadDeviceFilter(writeFilter(1, {headsetEntry()}));
    devices.curDid = 0;
    engine->sync(1);
    DriverValues v;
    v.enc = 1;
    v.micVolume = std::numeric_limits<float>::quiet_NaN();
    driver.setValues(v);
    stopAfter(4);
    engine->pollLoop();
    EXPECT_EQ(page.functions(), std::vector<QString>(3, "onDriverRead_MicVolValue"));
}

// A button interface that can't be opened used to be read through a null
// handle, and one whose reads failed at once (a stalled endpoint) was opened
// again at once, spinning the poll. Either way each cycle is now paced as a
// read that ran out, opening the interface at most once, and the interface
// works again once the fault goes.
TEST_F(Engine, AFailingButtonInterfaceIsTriedOnceAndPacedEachCycle) {
    engine->loadDeviceFilter(writeFilter(1, {headsetEntry()}));
    devices.curDid = 0;
    constexpr int kFailingCycles = 3;
    const struct {
        const char* fault;
        void (*arm)(hidsim::DeviceId, std::size_t, bool);
        int opensWhileFailing; // the device test's open besides the button's
    } cases[] = {
        {"the open fails", hidsim::setOpenFails, 1},
        {"every read fails", hidsim::setReadFails, 1 + kFailingCycles},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        c.arm(headset, hidsim::kButtonInterface, true);
        devices.stopPoll = false;
        int cycles = 0, opensWhileFailing = 0;
        const int opensBefore = hidsim::openCount();
        const std::size_t pausesBefore = sleeper.calls().size();
        driver.onPollCycle = [&](int) {
            if (++cycles == kFailingCycles + 1) {
                opensWhileFailing = hidsim::openCount() - opensBefore;
                c.arm(headset, hidsim::kButtonInterface, false);
                hidsim::pressButton(headset, 7);
            }
            devices.stopPoll = cycles == kFailingCycles + 2;
        };
        engine->pollLoop();
        const std::vector<unsigned> pauses = sleeper.calls();
        EXPECT_EQ(std::vector<unsigned>(pauses.begin() + long(pausesBefore), pauses.end()),
                  std::vector<unsigned>(kFailingCycles, 100))
            << "one read's time a failing cycle";
        EXPECT_EQ(opensWhileFailing, c.opensWhileFailing) << "at most one open a cycle";
        EXPECT_EQ(page.functions().back(), "onHidRead") << "the press after the fault";
        EXPECT_EQ(hidsim::openHandles(), 0);
    }
}

// hidapi replaces one process-wide error text without a lock in every
// enumeration and open. The poll that retries its button interface each
// cycle must take its turn with the command set's opens on the GUI thread.
TEST_F(Engine, TheButtonPollNeverOpensBesideALightingPush) {
    engine->loadDeviceFilter(writeFilter(1, {headsetEntry()}));
    devices.curDid = 0;
    hidsim::setOpenFails(headset, hidsim::kButtonInterface, true);
    std::atomic<int> cycles{0};
    driver.onPollCycle = [&](int cycle) { cycles = cycle; };
    std::thread poll([&] { engine->pollLoop(); });
    while (cycles.load() == 0) std::this_thread::yield();

    OptionBlock lit{};
    lit[13] = 1; // LEDs on
    lit[15] = 9;
    // Pushes go on until the poll has retried its open 2,000 times beside them.
    const int cyclesBefore = cycles.load();
    std::size_t pushes = 0;
    for (; cycles.load() - cyclesBefore < 2000; ++pushes)
        pushLighting(hid, lit, 1, ColourOrder::RedGreenBlue);
    devices.stopPoll = true;
    poll.join();

    EXPECT_EQ(writes().size(), 4 * pushes) << "every push reached the headset";
    EXPECT_EQ(hidsim::overlappingProcessWideCalls(), 0);
}

TEST_F(Engine, ANewDeviceCheckWaitsForTheRunningPoll) {
    engine->loadDeviceFilter(writeFilter(1, {headsetEntry()}));
    std::atomic<bool> firstRunning{false}, secondStarted{false};
    std::atomic<int> cyclesSinceSecond{0};
    driver.onPollCycle = [&](int) {
        firstRunning = true;
        if (secondStarted.load() && ++cyclesSinceSecond >= 30) devices.stopPoll = true;
    };
    engine->startCheckDevice();
    while (!firstRunning.load()) std::this_thread::yield();
    // The second check stops the first poll, waits for it and polls itself.
    std::thread second([&] {
        secondStarted = true;
        engine->checkDevice();
    });
    const std::thread::id secondId = second.get_id();
    second.join();
    const auto threads = driver.pollThreads();
    // Once the second poll has begun the first one never runs again.
    const auto firstOfSecond = std::find(threads.begin(), threads.end(), secondId);
    ASSERT_NE(firstOfSecond, threads.end());
    EXPECT_TRUE(std::all_of(firstOfSecond, threads.end(),
                            [&](std::thread::id id) { return id == secondId; }));
}

// A task that threw (a profile file's reading out of memory) once ended
// inside the thread pool, and the program aborted at its end; the engine
// then waited for it for ever. It now ends with a warning.
TEST_F(Engine, ATaskThatThrowsEndsWithAWarning) {
    driver.onPollCycle = [](int) { throw std::runtime_error("no memory left"); };
    const DebugLines debug;
    engine->startInitWorker(writeFilter(1, {headsetEntry()}));
    engine.reset(); // waits for the task
    EXPECT_EQ(debug.countContaining("a task of the engine ended early: no memory left"), 1)
        << debug.text();
    EXPECT_EQ(hidsim::openHandles(), 0);
}

// The engine used to free the devices while its pool tasks used them.
// The poll's third cycle is held inside until the destructor has begun (it
// sets stopPoll first) and then takes a while to end: a destructor that
// returned without waiting for its task would return before that cycle ends.
TEST_F(Engine, DestroyingTheEngineStopsAndWaitsForItsTasks) {
    std::atomic<int> cycles{0};
    std::atomic<bool> cycleEnded{false};
    driver.onPollCycle = [&](int cycle) {
        ++cycles;
        if (cycle != 3) return;
        while (!devices.stopPoll.load()) std::this_thread::yield();
        for (int i = 0; i < 10000; ++i) std::this_thread::yield();
        cycleEnded = true;
    };
    engine->startInitWorker(writeFilter(1, {headsetEntry()}));
    while (cycles.load() < 3) std::this_thread::yield();
    engine.reset();
    EXPECT_TRUE(cycleEnded.load()) << "the destructor returned while its poll ran";
    const int after = cycles.load();
    devices.clear();
    QThreadPool::globalInstance()->waitForDone(); // what still ran has had its time
    EXPECT_EQ(cycles.load(), after);
    EXPECT_EQ(hidsim::openHandles(), 0);
}

} // namespace
