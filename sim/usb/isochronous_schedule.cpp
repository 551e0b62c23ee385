/*
 * Implements the isochronous schedule. Requests enter through receive into an arrived list under
 * the lock; the deferred call run checks each one, places it on the pipe of its endpoint address,
 * serves every packet whose slot has ended and moves finished transfers to a done list. Serving
 * hands each packet to the pipe's OutSink, InSource or feedback value, so those objects see slots
 * in time order. Cancel, unplug and settingsChanged first advance the affected pipes to the
 * current microframe, so slots that passed are served before anything ends or stops. Requests are
 * completed after the lock is dropped, and wake then arms the frame clock for the earliest last
 * slot among the pipes' front transfers.
 */
#include "sim/usb/isochronous_schedule.h"

#include "platform/kernel/check.h"
#include "platform/usb/descriptors.h"

#include <algorithm>
#include <limits>

namespace usbsim {

// One request on its way through the schedule. Its unique_ptr is spliced from list to list
// (arrived, a pipe's transfers, done), not copied.
struct IsochronousSchedule::Transfer {
    io::Irp* irp = nullptr;
    usb::RequestHeader* header = nullptr;
    usb::IsochronousTransfer* record = nullptr; // once the header's length was found to hold it
    // Stays pending for a transfer served to its end; complete tells a served transfer from an
    // ended one by this field alone.
    usb::BusStatus ending = usb::BusStatus::pending; // refused, cancelled or device gone
    StreamEndpoint stream;
    std::uint32_t rate = 0;   // of the device's clock
    std::int64_t first = 0;   // the slot of packet 0, in microframes from the bus's start
    std::int64_t period = 8;  // microframes from one packet to the next
    // One microframe at high speed, a whole frame of eight at full speed (set in check). A
    // packet's slot is over once now reaches slot plus length.
    std::int64_t length = 8;  // microframes a packet's slot lasts
    // Also the index of the next packet to serve. Complete uses it to split served packets from
    // those that take the ending status.
    std::uint32_t served = 0; // packets whose slot has been dealt with
    Bytes feedback;           // a feedback endpoint's value: the device clock's, set once

