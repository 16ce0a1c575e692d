#pragma once
// The MIDI interfaces on a bare main board (no CPU; time moves through the
// scheduler), each MIDI port replaced by a recording end point after the
// power-on reset, so that a test scripts port I/O and reads what went out.
#include <gtest/gtest.h>

#include <deque>
#include <initializer_list>
#include <vector>

#include "core/host_platform.h"
#include "core/machine_config.h"
#include "bus/pic.h"
#include "midi/midi.h"
#include "tests/board/sysports_test_rig.h"

// A MIDI port that keeps every byte written to it, hands out scripted input
// and counts reset messages.
struct RecordingPort {
    HostCommDevice device; // first, so that the device pointer is the port's
    std::vector<uint8_t> sent;
    std::deque<uint8_t> incoming;
    uint32_t accept = 1; // what write answers
    int resets = 0;

    static RecordingPort *of(HostCommDevice *d) { return reinterpret_cast<RecordingPort *>(d); }
    static uint32_t read(HostCommDevice *d, uint8_t *byte) {
        RecordingPort *p = of(d);
        if (p->incoming.empty()) return 0;
        *byte = p->incoming.front();
        p->incoming.pop_front();
        return 1;
    }
    static uint32_t write(HostCommDevice *d, uint8_t byte) {
        RecordingPort *p = of(d);
        if (p->accept) p->sent.push_back(byte);
        return p->accept;
    }
    static uint8_t retry(HostCommDevice *) { return 0; }
    static void nothing(HostCommDevice *) {}
    static uint32_t ready(HostCommDevice *) { return 1; }
    static uint8_t status(HostCommDevice *) { return 0; }
    static intptr_t message(HostCommDevice *d, uint32_t number, intptr_t) {
        if (number == HOST_COMM_RESET) ++of(d)->resets;
        return 0;
    }

    explicit RecordingPort(uint32_t connection = HOST_COMM_MIDI)
        : device{connection, read, write, retry, nothing, nothing, ready, status, message, nothing} {}
    // The bytes sent since the last call.
    std::vector<uint8_t> take() {
        std::vector<uint8_t> out;
        out.swap(sent);
        return out;
    }
};

// Bnh 7Bh 00h on every channel.
inline std::vector<uint8_t> all_notes_off_bytes() {
    std::vector<uint8_t> out;
    for (uint8_t ch = 0; ch < 16; ++ch)
        out.insert(out.end(), {uint8_t(0xB0 | ch), 0x7B, 0x00});
    return out;
}

class MidiBoardTest : public BoardTest {
  protected:
    static constexpr uint16_t kMpuData = 0xE0D0; // option 82h: IRQ 6
    static constexpr uint16_t kMpuCommand = 0xE0D2;
    static constexpr uint8_t kSmpuOption = 0x91; // E4D0h, IRQ 5
    static constexpr uint16_t kSmpuBase = 0xE4D0;
    static constexpr uint16_t kSmpuCommand = kSmpuBase + 2;

    void SetUp() override {
        set_clock(2457600, 16);
        machine_config.mpu_enable = 1;
        machine_config.mpu_opt = 0x82;
        machine_config.smpu_enable = 1;
        machine_config.smpu_opt = kSmpuOption;
        mpu98ii_construct();
        smpu98_construct();
    }
    void TearDown() override {
        detach_ports();
        BoardTest::TearDown();
    }

    // Power-on reset and bind of both interfaces, then the recording ports.
    void power_on_interfaces() {
        detach_ports();
        power_on();
        pic = PicState{};
        mpu98ii_reset(machine_config);
        smpu98_reset(machine_config);
        mpu98ii_bind();
        smpu98_bind();
        replace(mpu98ii_comm, mpu_port);
        replace(smpu98_comm_a, port_a);
        replace(smpu98_comm_b, port_b);
    }
    static void replace(HostCommDevice *&slot, RecordingPort &port) {
        host_comm_release(slot);
        slot = &port.device;
        port.take();
    }
    // The recording ports are the test's; nothing of the interfaces frees them.
    static void detach_ports() {
        for (HostCommDevice **slot : {&mpu98ii_comm, &smpu98_comm_a, &smpu98_comm_b}) {
            if (*slot && (*slot)->release != RecordingPort::nothing) host_comm_release(*slot);
            *slot = nullptr;
        }
    }

    static bool irq_raised(uint8_t irq) { return pic.unit[irq >> 3].irr >> (irq & 7) & 1; }
    static void out(uint16_t port, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes)
            iocore_out8(port, b);
    }
    // Reads the data port until the interface reports nothing to read.
    static std::vector<uint8_t> drain(uint16_t data_port) {
        std::vector<uint8_t> got;
        for (int i = 0; i < 300 && !(iocore_inp8(data_port + 2) & 0x80); ++i)
            got.push_back(iocore_inp8(data_port));
        return got;
    }

    RecordingPort mpu_port, port_a, port_b;
};
