/*
 * Finds the status pipes of an AudioControl interface and reads them. CStatusPipe::Select selects
 * setting 0 of the interface, keeps a pool copy of the answer and records which of its pipes serve
 * as status and bulk pipe. The pipe handles are looked up in that copy until StopThread, or a
 * failed StartThread, forgets it. CPipeReader owns one I/O request that it rebuilds and sends for
 * each read, and an event that its completion routine sets; the status threads wait on that event,
 * and EndPending aborts the pipe so that such a wait ends.
 */
#include "driver/devmodel/uac_status_pipe.h"

#include "platform/kernel/object.h"
#include "platform/usb/bus_status.h"
#include "platform/usb/configuration.h"
#include "platform/usb/select_request.h"

#include <cstring>
#include <span>

namespace {

constexpr std::uint8_t AudioClass = 1;
constexpr std::uint8_t ControlSubclass = 1;

bool IsInPipe(const usb::PipeInformation& pipe, usb::endpoint::TransferType type) {
    // Bit 7 of a USB endpoint address marks an IN endpoint.
    return (pipe.endpointAddress & 0x80) != 0 && pipe.pipeType == type;
}

// Sends abort-pipe for the pipe and waits for it.
kernel::NTSTATUS AbortPipe(IUsbDevice& usb, usb::PipeHandle pipe) {
    usb::PipeRequest abort{};
    abort.header.length = sizeof(abort);
    abort.header.function = usb::Function::abortPipe;
    abort.pipeHandle = pipe;
    return usb.SubmitUrb(&abort.header);
}

} // namespace

IUsbDevice* UsbFaceOf(kernel::IUnknown* outer) {
    void* face = nullptr;
    if (outer == nullptr || !kernel::succeeded(outer->QueryInterface(IID_IUsbDevice, &face)))
        return nullptr;
    auto* usb = static_cast<IUsbDevice*>(face);
    // The reference the query added is dropped at once, so callers must not release the pointer.
    usb->Release();
    return usb;
}

kernel::NTSTATUS CStatusPipe::Select(IUsbDevice& usb, std::uint8_t controlInterface,
                                     const StatusPipeRules& rules, bool* found) {
    *found = false;
    const usb::ConfigurationDescriptor* configuration = usb.GetConfigurationDescriptor();
    // A device without a configuration descriptor gives success, with *found still false.
    if (configuration == nullptr) return kernel::STATUS_SUCCESS;
    const usb::ConfigurationView view(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(configuration), configuration->wTotalLength.value()));
    const usb::InterfaceDescriptor* interface = view.findInterface({.number = controlInterface,
                                                                    .alternateSetting = 0,
                                                                    .interfaceClass = AudioClass,
                                                                    .subclass = ControlSubclass});
    if (interface == nullptr || interface->bNumEndpoints == 0) return kernel::STATUS_SUCCESS;
    usb::RequestBlock request;
    if (!kernel::succeeded(usb::buildSelectInterface(view, usb.GetConfigurationHandle(), interface,
                                                     SelectRequestTag, request)))
        return kernel::STATUS_SUCCESS;
    const kernel::NTSTATUS status = usb.SubmitUrb(request.header());
    if (!kernel::succeeded(status)) return status;

    const usb::InterfaceInformation& answer = request.as<usb::SelectInterfaceRequest>()->interface;
    // The answer lives in the local request block, which ends when Select returns; the copy keeps
    // the pipe handles that PipeAt reads later.
    CPoolBuffer copy(kernel::PoolType::NonPagedNx, answer.length, SelectRequestTag);
    if (!copy.IsValid()) return kernel::STATUS_INSUFFICIENT_RESOURCES;
    std::memcpy(copy.Get(), &answer, answer.length);
    const auto* information = copy.Get<const usb::InterfaceInformation>();
    std::uint8_t index = 0;
    // Example with UAC2 rules: pipes bulk IN then interrupt IN of 6 bytes give second pipe 0 and
    // status pipe 1. Under UAC1 rules the 6-byte pipe does not match size 2, and nothing is kept.
    // A further bulk IN pipe ends the scan, leaving later pipes unexamined.
    for (const usb::PipeInformation& pipe : information->pipes()) {
        if (m_StatusPipe == NoPipe && IsInPipe(pipe, usb::endpoint::TransferType::interrupt) &&
            pipe.maximumPacketSize == rules.statusPacketSize)
            m_StatusPipe = index;
        else if (rules.secondBulkPipe && IsInPipe(pipe, usb::endpoint::TransferType::bulk)) {
            if (m_SecondPipe != NoPipe) break;
            m_SecondPipe = index;
        }
        ++index;
    }
    // No status pipe means no bulk pipe either, and the copy is freed as it goes out of scope.
    if (m_StatusPipe == NoPipe) {
        m_SecondPipe = NoPipe;
        return kernel::STATUS_SUCCESS;
    }
    m_Information = std::move(copy);
    *found = true;
    return kernel::STATUS_SUCCESS;
}

