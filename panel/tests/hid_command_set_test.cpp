/*
 * Checks the command set against the simulated headset from the shared fixture, where hid talks to
 * headset and writes() returns the output reports the simulator logged. Every sender runs from one
 * table, and its reports are compared byte for byte. Reads are checked against a preset headset
 * state. The remaining tests cover write pacing taken from the version reply, refusals with no
 * connected entry or an absent headset, failed replies, debug lines, and a write-then-read round
 * trip. Several tests call hidsim::clearLog() first so that only the step under check is judged.
 */
#include "panel/tests/debug_lines.h"
#include "panel/tests/panel_sim_fixture.h"

#include <functional>
#include <numeric>

namespace {

using namespace panel_test;
using hidsim::Op;
using panel::HidCommandSet;

// One row of the sender table: send makes a single call on the command set and returns its
// success, and expected lists every output report that call must leave in the log, in sending
// order.
struct SenderCase {
    const char* name;
    std::function<bool(HidCommandSet&)> send;
    std::vector<Bytes> expected; // output reports in order
};

// A data block as output reports: 64 bytes after the report id each.
std::vector<Bytes> blockReports(const Bytes& block) {
    std::vector<Bytes> out;
    // Each step copies 64 bytes from at, so the block size must be a multiple of 64. A 64-byte
    // block gives one report and the 192-byte macro gives three; byte 0 of each 65-byte report is
    // 0xFF.
    for (std::size_t at = 0; at < block.size(); at += 64) {
        Bytes r(65, 0);
        r[0] = 0xFF;
        std::copy(block.begin() + at, block.begin() + at + 64, r.begin() + 1);
        out.push_back(r);
    }
    return out;
}

// Fills the array with first, first+1 and so on in uint8 arithmetic, so ramp<64>(40) holds 40 to
// 103. Because every byte differs, a shifted or shortened copy fails the comparison.
template <std::size_t N> std::array<std::uint8_t, N> ramp(std::uint8_t first) {
    std::array<std::uint8_t, N> a{};
    std::iota(a.begin(), a.end(), first);
    return a;
}

// A caller's buffer before a request that must leave it alone.
template <std::size_t N> std::array<std::uint8_t, N> sevens() {
    // Filled with 7 so that a test can tell an untouched buffer from one a call has overwritten.
    std::array<std::uint8_t, N> a{};
    a.fill(7);
    return a;
}

// Takes a by value and appends b, so a header report and the reports from blockReports form one
// expected sequence.
std::vector<Bytes> concat(std::vector<Bytes> a, const std::vector<Bytes>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

using PanelCommands = PanelOnSim;

TEST_F(PanelCommands, EverySenderPutsItsBytesOnTheWire) {
    const auto keys = ramp<64>(1);
    const auto macro = ramp<192>(10);
    const std::array<std::uint8_t, 8> k{1, 2, 3, 4, 5, 6, 7, 8};
    // Block writes expect a four-byte header report followed by the block's data reports.
    // sendCmd0708 picks its reports by b: at 4 only the 0x07 report with k's first four bytes goes
    // out, while at 5 an 0x08 report with k's last four goes out first.
    const SenderCase cases[] = {
        {"0x01 guarded", [](HidCommandSet& h) { return h.sendCmd01Guarded(); }, {wire({0x01})}},
        {"0x01 with values",
         [](HidCommandSet& h) { return h.sendCmd01(1, 2, 3, 4); },
         {wire({0x01, 1, 2, 3, 4})}},
        {"0x02 switches",
         [](HidCommandSet& h) { return h.sendCmd02(1, 2, 3, 4, 5); },
         {wire({0x02, 1, 2, 3, 4, 5})}},
        {"0x02 block", [&](HidCommandSet& h) { return h.writeCmd02(keys); },
         concat({wire({0x02, 0, 0, 1})}, blockReports(Bytes(keys.begin(), keys.end())))},
        {"0x03 LED",
         [](HidCommandSet& h) { return h.sendCmd03(4, 1, 0, 3, 0); },
         {wire({0x03, 4, 1, 0, 3, 0})}},
        {"0x03 keys", [&](HidCommandSet& h) { return h.writeCmd03(keys); },
         concat({wire({0x03, 0, 0, 1})}, blockReports(Bytes(keys.begin(), keys.end())))},
        {"0x04 colour",
         [](HidCommandSet& h) {
             return h.sendCmd04({1, 2, 3, 4, 5, 6, 7});
         },
         {wire({0x04, 1, 2, 3, 4, 5, 6, 7})}},
        {"0x05 macro", [&](HidCommandSet& h) { return h.writeCmd05(34, macro); },
         concat({wire({0x05, 0, 34, 3})}, blockReports(Bytes(macro.begin(), macro.end())))},
        {"0x06 LED type",
         [](HidCommandSet& h) {
             return h.hid_06H_SetLEDType({9, 8, 7, 6});
         },
         {wire({0x06, 9, 8, 7, 6})}},
        {"0x07 alone at b 4",
         [&](HidCommandSet& h) { return h.sendCmd0708(0x11, 4, k); },
         {wire({0x07, 0x11, 4, 1, 2, 3, 4})}},
        {"0x08 first at b 5",
         [&](HidCommandSet& h) { return h.sendCmd0708(0x11, 5, k); },
         {wire({0x08, 5, 6, 7, 8}), wire({0x07, 0x11, 5, 1, 2, 3, 4})}},
        {"0x09 profile", [](HidCommandSet& h) { return h.sendProfileCmd09(3); }, {wire({0x09, 3})}},
        {"0x14 colour slot",
         [](HidCommandSet& h) { return h.sendCmd14(6, 10, 20, 30); },
         {wire({0x14, 0, 6, 10, 20, 30})}},
        {"0x15 values",
         [](HidCommandSet& h) {
             return h.sendCmd15({1, 2, 3, 4, 5, 6});
         },
         {wire({0x15, 1, 2, 3, 4, 5, 6})}},
        {"0x15 time stamp",
         [](HidCommandSet& h) { return h.stampTimeFlag().has_value(); },
         {wire({0x15, 0x65, 0x43, 0x21, 0x0F})}},
        {"0x16 gaming mode", [](HidCommandSet& h) { return h.sendCmd16(2); }, {wire({0x16, 2})}},
    };
    // Each case clears the log first, so writes() holds only that case's reports; SCOPED_TRACE
    // names the case that fails.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hidsim::clearLog();
        EXPECT_TRUE(c.send(hid));
        EXPECT_EQ(writes(), c.expected);
    }
}

// Every field is given distinct values so that each read is matched to its own field. getCmd8788
// draws on two fields: a, b and k's first four bytes come from keys07, and k's last four come from
// keys08, giving 9, 10 and 11 to 18.
TEST_F(PanelCommands, EveryReadHandsOutTheHeadsetsStoredValues) {
    hidsim::HeadsetState s;
    s.versionMajor = 2;
    s.versionMinor = 7;
    s.settings = {1, 2, 3, 4};
    s.ledType = {5, 6, 7, 8};
    s.keys07 = {9, 10, 11, 12, 13, 14};
    s.keys08 = {15, 16, 17, 18};
    s.colours[4] = {19, 20, 21};
    s.timeStamp = {22, 23, 24, 25, 26, 27};
    s.gamingMode = 28;
    s.syncedFlag = 1;
    s.block02 = ramp<64>(30);
    s.keyBlock = ramp<64>(40);
    s.macros[7] = ramp<192>(50);
    hidsim::setState(headset, s);

    HidCommandSet::Version v;
    ASSERT_TRUE(hid.getVersion80(v));
    EXPECT_EQ(v.major, 2);
    EXPECT_EQ(v.minor, 7);
    std::array<std::uint8_t, 4> four{};
    ASSERT_TRUE(hid.getCmd81(four));
    EXPECT_EQ(four, s.settings);
    ASSERT_TRUE(hid.hid_86H_GetLEDType(four));
    EXPECT_EQ(four, s.ledType);
    std::uint8_t a = 0, b = 0;
    std::array<std::uint8_t, 8> k{};
    ASSERT_TRUE(hid.getCmd8788(a, b, k));
    EXPECT_EQ(a, 9);
    EXPECT_EQ(b, 10);
    EXPECT_EQ(k, (std::array<std::uint8_t, 8>{11, 12, 13, 14, 15, 16, 17, 18}));
    std::uint8_t one = 0;
    // getCmd89 hands out syncedFlag, which is set to 1 above.
    ASSERT_TRUE(hid.getCmd89(one));
    EXPECT_EQ(one, 1);
    std::array<std::uint8_t, 3> colour{};
    ASSERT_TRUE(hid.hid_94H_GetColor(4, colour));
    EXPECT_EQ(colour, s.colours[4]);
    std::array<std::uint8_t, 6> six{};
    ASSERT_TRUE(hid.getCmd95(six));
    EXPECT_EQ(six, s.timeStamp);
    ASSERT_TRUE(hid.hid_96H_GetGamingMode(one));
    EXPECT_EQ(one, 28);
    std::array<std::uint8_t, 64> block{};
    // The 64-byte buffer is reused, so readCmd83 must overwrite what readCmd82 left (30 to 93) for
    // the next comparison to hold.
    ASSERT_TRUE(hid.readCmd82(block));
    EXPECT_EQ(block, s.block02);
    ASSERT_TRUE(hid.readCmd83(block));
    EXPECT_EQ(block, s.keyBlock);
    std::array<std::uint8_t, 192> macro{};
    ASSERT_TRUE(hid.readCmd85(7, macro));
    EXPECT_EQ(macro, s.macros[7]);
    // Each request without a block yields the thread once after its reply.
    EXPECT_EQ(sleeper.calls(), std::vector<unsigned>(9, 0));
}

TEST_F(PanelCommands, BlockReadSendsItsCommandTwiceAroundTheReply) {
    std::array<std::uint8_t, 64> keys{};
    ASSERT_TRUE(hid.readCmd83(keys));
    // With delays filtered out, a block read is two writes of the command, one feature get for the
    // reply, then one read of the block itself.
    EXPECT_EQ(opsWithoutDelays(),
              (std::vector<Op>{Op::Write, Op::Write, Op::GetFeature, Op::Read}));
    EXPECT_EQ(writes(), (std::vector<Bytes>{wire({0x83}), wire({0x83})}));
}

TEST_F(PanelCommands, VersionReplySetsTheWriteDelayAndZeroMeansTheDefault) {
    struct Case {
        std::uint8_t featureDelay, writeDelay;
        int expectedWriteDelay;
    };
    // Cases are featureDelay, writeDelay, expected. A write delay of 4 is used as given, and 0
    // falls back to 8 ms whether the feature delay is 0 or 20.
    for (const Case c : {Case{0, 0, 8}, Case{20, 4, 4}, Case{20, 0, 8}}) {
        SCOPED_TRACE(int(c.writeDelay));
        hidsim::HeadsetState s;
        s.featureDelayMs = c.featureDelay;
        s.writeDelayMs = c.writeDelay;
        hidsim::setState(headset, s);
        HidCommandSet::Version v;
        ASSERT_TRUE(hid.getVersion80(v));
        // The log is cleared after the version request, so only the profile command's write and
        // the pause after it remain.
        hidsim::clearLog();
        ASSERT_TRUE(hid.sendProfileCmd09(1));
        const auto log = hidsim::log();
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[1].op, Op::Delay);
        EXPECT_EQ(log[1].durationMs, c.expectedWriteDelay);
    }
}

