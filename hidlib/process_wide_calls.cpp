/*
 * Runs hidapi's enumeration and opens one at a time, each behind the same process-wide mutex, so
 * calls that go through these wrappers from different threads never overlap.
 */
#include "hidlib/process_wide_calls.h"

#include <mutex>

namespace kestrel {

namespace {

std::mutex& processWideLock() {
    // A function-local static is built on first use, so the lock exists before any caller takes
    // it, whatever order the process's statics start in.
    static std::mutex lock;
    return lock;
}

} // namespace

hid_device_info* enumerateInterfaces(std::uint16_t vendorId, std::uint16_t productId) {
    std::lock_guard<std::mutex> locker(processWideLock());
    return hid_enumerate(vendorId, productId);
}

hid_device* openInterface(const char* path) {
    // A null path returns before the lock is taken and never reaches hid_open_path.
    if (!path) return nullptr;
    std::lock_guard<std::mutex> locker(processWideLock());
    return hid_open_path(path);
}

hid_device* openFirstInterface(std::uint16_t vendorId, std::uint16_t productId) {
    std::lock_guard<std::mutex> locker(processWideLock());
    return hid_open(vendorId, productId, nullptr);
}

} // namespace kestrel
