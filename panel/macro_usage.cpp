/*
 * Counts how many key assignments across all profiles name each macro slot, and works out what a
 * macro file's slot and use count must become to match those counts.
 */
#include "panel/macro_usage.h"

namespace panel {

namespace {

constexpr std::size_t kKeysFirst = 64, kKeysEnd = 128, kKeyBytes = 4;
constexpr std::uint8_t kMacroKey = 0x0A;

} // namespace

MacroSlotUse countMacroAssignments(const ProfileStore& profiles) {
    MacroSlotUse use{};
    for (unsigned p = 0; p < kProfiles; ++p) {
        MatrixBlock m{};
        profiles.matrix(p, m);
        // There are sixteen four-byte entries; one with code 0A counts its byte 2 as a slot, but
        // only when that slot is in range.
        for (std::size_t k = kKeysFirst; k < kKeysEnd; k += kKeyBytes)
            if (m[k] == kMacroKey && m[k + 2] < kMacroSlots) ++use[m[k + 2]];
    }
    return use;
}

std::optional<MacroConfig> reconciledConfig(const MacroConfig& c, const MacroSlotUse& use) {
    const MacroConfig unassigned{-1, c.repeat, 0};
    const bool noSlot = c.index < 0;
    const bool unused = c.usedTimes == 0;
    if (noSlot && unused) return std::nullopt;
    // A slot without uses, uses without a slot, or an out-of-range slot unassigns the macro.
    // Otherwise usedTimes 3 with a count of 1 becomes 1, and with a count of 0 the macro is
    // unassigned.
    if (noSlot != unused || c.index >= int(kMacroSlots)) return unassigned;
    const int count = use[static_cast<std::size_t>(c.index)];
    if (c.usedTimes == count) return std::nullopt;
    if (count >= 1) return MacroConfig{c.index, c.repeat, count};
    return unassigned;
}

} // namespace panel