TEST_F(PanelCommands, NothingIsSentAndNothingChangesWithoutAConnectedEntry) {
    // With curDid at -1 no entry is connected. Every call must return false without touching the
    // simulator, so the log stays empty, the buffers keep their sevens and v keeps 7.
    devices.curDid = -1;
    auto four = sevens<4>();
    auto block = sevens<64>();
    HidCommandSet::Version v{7, 7};
    EXPECT_FALSE(hid.sendCmd01Guarded());
    EXPECT_FALSE(hid.sendCmd02(1, 1, 1, 1, 1));
    EXPECT_FALSE(hid.writeCmd03(block));
    EXPECT_FALSE(hid.stampTimeFlag().has_value());
    EXPECT_FALSE(hid.getVersion80(v));
    EXPECT_FALSE(hid.getCmd81(four));
    EXPECT_FALSE(hid.readCmd83(block));
    EXPECT_FALSE(hid.setHidDelays(1, 1));
    EXPECT_TRUE(hidsim::log().empty());
    EXPECT_EQ(v.major, 7);
    EXPECT_EQ(four, sevens<4>());
    EXPECT_EQ(block, sevens<64>());
}

TEST_F(PanelCommands, WhileTheHeadsetIsAbsentGuardedSendersSendNothingAndBlockReadsFail) {
    // Marks the headset gone in the simulator. The guarded senders then fail without writing, and
    // the device table's stopPoll flag is found set afterwards.
    hidsim::setPresent(headset, false);
    EXPECT_FALSE(hid.sendCmd01Guarded());
    EXPECT_FALSE(hid.sendCmd02(1, 1, 1, 1, 1));
    EXPECT_FALSE(hid.sendCmd03(1, 1, 0, 1, 0));
    EXPECT_FALSE(hid.sendCmd04({}));
    EXPECT_TRUE(writes().empty());
    EXPECT_TRUE(devices.stopPoll.load());
    auto keys = sevens<64>();
    EXPECT_FALSE(hid.readCmd83(keys));
    EXPECT_EQ(keys, sevens<64>());
}

