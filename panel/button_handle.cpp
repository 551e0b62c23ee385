/*
 * Holds one hidapi handle to the headset's first interface. Opening closes any earlier handle,
 * opens through Kestrel and sets blocking mode, and reads use a time-out.
 */
#include "panel/button_handle.h"

#include "hidlib/kestrel.h"

#include <hidapi/hidapi.h>

namespace panel {

bool ButtonHandle::open(std::uint16_t vendorId, std::uint16_t productId) {
    // Closing first means a repeated open never leaks the earlier handle.
    close();
    m_handle = Kestrel::openFirstInterface(vendorId, productId);
    if (!m_handle) return false;
    hid_set_nonblocking(m_handle, 0);
    return true;
}

void ButtonHandle::close() {
    if (m_handle) hid_close(m_handle);
    m_handle = nullptr;
}

int ButtonHandle::read(std::vector<std::uint8_t>& report, int timeoutMs) {
    if (!m_handle) return -1;
    return hid_read_timeout(m_handle, report.data(), report.size(), timeoutMs);
}

} // namespace panel
