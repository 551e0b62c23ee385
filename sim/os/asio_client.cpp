/*
 * Drives the headset driver's ASIO interface from user mode: open, configure, start, run, stop,
 * dispose and close, each request sent through control(). control() runs a request on a system
 * thread while stepping the simulated system a millisecond at a time, so a request that blocks on
 * the bus still completes in simulated time. configure() builds one AsioClientRing per address
 * CreateBuffers returns; start() takes each ring's current position as byte 0 of its running
 * counts; run() serves the rings on each event wake, keeping unwrapped driver and client byte
 * counts so wrapping at the ring's end loses no progress. closeAll() unwinds whatever is still set
 * up, last step first.
 */
#include "sim/os/asio_client.h"

#include "platform/kernel/clock.h"

#include "platform/io/user_mapping.h"
#include "sim/os/system_call.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>

namespace ossim {

// 16-bit integers take 2 bytes and packed 24-bit ones 3; every other type is taken as 4.
std::uint32_t asio::sampleBytes(std::uint32_t sampleType) {
    switch (sampleType) {
    case asio_sample_type::Int16:
        return 2;
    case asio_sample_type::Int24Packed:
        return 3;
    default:
        return 4;
    }
}

namespace {

// Frames of a request that blocks on the bus before the client gives up.
constexpr int requestFrames = 5000;

// Views the words' memory as bytes in host order; the vector must outlive the span and must not be
// resized while the span is used.
std::span<std::uint8_t> bytesOf(std::vector<std::uint32_t>& words) {
    return {reinterpret_cast<std::uint8_t*>(words.data()), words.size() * 4};
}

// A record's raw bytes, for sending and receiving fixed-layout structures.
template <typename Record> std::span<std::uint8_t> bytesOfRecord(Record& record) {
    return {reinterpret_cast<std::uint8_t*>(&record), sizeof record};
}

} // namespace

AsioClient::~AsioClient() { closeAll(); }

// Streams stop before buffers go and buffers go before the file closes; each step is skipped when
// its state is already gone.
void AsioClient::closeAll() {
    if (m_running) stop();
    if (m_buffers) disposeBuffers();
    close();
}

kernel::NTSTATUS AsioClient::open() {
    // A second open while a file is held is refused, keeping the first handle.
    if (m_file != 0) return kernel::STATUS_INVALID_DEVICE_REQUEST;
    const kernel::NTSTATUS status =
        m_user.open(asio::interfaceClass, asio::interfaceReference, &m_file);
    // The removal notice is registered only when the open succeeds and is cancelled by close().
    if (kernel::succeeded(status)) m_removalNotice = m_system.onQueryRemove([this] { closeAll(); });
    return status;
}

kernel::NTSTATUS AsioClient::control(std::uint32_t code, std::span<const std::uint8_t> input,
                                     std::span<std::uint8_t> output, std::uint32_t* returned) {
    // Zeroed first, so a failure before the driver answers reports no bytes.
    if (returned != nullptr) *returned = 0;
    io::IoStatusBlock ioStatus{};
    io::UserProcess& process = m_user.process();
    const std::uint32_t file = m_file;
    // Each frame the step lambda moves simulated time on by 1 ms while the request runs, for up to
    // requestFrames frames.
    const kernel::NTSTATUS sent = callOnSystemThread(
        m_system.clock(),
        [&] {
            return process.deviceIoControl(file, code, input.empty() ? nullptr : input.data(),
                                           static_cast<std::uint32_t>(input.size()),
                                           output.empty() ? nullptr : output.data(),
                                           static_cast<std::uint32_t>(output.size()), &ioStatus);
        },
        [this] { m_system.step(std::chrono::milliseconds(1)); }, requestFrames);
    // A call still blocked would write into this frame later: the run is
    // broken beyond repair.
    if (sent == kernel::STATUS_PENDING) std::abort();
    // A failure to send the request takes precedence over the driver's status in ioStatus.
    if (kernel::isError(sent)) return sent;
    // information holds how many bytes the driver wrote into output.
    if (returned != nullptr) *returned = static_cast<std::uint32_t>(ioStatus.information);
    return ioStatus.status;
}

kernel::NTSTATUS AsioClient::word(std::uint32_t code, std::uint32_t value) {
    std::vector<std::uint32_t> input = {value};
    return control(code, bytesOf(input), {});
}

std::vector<std::uint32_t> AsioClient::sampleTypes() {
    std::vector<std::uint32_t> types;
    sampleTypes(types);
    return types;
}

kernel::NTSTATUS AsioClient::sampleTypes(std::vector<std::uint32_t>& types) {
    // {requested, count, the types every ASIO endpoint offers}
    std::vector<std::uint32_t> answer(2 + 8, 0);
    std::uint32_t returned = 0;
    const kernel::NTSTATUS status = control(asio::getSampleTypes, {}, bytesOf(answer), &returned);
    types.clear();
    // Fewer than 8 bytes means not even the header came back, so no types are read.
    if (!kernel::succeeded(status) || returned < 8) return status;
    // Clamped by the driver's count, by the words actually returned after the header and by the 8
    // slots; answer[1] = 5 with 24 bytes returned gives (24 - 8) / 4 = 4 types.
    const std::uint32_t count = std::min<std::uint32_t>(
        {answer[1], (returned - 8) / 4, static_cast<std::uint32_t>(answer.size() - 2)});
    types.assign(answer.begin() + 2, answer.begin() + 2 + count);
    return status;
}

bool AsioClient::canSampleRate(std::uint32_t rate) {
    return kernel::succeeded(word(asio::canSampleRate, rate));
}

std::uint32_t AsioClient::activeSampleType() {
    AsioChannelInfo info{};
    // The zeroed record asks for channel 0 of the outputs, or of the inputs when configure found
    // none.
    info.isInput = m_outputs == 0 ? 1 : 0;
    // A copy is sent as input while info receives the answer, so input and output buffers are
    // separate.
    const AsioChannelInfo request = info;
    std::uint32_t returned = 0;
    const kernel::NTSTATUS status = control(
        asio::getChannelInfo, {reinterpret_cast<const std::uint8_t*>(&request), sizeof request},
        bytesOfRecord(info), &returned);
    // A short answer counts as unknown and yields 0.
    return kernel::succeeded(status) && returned == sizeof info ? info.sampleType : 0;
}

kernel::NTSTATUS AsioClient::negotiateSampleType(std::uint32_t sampleType) {
    const std::vector<std::uint32_t> types = sampleTypes();
    // No types at all means the query failed, not that the type is unsupported.
    if (types.empty()) return kernel::STATUS_UNSUCCESSFUL;
    if (std::find(types.begin(), types.end(), sampleType) == types.end())
        return kernel::STATUS_NOT_SUPPORTED;
    kernel::NTSTATUS status = word(asio::setSampleType, sampleType);
    // A failed set is returned as is; a set already visible through GetChannelInfo needs nothing
    // more.
    if (!kernel::succeeded(status) || activeSampleType() == sampleType) return status;
    // The requested type becomes the rings' when a file without buffers closes.
    if (!kernel::succeeded(status = close()) || !kernel::succeeded(status = open())) return status;
    // After the reopen the type must be the active one, or the negotiation failed.
    return activeSampleType() == sampleType ? kernel::STATUS_SUCCESS : kernel::STATUS_UNSUCCESSFUL;
}

kernel::NTSTATUS AsioClient::configure(const AsioClientSettings& settings) {
    // These settings stay in effect even when a later request fails.
    m_signal = settings.signal;
    m_captureSink = settings.captureSink;
    m_keepWakeCompletions = settings.keepWakeCompletions;
    AsioChannels channels{};
    kernel::NTSTATUS status = control(asio::getChannels, {}, bytesOfRecord(channels));
    if (!kernel::succeeded(status)) return status;
    // endpoints sizes the address array CreateBuffers fills, one ring per endpoint.
    const std::uint32_t endpoints = channels.endpoints;
    m_outputs = channels.outputs;
    m_inputs = channels.inputs;

    // A DSD client sets the kind and skips sample-type negotiation.
    if (settings.kind == asio::kindDsd) {
        if (!kernel::succeeded(status = word(asio::setKind, asio::kindDsd))) return status;
    } else if (!kernel::succeeded(status = negotiateSampleType(settings.sampleType))) {
        return status;
    }
    if (!kernel::succeeded(status = word(asio::setSampleRate, settings.sampleRate))) return status;

    // {minimum, maximum, preferred, granularity}, kept for bufferSizes().
    std::vector<std::uint32_t> sizes(4, 0);
    if (!kernel::succeeded(status = control(asio::getBufferSize, {}, bytesOf(sizes))))
        return status;
    std::copy(sizes.begin(), sizes.end(), m_bufferSizes);
    const std::uint32_t bufferFrames =
        settings.bufferFrames != 0 ? settings.bufferFrames : sizes[2];
    // A size outside [minimum, maximum] is refused before any buffer exists; 64 against a range of
    // 128 to 1024 fails.
    if (bufferFrames < sizes[0] || bufferFrames > sizes[1]) return kernel::STATUS_INVALID_PARAMETER;

    // {unused, entries, frames, then {isInput, channel} per channel}
    std::vector<std::uint32_t> request = {0, 0, bufferFrames};
    // Appends one {isInput, channel} pair per channel and counts it in word 1; two outputs and one
    // input give {0, 3, frames, 0, 0, 0, 1, 1, 0}.
    const auto ask = [&request](bool wanted, std::uint32_t isInput, std::uint32_t count) {
        for (std::uint32_t channel = 0; wanted && channel < count; ++channel) {
            request.push_back(isInput);
            request.push_back(channel);
            ++request[1];
        }
    };
    ask(settings.render, 0, m_outputs);
    ask(settings.capture, 1, m_inputs);
    std::vector<std::uint32_t> addresses(endpoints, 0);
    status = control(asio::createBuffers, bytesOf(request), bytesOf(addresses));
    if (!kernel::succeeded(status)) return status;
    // Set as soon as CreateBuffers succeeds, so closeAll disposes the buffers even if nothing
    // later runs.
    m_buffers = true;
    m_sampleBytes = settings.kind == asio::kindDsd ? asio::dsdWordBytes
                                                   : asio::sampleBytes(settings.sampleType);
    // A DSD buffer counts samples, 64 to a ring frame's word.
    m_bufferFrames =
        settings.kind == asio::kindDsd ? bufferFrames / (8 * asio::dsdWordBytes) : bufferFrames;
    m_rings.clear();
    // Each address is a user-mode pointer to a ring header, with the ring's data right behind it.
    for (const std::uint32_t address : addresses) {
        AsioClientRing ring;
        ring.header = static_cast<asio::RingHeader*>(io::userPointer(address));
        m_rings.push_back(std::move(ring));
    }
    return kernel::STATUS_SUCCESS;
}

kernel::NTSTATUS AsioClient::start() {
    // The event is created once and reused across restarts; close() releases it.
    if (m_event == 0) {
        const kernel::NTSTATUS created =
            m_user.process().createEvent(kernel::EventType::Synchronization, false, &m_event);
        if (!kernel::succeeded(created)) return created;
    }
    const kernel::NTSTATUS status = word(asio::start, m_event);
    if (!kernel::succeeded(status)) return status;
    m_running = true;
    // Per-run bookkeeping starts afresh; each ring's current position becomes byte 0 of both
    // counts.
    m_wakeCompletions.clear();
    m_lastWakeCompletions.reset();
    for (AsioClientRing& ring : m_rings) {
        ring.lastPosition = ring.startOffset = ring.header->position;
        ring.driverBytes = ring.clientBytes = 0;
        ring.served = false;
    }
    return status;
}

void AsioClient::run(kernel::Duration duration) {
    // One pass per simulated millisecond; a duration that is not a whole number of milliseconds
    // gets one extra step, e.g. 1.5 ms runs two.
    for (kernel::Duration left = duration; left > kernel::Duration::zero();
         left -= std::chrono::milliseconds(1)) {
        m_system.step(std::chrono::milliseconds(1));
        // While held back the event is not waited on, so it stays set and the first wake
        // afterwards serves all the driver did meanwhile.
        if (kernel::currentClock().now() < m_heldUntil) continue;
        // A zero timeout only polls the synchronization event, which a successful wait resets, so
        // each set is served once.
        if (m_running && m_user.process().waitForEvent(m_event, kernel::Duration::zero()) ==
                             kernel::STATUS_SUCCESS) {
            ++m_wakes;
            for (const AsioClientRing& ring : m_rings) {
                // Only rings whose header marks them last contribute; with several, the latest
                // such ring's counter is the one kept in m_lastWakeCompletions.
                if (ring.header->last == 0) continue;
                m_lastWakeCompletions = ring.header->completions;
                if (m_keepWakeCompletions) m_wakeCompletions.push_back(ring.header->completions);
            }
            serve();
        }
    }
}

void AsioClient::holdBack(kernel::Duration length) {
    m_heldUntil = kernel::currentClock().now() + length;
}

void AsioClient::serve() {
    for (AsioClientRing& ring : m_rings) {
        // An inactive ring is skipped whole: its counts do not advance.
        if (ring.header->active == 0) continue;
        unwrapDriverPosition(ring);
        if (ring.isCapture())
            serveCapture(ring);
        else
            serveRender(ring);
    }
}

// The header's position wraps at the ring's end; the client counts on,
// trusting that the driver moved less than a ring since it last looked.
void AsioClient::unwrapDriverPosition(AsioClientRing& ring) {
    const std::uint32_t size = ring.header->ringBytes;
    const std::uint32_t now = ring.header->position;
    // With size 4096, last 4000 and now 100, the driver moved (100 + 4096 - 4000) % 4096 = 196
    // bytes; a move of a full ring or more reads as less.
    ring.driverBytes += (now + size - ring.lastPosition) % size;
    ring.lastPosition = now;
}

// Writes the ramp (or the caller's signal) from where the client stopped up to one buffer beyond
// the driver's position and lead. Where the driver has passed the client, the frames it took were
// stale: the ramp goes on where the driver is due next.
void AsioClient::serveRender(AsioClientRing& ring) {
    const asio::RingHeader& header = *ring.header;
    const std::uint32_t sample = m_sampleBytes;
    const std::uint32_t frameBytes = sample * header.channels;
    // With a zero frame size the fill loop below would never end, and offsetOf divides by
    // ringBytes.
    if (frameBytes == 0 || header.ringBytes == 0) return;
    // The driver has taken the lead already: what the client writes there
    // comes too late.
    const std::uint64_t due = ring.driverBytes + header.leadBytes;
    // A client behind the driver jumps to due; the first serve after start counts nothing lost
    // because served is still false.
    if (ring.clientBytes < due) {
        if (ring.served) ring.lostBytes += due - ring.clientBytes;
        ring.clientBytes = due;
    }
    ring.served = true;
    // One buffer beyond due, but no more than a ring minus a frame ahead of the driver;
    // driverBytes 1000, lead 256, 4-byte frames, 64 buffer frames and a 512-byte ring give
    // min(1512, 1508) = 1508.
    const std::uint64_t target = std::min<std::uint64_t>(
        due + m_bufferFrames * frameBytes, ring.driverBytes + header.ringBytes - frameBytes);
    while (ring.clientBytes + frameBytes <= target) {
        // One value per frame, the same in every channel; a caller's signal does not advance
        // m_rampFrames.
        const std::uint32_t value = m_signal ? m_signal() : rampValue(m_rampFrames++);
        for (std::uint32_t channel = 0; channel < header.channels; ++channel) {
            for (std::uint32_t byte = 0; byte < sample; ++byte) {
                const std::uint64_t at = ring.clientBytes + channel * sample + byte;
                ring.data()[ring.offsetOf(at)] =
                    static_cast<std::uint8_t>(byte < 4 ? value >> (8 * byte) : 0);
            }
        }
        ring.clientBytes += frameBytes;
    }
}

// Reads what the driver wrote since the client last looked; what it wrote
// over before the client read it is lost.
void AsioClient::serveCapture(AsioClientRing& ring) {
    const std::uint32_t size = ring.header->ringBytes;
    // More than a ring behind means the oldest bytes were overwritten: driver 5000, client 800 and
    // ring 4096 lose 104 bytes and resume at 904.
    if (ring.driverBytes - ring.clientBytes > size) {
        ring.lostBytes += ring.driverBytes - size - ring.clientBytes;
        ring.clientBytes = ring.driverBytes - size;
    }
    // Handed to the sink, each wake's bytes are gathered in one allocation.
    std::vector<std::uint8_t> read;
    if (m_captureSink) read.reserve(static_cast<std::size_t>(ring.driverBytes - ring.clientBytes));
    // Without a sink the bytes pile up in ring.captured for the caller to inspect.
    std::vector<std::uint8_t>& into = m_captureSink ? read : ring.captured;
    for (; ring.clientBytes < ring.driverBytes; ++ring.clientBytes)
        into.push_back(ring.data()[ring.offsetOf(ring.clientBytes)]);
    // The sink is not called on wakes with nothing new.
    if (m_captureSink && !read.empty()) m_captureSink(*ring.header, read);
}

kernel::NTSTATUS AsioClient::stop() {
    const kernel::NTSTATUS status = control(asio::stop, {}, {});
    // m_running drops even when the stop request fails, so closeAll does not stop a second time.
    m_running = false;
    return status;
}

kernel::NTSTATUS AsioClient::disposeBuffers() {
    const kernel::NTSTATUS status = control(asio::disposeBuffers, {}, {});
    // The rings are dropped whatever the dispose request returns.
    m_buffers = false;
    m_rings.clear();
    return status;
}

kernel::NTSTATUS AsioClient::close() {
    kernel::NTSTATUS status = kernel::STATUS_SUCCESS;
    // Cancelled whether or not a file is open, and zeroed so it is cancelled only once.
    if (m_removalNotice != 0) m_system.cancelQueryRemoveNotice(std::exchange(m_removalNotice, 0));
    if (m_file != 0) {
        // Closing waits for the driver to stop what runs: time moves on.
        io::UserProcess& process = m_user.process();
        const std::uint32_t file = m_file;
        status = callOnSystemThread(
            m_system.clock(), [&process, file] { return process.closeHandle(file); },
            [this] { m_system.step(std::chrono::milliseconds(1)); }, requestFrames);
        // As in control(), a close still pending after requestFrames aborts the run.
        if (status == kernel::STATUS_PENDING) std::abort();
        m_file = 0;
        // A close without stop or dispose clears the rings and flags here too.
        m_rings.clear();
        m_buffers = m_running = false;
    }
    if (m_event != 0) {
        // The event handle is closed directly, without stepping time, and its status is not
        // returned.
        m_user.process().closeHandle(m_event);
        m_event = 0;
    }
    return status;
}

} // namespace ossim
