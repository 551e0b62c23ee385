// The audio engine's two wave pins on a simulated device, the driver loaded
// from its entry point with settings of its own: the wave filters found by
// the kind of endpoint their names carry, the render pin fed a ramp (each
// frame the next count in every channel's first two bytes), the capture
// pin's frames handed to `onCapture` (else counted). Every call into the
// driver is bounded: a hang fails a kernel check instead of stopping a run.
#pragma once

#include "driver/adapter/driver_entry.h"
#include "platform/io/registry.h"
#include "platform/ks/state.h"
#include "platform/portcls/subdevice_access.h"
#include "sim/os/simulated_system.h"
#include "sim/os/wave_stream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace entry_test {

class EnginePins {
public:
    enum Pin { render, capture };

    explicit EnginePins(usbsim::FunctionDescription description) : system(std::move(description)) {
        system.boundCalls(std::chrono::seconds(2));
    }
    // The host's last calls (unloading the driver) need no frames of ours.
    ~EnginePins() { system.boundCalls(kernel::Duration::zero()); }

    // The address of the device's first data endpoint of the direction (IN:
    // the microphone); 0 for none.
    std::uint8_t Endpoint(bool in) {
        for (const usbsim::StreamingInterface& interface :
             system.function().description().streaming)
            for (const usbsim::AlternateSetting& setting : interface.settings)
                if (setting.data.address != 0 && ((setting.data.address & 0x80) != 0) == in)
                    return setting.data.address;
        return 0;
    }

    void LoadAndPlug() {
        ASSERT_EQ(system.load(DriverEntry), kernel::STATUS_SUCCESS);
        ASSERT_EQ(system.plug(), kernel::STATUS_SUCCESS);
    }

    void OpenFilters() {
        const auto subdevices = system.host().subdevices(system.device());
        for (Pin pin : {render, capture}) {
            const char16_t* kind = pin == render ? u"Out" : u"In";
            std::u16string name;
            for (const portcls::SubdeviceRecord& subdevice : subdevices)
                if (subdevice.name.ends_with(u"Wave") && subdevice.name.find(kind) != name.npos)
                    name = subdevice.name;
            ASSERT_EQ(system.host().openFilter(system.device(), name, filters[pin]),
                      kernel::STATUS_SUCCESS);
        }
    }

    // The margin is half the pin's 50 ms buffer.
    kernel::NTSTATUS Open(Pin pin, const ks::DataFormatWaveFormatExtensible& format) {
        const ks::WaveFormatEx& wave = format.WaveFormatExt.Format;
        ossim::BufferPump::Signal signal;
        if (pin == capture) {
            signal.sink = [this](const std::uint8_t* frames, std::uint32_t count) {
                if (onCapture) onCapture(frames, count);
                captured += count;
            };
        } else {
            const std::uint32_t channels = wave.nChannels;
            const std::uint32_t sampleBytes = wave.wBitsPerSample / 8u;
            signal.source = [this, channels, sampleBytes](std::uint8_t* frames,
                                                          std::uint32_t count) {
                for (std::uint32_t i = 0; i < count; ++i, ++rampNext)
                    for (std::uint32_t c = 0; c < channels; ++c)
                        for (std::uint32_t b = 0; b < sampleBytes; ++b)
                            *frames++ = b < 2 ? static_cast<std::uint8_t>(rampNext >> (8 * b)) : 0;
            };
        }
        return pins[pin].open(filters[pin], 0, &format.DataFormat, wave.nSamplesPerSec / 40,
                              std::move(signal));
    }

    // Up to RUN one state at a time, each on a system thread.
    void Run(Pin pin) {
        for (ks::KsState step : {ks::KsState::Acquire, ks::KsState::Pause, ks::KsState::Run})
            ASSERT_EQ(system.call([this, pin, step] { return pins[pin].setState(step); }),
                      kernel::STATUS_SUCCESS)
                << "pin " << pin << ", state " << static_cast<int>(step);
    }

    // Both filters open and both pins running in their formats.
    void Start(const ks::DataFormatWaveFormatExtensible (&formats)[2]) {
        ASSERT_NO_FATAL_FAILURE(OpenFilters());
        for (Pin pin : {render, capture}) {
            ASSERT_EQ(Open(pin, formats[pin]), kernel::STATUS_SUCCESS) << "pin " << pin;
            ASSERT_NO_FATAL_FAILURE(Run(pin));
        }
    }

    // The engine closes both pins on a system thread (leaving RUN waits for
    // the transfers on the bus), then their filters.
    void Close() {
        EXPECT_EQ(system.call([this] {
            for (ossim::WaveStream& pin : pins) pin.close();
            return kernel::STATUS_SUCCESS;
        }),
                  kernel::STATUS_SUCCESS);
        for (portcls::FilterHandle& filter : filters) filter.close();
    }

    io::Registry registry; // the driver's settings, this rig's own
    ossim::SimulatedSystem system;
    portcls::FilterHandle filters[2];
    ossim::WaveStream pins[2];
    std::function<void(const std::uint8_t* frames, std::uint32_t count)> onCapture;
    std::int16_t rampNext = 1;
    std::uint64_t captured = 0;
};

} // namespace entry_test
