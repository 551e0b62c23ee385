/*
 * Implements the wave stream whose cyclic buffer the port fills for render or drains for capture.
 * CreateWaveCyclicStream builds the stream and Init binds it to its miniport and engine. SetState
 * steps through the KS states: entering RUN registers, opens and starts a client on the engine's
 * IUsbStreamControl, and leaving RUN stops, closes and unregisters it. The engine reports through
 * OnStreamMessage, which hands each message to OnFormatApplied, FillRenderPacket,
 * StoreCapturePacket or AdvancePosition. Those handlers share the buffer, the positions and the
 * packet-length ring with GetPosition and the DMA-channel methods, all under m_Lock.
 */
#include "driver/miniport/wave_stream.h"

#include "driver/common/interface_ids.h"
#include "driver/engine/queried_interface.h"
#include "driver/miniport/wave_data_format.h"
#include "driver/miniport/wave_miniport.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/pool.h"
#include "platform/ks/wave_format.h"

#include <algorithm>
#include <cstring>

namespace {

// The buffer is read and written while the spin lock m_Lock is held, so it comes from non-paged
// memory.
constexpr kernel::PoolType BufferPool = kernel::PoolType::NonPagedNx;

// The performance counter in 10-microsecond units, split so that the
// product cannot overflow however long the system runs.
std::int64_t Now() {
    // Splits the counter into whole seconds and a remainder. With frequency 10,000,000 and counter
    // 25,000,000 the result is 2*100000 + 5,000,000*100000/10,000,000 = 250000 units, which is 2.5
    // s. A frequency that is not positive yields 0.
    std::int64_t frequency = 0;
    const std::int64_t counter = kernel::queryPerformanceCounter(&frequency);
    if (frequency <= 0) return 0;
    return (counter / frequency) * 100000 + (counter % frequency) * 100000 / frequency;
}

// Fifty milliseconds of the format in whole frames.
std::uint32_t InitialBufferSize(const ks::WaveFormatEx& format) {
    // Example: 22050 Hz stereo 16-bit gives 88200/20 = 4410 bytes, which rounds down to 4408 with
    // nBlockAlign 4. A zero nBlockAlign skips the rounding rather than divide by zero.
    const std::uint32_t bytes = format.nAvgBytesPerSec / 20;
    return format.nBlockAlign == 0 ? bytes : bytes - bytes % format.nBlockAlign;
}

// Compares only rate, channel count and bit depth. SetFormat uses it to decide whether a new
// buffer is needed.
bool SameShape(const ks::WaveFormatEx& a, const ks::WaveFormatEx& b) {
    return a.nSamplesPerSec == b.nSamplesPerSec && a.nChannels == b.nChannels &&
           a.wBitsPerSample == b.wBitsPerSample;
}

// Bytes of one format are bytes of the other: the same shape, frame size and
// kind of sample (integer or float).
bool SameSampleLayout(const ks::WaveFormatExtensible& a, const ks::WaveFormatExtensible& b) {
    // Unlike SameShape, this also needs equal nBlockAlign and equal ks::effectiveFormatTag.
    // StoreCapturePacket copies raw bytes only when every one of these agrees.
    return SameShape(a.Format, b.Format) && a.Format.nBlockAlign == b.Format.nBlockAlign &&
           ks::effectiveFormatTag(a) == ks::effectiveFormatTag(b);
}

// Copies between a linear block and the cyclic buffer starting at `at`,
// wrapping at `size`; `at` is below size and length at most size.
void CopyOut(std::uint8_t* to, const std::uint8_t* buffer, std::uint32_t size, std::uint32_t at,
             std::uint32_t length) {
    // The copy is split at the buffer end. With size 100, at 90 and length 20, ten bytes come from
    // 90..99 and ten from 0..9. When nothing wraps, the second memcpy moves zero bytes.
    const std::uint32_t first = std::min(length, size - at);
    std::memcpy(to, buffer + at, first);
    std::memcpy(to + first, buffer, length - first);
}
// The same split as CopyOut, in the other direction.
void CopyIn(std::uint8_t* buffer, std::uint32_t size, std::uint32_t at, const std::uint8_t* from,
            std::uint32_t length) {
    const std::uint32_t first = std::min(length, size - at);
    std::memcpy(buffer + at, from, first);
    std::memcpy(buffer, from + first, length - first);
}
// The same split, writing one byte value instead of copying.
void FillIn(std::uint8_t* buffer, std::uint32_t size, std::uint32_t at, std::uint8_t value,
            std::uint32_t length) {
    const std::uint32_t first = std::min(length, size - at);
    std::memset(buffer + at, value, first);
    std::memset(buffer, value, length - first);
}

// True when [start, start+length) lies within [buffer, buffer+size).
bool InsideBuffer(const std::uint8_t* buffer, std::uint32_t size, const void* start,
                  std::uint32_t length) {
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer);
    const auto at = reinterpret_cast<std::uintptr_t>(start);
    // The test is written as differences so that no sum can overflow. With size 100 and start at
    // offset 90, length 10 passes and length 11 fails. A start below the buffer fails the first
    // test.
    return at >= begin && at - begin <= size && length <= size - (at - begin);
}

} // namespace

