/*
 * Implements the port object that both port kinds share. Init binds a miniport and its checked
 * filter descriptor under mutex_. property and enableEvent look items up in the automation table
 * of the filter or of a node, then call the item's handler with the miniport. Events live in
 * events_ under a spin lock so GenerateEventList can scan them, while binding, the descriptor and
 * pins_ stay under mutex_. releaseMiniport detaches every open pin before the miniport goes, and
 * after that every request answers STATUS_DEVICE_NOT_CONNECTED.
 */
#include "platform/portcls/port_object.h"

#include "platform/portcls/adapter_device.h"
#include "platform/portcls/descriptor_check.h"
#include "platform/portcls/pin.h"
#include "platform/portcls/service_group.h"

#include <algorithm>

namespace portcls {

namespace {
// How the port layer finds its own object behind an interface.
constexpr kernel::Guid IID_PortObject = kernel::makeGuid("{8C91CC41-2BD4-46E0-BA9D-5A9F8BEE0CC0}");

// The verb of a request without the node flag.
constexpr std::uint32_t verbOf(std::uint32_t flags) { return flags & ~ks::property_verb::topology; }

// Picks the filter's own table for nodeNone, otherwise the node's table. Callers check the node
// against NodeCount first.
const AutomationTable* tableOf(const FilterDescriptor& descriptor, std::uint32_t node) {
    return node == nodeNone ? descriptor.AutomationTable : descriptor.Nodes[node].AutomationTable;
}
} // namespace

Port* portOf(kernel::IUnknown* unknown) {
    if (unknown == nullptr) return nullptr;
    void* object = nullptr;
    // The query fails for any object that is not a Port, so foreign unknowns give null.
    if (!kernel::succeeded(unknown->QueryInterface(IID_PortObject, &object))) return nullptr;
    auto* port = static_cast<Port*>(object);
    port->Release(); // the caller's reference keeps it
    return port;
}

// Open pins hold the port, so none is left here; a miniport that never
// held its port may still be bound.
Port::~Port() {
    // Runs even when Init never bound the port. A miniport still held here is released last.
    forgetBoundPort(this);
    if (miniport_ != nullptr) miniport_->Release();
}

kernel::NTSTATUS Port::QueryInterface(const kernel::Guid& id, void** object) {
    void* found = nullptr;
    // IUnknown is answered through IPortEvents, the same base that unknown() returns, so every
    // IUnknown pointer to the port is the same.
    if (id == kernel::IID_IUnknown || id == IID_IPortEvents)
        found = static_cast<IPortEvents*>(this);
    else if (id == IID_IPort)
        found = kind_ == Kind::Topology ? static_cast<IPort*>(static_cast<IPortTopology*>(this))
                                        : static_cast<IPort*>(static_cast<IPortWaveCyclic*>(this));
    else if (id == IID_IPortTopology && kind_ == Kind::Topology)
        found = static_cast<IPortTopology*>(this);
    else if (id == IID_IPortWaveCyclic && kind_ == Kind::WaveCyclic)
        found = static_cast<IPortWaveCyclic*>(this);
    else if (id == IID_IPortClsVersion)
        found = static_cast<IPortClsVersion*>(this);
    else if (id == IID_IUnregisterSubdevice)
        found = static_cast<IUnregisterSubdevice*>(this);
    else if (id == IID_IUnregisterPhysicalConnection)
        found = static_cast<IUnregisterPhysicalConnection*>(this);
    else if (id == IID_PortObject)
        found = this;
    *object = found;
    // Unknown ids leave *object null and take no reference. Every hit takes one reference, which
    // the caller owns.
    if (found == nullptr) return kernel::STATUS_INVALID_PARAMETER;
    AddRef();
    return kernel::STATUS_SUCCESS;
}

std::uint32_t Port::Release() {
    const std::uint32_t left = refs_.drop();
    // The count reaching zero deletes the port, so the caller must not touch it after a zero
    // return.
    if (left == 0) delete this;
    return left;
}

kernel::NTSTATUS Port::Init(io::DeviceObject* deviceObject, io::Irp*, kernel::IUnknown* miniport,
                            kernel::IUnknown* unknownAdapter,
                            const io::ResourceList* resourceList) {
    if (adapterDeviceOf(deviceObject) == nullptr || miniport == nullptr)
        return kernel::STATUS_INVALID_PARAMETER;
    kernel::MutexGuard guard(mutex_);
    // A port binds once. device_ stays set after releaseMiniport, so a second Init is refused even
    // then.
    if (miniport_ != nullptr || device_ != nullptr) return kernel::STATUS_INVALID_DEVICE_REQUEST;

    void* bound = nullptr;
    kernel::NTSTATUS status = kernel::STATUS_SUCCESS;
    if (kind_ == Kind::Topology) {
        status = miniport->QueryInterface(IID_IMiniportTopology, &bound);
        if (!kernel::succeeded(status)) return kernel::STATUS_INVALID_PARAMETER;
        auto* topology = static_cast<IMiniportTopology*>(bound);
        // Stored before the miniport's Init runs, so the failure path below can release it in one
        // place.
        miniport_ = topology;
        status = topology->Init(unknownAdapter, resourceList, this);
    } else {
        status = miniport->QueryInterface(IID_IMiniportWaveCyclic, &bound);
        if (!kernel::succeeded(status)) return kernel::STATUS_INVALID_PARAMETER;
        auto* wave = static_cast<IMiniportWaveCyclic*>(bound);
        miniport_ = wave;
        status = wave->Init(unknownAdapter, resourceList, this);
    }
    const FilterDescriptor* descriptor = nullptr;
    if (kernel::succeeded(status)) status = miniport_->GetDescription(&descriptor);
    if (kernel::succeeded(status) && !descriptorIsSound(descriptor))
        status = kernel::STATUS_INVALID_PARAMETER;
    // On any failure, including a descriptor that descriptorIsSound rejects, the queried interface
    // is released and the port stays unbound.
    if (!kernel::succeeded(status)) {
        IMiniport* failed = miniport_;
        miniport_ = nullptr;
        failed->Release();
        return status;
    }
    descriptor_ = descriptor;
    device_ = deviceObject;
    // Only a port whose whole binding succeeded is recorded against the device.
    noteBoundPort(deviceObject, this);
    return kernel::STATUS_SUCCESS;
}

const FilterDescriptor* Port::descriptor() {
    kernel::MutexGuard guard(mutex_);
    return descriptor_;
}

void Port::Notify(IServiceGroup* serviceGroup) {
    if (serviceGroup != nullptr) serviceGroup->RequestService();
}

void Port::AddEventToEventList(EventEntry* eventEntry) {
    if (eventEntry == nullptr) return;
    kernel::SpinLockGuard guard(eventsLock_);
    if (std::find(events_.begin(), events_.end(), eventEntry) == events_.end())
        events_.push_back(eventEntry);
}

void Port::GenerateEventList(const kernel::Guid* set, std::uint32_t eventId, bool pinEvent,
                             std::uint32_t pinId, bool nodeEvent, std::uint32_t nodeId) {
    if (set == nullptr) return;
    kernel::SpinLockGuard guard(eventsLock_);
    for (EventEntry* entry : events_) {
        // An event matches on set and id. The pin and node ids are compared only when the caller's
        // pinEvent or nodeEvent flag asks for it.
        if (*entry->EventItem->Set != *set || entry->EventItem->Id != eventId) continue;
        if (pinEvent && entry->PinId != pinId) continue;
        if (nodeEvent && entry->NodeId != nodeId) continue;
        // Signalled counts every match, and Notify is set for each match that has one.
        ++entry->Signalled;
        if (entry->Notify != nullptr) entry->Notify->set();
    }
}

kernel::NTSTATUS Port::UnregisterSubdevice(io::DeviceObject* deviceObject,
                                           kernel::IUnknown* unknown) {
    return unregisterSubdevice(deviceObject, unknown);
}

kernel::NTSTATUS Port::UnregisterPhysicalConnection(io::DeviceObject* deviceObject,
                                                    kernel::IUnknown* fromUnknown,
                                                    std::uint32_t fromPin,
                                                    kernel::IUnknown* toUnknown,
                                                    std::uint32_t toPin) {
    return unregisterPhysicalConnection(deviceObject, fromUnknown, fromPin, toUnknown, toPin);
}

const PropertyItem* Port::findProperty(std::uint32_t node, const ks::Identifier& property,
                                       kernel::NTSTATUS* status) {
    // Example: with NodeCount 3, node 2 is looked up and node 3 fails. nodeNone always means the
    // filter.
    if (node != nodeNone && node >= descriptor_->NodeCount) {
        *status = kernel::STATUS_INVALID_PARAMETER;
        return nullptr;
    }
    const AutomationTable* table = tableOf(*descriptor_, node);
    if (table != nullptr) {
        for (std::uint32_t i = 0; i < table->PropertyCount; ++i) {
            const PropertyItem& item = table->Properties[i];
            if (*item.Set == property.Set && item.Id == property.Id) return &item;
        }
    }
    *status = kernel::STATUS_NOT_SUPPORTED;
    return nullptr;
}

kernel::NTSTATUS Port::property(const ks::Identifier& property, std::uint32_t node, void* instance,
                                std::uint32_t instanceSize, void* value, std::uint32_t valueSize,
                                std::uint32_t* bytesReturned) {
    if (bytesReturned == nullptr) return kernel::STATUS_INVALID_PARAMETER;
    *bytesReturned = 0;
    const std::uint32_t verb = verbOf(property.Flags);
    // Only get, set and basic support pass; the node flag was stripped by verbOf.
    if (verb != ks::property_verb::get && verb != ks::property_verb::set &&
        verb != ks::property_verb::basicSupport)
        return kernel::STATUS_INVALID_PARAMETER;
    if ((instanceSize != 0 && instance == nullptr) || (valueSize != 0 && value == nullptr))
        return kernel::STATUS_INVALID_PARAMETER;

    // Held across the handler, so the miniport and descriptor cannot go while it runs.
    kernel::MutexGuard guard(mutex_);
    if (miniport_ == nullptr) return kernel::STATUS_DEVICE_NOT_CONNECTED;
    kernel::NTSTATUS status = kernel::STATUS_SUCCESS;
    const PropertyItem* item = findProperty(node, property, &status);
    if (item == nullptr) return status;
    // Basic support always reaches the handler, which describes the property.
    if (verb != ks::property_verb::basicSupport && (item->Flags & verb) == 0)
        return kernel::STATUS_INVALID_DEVICE_REQUEST;
    if (item->Handler == nullptr) return kernel::STATUS_NOT_SUPPORTED;

    PropertyRequest request{miniport_,    nullptr,  node,      item, verb,
                            instanceSize, instance, valueSize, value};
    status = item->Handler(&request);
    // A handler never reports more bytes written than the room it was given,
    // except as the size a sizing answer needs.
    *bytesReturned = request.ValueSize;
    return status;
}

kernel::NTSTATUS Port::enableEvent(EventEntry* entry, const kernel::Guid& set, std::uint32_t id,
                                   std::uint32_t node) {
    kernel::MutexGuard guard(mutex_);
    if (miniport_ == nullptr) return kernel::STATUS_DEVICE_NOT_CONNECTED;
    if (node != nodeNone && node >= descriptor_->NodeCount) return kernel::STATUS_INVALID_PARAMETER;
    const AutomationTable* table = tableOf(*descriptor_, node);
    const EventItem* item = nullptr;
    for (std::uint32_t i = 0; table != nullptr && i < table->EventCount; ++i)
        if (*table->Events[i].Set == set && table->Events[i].Id == id) item = &table->Events[i];
    if (item == nullptr) return kernel::STATUS_NOT_SUPPORTED;
    if ((item->Flags & ks::event_verb::enable) == 0) return kernel::STATUS_INVALID_DEVICE_REQUEST;

    entry->EventItem = item;
    entry->NodeId = node;
    // Entries made here belong to the filter or a node, never to a pin.
    entry->PinId = nodeNone;
    // Without a handler, the port itself keeps the entry in the list.
    if (item->Handler == nullptr) {
        AddEventToEventList(entry);
        return kernel::STATUS_SUCCESS;
    }
    EventRequest request{miniport_, nullptr, node, item, entry, event_verb::add};
    const kernel::NTSTATUS status = item->Handler(&request);
    // A failed handler may already have put the entry in the list, so any copy is removed before
    // the caller frees it.
    if (!kernel::succeeded(status)) {
        kernel::SpinLockGuard events(eventsLock_);
        events_.erase(std::remove(events_.begin(), events_.end(), entry), events_.end());
    }
    return status;
}

void Port::disableEvent(EventEntry* entry) {
    {
        // Leaves the list first, so a GenerateEventList scan cannot reach the entry while the
        // handler tears it down.
        kernel::SpinLockGuard events(eventsLock_);
        events_.erase(std::remove(events_.begin(), events_.end(), entry), events_.end());
    }
    kernel::MutexGuard guard(mutex_);
    // A port that lost its miniport skips the handler, and so does an item without one.
    if (miniport_ == nullptr || entry->EventItem->Handler == nullptr) return;
    EventRequest request{miniport_,        nullptr, entry->NodeId,
                         entry->EventItem, entry,   event_verb::remove};
    (void)entry->EventItem->Handler(&request); // disabling cannot be refused
}

kernel::NTSTATUS Port::newStream(Pin* pin, std::uint32_t pinId, const ks::DataFormat* format,
                                 bool* capture, IMiniportWaveCyclicStream** stream,
                                 IDmaChannel** dmaChannel, IServiceGroup** serviceGroup) {
    // The format must at least hold a full ks::DataFormat.
    if (format == nullptr || format->FormatSize < sizeof(ks::DataFormat) || capture == nullptr)
        return kernel::STATUS_INVALID_PARAMETER;
    kernel::MutexGuard guard(mutex_);
    if (miniport_ == nullptr) return kernel::STATUS_DEVICE_NOT_CONNECTED;
    if (kind_ != Kind::WaveCyclic || pinId >= descriptor_->PinCount)
        return kernel::STATUS_INVALID_PARAMETER;
    const PinDescriptor& descriptor = descriptor_->Pins[pinId];
    // Data leaving the filter through the pin is captured data.
    *capture = descriptor.DataFlow == ks::PinDataFlow::Out;
    const auto open = static_cast<std::uint32_t>(
        std::count_if(pins_.begin(), pins_.end(), [&](Pin* p) { return p->pinId() == pinId; }));
    if (open >= std::min(descriptor.MaxFilterInstanceCount, descriptor.MaxGlobalInstanceCount))
        return kernel::STATUS_INSUFFICIENT_RESOURCES;
    if (!formatFitsPin(descriptor, *format)) return kernel::STATUS_NO_MATCH;

    const kernel::NTSTATUS status = static_cast<IMiniportWaveCyclic*>(miniport_)->NewStream(
        stream, nullptr, kernel::PoolType::NonPagedNx, pinId, *capture, format, dmaChannel,
        serviceGroup);
    // Added under mutex_ with the count above, so two opens cannot both pass the limit. This can
    // run before Pin::open has stored its stream, which is why the pin checks detached_.
    if (kernel::succeeded(status)) pins_.push_back(pin);
    return status;
}

kernel::NTSTATUS Port::dataRangeIntersection(std::uint32_t pinId, const ks::DataRange* clientRange,
                                             std::uint32_t length, void* format,
                                             std::uint32_t* formatLength) {
    if (clientRange == nullptr || formatLength == nullptr) return kernel::STATUS_INVALID_PARAMETER;
    kernel::MutexGuard guard(mutex_);
    if (miniport_ == nullptr) return kernel::STATUS_DEVICE_NOT_CONNECTED;
    if (pinId >= descriptor_->PinCount) return kernel::STATUS_INVALID_PARAMETER;
    const PinDescriptor& pin = descriptor_->Pins[pinId];
    // The pin's ranges in order, attribute lists skipped; the first that
    // the miniport intersects with the client's range gives the format.
    for (std::uint32_t i = 0; i < pin.DataRangesCount; ++i) {
        const ks::DataRange* range = pin.DataRanges[i].Range;
        // A range flagged with attributes has its following entry stepped over by the index.
        if ((range->Flags & ks::data_flags::attributes) != 0) ++i;
        const kernel::NTSTATUS status = miniport_->DataRangeIntersection(
            pinId, clientRange, range, length, format, formatLength);
        // Any answer other than STATUS_NO_MATCH ends the search, success or failure alike.
        if (status != kernel::STATUS_NO_MATCH) return status;
    }
    return kernel::STATUS_NO_MATCH;
}

void Port::pinClosed(Pin* pin) {
    kernel::MutexGuard guard(mutex_);
    // Removing a pin that is not in the list does nothing.
    pins_.erase(std::remove(pins_.begin(), pins_.end(), pin), pins_.end());
}

void Port::powerChangeNotify(io::DevicePowerState state) {
    kernel::MutexGuard guard(mutex_);
    if (miniport_ == nullptr) return;
    void* object = nullptr;
    // The notification interface is optional; a miniport without it gets no power notice.
    if (!kernel::succeeded(miniport_->QueryInterface(IID_IPowerNotify, &object))) return;
    auto* notify = static_cast<IPowerNotify*>(object);
    notify->PowerChangeNotify(state);
    notify->Release();
}

void Port::releaseMiniport() {
    // Keeps the port alive until the end, in case releasing the miniport drops one of its
    // remaining references.
    AddRef(); // the miniport may hold the last reference but one
    IMiniport* miniport = nullptr;
    {
        kernel::MutexGuard guard(mutex_);
        // The streams go before the miniport that made them.
        const std::vector<Pin*> pins = pins_;
        // Pins are only detached, not closed. Each stays alive without a stream until its handle
        // closes it.
        for (Pin* pin : pins) pin->detach();
        pins_.clear();
        miniport = miniport_;
        miniport_ = nullptr;
        descriptor_ = nullptr;
    }
    // Released after mutex_ is dropped.
    if (miniport != nullptr) miniport->Release();
    Release();
}

kernel::NTSTATUS PcNewPort(IPort** port, const kernel::Guid& classId) {
    if (port == nullptr) return kernel::STATUS_INVALID_PARAMETER;
    *port = nullptr;
    Port::Kind kind = Port::Kind::Topology;
    if (classId == CLSID_PortWaveCyclic)
        kind = Port::Kind::WaveCyclic;
    else if (classId != CLSID_PortTopology)
        return kernel::STATUS_INVALID_PARAMETER;
    auto* object = new Port(kind);
    // The null check covers an allocation that returns null.
    if (object == nullptr) return kernel::STATUS_INSUFFICIENT_RESOURCES;
    void* asked = nullptr;
    (void)object->QueryInterface(IID_IPort, &asked);
    // QueryInterface added a reference, so one reference remains after this call, owned by *port.
    object->Release(); // the creator's reference now travels as IPort
    *port = static_cast<IPort*>(asked);
    return kernel::STATUS_SUCCESS;
}

} // namespace portcls
