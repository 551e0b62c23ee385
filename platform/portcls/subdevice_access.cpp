/*
 * Gives callers a view of an adapter device and handles on its subdevices. registeredSubdevices
 * and registeredPhysicalConnections copy the registered names, categories, links and connections
 * while holding the adapter's mutex. FilterHandle holds a port found by name. EventHandle and
 * PinHandle each open through a FilterHandle and then hold a port reference of their own, through
 * the event entry or the pin, so they stay valid after the filter handle closes. Each open closes
 * what the handle held before. A handle holding nothing returns STATUS_INVALID_HANDLE or a default
 * value.
 */
#include "platform/portcls/subdevice_access.h"

#include "platform/portcls/adapter_device.h"
#include "platform/portcls/pin.h"
#include "platform/portcls/port_object.h"

namespace portcls {

std::vector<SubdeviceRecord> registeredSubdevices(io::DeviceObject* functional) {
    std::vector<SubdeviceRecord> records;
    AdapterDevice* adapter = adapterDeviceOf(functional);
    if (adapter == nullptr) return records;
    kernel::MutexGuard guard(adapter->mutex);
    for (const Subdevice& subdevice : adapter->subdevices) {
        SubdeviceRecord record{subdevice.name, {}, {}};
        // The descriptor is null once the miniport was let go, and then the record has no
        // categories.
        if (const FilterDescriptor* descriptor = subdevice.port->descriptor())
            record.categories.assign(descriptor->Categories,
                                     descriptor->Categories + descriptor->CategoryCount);
        for (const kernel::UnicodeString& link : subdevice.links)
            record.links.emplace_back(link.view());
        records.push_back(std::move(record));
    }
    return records;
}

std::vector<PhysicalConnectionRecord> registeredPhysicalConnections(io::DeviceObject* functional) {
    std::vector<PhysicalConnectionRecord> records;
    AdapterDevice* adapter = adapterDeviceOf(functional);
    if (adapter == nullptr) return records;
    kernel::MutexGuard guard(adapter->mutex);
    // A port not found among the subdevices gives an empty name.
    const auto nameOf = [&](Port* port) {
        for (const Subdevice& subdevice : adapter->subdevices)
            if (subdevice.port == port) return subdevice.name;
        return std::u16string();
    };
    for (const PhysicalConnection& c : adapter->connections)
        records.push_back({nameOf(c.from), c.fromPin, nameOf(c.to), c.toPin});
    return records;
}

kernel::NTSTATUS FilterHandle::open(io::DeviceObject* functional, std::u16string_view name) {
    // Reopening drops any port held before; a failed open leaves the handle closed.
    close();
    return findSubdevicePort(functional, name, &port_);
}

void FilterHandle::close() {
    if (port_ == nullptr) return;
    port_->Release();
    port_ = nullptr;
}

const FilterDescriptor* FilterHandle::descriptor() const {
    return port_ != nullptr ? port_->descriptor() : nullptr;
}

kernel::NTSTATUS FilterHandle::property(const ks::Identifier& property, std::uint32_t node,
                                        void* instance, std::uint32_t instanceSize, void* value,
                                        std::uint32_t valueSize,
                                        std::uint32_t* bytesReturned) const {
    if (port_ == nullptr) return kernel::STATUS_INVALID_HANDLE;
    return port_->property(property, node, instance, instanceSize, value, valueSize, bytesReturned);
}

kernel::NTSTATUS FilterHandle::dataRangeIntersection(std::uint32_t pinId,
                                                     const ks::DataRange* clientRange,
                                                     std::uint32_t length, void* format,
                                                     std::uint32_t* formatLength) const {
    if (port_ == nullptr) return kernel::STATUS_INVALID_HANDLE;
    return port_->dataRangeIntersection(pinId, clientRange, length, format, formatLength);
}

kernel::NTSTATUS EventHandle::open(const FilterHandle& filter, const kernel::Guid& set,
                                   std::uint32_t id, std::uint32_t node, kernel::Event* notify) {
    close();
    if (filter.port_ == nullptr) return kernel::STATUS_INVALID_HANDLE;
    // Entries come from nonpaged pool, because GenerateEventList reads them under a spin lock.
    void* block = kernel::allocatePool(kernel::PoolType::NonPagedNx, sizeof(EventEntry),
                                       pool_tag::eventEntry);
    if (block == nullptr) return kernel::STATUS_INSUFFICIENT_RESOURCES;
    auto* entry = new (block) EventEntry{};
    entry->Notify = notify;
    const kernel::NTSTATUS status = filter.port_->enableEvent(entry, set, id, node);
    // A refused event frees the entry and leaves the handle closed, holding no port reference.
    if (!kernel::succeeded(status)) {
        entry->~EventEntry();
        kernel::freePoolWithTag(block, pool_tag::eventEntry);
        return status;
    }
    // The handle's own reference, so the event outlives the filter handle it came from.
    filter.port_->AddRef();
    port_ = filter.port_;
    entry_ = entry;
    return status;
}

void EventHandle::close() {
    if (entry_ == nullptr) return;
    // Disabled before the entry is freed, so the port's list never holds a freed entry.
    port_->disableEvent(entry_);
    entry_->~EventEntry();
    kernel::freePoolWithTag(entry_, pool_tag::eventEntry);
    entry_ = nullptr;
    // The port reference goes last, after the entry it served is gone.
    port_->Release();
    port_ = nullptr;
}

kernel::NTSTATUS PinHandle::open(const FilterHandle& filter, std::uint32_t pinId,
                                 const ks::DataFormat* format) {
    close();
    if (filter.port_ == nullptr) return kernel::STATUS_INVALID_HANDLE;
    // The port reads the pin's descriptor under its own lock: the subdevice
    // may leave the device, and its descriptor go, at any moment.
    auto* pin = new Pin(filter.port_, pinId);
    if (pin == nullptr) return kernel::STATUS_INSUFFICIENT_RESOURCES;
    const kernel::NTSTATUS status = pin->open(format);
    if (!kernel::succeeded(status)) {
        // Drops the handle's reference. Pin::open has already removed the pin from the port on
        // failure.
        pin->Release();
        return status;
    }
    pin_ = pin;
    return status;
}

void PinHandle::close() {
    if (pin_ == nullptr) return;
    // Pin::close drops the handle's reference, so pin_ must not be used afterwards.
    pin_->close();
    pin_ = nullptr;
}

kernel::NTSTATUS PinHandle::setState(ks::KsState state) {
    return pin_ != nullptr ? pin_->setState(state) : kernel::STATUS_INVALID_HANDLE;
}

ks::KsState PinHandle::state() const { return pin_ != nullptr ? pin_->state() : ks::KsState::Stop; }

bool PinHandle::capture() const { return pin_ != nullptr && pin_->capture(); }

kernel::NTSTATUS PinHandle::position(std::uint32_t* position) const {
    return pin_ != nullptr ? pin_->position(position) : kernel::STATUS_INVALID_HANDLE;
}

kernel::NTSTATUS
PinHandle::accessBuffer(const std::function<void(std::uint32_t position)>& work) const {
    return pin_ != nullptr ? pin_->accessBuffer(work) : kernel::STATUS_INVALID_HANDLE;
}

kernel::NTSTATUS PinHandle::buffer(void** address, std::uint32_t* size) const {
    // The output pointers are checked before the handle, so null pointers fail even on a closed
    // handle.
    if (address == nullptr || size == nullptr) return kernel::STATUS_INVALID_PARAMETER;
    if (pin_ == nullptr) return kernel::STATUS_INVALID_HANDLE;
    return pin_->buffer(address, size);
}

std::uint32_t PinHandle::notificationInterval() const {
    return pin_ != nullptr ? pin_->notificationInterval() : 0;
}

std::uint32_t PinHandle::framingSize() const { return pin_ != nullptr ? pin_->framingSize() : 0; }

std::uint32_t PinHandle::serviceCount() const { return pin_ != nullptr ? pin_->serviceCount() : 0; }

void PinHandle::setServiceRoutine(std::function<void()> routine) {
    if (pin_ != nullptr) pin_->setServiceRoutine(std::move(routine));
}

} // namespace portcls