kernel::NTSTATUS CreateWaveCyclicStream(CWaveMiniport* miniport, std::uint32_t pin, bool capture,
                                        const ks::DataFormat* dataFormat,
                                        portcls::IMiniportWaveCyclicStream** stream,
                                        portcls::IDmaChannel** dmaChannel,
                                        portcls::IServiceGroup** serviceGroup) {
    // Every output is checked before anything is created, so a null out-pointer costs no
    // allocation.
    if (miniport == nullptr || stream == nullptr || dmaChannel == nullptr ||
        serviceGroup == nullptr)
        return kernel::STATUS_INVALID_PARAMETER;
    CWaveCyclicStream* created = nullptr;
    kernel::NTSTATUS status = CreateDriverObject<CWaveCyclicStream>(
        &created, nullptr, kernel::PoolType::NonPagedNx, WaveTag);
    if (!kernel::succeeded(status)) return status;
    portcls::IServiceGroup* group = nullptr;
    // Init sets group only on success, so the failure path has nothing to release but the stream.
    status = created->Init(miniport, pin, capture, dataFormat, miniport->Engine(), &group);
    if (!kernel::succeeded(status)) {
        // On failure the stream goes away before any out-parameter is written.
        created->NonDelegatingRelease();
        return status;
    }
    // The stream and the DMA channel below are the same object, so it takes one more reference for
    // the second pointer.
    created->AddRef();
    *stream = static_cast<portcls::IMiniportWaveCyclicStream*>(created);
    *dmaChannel = static_cast<portcls::IDmaChannel*>(created);
    *serviceGroup = group;
    return status;
}

CWaveCyclicStream::~CWaveCyclicStream() {
    // One state at a time, as the port would; a step the engine refuses is
    // taken all the same, so the stream never outlives its client.
    while (m_State != ks::KsState::Stop) {
        // Each pass lowers the state by one enumerated value, e.g. RUN, then PAUSE, then ACQUIRE,
        // then STOP, so every intermediate step goes through SetState.
        const auto next = static_cast<ks::KsState>(static_cast<std::uint32_t>(m_State) - 1);
        // SetState fails with STATUS_NOT_SUPPORTED when the engine lacks IUsbStreamControl.
        // Forcing the state here keeps the loop from spinning forever.
        if (!kernel::succeeded(SetState(next))) SetStateLocked(next);
    }
    // These releases also clean up after an Init that failed partway, since Init's early returns
    // undo nothing.
    FreeBlock();
    if (m_pServiceGroup != nullptr) m_pServiceGroup->Release();
    if (m_pEngine != nullptr) m_pEngine->Release();
    delete m_pConverter;
    // m_bCounted is set only at the end of a successful Init, so StreamClosed matches exactly one
    // StreamOpened.
    if (m_bCounted) m_pMiniport->StreamClosed();
}

