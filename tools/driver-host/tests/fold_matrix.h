// The plain fold of a 7.1 client into a stereo headset (T6L1 and Q7K2 with
// their effects off), as the tests expect it: each channel's gain in each
// ear, in the channel order front left, front right, centre, low frequency,
// back left, back right, side left, side right.
#pragma once

namespace driverhost::testing {

inline constexpr double FoldLeft[8] = {1, 0, 0.707, 1, 1, 0, 1, 0};
inline constexpr double FoldRight[8] = {0, 1, 0.707, 1, 0, 1, 0, 1};

} // namespace driverhost::testing
