// Temporary end points until the host platform layer lands: every port gets
// the inert device (nothing connected, accepts no byte, never delivers one).
// The definitions are weak so that the real ones take over without a clash.
#include "machine/pc9861k_host_comm.h"

namespace {

uint32_t inert_read(HostCommDevice *, uint8_t *) {
    return 0;
}
uint32_t inert_write(HostCommDevice *, uint8_t) {
    return 0;
}
uint8_t inert_one(HostCommDevice *) {
    return 1;
}
void inert_nothing(HostCommDevice *) {}
uint8_t inert_status(HostCommDevice *) {
    return 0xF0;
}
intptr_t inert_message(HostCommDevice *, uint32_t, intptr_t) {
    return 0;
}

HostCommDevice inert_device = {
    0,         inert_read,   inert_write,   inert_one,    inert_nothing, inert_nothing,
    inert_one, inert_status, inert_message, inert_nothing};

} // namespace

__attribute__((weak)) HostCommDevice *host_comm_create(uint32_t, intptr_t) {
    return &inert_device;
}

__attribute__((weak)) void host_comm_release(HostCommDevice *device) {
    if (device && device->release) device->release(device);
}