kernel::NTSTATUS CWaveCyclicStream::NonDelegatingQueryInterface(const kernel::Guid& id,
                                                                void** object) {
    // Adds the three interfaces this class implements; every other id goes to the base.
    if (object == nullptr) return kernel::STATUS_INVALID_PARAMETER;
    if (IsEqualId(id, portcls::IID_IMiniportWaveCyclicStream))
        return ReturnInterface(static_cast<portcls::IMiniportWaveCyclicStream*>(this), object);
    if (IsEqualId(id, portcls::IID_IDmaChannel))
        return ReturnInterface(static_cast<portcls::IDmaChannel*>(this), object);
    if (IsEqualId(id, portcls::IID_IDrmAudioStream))
        return ReturnInterface(static_cast<portcls::IDrmAudioStream*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(id, object);
}

kernel::NTSTATUS CWaveCyclicStream::Init(CWaveMiniport* miniport, std::uint32_t pin, bool capture,
                                         const ks::DataFormat* dataFormat, IStreamEngine* engine,
                                         portcls::IServiceGroup** serviceGroup) {
    // A null miniport or engine is reported as a resource failure, not as a parameter error.
    if (miniport == nullptr || engine == nullptr) return kernel::STATUS_INSUFFICIENT_RESOURCES;
    if (serviceGroup == nullptr) return kernel::STATUS_INVALID_PARAMETER;
    *serviceGroup = nullptr;
    // An engine already held means Init has run before, so a second call is refused.
    if (m_pEngine != nullptr) return kernel::STATUS_INVALID_DEVICE_REQUEST;
    m_pMiniport = miniport;
    m_ulPin = pin;
    m_bCapture = capture;
    // This reference is dropped in the destructor, including after a later failure in Init.
    engine->AddRef();
    m_pEngine = engine;
    kernel::NTSTATUS status = portcls::PcNewServiceGroup(&m_pServiceGroup, nullptr);
    if (!kernel::succeeded(status)) return status;
    m_pConverter = new (kernel::PoolType::NonPagedNx, DspAdapterTag) CDspInterleaveSrc();
    if (m_pConverter == nullptr || !m_pConverter->Create())
        return kernel::STATUS_INSUFFICIENT_RESOURCES;
    ks::WaveFormatExtensible format = {};
    // The format is checked against the engine before it replaces m_Format.
    status = ReadStreamFormat(*m_pEngine, dataFormat, &format);
    if (!kernel::succeeded(status)) return status;
    m_Format = format;
    // Gives the stream 50 ms of buffer until the port calls AllocateBuffer with its own size.
    status = AllocateBuffer(InitialBufferSize(m_Format.Format), nullptr);
    if (!kernel::succeeded(status)) return status;
    ResetPositions();
    m_pServiceGroup->AddRef();
    *serviceGroup = m_pServiceGroup;
    // Counted only now that nothing below can fail.
    m_pMiniport->StreamOpened();
    m_bCounted = true;
    // The device format starts equal to the stream format, so OnFormatApplied sees a change only
    // when the engine reports a different one.
    m_DeviceFormat = m_Format;
    return status;
}

kernel::NTSTATUS CWaveCyclicStream::SetFormat(const ks::DataFormat* dataFormat) {
    // The format cannot change under a running client.
    if (m_State == ks::KsState::Run) return kernel::STATUS_UNSUCCESSFUL;
    ks::WaveFormatExtensible format = {};
    kernel::NTSTATUS status = ReadStreamFormat(*m_pEngine, dataFormat, &format);
    if (kernel::succeeded(status)) status = CheckSignalProcessingMode(dataFormat);
    if (!kernel::succeeded(status)) return status;
    // An equal shape returns success and leaves the buffer and m_Format as they are.
    if (SameShape(format.Format, m_Format.Format)) return kernel::STATUS_SUCCESS;
    // AllocateBuffer takes m_Lock itself, so it runs before the lock below is taken.
    status = AllocateBuffer(InitialBufferSize(format.Format), nullptr);
    if (!kernel::succeeded(status)) return status;
    kernel::SpinLockGuard lock(m_Lock);
    m_Format = format;
    // Old copy positions and any resume state mean nothing in the new buffer.
    m_ulCopyPosition = 0;
    m_bResumable = false;
    return status;
}

// The requested interval is ignored and WaveNotificationMs is always used. Example: 48000 Hz
// stereo 16-bit gives 48000*10/1000 = 480 frames * 2 * 2 = 1920 bytes.
std::uint32_t CWaveCyclicStream::SetNotificationFreq(std::uint32_t, std::uint32_t* framingSize) {
    if (framingSize != nullptr)
        *framingSize = m_Format.Format.nSamplesPerSec * WaveNotificationMs / 1000 *
                       (m_Format.Format.wBitsPerSample / 8) * m_Format.Format.nChannels;
    return WaveNotificationMs;
}

kernel::NTSTATUS CWaveCyclicStream::SetState(ks::KsState state) {
    // The control interface is queried on each call. Without it no state changes at all.
    CQueriedInterface<IUsbStreamControl> control(m_pEngine, IID_IUsbStreamControl);
    if (!control) return kernel::STATUS_NOT_SUPPORTED;
    if (state == m_State) return kernel::STATUS_SUCCESS;
    // RUN is the highest state value accepted.
    if (static_cast<std::uint32_t>(state) > static_cast<std::uint32_t>(ks::KsState::Run))
        return kernel::STATUS_INVALID_PARAMETER;
    kernel::NTSTATUS status = kernel::STATUS_SUCCESS;
    // Whatever comes after RUN, the engine client goes first; it is
    // forgotten even when a step of its teardown fails.
    const bool leavingRun = m_State == ks::KsState::Run;
    if (leavingRun) status = LeaveRun(*control.Get());
    switch (state) {
    case ks::KsState::Stop:
    case ks::KsState::Acquire:
        // STOP and ACQUIRE forget all positions and any pending resume.
        ResetPositions();
        break;
    case ks::KsState::Pause: {
        kernel::SpinLockGuard lock(m_Lock);
        // While not running, GetPosition returns m_ulReportedPosition, so pausing pins it to the
        // last completed transfer.
        m_ulReportedPosition = m_ulDmaPosition;
        // Set on leaving RUN and kept through later PAUSE calls. Only ResetPositions, SetFormat,
        // AllocateBuffer or OnFormatApplied clear it.
        m_bResumable = m_bResumable || leavingRun;
        break;
    }
    case ks::KsState::Run:
        status = Run(*control.Get());
        break;
    }
    // After leaving RUN the client is gone whatever the status, so the new state is recorded even
    // on failure. Example: RUN to PAUSE with a failing UnregisterClient ends in PAUSE and returns
    // the failure.
    if (kernel::succeeded(status) || leavingRun) SetStateLocked(state);
    return status;
}

void CWaveCyclicStream::SetStateLocked(ks::KsState state) {
    kernel::SpinLockGuard lock(m_Lock);
    m_State = state;
}

kernel::NTSTATUS CWaveCyclicStream::Run(IUsbStreamControl& control) {
    // The engine callbacks copy to and from this buffer, so RUN needs one.
    if (m_pBuffer == nullptr) return kernel::STATUS_UNSUCCESSFUL;
    std::uint32_t valueA = 0;
    std::uint32_t valueB = 0;
    bool resumable = false;
    {
        // The rate bookkeeping restarts at the stream rate. valueA and valueB carry what the last
        // OnFormatApplied reported into the open and start calls.
        kernel::SpinLockGuard lock(m_Lock);
        resumable = m_bResumable;
        m_FillRate.SetStream(m_Format.Format.nAvgBytesPerSec);
        m_PositionRate.SetStream(m_Format.Format.nAvgBytesPerSec);
        valueA = m_ulValueA;
        valueB = m_ulValueB;
    }
    // A stream that starts anew must not hear the last frames of the one
    // before it; a paused one going on keeps them.
    if (!resumable) control.DiscardHeldFrames();
    UsbStreamClientRecord* record = nullptr;
    // Registers OnStreamMessage with this stream as context, asking for WaveClientMsPerTransfer
    // per transfer and WaveClientTransfers in flight.
    kernel::NTSTATUS status =
        control.RegisterClient(WaveClientPriority, &m_Format, WaveClientMsPerTransfer,
                               WaveClientTransfers, OnStreamMessage, this, &record);
    if (!kernel::succeeded(status)) return status;
    const void* handle = record->RegistrationHandle;
    {
        kernel::SpinLockGuard lock(m_Lock);
        // Until this is set, HasClient is false and OnStreamMessage drops every message.
        m_pClient = record;
        m_pClientHandle = handle;
    }
    std::uint32_t frame = 0;
    status = control.OpenClient(handle, &valueA, &valueB, &frame);
    if (kernel::succeeded(status)) {
        // The start is placed WaveStartFrameLead frames after the frame the open reported.
        status = control.StartClient(handle, frame + WaveStartFrameLead, &valueA, &valueB, nullptr);
        // A started client would need stopping, so only a client that opened but failed to start
        // is closed here.
        if (!kernel::succeeded(status)) control.CloseClient(handle, nullptr);
    }
    if (!kernel::succeeded(status)) {
        {
            kernel::SpinLockGuard lock(m_Lock);
            // The client is cleared before unregistering, so messages arriving in between are
            // dropped.
            m_pClient = nullptr;
            m_pClientHandle = nullptr;
        }
        control.UnregisterClient(handle);
        return status;
    }
    kernel::SpinLockGuard lock(m_Lock);
    // The starting time stamp lets GetPosition interpolate before the first completion.
    m_llTimeStamp = Now();
    return status;
}

kernel::NTSTATUS CWaveCyclicStream::LeaveRun(IUsbStreamControl& control) {
    const void* handle = m_pClientHandle;
    // Nothing is registered, so there is nothing to tear down.
    if (handle == nullptr) return kernel::STATUS_SUCCESS;
    // Each step runs whatever the one before returned. Only UnregisterClient's result is returned.
    kernel::NTSTATUS status = control.StopClient(handle, nullptr);
    status = control.CloseClient(handle, nullptr);
    {
        kernel::SpinLockGuard lock(m_Lock);
        // Cleared before unregistering, so late messages are dropped by HasClient.
        m_pClient = nullptr;
        m_pClientHandle = nullptr;
    }
    status = control.UnregisterClient(handle);
    return status;
}

void CWaveCyclicStream::ResetPositions() {
    kernel::SpinLockGuard lock(m_Lock);
    m_bResumable = false;
    m_ulDmaPosition = 0;
    m_ulReportedPosition = 0;
    m_ulCopyPosition = 0;
    m_ulLastTransfer = 0;
    // Equal read and write indexes mean the packet-length ring is empty.
    std::fill(std::begin(m_History), std::end(m_History), 0u);
    m_ulHistoryRead = 0;
    m_ulHistoryWrite = 0;
}

std::uint32_t CWaveCyclicStream::WrapSize() const {
    // The size the port set through SetBufferSize wins over the allocated size. Both are zero
    // after FreeBlock.
    return m_ulRequestedSize != 0 ? m_ulRequestedSize : m_ulAllocatedSize;
}

kernel::NTSTATUS CWaveCyclicStream::GetPosition(std::uint32_t* position) {
    if (position == nullptr) return kernel::STATUS_INVALID_PARAMETER;
    kernel::SpinLockGuard lock(m_Lock);
    const std::uint32_t size = WrapSize();
    // Outside RUN, or without a buffer, the last stored position is returned unchanged.
    if (m_State != ks::KsState::Run || size == 0) {
        *position = m_ulReportedPosition;
        return kernel::STATUS_SUCCESS;
    }
    // At least 1, so the modulo below never divides by zero.
    const std::uint32_t blockAlign = std::max<std::uint32_t>(m_Format.Format.nBlockAlign, 1);
    // Time since the last completion or since the start, clamped at zero.
    const std::int64_t elapsed = std::max<std::int64_t>(Now() - m_llTimeStamp, 0);
    // Example: 2.5 ms is 250 units, and at 192000 B/s that gives 250*192000/100000 = 480 bytes.
    const std::uint64_t estimate =
        static_cast<std::uint64_t>(elapsed) * m_Format.Format.nAvgBytesPerSec / 100000;
    // Never past the transfer in flight, and always on a frame.
    std::uint32_t ahead =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(estimate, m_ulLastTransfer));
    ahead -= ahead % blockAlign;
    const std::uint64_t dma = m_ulDmaPosition % size;
    std::uint64_t result = 0;
    if (m_bCapture) {
        // Capture counts back the part of the last transfer not yet elapsed. With size 9600, DMA
        // position 1000, last transfer 960 and 480 ahead, behind is 480 and the position is 520.
        const std::uint32_t behind = blockAlign * ((m_ulLastTransfer - ahead) / blockAlign);
        result = (size + dma - behind % size) % size;
    } else {
        // Render counts forward. With the same numbers the position is 1480.
        result = (size + dma + ahead % size) % size;
    }
    // Stored, so a call outside RUN returns it until something else overwrites it.
    m_ulReportedPosition = static_cast<std::uint32_t>(result);
    *position = m_ulReportedPosition;
    return kernel::STATUS_SUCCESS;
}

