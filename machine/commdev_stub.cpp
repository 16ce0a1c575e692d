// Weak stand-ins for the host platform's comm devices: every id gets one
// shared inert device, a port with nothing attached. The platform layer's own
// definitions take these places once they exist.
#include "machine/commdev.h"

namespace {

uint32_t inert_read(HostCommDevice *, uint8_t *) {
    return 0;
}
uint32_t inert_write(HostCommDevice *, uint8_t) {
    return 0;
}
uint32_t inert_yes(HostCommDevice *) {
    return 1;
}
void inert_nothing(HostCommDevice *) {}
uint8_t inert_status(HostCommDevice *) {
    return 0xF0;
}
intptr_t inert_message(HostCommDevice *, uint32_t, intptr_t) {
    return 0;
}

HostCommDevice inert_device = {HOST_COMM_NOT_CONNECTED, inert_read,    inert_write, inert_yes,
                               inert_nothing,           inert_nothing, inert_yes,   inert_status,
                               inert_message,           inert_nothing};

} // namespace

__attribute__((weak)) HostCommDevice *host_comm_create(uint32_t, uint32_t) {
    return &inert_device;
}

__attribute__((weak)) void host_comm_release(HostCommDevice *dev) {
    if (dev && dev->release) dev->release(dev);
}