// run receives the command set, the device table and the headset id so that a case can disconnect
// the entry or mark the headset absent; expected holds the lines seen when the category is turned
// on.
struct DebugLineCase {
    const char* name;
    std::function<void(HidCommandSet&, panel::DeviceTable&, hidsim::DeviceId)> run;
    QStringList expected;
};

// The transport's lines and "disConnect..." come only when the user turns
// the category on; "disConnect..." also when no entry is connected at all.
TEST_F(PanelCommands, DebugLinesComeThroughTheirCategoryOnlyWhenTurnedOn) {
    const DebugLineCase cases[] = {
        {"guarded sender without a connected entry",
         [](HidCommandSet& h, panel::DeviceTable& d, hidsim::DeviceId) {
             d.curDid = -1;
             h.sendCmd02(1, 1, 1, 1, 1);
         },
         {"disConnect..."}},
        {"guarded sender with the headset gone",
         [](HidCommandSet& h, panel::DeviceTable&, hidsim::DeviceId dev) {
             hidsim::setPresent(dev, false);
             h.sendCmd04({});
         },
         {"disConnect..."}},
        {"request with its reply",
         [](HidCommandSet& h, panel::DeviceTable&, hidsim::DeviceId) {
             // The logged line gives eight bytes in hex, starting with the command byte.
             panel::HidCommand cmd{0x80};
             h.hidGet(cmd);
         },
         {"hid_get 80 01 05 00 00 00 00 00"}},
        {"command with a block",
         [](HidCommandSet& h, panel::DeviceTable&, hidsim::DeviceId) { h.writeCmd03(ramp<64>(1)); },
         {"hid_write"}},
        {"block read",
         [](HidCommandSet& h, panel::DeviceTable&, hidsim::DeviceId) {
             auto keys = sevens<64>();
             h.readCmd83(keys);
         },
         {"hid_get 83 00 00 00 00 00 00 00", "hid_read"}},
    };
    for (const bool turnedOn : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (turnedOn ? ", turned on" : ", by default"));
            // Each case rebuilds the simulator, headset and device table, because earlier cases
            // set curDid to -1 or remove the headset.
            hidsim::reset();
            headset = hidsim::addHeadset(); // firmware 1.5, default pacing
            devices.publish({headsetEntry()});
            devices.curDid = 0;
            // An empty rule string leaves the category at its default, under which the test
            // expects no lines at all.
            const LoggingRules rules(turnedOn ? "panel.hid.debug=true" : "");
            const DebugLines debug;
            c.run(hid, devices, headset);
            EXPECT_EQ(debug.lines(), turnedOn ? c.expected : QStringList());
        }
    }
}