kernel::NTSTATUS CWaveCyclicStream::NormalizePhysicalPosition(std::int64_t* physicalPosition) {
    if (physicalPosition == nullptr) return kernel::STATUS_INVALID_PARAMETER;
    // Frame size is computed from channels and whole bytes per sample, not from nBlockAlign.
    const std::int64_t frameBytes =
        std::int64_t{m_Format.Format.nChannels} * (m_Format.Format.wBitsPerSample / 8);
    if (frameBytes == 0 || m_Format.Format.nSamplesPerSec == 0)
        return kernel::STATUS_INVALID_DEVICE_REQUEST;
    *physicalPosition =
        *physicalPosition * (10000000 / frameBytes) / m_Format.Format.nSamplesPerSec;
    return kernel::STATUS_SUCCESS;
}

void CWaveCyclicStream::Silence(void* buffer, std::uint32_t byteCount) {
    kernel::SpinLockGuard lock(m_Lock);
    // The range is checked against the whole allocated block, not against WrapSize.
    if (buffer == nullptr || m_pBuffer == nullptr ||
        !InsideBuffer(m_pBuffer, m_ulAllocatedSize, buffer, byteCount))
        return;
    std::memset(buffer, SilenceByte(), byteCount);
}

std::uint8_t CWaveCyclicStream::SilenceByte() const {
    // 8-bit PCM is unsigned, so its midpoint 0x80 is silence. For every other format, all-zero
    // bytes are silence.
    return m_Format.Format.wBitsPerSample == 8 ? 0x80 : 0;
}

