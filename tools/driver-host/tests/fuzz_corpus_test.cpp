/*
 * Replays the saved "host_options" fuzz inputs through FuzzHostOptions as one ordinary gtest case.
 */
#include "testkit/fuzz_corpus.h"
#include "tools/driver-host/fuzz/options_fuzz.h"

#include <gtest/gtest.h>

namespace {

TEST(FuzzCorpus, TheRunCommandsOptionsKeepTheirPromises) {
    testkit::replayFuzzInputs(DRIVER_HOST_FUZZ_FOLDER, "host_options", FuzzHostOptions);
}

} // namespace
