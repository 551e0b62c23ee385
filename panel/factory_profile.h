#pragma once

// The settings a headset leaves the factory with, as the device page's RESET
// gives them: the option block every profile starts from before a profile
// file exists, so nothing outside a control's range is shown, stored or sent.

#include "panel/profile_store.h"

namespace panel {

OptionBlock factoryOptionBlock();

} // namespace panel