// The physical-address constraint is ignored. The new block is allocated and zeroed outside the
// lock, swapped in under it, and the old block is freed after the lock is released.
kernel::NTSTATUS CWaveCyclicStream::AllocateBuffer(std::uint32_t bufferSize, const std::int64_t*) {
    if (bufferSize == 0) return kernel::STATUS_INVALID_PARAMETER;
    auto* block =
        static_cast<std::uint8_t*>(kernel::allocatePool(BufferPool, bufferSize, DspAdapterTag));
    if (block == nullptr) return kernel::STATUS_INSUFFICIENT_RESOURCES;
    std::memset(block, 0, bufferSize);
    std::uint8_t* old = nullptr;
    {
        kernel::SpinLockGuard lock(m_Lock);
        old = m_pBuffer;
        m_pBuffer = block;
        m_ulAllocatedSize = bufferSize;
        // A new block drops any smaller size set earlier through SetBufferSize.
        m_ulRequestedSize = bufferSize;
        m_ulDmaPosition = 0;
        m_ulReportedPosition = 0;
        m_ullTotalBytes = 0;
        m_bResumable = false;
        m_ulLastTransfer = 0;
        // The copy position stays, inside the new block.
        m_ulCopyPosition %= bufferSize;
    }
    if (old != nullptr) kernel::freePoolWithTag(old, DspAdapterTag);
    return kernel::STATUS_SUCCESS;
}

