#include "board/gpib.h"

#include <cstring>

#include "bus/cpu_link.h"
#include "core/bios_path.h"
#include "util/file.h"
#include "bus/iocore.h"
#include "core/machine_config.h"
#include "bus/memory.h"

GpibState gpib;

namespace {

constexpr uint32_t kRomAddress = 0xD4000;
constexpr uint32_t kRomSize = 0x2000;
// The two 4 KB pages of the ROM window in ram_write_mask (D4000h, D5000h).
constexpr uint16_t kRomWriteEnables = 0x0030;
// Memory switch 4 (byte 3), bit 5: GP-IB board fitted.
constexpr uint32_t kMemSwitchIndex = 3;
constexpr uint8_t kMemSwitchGpib = 0x20;

constexpr uint16_t kPortBase = 0xC0;
constexpr uint16_t kPortCount = 16;
constexpr uint16_t kSequencePort = 11; // CBh in the window

FileHandle *open_firmware(const char *name) {
    char path[FILE_PATH_CAPACITY];
    pccore_bios_path(path, name, sizeof(path));
    return file_open_read(path);
}

bool is_sequence_port(uint16_t port) {
    return port == kPortBase + kSequencePort || (gpib.port2 != 0 && port == gpib.port2 + kSequencePort);
}

// Without a bus to answer, the model completes the one handshake the board
// BIOS waits for at start-up: after 11h then 10h at this port it finds 7F3Fh
// at offset 2 of the work area named by the words at 0000:05C2h (segment)
// and 0000:05C4h (offset).
void board_out(uint16_t port, uint8_t value) {
    if (!is_sequence_port(port)) return;
    if (value == 0x10 && gpib.sequence) {
        const uint32_t area = uint32_t{memory_read16(0x5C2)} * 16 + memory_read16(0x5C4);
        memory_write16(area + 2, 0x7F3F);
    }
    gpib.sequence = (value == 0x11 && !gpib.sequence) ? 1 : 0;
}

uint8_t board_in(uint16_t) {
    return 0xFF;
}

// Board switch register (99h)
//   bits 5-7  first switch byte, shifted up
//   bits 6-7  also the interrupt line: 40h IRQ 10, 00h IRQ 11, 80h IRQ 12, C0h IRQ 13
//   low bits  second switch byte
uint8_t switch_value() {
    uint8_t irq_code = 0;
    switch (gpib.irq) {
    case 10: irq_code = 0x40; break;
    case 12: irq_code = 0x80; break;
    case 13: irq_code = 0xC0; break;
    default: break;
    }
    return static_cast<uint8_t>((gpib.switches[0] << 5) | irq_code | gpib.switches[1]);
}

uint8_t switch_in(uint16_t) {
    return switch_value();
}

// 9Bh: the same, with bit 7 set while the controller is not ready.
uint8_t status_in(uint16_t) {
    return static_cast<uint8_t>((switch_value() & 0x7F) | (gpib.ready ? 0 : 0x80));
}

void attach_window(uint16_t base) {
    for (uint16_t i = 0; i < kPortCount; ++i) {
        iocore_attach_out(base + i, board_out);
        iocore_attach_in(base + i, board_in);
    }
}

} // namespace

void gpib_reset(const MachineConfig &config) {
    gpib = GpibState{};
    FileHandle *file = open_firmware("gpib.rom");
    if (config.mem_sw[kMemSwitchIndex] & kMemSwitchGpib) {
        gpib.irq = config.gpib_settings.irq;
        gpib.switches[0] = static_cast<uint8_t>(config.gpib_settings.switches);
        gpib.switches[1] = static_cast<uint8_t>(config.gpib_settings.switches >> 8);
        gpib.port2 = config.gpib_settings.mode;
        // Read aside first: a short file must leave the window as it was, so
        // that the board counts as absent everywhere.
        uint8_t rom[kRomSize];
        if (file && file_read(file, rom, kRomSize) == kRomSize) {
            std::memcpy(main_memory + kRomAddress, rom, kRomSize);
            gpib.enabled = 1;
            cpu_state.ram_write_mask &= static_cast<uint16_t>(~kRomWriteEnables);
        }
    }
    if (file) file_close(file);
}

void gpib_bind() {
    if (!gpib.enabled) return;
    attach_window(kPortBase);
    iocore_attach_in(0x99, switch_in);
    iocore_attach_in(0x9B, status_in);
    if (gpib.port2 != 0) attach_window(gpib.port2);
}

// The board holds nothing beyond its record and the ROM copy in main memory.
void gpib_term() {}
