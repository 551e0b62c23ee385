#include "panel/factory_profile.h"

#include <cstddef>

namespace panel {

namespace {

// Gains of the twelve EQ presets, bands 1..10 ("Dance" .. "Default").
constexpr int kPresetGains[12][10] = {
    {5, 2, 0, -10, -5, 0, 6, 12, 11, 10},    {-13, -9, -4, 2, 8, 12, 2, -11, -2, 8},
    {12, 7, -3, 4, 13, 8, 3, -3, 8, 12},     {-8, 6, 0, 8, -8, 10, -2, 13, 8, 1},
    {5, 5, 2, -2, -8, -12, -4, 0, 7, 9},     {6, 3, -8, -12, -4, 3, 8, 10, 10, 7},
    {-6, 0, 4, 8, 9, 9, 5, 3, 2, 1},         {-10, -11, -12, -6, 2, 8, 13, 13, 11, 14},
    {11, 7, 3, 0, 0, -6, -10, -10, -2, -2},  {0, 7, -1, -7, -12, -8, 0, 10, 4, -5},
    {-13, -8, 0, 6, 14, 4, -4, -7, -8, -10}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};

// Red, yellow, green, cyan, blue, magenta, white.
constexpr std::uint8_t kColours[7][3] = {{255, 0, 0}, {255, 255, 0}, {0, 255, 0},    {0, 255, 255},
                                         {0, 0, 255}, {255, 0, 255}, {255, 255, 255}};

constexpr std::uint8_t kDefaultPreset = 11;
constexpr std::size_t kColourOffset = 18;
constexpr std::size_t kLiveBands = 40;
constexpr std::size_t kSavedPositions = 51;

} // namespace

OptionBlock factoryOptionBlock() {
    OptionBlock b{};
    b[0] = 0;  // voice clarity off,
    b[1] = 7;  // level 7,
    b[2] = 10; // noise suppression 10
    b[3] = 0;  // surround off
    b[4] = 1;  // ENC on
    b[5] = 0;  // magic voice off, mode 0
    b[6] = 0;
    b[7] = 0; // EQ off on "Default"
    b[8] = kDefaultPreset;
    b[13] = 1;  // lighting on,
    b[14] = 3;  // mode 3,
    b[15] = 9;  // brightness 9,
    b[16] = 10; // speed 10,
    b[17] = 0;  // the first colour
    for (std::size_t k = 0; k < 7; ++k)
        for (std::size_t c = 0; c < 3; ++c) b[kColourOffset + 3 * k + c] = kColours[k][c];
    // The live bands hold codes (gain + 20), the saved presets positions (20 - gain).
    for (std::size_t j = 0; j < 10; ++j)
        b[kLiveBands + j] = static_cast<std::uint8_t>(kPresetGains[kDefaultPreset][j] + 20);
    b[50] = kDefaultPreset;
    for (std::size_t k = 0; k < 12; ++k)
        for (std::size_t j = 0; j < 10; ++j)
            b[kSavedPositions + 10 * k + j] = static_cast<std::uint8_t>(20 - kPresetGains[k][j]);
    b[171] = 0; // speaker unmuted, left and right together,
    b[172] = 0;
    b[173] = 0;
    b[174] = 49; // at 49
    b[175] = 49;
    b[176] = 0; // microphone unmuted, together, at 85
    b[177] = 0;
    b[178] = 0;
    b[179] = 85;
    b[180] = 85;
    return b;
}

} // namespace panel