void CWaveCyclicStream::FreeBuffer() { FreeBlock(); }

// Swapped out under the lock and freed outside it. The copy and reported positions stay as they
// were.
void CWaveCyclicStream::FreeBlock() {
    std::uint8_t* old = nullptr;
    {
        kernel::SpinLockGuard lock(m_Lock);
        old = m_pBuffer;
        m_pBuffer = nullptr;
        m_ulAllocatedSize = 0;
        m_ulRequestedSize = 0;
        m_ulDmaPosition = 0;
    }
    if (old != nullptr) kernel::freePoolWithTag(old, DspAdapterTag);
}

std::uint32_t CWaveCyclicStream::BufferSize() {
    kernel::SpinLockGuard lock(m_Lock);
    return WrapSize();
}

void CWaveCyclicStream::SetBufferSize(std::uint32_t bufferSize) {
    kernel::SpinLockGuard lock(m_Lock);
    // Only shrinking inside the allocated block is honoured. Zero, an equal size or a larger size
    // is ignored.
    if (bufferSize == 0 || bufferSize >= m_ulAllocatedSize) return;
    m_ulRequestedSize = bufferSize;
    // Positions fold into the new size. Example: allocated 9600, set to 4800, DMA position 6000
    // becomes 1200.
    m_ulDmaPosition %= bufferSize;
    m_ulCopyPosition %= bufferSize;
    m_ulReportedPosition %= bufferSize;
}

void CWaveCyclicStream::CopyTo(void* destination, const void* source, std::uint32_t byteCount) {
    kernel::SpinLockGuard lock(m_Lock);
    // The destination must lie within the first WrapSize bytes of the buffer. memmove tolerates
    // overlap.
    if (destination == nullptr || source == nullptr || m_pBuffer == nullptr ||
        !InsideBuffer(m_pBuffer, WrapSize(), destination, byteCount))
        return;
    std::memmove(destination, source, byteCount);
}

void CWaveCyclicStream::CopyFrom(void* destination, const void* source, std::uint32_t byteCount) {
    kernel::SpinLockGuard lock(m_Lock);
    // Here it is the source that must lie within the buffer.
    if (destination == nullptr || source == nullptr || m_pBuffer == nullptr ||
        !InsideBuffer(m_pBuffer, WrapSize(), source, byteCount))
        return;
    std::memmove(destination, source, byteCount);
}

kernel::NTSTATUS CWaveCyclicStream::SetContentId(std::uint32_t contentId,
                                                 const portcls::DrmRights*) {
    // The rights argument is ignored. The content id goes to the engine's IUsbStreamDrm when the
    // engine offers it.
    CQueriedInterface<IUsbStreamDrm> drm(m_pEngine, IID_IUsbStreamDrm);
    if (!drm) return kernel::STATUS_NOT_SUPPORTED;
    return drm->SetContentId(contentId);
}