kernel::NTSTATUS CStatusPipe::StartThread(kernel::ThreadStart start, void* context, int priority) {
    const kernel::NTSTATUS status = m_Thread.Start(start, context, priority);
    // With no thread to use them, the copy and the pipe indices are dropped.
    if (!kernel::succeeded(status)) Forget();
    return status;
}

void CStatusPipe::StopThread() {
    if (!m_Thread.Running()) return;
    m_Thread.Stop();
    Forget();
}

void CStatusPipe::Forget() {
    m_Information = CPoolBuffer();
    m_StatusPipe = NoPipe;
    m_SecondPipe = NoPipe;
}

usb::PipeHandle CStatusPipe::PipeAt(std::uint8_t index) const {
    if (index == NoPipe || !m_Information.IsValid()) return nullptr;
    const auto* information = m_Information.Get<const usb::InterfaceInformation>();
    return index < information->numberOfPipes ? information->pipes()[index].pipeHandle : nullptr;
}

CPipeReader::CPipeReader(IUsbDevice& usb, usb::PipeHandle pipe, void* buffer, std::uint32_t length)
    : m_Usb(usb), m_pBuffer(buffer), m_ulLength(length), m_Pipe(pipe), m_pIrp(usb.AllocateIrp()) {}

CPipeReader::~CPipeReader() {
    if (m_pIrp != nullptr) m_Usb.FreeIrp(m_pIrp);
}

kernel::NTSTATUS CPipeReader::Submit() {
    // The request is rebuilt for each read, since a completed transfer writes its length back into
    // it, and BytesRead reports that length.
    m_Request = {};
    m_Request.header.length = sizeof(m_Request);
    m_Request.header.function = usb::Function::bulkOrInterruptTransfer;
    m_Request.transfer.pipeHandle = m_Pipe;
    m_Request.transfer.transferFlags =
        usb::transfer_flags::directionIn | usb::transfer_flags::shortTransferOk;
    m_Request.transfer.transferBuffer = m_pBuffer;
    m_Request.transfer.transferBufferLength = m_ulLength;
    // The request is reused rather than allocated anew; its status reads as not supported until
    // the stack sets one.
    io::reuseIrp(m_pIrp, kernel::STATUS_NOT_SUPPORTED);
    io::IoStackLocation* location = io::nextStackLocation(m_pIrp);
    location->majorFunction = io::major::InternalDeviceControl;
    location->parameters.deviceIoControl.ioControlCode = usb::internal_ioctl::submitRequest;
    location->parameters.others.argument1 = &m_Request;
    // The routine runs on success, error and cancel alike, so the event is set however the read
    // ends.
    io::setCompletionRoutine(m_pIrp, OnComplete, this, true, true, true);
    // The event is cleared before sending, since the completion may run before SendIrp returns.
    m_Completed.clear();
    return m_Usb.SendIrp(m_pIrp);
}

bool CPipeReader::Succeeded() const { return kernel::succeeded(m_pIrp->ioStatus.status); }

void CPipeReader::WaitIdle() {
    kernel::waitForSingleObject(m_Completed, kernel::Timeout::infinite());
}

void CPipeReader::EndPending() {
    if (!kernel::succeeded(AbortPipe(m_Usb, m_Pipe)) && m_pIrp != nullptr) io::cancelIrp(m_pIrp);
}

// The request stays the reader's: it is sent again or given back.
kernel::NTSTATUS CPipeReader::OnComplete(io::DeviceObject*, io::Irp*, void* context) {
    static_cast<CPipeReader*>(context)->m_Completed.set();
    // More processing required keeps the I/O manager from finishing the request, so the reader may
    // send it again or free it.
    return kernel::STATUS_MORE_PROCESSING_REQUIRED;
}
