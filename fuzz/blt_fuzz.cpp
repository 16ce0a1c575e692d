// libFuzzer target: the BitBLT engine driven by random register writes
// through the board ports and the memory-mapped block, transfer-buffer reads
// and writes and starts, on every board model. Video memory sits between
// two guard zones (64 KiB before it; everything from 410000h up, which no
// operation may reach) and the transfer buffer's last two spare bytes hold a
// canary (a line may overhang into the first two only); any change to them,
// or a transfer position outside the buffer, aborts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/blt_fuzz.h"
#include "fuzz/fuzz_support.h"
#include "core/machine_config.h"
#include "machine/pccore.h"
#include "tests/machine/plain_machine.h"
#include "tests/wab/clvga_ports.h"

namespace {

using namespace clvga_test;

constexpr size_t kGuardBefore = 0x10000;
constexpr uint32_t kReachLimit = 0x410000;
constexpr uint8_t kGuardByte = 0xA5;
constexpr uint8_t kCanary[2] = {0x5A, 0xC3};

uint8_t *guarded = nullptr;   // kGuardBefore bytes, then the chip's video memory
uint8_t *chip_vram = nullptr; // the chip's own buffer, set aside

void set_up() {
    configure_plain_machine(machine_config);
    machine_config.wab_enable = 1;
    machine_config.wab_type = 0x5B;
    machine_config.pci_enable = 1; // so that the GD5446 can be chosen
    clvga_create();
    pccore_init();
    pccore_reset();
    // The chip's own buffer is kept (reachable) and replaced by one with a
    // guard zone in front.
    chip_vram = clvga_vram;
    guarded = new uint8_t[kGuardBefore + kClvgaVramSize];
    std::memset(guarded, kGuardByte, kGuardBefore + kClvgaVramSize);
    clvga_vram = guarded + kGuardBefore;
    clvga->vram = clvga_vram;
}

// Compared a zone's length at a time (a byte loop here would be
// instrumented and dominate the run).
bool all_guard(const uint8_t *p, size_t n) {
    static const std::vector<uint8_t> zone(kGuardBefore, kGuardByte);
    for (size_t at = 0; at < n; at += zone.size())
        if (std::memcmp(p + at, zone.data(), std::min(zone.size(), n - at)) != 0) return false;
    return true;
}

void check_buffer() {
    const ClvgaState &s = *clvga;
    if (s.blt_buffer_spare[2] != kCanary[0] || s.blt_buffer_spare[3] != kCanary[1])
        fuzz_fail("a kernel wrote past the transfer buffer's spare bytes");
    if (s.blt_buffer_end > kClvgaBltBufferSize || s.blt_buffer_pos > s.blt_buffer_end)
        fuzz_fail("a transfer position left the buffer");
}

void act(FuzzInput &in) {
    const uint8_t op = in.next() % BLT_FUZZ_ACTIONS;
    switch (op) {
    case BLT_FUZZ_GR: {
        const uint8_t index = in.next();
        write_reg(GR, uint8_t(index & 0x80 ? index : index & 0x3F), in.next());
        break;
    }
    case BLT_FUZZ_BLOCK_WRITE: {
        const uint8_t offset = in.next();
        clvga_mmio_write(clvga, offset & 0x7F, in.next());
        break;
    }
    case BLT_FUZZ_BLOCK_READ: (void)clvga_mmio_read(clvga, in.next()); break;
    case BLT_FUZZ_BUFFER_WRITE: {
        const uint8_t width = in.next() & 3;
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t{in.next()} << (8 * i);
        if (width == 0) clvga_blt_fifo_write_b(0, uint8_t(v));
        if (width == 1) clvga_blt_fifo_write_w(0, uint16_t(v));
        if (width == 2) clvga_blt_fifo_write_d(0, v);
        if (width == 3) clvga_vram_write_b(0xA0000 + (v >> 16), uint8_t(v)); // the VGA aperture's route
        break;
    }
    case BLT_FUZZ_BUFFER_READ: {
        const uint8_t width = in.next() & 3;
        if (width == 0) (void)clvga_blt_fifo_read_b(0);
        if (width == 1) (void)clvga_blt_fifo_read_w(0);
        if (width >= 2) (void)clvga_blt_fifo_read_d(0);
        break;
    }
    case BLT_FUZZ_SR: {
        const uint8_t index = in.next();
        write_reg(SR, index, in.next());
        break;
    }
    case BLT_FUZZ_CR: {
        const uint8_t index = in.next();
        write_reg(CR, index, in.next());
        (void)read_reg(CR, index); // a CR27h read opens GR33h on the GD5446
        break;
    }
    default: { // a run of bytes for a system-to-video line
        const uint32_t count = uint32_t(in.next()) * 8;
        uint8_t v = in.next();
        for (uint32_t i = 0; i < count; ++i)
            clvga_blt_fifo_write_b(0, v = uint8_t(v * 5 + 1));
        break;
    }
    }
    check_buffer();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = (set_up(), true);
    (void)ready;
    FuzzInput in{data, size};
    const uint8_t pick = in.next();
    constexpr size_t kModels = sizeof kBltFuzzModels / sizeof kBltFuzzModels[0];
    const uint32_t model = kBltFuzzModels[pick % kModels];
    // A model change rebinds the board and resets its registers; an input
    // starts with no transfer left from the one before.
    clvga_change_config(uint16_t(model));
    clvga->blt_buffer_pos = clvga->blt_buffer_end = 0;
    clvga->blt_remaining = 0;
    clvga_update_memory_map();
    // The GA-98NB boards clear all of video memory: the zone above the
    // reach is laid anew.
    std::memset(clvga_vram + kReachLimit, kGuardByte, kClvgaVramSize - kReachLimit);
    iocore_out8(0x46E8, 0x18); // the GA-98NB opens its windows this way
    out(0x3C2, 0x01);
    std::memcpy(clvga->blt_buffer_spare + 2, kCanary, 2);
    for (int n = 0; n < 4096 && in.more(); ++n)
        act(in);
    if (!all_guard(guarded, kGuardBefore)) fuzz_fail("an operation wrote below video memory");
    if (!all_guard(clvga_vram + kReachLimit, kClvgaVramSize - kReachLimit))
        fuzz_fail("an operation wrote past 410000h of video memory");
    return 0;
}
