// The audio engine's two pins on a device model, and the device pulled out
// while one of them opens, closes, changes its format (closes and opens at
// another rate) or steps down to STOP. Where the removal lands:
// - before the engine's call, or at a moment between its steps
//   (ossim::WaveStream::Moment): the call runs on a system thread, which
//   waits there while the test's thread carries out the removal, so the
//   moment is met the same way every run;
// - some frames into a call that waits on the bus (leaving RUN waits for
//   the pin's transfers), in lockstep;
// - at once, the call and the removal each on a thread of its own, as they
//   meet on a machine: the one kind that differs between runs.
// After each round the system finishes as it does after a surprise removal
// (the pins and filters closed, then remove); nothing the device had may be
// left, and the device plugged in again must play what it played fresh.
#pragma once

#include "driver/tests/entry/device_models.h"
#include "sim/usb/function_description.h"

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

namespace removal_race {

using Model = entry_test::DeviceModel;

enum class Operation { open, close, formatChange, stop };
inline constexpr Operation Operations[] = {Operation::open, Operation::close,
                                           Operation::formatChange, Operation::stop};

struct Landing {
    enum class Kind { before, atMoment, intoCall, atOnce } kind = Kind::before;
    int index = 0; // atMoment: which moment of the call (from 0); intoCall: frames
};

struct RoundPlan {
    bool capturePin = false; // else the render pin
    Operation operation = Operation::open;
    Landing landing;
};

// How the round went, so a run can show it met what it meant to.
struct RoundOutcome {
    bool landedInCall = false; // the removal came while the call ran
    bool callEnded = false;    // the engine's call returned
    std::uint32_t callStatus = 0;
};

std::string Describe(const RoundPlan& plan);

// One device model on a system of its own with the driver loaded: the
// pins' formats found and what the device plays fresh kept on the first
// plug; then any number of rounds; the driver unloaded at the end, with
// nothing left.
class RaceRig {
public:
    explicit RaceRig(const Model& model);
    ~RaceRig();
    RaceRig(const RaceRig&) = delete;
    RaceRig& operator=(const RaceRig&) = delete;

    // Loads the driver and plays the device fresh. Test failures on faults.
    void Prepare();
    RoundOutcome Round(const RoundPlan& plan);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace removal_race
