// libFuzzer's entry for the run command's options.
#include "tools/driver-host/fuzz/options_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return FuzzHostOptions(data, size);
}
