/*
 * Runs one wave pin's life. open gets the stream, DMA channel and service group from the port and
 * joins the group. setState walks the stream through states one step at a time under control_.
 * Position reads go through positionStream_ under positionLock_. detach stops the stream and
 * releases all three, and close also removes the pin from the port and drops the handle's
 * reference. The pin holds a port reference from construction until its destructor, so the port
 * outlives every pin.
 */
#include "platform/portcls/pin.h"

#include "platform/portcls/port_object.h"

namespace portcls {

Pin::Pin(Port* port, std::uint32_t pinId) : port_(port), pinId_(pinId) { port_->AddRef(); }

Pin::~Pin() {
    // Releases any stream still held before the port reference goes; with no stream this only sets
    // detached_.
    detach();
    port_->Release();
}

void Pin::RequestService() {
    // Counted on each service, whether or not a routine is set.
    ++services_;
    if (serviceRoutine_) serviceRoutine_();
}

kernel::NTSTATUS Pin::open(const ks::DataFormat* format) {
    // The exchange makes any second open fail, even after a first open that failed.
    if (opened_.exchange(true)) return kernel::STATUS_INVALID_DEVICE_REQUEST;
    IMiniportWaveCyclicStream* stream = nullptr;
    IDmaChannel* dma = nullptr;
    IServiceGroup* group = nullptr;
    kernel::NTSTATUS status =
        port_->newStream(this, pinId_, format, &capture_, &stream, &dma, &group);
    if (!kernel::succeeded(status)) return status;
    if (stream == nullptr || dma == nullptr || group == nullptr) {
        status = kernel::STATUS_UNSUCCESSFUL; // a miniport that reports success without all three
    } else {
        // Joining the group is what routes the stream's notifications to RequestService.
        status = group->AddMember(this);
    }
    // The port took the pin among its own in newStream, under its lock, and
    // may let it go from then on: a pin the port detached before its stream
    // was in place lets the new stream go at once.
    {
        kernel::MutexGuard guard(control_);
        if (kernel::succeeded(status) && detached_) {
            group->RemoveMember(this);
            status = kernel::STATUS_DEVICE_NOT_CONNECTED;
        }
        if (kernel::succeeded(status)) {
            stream_ = stream;
            dma_ = dma;
            serviceGroup_ = group;
            // interval_ keeps the interval the stream answered with, which may differ from
            // requestedInterval; framing_ is filled by the same call.
            interval_ = stream_->SetNotificationFreq(requestedInterval, &framing_);
            // positionStream_ is set last, under the spin lock, so a position read sees the stream
            // only after all three are stored.
            kernel::SpinLockGuard positions(positionLock_);
            positionStream_ = stream_;
            return kernel::STATUS_SUCCESS;
        }
    }
    // On any failure, each interface the miniport handed back is released, and the pin is removed
    // from the port's pins_, where newStream put it.
    if (group != nullptr) group->Release();
    if (dma != nullptr) dma->Release();
    if (stream != nullptr) stream->Release();
    port_->pinClosed(this);
    return status;
}

kernel::NTSTATUS Pin::setState(ks::KsState target) {
    kernel::MutexGuard guard(control_);
    // Reached before open succeeded or after detach.
    if (stream_ == nullptr) return kernel::STATUS_DEVICE_NOT_CONNECTED;
    // Moves one enum value at a time toward the target. From two values below the target, the
    // value between them is set first. state_ changes only after the stream accepts a step, so
    // after a refusal it still shows the last accepted state.
    while (state_ != target) {
        const auto from = static_cast<std::uint32_t>(state_.load());
        const auto step = from < static_cast<std::uint32_t>(target) ? from + 1 : from - 1;
        const kernel::NTSTATUS status = stream_->SetState(static_cast<ks::KsState>(step));
        if (!kernel::succeeded(status)) return status;
        state_ = static_cast<ks::KsState>(step);
    }
    return kernel::STATUS_SUCCESS;
}

kernel::NTSTATUS Pin::position(std::uint32_t* position) {
    if (position == nullptr) return kernel::STATUS_INVALID_PARAMETER;
    kernel::SpinLockGuard guard(positionLock_);
    if (positionStream_ == nullptr) return kernel::STATUS_DEVICE_NOT_CONNECTED;
    return positionStream_->GetPosition(position);
}

kernel::NTSTATUS Pin::accessBuffer(const std::function<void(std::uint32_t position)>& work) {
    kernel::SpinLockGuard guard(positionLock_);
    if (positionStream_ == nullptr) return kernel::STATUS_DEVICE_NOT_CONNECTED;
    std::uint32_t position = 0;
    const kernel::NTSTATUS status = positionStream_->GetPosition(&position);
    // work runs while the spin lock is held, so it must not block or wait.
    if (kernel::succeeded(status)) work(position);
    return status;
}

kernel::NTSTATUS Pin::buffer(void** address, std::uint32_t* size) const {
    kernel::MutexGuard guard(control_);
    if (dma_ == nullptr) return kernel::STATUS_DEVICE_NOT_CONNECTED;
    *address = dma_->SystemAddress();
    *size = dma_->BufferSize();
    return kernel::STATUS_SUCCESS;
}

void Pin::detach() {
    kernel::MutexGuard guard(control_);
    detached_ = true;
    if (stream_ == nullptr) return;
    // A stream that refuses a step down is let go all the same.
    (void)setState(ks::KsState::Stop);
    {
        kernel::SpinLockGuard positions(positionLock_);
        // Cleared before the stream's reference goes, so no position read can reach a released
        // stream.
        positionStream_ = nullptr;
    }
    serviceGroup_->RemoveMember(this);
    serviceGroup_->Release();
    dma_->Release();
    stream_->Release();
    serviceGroup_ = nullptr;
    dma_ = nullptr;
    stream_ = nullptr;
    // Forced to Stop even when the stream refused a step down.
    state_ = ks::KsState::Stop;
}

void Pin::close() {
    detach();
    // Removes the pin from pins_; when releaseMiniport already cleared the list, nothing is
    // erased.
    port_->pinClosed(this);
    // May delete the pin, so nothing may touch it after this call.
    Release();
}

} // namespace portcls