// A failed reply used to be handed out as values: the request bytes, so a
// silent headset read as settings of zero.
TEST_F(PanelCommands, AFailedReplyIsReportedAndLeavesTheValues) {
    // From here on, feature gets fail. The key block is set to ramp values so that a read taking
    // the stored block would change keys.
    hidsim::setFeatureGetFails(headset, true);
    auto four = sevens<4>();
    std::uint8_t mode = 7;
    auto keys = sevens<64>();
    hidsim::HeadsetState s;
    s.keyBlock = ramp<64>(1);
    hidsim::setState(headset, s);
    EXPECT_FALSE(hid.getCmd81(four));
    EXPECT_FALSE(hid.hid_96H_GetGamingMode(mode));
    EXPECT_FALSE(hid.readCmd83(keys));
    EXPECT_EQ(four, sevens<4>());
    EXPECT_EQ(mode, 7);
    EXPECT_EQ(keys, sevens<64>());
}

// Each value is written through one command and read back through its counterpart on the same
// simulated headset.
TEST_F(PanelCommands, WrittenSettingsComeBackThroughTheirReads) {
    const std::array<std::uint8_t, 8> k{1, 2, 3, 4, 5, 6, 7, 8};
    // With b at 6, readK must still come back as all eight bytes of k.
    ASSERT_TRUE(hid.sendCmd0708(0x21, 6, k));
    ASSERT_TRUE(hid.sendCmd14(2, 10, 20, 30));
    ASSERT_TRUE(hid.writeCmd03(ramp<64>(3)));
    ASSERT_TRUE(hid.sendCmd16(5));
    std::uint8_t a = 0, b = 0, mode = 0;
    std::array<std::uint8_t, 8> readK{};
    std::array<std::uint8_t, 3> colour{};
    std::array<std::uint8_t, 64> keys{};
    ASSERT_TRUE(hid.getCmd8788(a, b, readK));
    ASSERT_TRUE(hid.hid_94H_GetColor(2, colour));
    ASSERT_TRUE(hid.readCmd83(keys));
    ASSERT_TRUE(hid.hid_96H_GetGamingMode(mode));
    // The string literals give chars 0x21 and 0x06, so std::tie compares a, b and readK in one
    // expectation.
    EXPECT_EQ(std::tie(a, b, readK), std::tie("\x21"[0], "\x06"[0], k));
    EXPECT_EQ(colour, (std::array<std::uint8_t, 3>{10, 20, 30}));
    EXPECT_EQ(keys, ramp<64>(3));
    EXPECT_EQ(mode, 5);
}

} // namespace