void CWaveCyclicStream::OnStreamMessage(void* context, void* argument, void*) {
    if (context == nullptr || argument == nullptr) return;
    auto& stream = *static_cast<CWaveCyclicStream*>(context);
    const auto& message = *static_cast<const StreamMessage*>(argument);
    // Messages for a stream that has no client (before Run stores one, or after it is cleared) are
    // dropped.
    if (message.Client == nullptr || !stream.HasClient()) return;
    const UsbStreamClientRecord& record = *message.Client;
    switch (message.Code) {
    // Transfer, fill and capture messages act only for an active record. A format message is
    // handled regardless.
    case stream_message::transferDone:
        if (record.Active)
            stream.AdvancePosition(record, static_cast<std::uint32_t>(message.Argument1));
        break;
    case stream_message::formatApplied:
        stream.OnFormatApplied(record, message.Argument1, message.Argument2);
        break;
    case stream_message::fillPacket:
        if (record.Active)
            stream.FillRenderPacket(record, reinterpret_cast<std::uint8_t*>(message.Argument1),
                                    static_cast<std::uint32_t>(message.Argument2));
        break;
    case stream_message::packetArrived:
        if (record.Active)
            stream.StoreCapturePacket(record,
                                      reinterpret_cast<const std::uint8_t*>(message.Argument1),
                                      static_cast<std::uint32_t>(message.Argument2));
        break;
    default:
        break;
    }
}

void CWaveCyclicStream::OnFormatApplied(const UsbStreamClientRecord& record, std::uintptr_t valueA,
                                        std::uintptr_t valueB) {
    kernel::SpinLockGuard lock(m_Lock);
    // The whole structure is compared byte by byte. Any difference sets formatChangedBit, even if
    // the engine did not.
    const bool deviceFormatChanged =
        std::memcmp(&record.Format, &m_DeviceFormat, sizeof(m_DeviceFormat)) != 0;
    if (deviceFormatChanged) {
        m_DeviceFormat = record.Format;
        valueA |= stream_message::formatChangedBit;
    }
    const auto msPerTransfer =
        static_cast<std::uint32_t>(valueA & ~stream_message::formatChangedBit);
    const auto inFlight = static_cast<std::uint32_t>(valueB);
    // A paused stream that runs again in the same device format goes on
    // from its positions: what the port wrote after the last packet is the
    // next to play, and the position it reads does not jump back.
    const bool resumes = m_bResumable && !deviceFormatChanged;
    // Resume is consumed by the first format message after RUN, whether or not it is used.
    m_bResumable = false;
    if ((valueA & stream_message::formatChangedBit) != 0 && !resumes) {
        const std::uint32_t size = WrapSize();
        // Capture starts again at the buffer's start, and the port reads the
        // position's step back as the buffer coming round: between the last
        // packet kept and the end the buffer holds the round before, which
        // must read as silence, not as audio a second time.
        if (m_bCapture && m_pBuffer != nullptr && size != 0 && m_ulCopyPosition % size != 0) {
            const std::uint32_t from = m_ulCopyPosition % size;
            // Example: size 9600 and copy position 3000 fill bytes 3000..9599, which is 6600
            // bytes, with silence.
            FillIn(m_pBuffer, size, from, SilenceByte(), size - from);
        }
        m_pConverter->Reset();
        // The converter starts over with the device format and the stream format.
        m_pConverter->SetFormat(record.Format, m_Format);
        m_ulDmaPosition = 0;
        m_ulReportedPosition = 0;
        m_ulLastTransfer = 0;
        std::fill(std::begin(m_History), std::end(m_History), 0u);
        m_ulHistoryRead = 0;
        m_ulHistoryWrite = 0;
        m_ullTotalBytes = 0;
        m_ulCopyPosition = 0;
        if (!m_bCapture && size != 0) {
            // Render starts as far behind the buffer's end as the transfers
            // in flight hold, so the first packets read what the port wrote.
            const std::uint64_t lead = std::uint64_t{m_Format.Format.nSamplesPerSec / 1000} *
                                       m_Format.Format.nBlockAlign * msPerTransfer * inFlight;
            m_ulCopyPosition = static_cast<std::uint32_t>((size - lead % size) % size);
        }
    }
    m_FillRate.SetStream(m_Format.Format.nAvgBytesPerSec);
    m_PositionRate.SetStream(m_Format.Format.nAvgBytesPerSec);
    // The device rate is set only when it differs from the stream rate.
    if (record.Format.Format.nAvgBytesPerSec != m_Format.Format.nAvgBytesPerSec) {
        m_FillRate.SetDevice(record.Format.Format.nAvgBytesPerSec);
        m_PositionRate.SetDevice(record.Format.Format.nAvgBytesPerSec);
    }
    // Kept for the next Run's open and start calls.
    m_ulValueA = msPerTransfer;
    m_ulValueB = inFlight;
}