    std::int64_t slotOf(std::uint32_t packet) const { return first + period * packet; }
    // Reads record, which check set, so it is used only on transfers that reached a pipe.
    bool finished() const { return served == record->numberOfPackets; }
};

namespace {

// Microframes in a frame, signed for slot arithmetic.
constexpr std::int64_t frameSlots = static_cast<std::int64_t>(microframesPerFrame);

// A start frame further ahead is refused.
constexpr std::int64_t farthestStartFrame = 1024;

// Full speed ignores the interval and gives one packet a frame. High speed gives 2^(interval-1)
// microframes with the interval clamped to 1..16, so interval 4 gives 8 and interval 0 is taken as
// 1.
std::int64_t periodOf(const StreamEndpoint& stream, bool highSpeed) {
    if (!highSpeed) return frameSlots;
    const int interval = std::clamp<int>(stream.interval, 1, 16);
    return std::int64_t{1} << (interval - 1);
}

// Where packet i's room in the buffer ends: at the next packet, or at the buffer's end.
std::uint32_t roomEnd(const usb::IsochronousTransfer& record, std::uint32_t packet) {
    // With offsets 0, 192 and 384 in a 600-byte buffer, packet 1 may use 192 bytes and packet 2
    // the last 216. Check has made the offsets nondecreasing, so serve's subtraction does not
    // underflow.
    return packet + 1 < record.numberOfPackets ? record.packets()[packet + 1].offset
                                               : record.transfer.transferBufferLength;
}

} // namespace

// m_dpc is bound to run with this object as its context, which is why the schedule is not
// copyable.
IsochronousSchedule::IsochronousSchedule(const UsbFunction& function, const BusRequests& requests,
                                         FrameClock& frames)
    : m_function(function), m_requests(requests), m_frames(frames), m_dpc(run, this) {}

// Stops the clock's wake and removes a queued run before the members go, then checks that no
// request is still held in any list.
IsochronousSchedule::~IsochronousSchedule() {
    m_frames.stopWaking();
    kernel::removeQueuedDpc(m_dpc);
    kernel::check(pendingTransfers() == 0 && m_done.empty(),
                  "isochronous transfers left on a bus that went away");
}

// The record is taken from the first argument of the current stack location; it is validated only
// later, by check on the deferred call.
kernel::NTSTATUS IsochronousSchedule::receive(io::Irp* irp, io::CancelRoutine cancel) {
    auto transfer = std::make_unique<Transfer>();
    transfer->irp = irp;
    transfer->header = static_cast<usb::RequestHeader*>(
        io::currentStackLocation(irp)->parameters.others.argument1);
    // The cancel routine is set and the transfer listed under one lock, so a cancel that runs at
    // once waits and then finds the transfer in m_arrived.
    io::markPending(irp);
    {
        const std::lock_guard guard(m_lock);
        io::setCancelRoutine(irp, cancel);
        m_arrived.push_back(std::move(transfer));
    }
    // Placement waits for the deferred call, and the return is STATUS_PENDING whatever the record
    // holds, so even an invalid request completes from run.
    kernel::queueDpc(m_dpc, nullptr, nullptr);
    return kernel::STATUS_PENDING;
}

// Looks first among transfers not yet placed, then on each pipe. A transfer found ends cancelled
// and goes to m_done, to be completed by the queued run.
void IsochronousSchedule::cancel(io::Irp* irp) {
    const std::lock_guard guard(m_lock);
    const std::int64_t now = static_cast<std::int64_t>(m_frames.microframe());
    const auto take = [&](Transfers& from) {
        const auto found = std::find_if(from.begin(), from.end(),
                                        [irp](const auto& entry) { return entry->irp == irp; });
        if (found == from.end()) return false;
        Transfers one;
        one.splice(one.end(), from, found);
        end(one, usb::BusStatus::cancelled);
        return true;
    };
    bool taken = take(m_arrived);
    for (auto& [address, pipe] : m_pipes) {
        if (taken) break;
        advance(pipe, now); // what passed before the cancel went over the bus
        taken = take(pipe.transfers);
        if (!taken) continue;
        // The cancelled transfer's slots are free again: the next as-soon-as-possible transfer
        // follows the remaining ones, or starts at the next frame if none remain. cameBack records
        // that the driver got it back now.
        release(pipe);
        cameBack(pipe, now);
    }
    if (taken) kernel::queueDpc(m_dpc, nullptr, nullptr);
}

// Every held transfer ends with device gone. Each pipe stops after its passed slots are served,
// and m_plugged makes place refuse new transfers until replug.
void IsochronousSchedule::unplug() {
    const std::lock_guard guard(m_lock);
    m_plugged = false;
    const std::int64_t now = static_cast<std::int64_t>(m_frames.microframe());
    end(m_arrived, usb::BusStatus::deviceGone);
    for (auto& [address, pipe] : m_pipes) {
        advance(pipe, now);
        end(pipe.transfers, usb::BusStatus::deviceGone);
        release(pipe);
        // The pipe is empty by now, so stop takes the earlier of now and quietSince as the point
        // where the stream ended.
        stop(pipe, now);
    }
    kernel::queueDpc(m_dpc, nullptr, nullptr);
}

void IsochronousSchedule::replug() {
    const std::lock_guard guard(m_lock);
    m_plugged = true;
}

void IsochronousSchedule::holdWakes(kernel::Duration length) {
    m_frames.holdWakes(kernel::currentClock().now() + length);
    const std::lock_guard guard(m_lock);
    wake(); // a wake set before comes late too
}

void IsochronousSchedule::settingsChanged() {
    const std::lock_guard guard(m_lock);
    const std::int64_t now = static_cast<std::int64_t>(m_frames.microframe());
    bool served = false;
    for (auto& [address, pipe] : m_pipes) {
        pipe.stream = findStreamEndpoint(m_function, address);
        // A pipe whose endpoint still streams in the same interface and selection only has its
        // stream refreshed. A vanished endpoint or a changed setting stops the pipe.
        if (pipe.stream && pipe.stream->interface == pipe.interface &&
            pipe.stream->selection == pipe.selection)
            continue;
        // What passed before the change went over the bus in the old setting.
        advance(pipe, now);
        served = true;
        stop(pipe, now);
        if (pipe.stream) {
            pipe.interface = pipe.stream->interface;
            pipe.selection = pipe.stream->selection;
        }
    }
    // The run is queued only when advancing finished some transfer that now waits to be completed.
    if (served && !m_done.empty()) kernel::queueDpc(m_dpc, nullptr, nullptr);
}

void IsochronousSchedule::setSampleClockOffset(std::int32_t hertz) {
    const std::lock_guard guard(m_lock);
    m_clockOffset = hertz;
}

void IsochronousSchedule::setEmptyInPackets(std::uint32_t every) {
    const std::lock_guard guard(m_lock);
    m_emptyEvery = every;
}

OutSink IsochronousSchedule::sink(std::uint8_t address) const {
    const std::lock_guard guard(m_lock);
    const auto found = m_pipes.find(address);
    return found == m_pipes.end() ? OutSink() : found->second.sink;
}

void IsochronousSchedule::tapOut(std::uint8_t address, OutTap tap) {
    const std::lock_guard guard(m_lock);
    Pipe& pipe = m_pipes[address];
    pipe.sink.keep(!tap);
    pipe.tap = std::move(tap);
}

std::uint64_t IsochronousSchedule::framesLost(std::uint8_t address) const {
    const std::lock_guard guard(m_lock);
    const auto found = m_pipes.find(address);
    return found == m_pipes.end() ? 0 : found->second.source.framesLost();
}

std::uint64_t IsochronousSchedule::framesSent(std::uint8_t address) const {
    const std::lock_guard guard(m_lock);
    const auto found = m_pipes.find(address);
    return found == m_pipes.end() ? 0 : found->second.source.framesSent();
}

std::uint64_t IsochronousSchedule::framesProduced(std::uint8_t address) const {
    const std::lock_guard guard(m_lock);
    const auto found = m_pipes.find(address);
    return found == m_pipes.end() ? 0 : found->second.source.framesProduced();
}

std::optional<StreamEndpoint> IsochronousSchedule::stream(std::uint8_t address) const {
    const std::lock_guard guard(m_lock);
    const auto found = m_pipes.find(address);
    return found == m_pipes.end() ? std::nullopt : found->second.stream;
}

std::uint64_t IsochronousSchedule::transfersServed(std::uint8_t address) const {
    const std::lock_guard guard(m_lock);
    const auto found = m_pipes.find(address);
    return found == m_pipes.end() ? 0 : found->second.served;
}

std::uint64_t IsochronousSchedule::packetsLate(std::uint8_t address) const {
    const std::lock_guard guard(m_lock);
    const auto found = m_pipes.find(address);
    return found == m_pipes.end() ? 0 : found->second.late;
}

std::size_t IsochronousSchedule::transfersScheduled(std::uint8_t address) const {
    const std::lock_guard guard(m_lock);
    const auto found = m_pipes.find(address);
    return found == m_pipes.end() ? 0 : found->second.transfers.size();
}

std::uint32_t IsochronousSchedule::feedbackRate(std::uint8_t address) const {
    const std::lock_guard guard(m_lock);
    const auto found = m_pipes.find(address);
    return found == m_pipes.end() ? 0 : found->second.feedbackRate;
}

std::size_t IsochronousSchedule::pendingTransfers() const {
    const std::lock_guard guard(m_lock);
    std::size_t pending = m_arrived.size() + m_done.size();
    for (const auto& [address, pipe] : m_pipes) pending += pipe.transfers.size();
    return pending;
}

// Pipes advance before arrivals are placed, so slots that ended are served first. Wake is armed
// after both, so it covers the new transfers too.
void IsochronousSchedule::run(kernel::Dpc&, void* context, void*, void*) {
    auto& self = *static_cast<IsochronousSchedule*>(context);
    Transfers finished;
    {
        const std::lock_guard guard(self.m_lock);
        const std::int64_t now = static_cast<std::int64_t>(self.m_frames.microframe());
        for (auto& [address, pipe] : self.m_pipes) self.advance(pipe, now);
        while (!self.m_arrived.empty()) {
            std::unique_ptr<Transfer> transfer = std::move(self.m_arrived.front());
            self.m_arrived.pop_front();
            self.place(std::move(transfer), now);
        }
        finished.splice(finished.end(), self.m_done);
        self.wake();
    }
    // finished is local, so each transfer is destroyed when run returns, after its request was
    // completed.
    for (const std::unique_ptr<Transfer>& transfer : finished) complete(*transfer);
}

// Unplugged wins over cancelled, and cancelled over a failed check. Any of these sends the
// transfer to m_done unscheduled, possibly with record still null.
void IsochronousSchedule::place(std::unique_ptr<Transfer> transfer, std::int64_t now) {
    if (!m_plugged)
        transfer->ending = usb::BusStatus::deviceGone;
    else if (transfer->irp->cancelled())
        transfer->ending = usb::BusStatus::cancelled;
    else
        transfer->ending = check(*transfer, now);
    if (transfer->ending != usb::BusStatus::pending) {
        m_done.push_back(std::move(transfer));
        return;
    }
    // operator[] creates the pipe on an endpoint's first transfer. Queries on an address with no
    // pipe return empty values.
    Pipe& pipe = m_pipes[transfer->stream.address];
    schedule(std::move(transfer), pipe, now);
}

// Fills in the transfer's stream, period, slot length, rate and feedback value. Only a transfer
// with an explicit start frame gets first here; an as-soon-as-possible one gets it in schedule.
usb::BusStatus IsochronousSchedule::check(Transfer& transfer, std::int64_t now) const {
    auto* record = usb::requestAs<usb::IsochronousTransfer>(transfer.header,
                                                            usb::Function::isochronousTransfer);
    if (record == nullptr || record->numberOfPackets == 0 || !usb::packetsFit(*record))
        return usb::BusStatus::invalidParameter;
    transfer.record = record;
    const usb::TransferFields& fields = record->transfer;
    const std::optional<std::uint8_t> address = m_requests.endpointOf(fields.pipeHandle);
    const std::optional<StreamEndpoint> stream =
        address ? findStreamEndpoint(m_function, *address) : std::nullopt;
    const bool in = (fields.transferFlags & usb::transfer_flags::directionIn) != 0;
    // The direction flag must match the endpoint's address, and a null buffer is refused for IN as
    // well as OUT.
    if (!stream || in != usb::endpoint::isIn(stream->address) || fields.transferBuffer == nullptr)
        return usb::BusStatus::invalidParameter;
    // Packets in buffer order, inside the buffer; an OUT packet no longer than the endpoint takes.
    std::uint32_t previous = 0;
    // Offsets may not decrease and may equal the buffer length, giving a packet no room. The OUT
    // length check subtracts only after offset is known to be at most the buffer length.
    for (std::uint32_t i = 0; i < record->numberOfPackets; ++i) {
        const usb::IsoPacket& packet = record->packets()[i];
        if (packet.offset < previous || packet.offset > fields.transferBufferLength)
            return usb::BusStatus::invalidParameter;
        if (!in && (packet.length > stream->maxPacket ||
                    packet.length > fields.transferBufferLength - packet.offset))
            return usb::BusStatus::invalidParameter;
        previous = packet.offset;
    }
    const bool highSpeed = m_frames.highSpeed();
    transfer.stream = *stream;
    transfer.period = periodOf(*stream, highSpeed);
    transfer.length = highSpeed ? 1 : frameSlots;
    // The offset may take the rate below zero, and it is then clamped to 0: nominal 48000 with
    // offset -20 gives 47980.
    transfer.rate = static_cast<std::uint32_t>(
        std::max<std::int64_t>(0, std::int64_t{stream->nominalRate} + m_clockOffset));
    // Computed once from the offset rate, so every packet of this transfer sends the same bytes.
    if (stream->role == StreamRole::feedback)
        transfer.feedback = feedbackValue(transfer.rate, highSpeed);
    if ((fields.transferFlags & usb::transfer_flags::startIsoAsap) == 0) {
        const std::int64_t frame = now / frameSlots;
        // Frame numbers wrap at 32 bits: the start frame is read relative to now.
        const std::int64_t ahead =
            static_cast<std::int32_t>(record->startFrame - static_cast<std::uint32_t>(frame));
        // At now 8000 (frame 1000), start frame 1005 gives ahead 5 and first 8040. Start frame 999
        // gives -1 and a first slot already past, so those packets are late. Only more than 1024
        // frames ahead is refused.
        if (ahead > farthestStartFrame) return usb::BusStatus::badStartFrame;
        transfer.first = (frame + ahead) * frameSlots;
    }
    return usb::BusStatus::pending;
}

void IsochronousSchedule::schedule(std::unique_ptr<Transfer> transfer, Pipe& pipe,
                                   std::int64_t now) {
    Transfer& t = *transfer;
    usb::IsochronousTransfer& record = *t.record;
    if (pipe.interface != t.stream.interface || pipe.selection != t.stream.selection) {
        stop(pipe, now); // a change of setting the bus was not told of
        pipe.interface = t.stream.interface;
        pipe.selection = t.stream.selection;
    }
    pipe.stream = t.stream;
    pipe.quietSince = std::numeric_limits<std::int64_t>::max(); // the driver sends on
    if ((record.transfer.transferFlags & usb::transfer_flags::startIsoAsap) != 0) {
        // At now 8003, nextFrame is 8008. A pipe whose nextFree still lies ahead continues right
        // after its last packet instead. The start frame below floors toward minus infinity: first
        // -3 gives frame -1, stored wrapped to 32 bits.
        const std::int64_t nextFrame = (now / frameSlots + 1) * frameSlots;
        t.first = pipe.nextFree > now ? pipe.nextFree : nextFrame;
    }
    // The frame of the first slot (rounded down before the bus's start), in 32 bits.
    record.startFrame =
        static_cast<std::uint32_t>((t.first - (t.first < 0 ? frameSlots - 1 : 0)) / frameSlots);
    // Counts the packets marked not accessed here. Serve adds those that fail later.
    record.errorCount = 0;
    for (std::uint32_t i = 0; i < record.numberOfPackets; ++i) {
        usb::IsoPacket& packet = record.packets()[i];
        const std::int64_t slot = t.slotOf(i);
        // A slot that begins exactly at now is late. One before nextFree overlaps the pipe's
        // previous transfer and is skipped without counting as late. IN packets skipped either way
        // report no bytes.
        if (slot <= now || slot < pipe.nextFree) {
            if (slot <= now) ++pipe.late;
            packet.status = usb::BusStatus::isoNotAccessedByHardware;
            if (usb::endpoint::isIn(t.stream.address)) packet.length = 0;
            ++record.errorCount;
            t.served = i + 1; // late packets come first: nothing of them is left to serve
        } else {
            packet.status = usb::BusStatus::pending;
        }
    }
    // Every packet was skipped. The transfer goes straight back without touching nextFree or the
    // pipe's served count, and cameBack still records the return.
    if (t.finished()) {
        cameBack(pipe, now);
        m_done.push_back(std::move(transfer));
        return;
    }
    // The next as-soon-as-possible transfer starts after this one's last packet: first 8008,
    // period 8 and 10 packets give 8088.
    pipe.nextFree = t.slotOf(record.numberOfPackets);
    pipe.transfers.push_back(std::move(transfer));
}

// Serves the front transfer first, each packet once its slot has fully ended. A finished transfer
// is counted, marks the driver's return time and is spliced to m_done, still owned.
void IsochronousSchedule::advance(Pipe& pipe, std::int64_t now) {
    while (!pipe.transfers.empty()) {
        Transfer& t = *pipe.transfers.front();
        // At full speed (length 8), a packet at slot 8040 is served once now reaches 8048.
        for (; !t.finished() && t.slotOf(t.served) + t.length <= now; ++t.served)
            serve(pipe, t, t.served, t.slotOf(t.served));
        if (!t.finished()) return; // the rest of the pipe comes later still
        ++pipe.served;
        cameBack(pipe, now);
        m_done.splice(m_done.end(), pipe.transfers, pipe.transfers.begin());
    }
}

// The packet is written or read in place in the caller's buffer. A sink's packet succeeds and
// returns before the error count.
void IsochronousSchedule::serve(Pipe& pipe, Transfer& t, std::uint32_t index, std::int64_t slot) {
    usb::IsochronousTransfer& record = *t.record;
    usb::IsoPacket& packet = record.packets()[index];
    auto* buffer = static_cast<std::uint8_t*>(record.transfer.transferBuffer) + packet.offset;
    // IN packets get all the room up to the next packet's offset, not just the length the driver
    // asked for.
    const std::span<std::uint8_t> room(buffer, roomEnd(record, index) - packet.offset);
    packet.status = usb::BusStatus::success;
    switch (t.stream.role) {
    case StreamRole::sink:
        pipe.sink.receive(static_cast<std::uint64_t>(slot),
                          {.period = static_cast<std::uint64_t>(t.period), .rate = t.rate},
                          {buffer, packet.length});
        // The tap sees the bytes after the sink has counted them.
        if (pipe.tap) pipe.tap(static_cast<std::uint64_t>(slot), {buffer, packet.length});
        return;
    case StreamRole::source: {
        const SourcePacket filled =
            pipe.source.fill({.rate = t.rate,
                              .period = static_cast<std::uint64_t>(t.period),
                              .channels = t.stream.channels,
                              .subslotSize = t.stream.subslotSize,
                              .validBits = t.stream.bitResolution,
                              .maxPacket = t.stream.maxPacket,
                              .emptyEvery = m_emptyEvery},
                             room, static_cast<std::uint64_t>(slot));
        packet.length = filled.bytes;
        if (filled.cut) packet.status = usb::BusStatus::dataOverrun;
        break;
    }
    case StreamRole::feedback: {
        const Bytes& value = t.feedback;
        // A value too big for the room or the endpoint's maximum packet is not cut. The packet
        // goes out empty as an overrun, and feedbackRate keeps its previous value.
        const bool fits = value.size() <= room.size() && value.size() <= t.stream.maxPacket;
        packet.length = fits ? static_cast<std::uint32_t>(value.size()) : 0;
        if (fits) {
            std::copy(value.begin(), value.end(), room.begin());
            pipe.feedbackRate = t.rate;
        } else {
            packet.status = usb::BusStatus::dataOverrun;
        }
        break;
    }
    }
    // Only source and feedback packets get here. A cut IN packet or an unsent feedback value adds
    // to the count that complete compares with the packet count.
    if (!usb::succeeded(packet.status)) ++record.errorCount;
}

// min keeps the earliest return since schedule last reset quietSince to the maximum, so later
// returns do not move the stop point.
void IsochronousSchedule::cameBack(Pipe& pipe, std::int64_t now) {
    pipe.quietSince = std::min(pipe.quietSince, now);
}

void IsochronousSchedule::stop(Pipe& pipe, std::int64_t now) {
    // A driver that got a transfer back and sent none after it had stopped
    // sending then: what it had sent before plays out, and no slot after
    // counts as missed, however late the rest came back (a bus whose
    // deferred call ran late notices a transfer's end late).
    const std::int64_t stopped = pipe.transfers.empty() ? std::min(now, pipe.quietSince) : now;
    pipe.sink.stop(static_cast<std::uint64_t>(std::max<std::int64_t>(stopped, 0)));
    pipe.source.stop();
}

void IsochronousSchedule::end(Transfers& transfers, usb::BusStatus status) {
    for (const std::unique_ptr<Transfer>& transfer : transfers) transfer->ending = status;
    m_done.splice(m_done.end(), transfers);
}

// slotOf(numberOfPackets) is the slot after the last transfer's final packet, where a new
// as-soon-as-possible transfer may begin.
void IsochronousSchedule::release(Pipe& pipe) {
    if (pipe.transfers.empty()) {
        pipe.nextFree = 0; // idle: the next transfer starts with the next frame
        return;
    }
    const Transfer& last = *pipe.transfers.back();
    pipe.nextFree = last.slotOf(last.record->numberOfPackets);
}

// Arms the frame clock for the earliest microframe in which some pipe's front transfer has its
// last slot still running. Since advance needs slot + length <= now, the run after that microframe
// finishes the transfer. With no transfer on any pipe, the clock stops waking.
void IsochronousSchedule::wake() {
    std::int64_t last = std::numeric_limits<std::int64_t>::max();
    for (const auto& [address, pipe] : m_pipes)
        if (!pipe.transfers.empty()) {
            const Transfer& t = *pipe.transfers.front();
            // A last packet at slot 8072 with length 8 gives 8079, the final microframe of its
            // slot.
            last = std::min(last, t.slotOf(t.record->numberOfPackets - 1) + t.length - 1);
        }
    if (last == std::numeric_limits<std::int64_t>::max())
        m_frames.stopWaking();
    else
        m_frames.wakeAfter(static_cast<std::uint64_t>(last), m_dpc);
}

// Turns the ending and per-packet results into the request's status. transferBufferLength becomes
// the bytes of served packets that succeeded, so a refused transfer with a record reports zero.
void IsochronousSchedule::complete(Transfer& t) {
    io::setCancelRoutine(t.irp, nullptr);
    usb::BusStatus status = t.ending;
    if (status == usb::BusStatus::pending) {
        // Served to its end: it failed only when every packet did.
        status = t.record->errorCount == t.record->numberOfPackets
                     ? usb::BusStatus::isochronousRequestFailed
                     : usb::BusStatus::success;
    } else if (t.record != nullptr) {
        // Packets never served take the ending status, such as cancelled or device gone. Served
        // packets keep their own.
        for (std::uint32_t i = t.served; i < t.record->numberOfPackets; ++i)
            t.record->packets()[i].status = status;
    }
    if (t.record != nullptr) {
        std::uint32_t moved = 0;
        for (std::uint32_t i = 0; i < t.served; ++i)
            if (usb::succeeded(t.record->packets()[i].status))
                moved += t.record->packets()[i].length;
        t.record->transfer.transferBufferLength = moved;
    }
    // Header may be null when the stack location held none. The request's information field is set
    // to zero.
    if (t.header != nullptr) t.header->status = status;
    t.irp->ioStatus = {ioStatusOf(status), 0};
    io::completeRequest(t.irp);
}

} // namespace usbsim
