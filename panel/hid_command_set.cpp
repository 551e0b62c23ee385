/*
 * Builds the headset's eight-byte HID commands and sends them to the device that m_devices
 * currently selects, failing at once when there is none. Every path goes through sendCommand,
 * which sets the report ids before each write. Getters then fetch the reply with hidGet, which
 * replaces the command bytes only when a reply arrives, and block transfers follow the command
 * with a write or read of n bytes. A command built from a brace list holds zeros in the bytes not
 * given. Only some setters first ask headsetPresent; none of the getters do.
 */
#include "panel/hid_command_set.h"

#include "panel/debug_categories.h"

#include <QByteArray>

#include <algorithm>

namespace panel {

namespace {

// setHidDelays uses these when the headset reports a delay of zero.
constexpr unsigned kDefaultFeatureDelayMs = 32;
constexpr unsigned kDefaultWriteDelayMs = 8;

// The eight bytes as hexadecimal pairs: "80 00 ...".
QByteArray hexBytes(const HidCommand& cmd) {
    return QByteArray(reinterpret_cast<const char*>(cmd.data()), static_cast<int>(cmd.size()))
        .toHex(' ');
}

// Copies N reply bytes starting at `first`; first + N must stay within the eight bytes, so a
// colour takes bytes 3..5.
template <std::size_t N>
void copyReply(const HidCommand& reply, std::size_t first, std::array<std::uint8_t, N>& out) {
    std::copy_n(reply.begin() + first, N, out.begin());
}

} // namespace

bool HidCommandSet::sendCommand(const HidCommand& cmd) {
    Kestrel* k = m_devices.current();
    if (!k) return false;
    k->set_reportId(kMainReportId, kVendorReportId);
    // writeData gets a local copy, so the caller's command stays as given whatever the call does
    // with its buffer.
    HidCommand bytes = cmd;
    return k->writeData(static_cast<unsigned>(bytes.size()), bytes.data());
}

bool HidCommandSet::hidGet(HidCommand& cmd) {
    Kestrel* k = m_devices.current();
    if (!k) return false;
    if (!sendCommand(cmd)) return false;
    HidCommand reply = cmd;
    const bool answered = k->getReport(reply.data(), static_cast<unsigned>(reply.size()));
    // Only a reply overwrites cmd; on failure the log line below shows the request bytes instead.
    if (answered) cmd = reply;
    qCDebug(hidLines).noquote() << "hid_get" << hexBytes(cmd);
    return answered;
}

bool HidCommandSet::hidWrite(const HidCommand& cmd, unsigned n, const std::uint8_t* data) {
    Kestrel* k = m_devices.current();
    if (!k) return false;
    // The block is written even when the header fails, and true needs both writes to succeed.
    const bool sent = sendCommand(cmd);
    std::vector<std::uint8_t> block(data, data + n);
    const bool written = k->writeData(n, block.data());
    qCDebug(hidLines) << "hid_write";
    return sent && written;
}

bool HidCommandSet::hidRead(HidCommand& cmd, unsigned n, std::uint8_t* data) {
    Kestrel* k = m_devices.current();
    if (!k) return false;
    // The command goes out here and again inside hidGet, whose reply replaces cmd; the block is
    // read after both, and all three must succeed before data is touched.
    const bool sent = sendCommand(cmd);
    const bool answered = hidGet(cmd);
    // The block lands in a copy so that a failed read leaves the caller's bytes.
    std::vector<std::uint8_t> block(data, data + n);
    const bool read = k->readData(n, block.data());
    qCDebug(hidLines) << "hid_read";
    if (!read || !sent || !answered) return false;
    std::copy(block.begin(), block.end(), data);
    return true;
}

bool HidCommandSet::setHidDelays(std::uint8_t featureDelayMs, std::uint8_t writeDelayMs) {
    Kestrel* k = m_devices.current();
    if (!k) return false;
    // A zero delay selects the default: version reply bytes 3 and 4 of 0 and 20 give set_delay(32,
    // 20).
    k->set_delay(featureDelayMs ? featureDelayMs : kDefaultFeatureDelayMs,
                 writeDelayMs ? writeDelayMs : kDefaultWriteDelayMs);
    return true;
}

bool HidCommandSet::headsetPresent() {
    // Without a connected entry there is nothing to test.
    if (m_devices.curDid.load() >= 0 && m_devices.testDevice()) return true;
    qCDebug(hidLines) << "disConnect...";
    return false;
}

bool HidCommandSet::request(HidCommand& cmd) {
    if (!hidGet(cmd)) return false;
    // This runs after each answered request but not after a failed one.
    m_sleeper.sleepMs(0);
    return true;
}

bool HidCommandSet::sendCmd01Guarded() { return headsetPresent() && sendCommand({0x01}); }

bool HidCommandSet::sendCmd01(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return sendCommand({0x01, a, b, c, d});
}

bool HidCommandSet::sendCmd02(std::uint8_t clarity, std::uint8_t surround, std::uint8_t enc,
                              std::uint8_t magicVoice, std::uint8_t micMute) {
    return headsetPresent() && sendCommand({0x02, clarity, surround, enc, magicVoice, micMute});
}

bool HidCommandSet::writeCmd02(const std::array<std::uint8_t, kSmallBlockBytes>& block) {
    return hidWrite({0x02, 0, 0, 1}, kSmallBlockBytes, block.data());
}

bool HidCommandSet::sendCmd03(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
                              std::uint8_t e) {
    return headsetPresent() && sendCommand({0x03, a, b, c, d, e});
}

bool HidCommandSet::writeCmd03(const std::array<std::uint8_t, kSmallBlockBytes>& keys) {
    return hidWrite({0x03, 0, 0, 1}, kSmallBlockBytes, keys.data());
}

bool HidCommandSet::sendCmd04(const std::array<std::uint8_t, 7>& values) {
    if (!headsetPresent()) return false;
    HidCommand cmd{0x04};
    std::copy(values.begin(), values.end(), cmd.begin() + 1);
    return sendCommand(cmd);
}

bool HidCommandSet::writeCmd05(std::uint8_t slot,
                               const std::array<std::uint8_t, kMacroBlockBytes>& macro) {
    return hidWrite({0x05, 0, slot, 3}, kMacroBlockBytes, macro.data());
}

bool HidCommandSet::hid_06H_SetLEDType(const std::array<std::uint8_t, 4>& v) {
    const bool sent = sendCommand({0x06, v[0], v[1], v[2], v[3]});
    qCDebug(hidLines) << "hid_06H_SetLEDType";
    return sent;
}

bool HidCommandSet::sendCmd0708(std::uint8_t a, std::uint8_t b,
                                const std::array<std::uint8_t, 8>& k) {
    bool sent = true;
    // When b is above 4, the second half of k goes first as command 08; command 07 with a, b and
    // the first half is always sent, and true needs both.
    if (b > 4) sent = sendCommand({0x08, k[4], k[5], k[6], k[7]});
    return sendCommand({0x07, a, b, k[0], k[1], k[2], k[3]}) && sent;
}

bool HidCommandSet::sendProfileCmd09(std::uint8_t profile) { return sendCommand({0x09, profile}); }

bool HidCommandSet::sendCmd14(std::uint8_t index, std::uint8_t c0, std::uint8_t c1,
                              std::uint8_t c2) {
    return sendCommand({0x14, 0, index, c0, c1, c2});
}

bool HidCommandSet::sendCmd15(const std::array<std::uint8_t, 6>& v) {
    return sendCommand({0x15, v[0], v[1], v[2], v[3], v[4], v[5]});
}

std::optional<std::int64_t> HidCommandSet::stampTimeFlag() {
    const std::int64_t now = m_clock.nowSeconds();
    // The seconds are cut to their low 32 bits and sent high byte first: t = 0x01020304 gives 15
    // 01 02 03 04 00 00 00.
    const auto t = static_cast<std::uint32_t>(now);
    const HidCommand cmd{0x15, static_cast<std::uint8_t>(t >> 24),
                         static_cast<std::uint8_t>(t >> 16), static_cast<std::uint8_t>(t >> 8),
                         static_cast<std::uint8_t>(t)};
    if (!sendCommand(cmd)) return std::nullopt;
    // The untruncated time is returned, and only once the command was sent.
    return now;
}

bool HidCommandSet::sendCmd16(std::uint8_t value) { return sendCommand({0x16, value}); }

bool HidCommandSet::getVersion80(Version& version) {
    HidCommand cmd{0x80};
    if (!request(cmd)) return false;
    version = {cmd[1], cmd[2]};
    // Reply bytes 1 and 2 are the version and bytes 3 and 4 the delays; the result is that of
    // setHidDelays.
    return setHidDelays(cmd[3], cmd[4]);
}

bool HidCommandSet::getCmd81(std::array<std::uint8_t, 4>& values) {
    HidCommand cmd{0x81};
    if (!request(cmd)) return false;
    copyReply(cmd, 1, values);
    return true;
}

bool HidCommandSet::readCmd82(std::array<std::uint8_t, kSmallBlockBytes>& block) {
    HidCommand cmd{0x82};
    return hidRead(cmd, kSmallBlockBytes, block.data());
}

bool HidCommandSet::readCmd83(std::array<std::uint8_t, kSmallBlockBytes>& keys) {
    HidCommand cmd{0x83};
    return hidRead(cmd, kSmallBlockBytes, keys.data());
}

bool HidCommandSet::readCmd85(std::uint8_t slot,
                              std::array<std::uint8_t, kMacroBlockBytes>& macro) {
    HidCommand cmd{0x85, 0, slot};
    return hidRead(cmd, kMacroBlockBytes, macro.data());
}

bool HidCommandSet::hid_86H_GetLEDType(std::array<std::uint8_t, 4>& values) {
    HidCommand cmd{0x86};
    if (!request(cmd)) return false;
    copyReply(cmd, 1, values);
    qCDebug(hidLines) << "hid_86H_GetLEDType" << values[0] << values[1] << values[2] << values[3];
    return true;
}

bool HidCommandSet::getCmd8788(std::uint8_t& a, std::uint8_t& b, std::array<std::uint8_t, 8>& k) {
    // Command 88 is asked first, and if it or 87 fails, none of a, b or k changes. k is rebuilt in
    // the layout sendCmd0708 sends: k[0..3] from bytes 3..6 of the 87 reply and k[4..7] from bytes
    // 1..4 of the 88 reply.
    HidCommand high{0x88};
    if (!request(high)) return false;
    HidCommand low{0x87};
    if (!request(low)) return false;
    a = low[1];
    b = low[2];
    std::copy_n(low.begin() + 3, 4, k.begin());
    std::copy_n(high.begin() + 1, 4, k.begin() + 4);
    return true;
}

bool HidCommandSet::getCmd89(std::uint8_t& flag) {
    HidCommand cmd{0x89};
    if (!request(cmd)) return false;
    // The flag is reply byte 4; bytes 1..3 are not read.
    flag = cmd[4];
    return true;
}

bool HidCommandSet::hid_94H_GetColor(std::uint8_t index, std::array<std::uint8_t, 3>& colour) {
    HidCommand cmd{0x94, 0, index};
    if (!request(cmd)) return false;
    // The colour is reply bytes 3..5, after byte 2, where the request carried the index.
    copyReply(cmd, 3, colour);
    qCDebug(hidLines) << "hid_94H_GetColor " << colour[0] << colour[1] << colour[2];
    return true;
}

bool HidCommandSet::getCmd95(std::array<std::uint8_t, 6>& values) {
    HidCommand cmd{0x95};
    if (!request(cmd)) return false;
    copyReply(cmd, 1, values);
    return true;
}

bool HidCommandSet::hid_96H_GetGamingMode(std::uint8_t& mode) {
    HidCommand cmd{0x96};
    if (!request(cmd)) return false;
    mode = cmd[1];
    qCDebug(hidLines) << "hid_96H_GetGamingMode " << mode;
    return true;
}

} // namespace panel