void CWaveCyclicStream::FillRenderPacket(const UsbStreamClientRecord& record, std::uint8_t* packet,
                                         std::uint32_t length) {
    kernel::SpinLockGuard lock(m_Lock);
    const std::uint32_t size = WrapSize();
    if (m_pBuffer == nullptr || size == 0) return;
    std::uint32_t streamBytes = length;
    // Only at an equal byte rate are bytes copied and the copy position advanced. Otherwise only
    // the converted length is recorded.
    if (record.Format.Format.nAvgBytesPerSec == m_Format.Format.nAvgBytesPerSec) {
        // A packet as long as the ring or longer is neither copied nor recorded.
        if (length >= size) return;
        m_ulCopyPosition %= size;
        // Another client's packet is its own to fill; the bookkeeping goes on.
        if (record.RegistrationHandle == m_pClientHandle && packet != nullptr)
            CopyOut(packet, m_pBuffer, size, m_ulCopyPosition, length);
        m_ulCopyPosition = (m_ulCopyPosition + length) % size;
    } else {
        streamBytes = m_FillRate.ToStreamBytes(length);
    }
    // The ring keeps the stream-byte length of each filled packet for AdvancePosition.
    m_History[m_ulHistoryWrite] = streamBytes;
    // When the ring was empty, this packet is the one in flight.
    if (m_ulHistoryWrite == m_ulHistoryRead) m_ulLastTransfer = streamBytes;
    m_ulHistoryWrite = (m_ulHistoryWrite + 1) % WavePacketHistory;
}

bool CWaveCyclicStream::HasClient() {
    kernel::SpinLockGuard lock(m_Lock);
    return m_pClient != nullptr;
}

void CWaveCyclicStream::StoreCapturePacket(const UsbStreamClientRecord& record,
                                           const std::uint8_t* packet, std::uint32_t length) {
    kernel::SpinLockGuard lock(m_Lock);
    const std::uint32_t size = WrapSize();
    // A null packet, or one not shorter than the ring, is dropped without moving the copy
    // position.
    if (m_pBuffer == nullptr || packet == nullptr || length >= size) return;
    m_ulCopyPosition %= size;
    // The device runs the format of the client it serves, which may be
    // another's: a packet in this stream's own layout is kept whoever it came
    // for; one in another layout cannot be, so the time it stands for is
    // silence, never what the buffer held before.
    if (SameSampleLayout(record.Format, m_Format)) {
        CopyIn(m_pBuffer, size, m_ulCopyPosition, packet, length);
    } else {
        if (record.Format.Format.nAvgBytesPerSec != m_Format.Format.nAvgBytesPerSec)
            length = std::min(m_FillRate.ToStreamBytes(length), size - 1);
        FillIn(m_pBuffer, size, m_ulCopyPosition, SilenceByte(), length);
    }
    m_ulCopyPosition = (m_ulCopyPosition + length) % size;
}

void CWaveCyclicStream::AdvancePosition(const UsbStreamClientRecord& record, std::uint32_t bytes) {
    {
        kernel::SpinLockGuard lock(m_Lock);
        const std::uint32_t size = WrapSize();
        if (size == 0) return;
        // Device bytes are converted through their own bookkeeping, separate from the packet path.
        if (record.Format.Format.nAvgBytesPerSec != m_Format.Format.nAvgBytesPerSec)
            bytes = m_PositionRate.ToStreamBytes(bytes);
        // The sum is taken in 64 bits before wrapping.
        m_ulDmaPosition =
            static_cast<std::uint32_t>((std::uint64_t{m_ulDmaPosition} + bytes) % size);
        // GetPosition interpolates from this time.
        m_llTimeStamp = Now();
        if (m_bCapture) {
            // Capture adds the previous transfer, so the total trails by the one just completed.
            m_ullTotalBytes += m_ulLastTransfer;
            m_ulLastTransfer = bytes;
        } else {
            m_ullTotalBytes += bytes;
            if (m_ulHistoryRead == m_ulHistoryWrite) {
                m_ulLastTransfer = 0;
            } else {
                // Render moves to the next recorded packet length. An empty ring leaves nothing in
                // flight.
                m_ulHistoryRead = (m_ulHistoryRead + 1) % WavePacketHistory;
                m_ulLastTransfer = m_History[m_ulHistoryRead];
            }
        }
    }
    // The port is notified after m_Lock is released.
    portcls::IPortWaveCyclic* port = m_pMiniport->Port();
    if (port != nullptr) port->Notify(m_pServiceGroup);
}
