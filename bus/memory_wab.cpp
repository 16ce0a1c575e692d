// Window accelerator decode: the board's memory windows see every physical
// access above the low main memory before the ordinary path does.
#include "bus/memory_wab.h"

MemoryWindowHooks memory_window_hooks = {clvga_linear_write_b, clvga_linear_write_w, clvga_linear_write_d};
MemoryWabDecode memory_wab_decode = {0, {}, 0xFFFFFFFF, 0};

namespace {

constexpr uint32_t kModelPci = 0xA0;          // PC-9821 PCI CL-GD5446
constexpr uint32_t kWindow4mSize = 0x400000;  // 4 MiB window
constexpr uint32_t kHighBankSize = 0x10000;   // 64 KiB window
constexpr uint32_t kPciMemoryEnd = 0x1000000; // aperture offsets below: video memory
constexpr uint32_t kPciFifoEnd = 0x1400000;   // then the BitBLT transfer buffer
constexpr uint32_t kReadFloor = 0xA4000;      // reads below never reach the accelerator
constexpr uint32_t kWriteFloor = 0xA0000;     // nor do writes below this
constexpr uint32_t kLowLimit = 0x1000000;     // the block map covers addresses below
constexpr uint32_t kVgaApertureBase = 0xA0000;
constexpr uint32_t kVgaApertureLast = 0xAFFFF;

// Colour-mode bits of the display that claim the F00000h and E0000h ranges.
constexpr uint32_t kColour256Bits = 0x06; // 256 colours, mode 69h
constexpr uint32_t kColourAnyBits = 0x07; // plus analog 16 colours

// The chip's operations for one access width.
template <typename T> struct Chip {
    static T linear_read(uint32_t a) {
        return memory_by_width<T>(clvga_linear_read_b, clvga_linear_read_w, clvga_linear_read_d)(a);
    }
    static T fifo_read(uint32_t a) {
        return memory_by_width<T>(clvga_blt_fifo_read_b, clvga_blt_fifo_read_w, clvga_blt_fifo_read_d)(a);
    }
    static T highbank_read(uint32_t a) {
        return memory_by_width<T>(clvga_highbank_read_b, clvga_highbank_read_w, clvga_highbank_read_d)(a);
    }
    static T bank_read(uint32_t a) {
        return memory_by_width<T>(clvga_bank_read_b, clvga_bank_read_w, clvga_bank_read_d)(a);
    }
    static T mmio_read(uint32_t a) {
        const MemoryHandlerSet &m = clvga_mmio_handlers;
        return memory_by_width<T>(m.read8, m.read16, m.read32)(a);
    }
    static void linear_write(uint32_t a, T v) {
        memory_by_width<T>(clvga_linear_write_b, clvga_linear_write_w, clvga_linear_write_d)(a, v);
    }
    static void window_write(uint32_t a, T v) {
        const MemoryWindowHooks &h = memory_window_hooks;
        memory_by_width<T>(h.write8, h.write16, h.write32)(a, v);
    }
    static void fifo_write(uint32_t a, T v) {
        memory_by_width<T>(clvga_blt_fifo_write_b, clvga_blt_fifo_write_w, clvga_blt_fifo_write_d)(a, v);
    }
    static void highbank_write(uint32_t a, T v) {
        memory_by_width<T>(clvga_highbank_write_b, clvga_highbank_write_w, clvga_highbank_write_d)(a, v);
    }
    static void bank_write(uint32_t a, T v) {
        memory_by_width<T>(clvga_bank_write_b, clvga_bank_write_w, clvga_bank_write_d)(a, v);
    }
    static void vga_write(uint32_t a, T v) {
        memory_by_width<T>(clvga_vram_write_b, clvga_vram_write_w, clvga_vram_write_d)(a, v);
    }
    static void mmio_write(uint32_t a, T v) {
        const MemoryHandlerSet &m = clvga_mmio_handlers;
        memory_by_width<T>(m.write8, m.write16, m.write32)(a, v);
    }
};

bool in_window(uint32_t a, uint32_t base, uint32_t size) {
    return base != 0 && a - base < size;
}

bool pci_aperture_hit(uint32_t a) {
    return clvga_board.pci_base != 0 && (a & clvga_board.pci_mask) == clvga_board.pci_base;
}

bool mmio_window_hit(uint32_t a) {
    return clvga_board.mmio_base != 0 && (a & clvga_board.mmio_mask) == clvga_board.mmio_base;
}

uint32_t bank_window_mask() {
    const uint32_t model = clvga_board.model;
    return (model == 0x50 || model == 0x60) ? 0xFFFF0000 : 0xFFFF8000;
}

// The bank window, with the address it is decoded at. A bank window below
// 1 MB also answers at its F00000h and FFF00000h aliases; at E0000h it gives
// way while the display uses that range for its analog or 256-colour planes.
bool bank_window_hit(uint32_t a, uint32_t *decoded) {
    const uint32_t base = clvga_board.bank_base;
    if (base == 0) return false;
    if (base == 0xE0000 && (display_colour_mode() & kColourAnyBits)) return false;
    uint32_t compared = a;
    if (base < 0x100000 && ((a >= 0xF80000 && a <= 0xFFFFFF) || a >= 0xFFF80000)) compared = a & 0xFFFFF;
    if ((compared & bank_window_mask()) != base) return false;
    *decoded = compared;
    return true;
}

template <typename T> bool wab_read(uint32_t a, T *out) {
    const ClvgaBoardState &board = clvga_board;
    if (a < kReadFloor) return false;
    if (pci_aperture_hit(a)) {
        const uint32_t offset = a - board.pci_base;
        if (offset < kPciMemoryEnd)
            *out = Chip<T>::linear_read(a);
        else if (offset < kPciFifoEnd)
            *out = Chip<T>::fifo_read(a);
        else
            *out = T(~T(0));
        return true;
    }
    if (mmio_window_hit(a)) {
        // Inside F00000h-FFFFFFh the 256-colour window wins on the
        // built-in boards.
        const bool yields = board.model != kModelPci && board.mmio_base >= 0xF00000 &&
                            board.mmio_base <= 0xFFFFFF && (display_colour_mode() & kColour256Bits);
        if (!yields) {
            *out = Chip<T>::mmio_read(a);
            return true;
        }
    } else if (board.model == kModelPci) {
        return false;
    }
    if (in_window(a, board.window_base, kWindow4mSize)) {
        *out = Chip<T>::linear_read(a);
        return true;
    }
    if (in_window(a, board.highbank_base, kHighBankSize) && !(display_colour_mode() & kColour256Bits)) {
        *out = Chip<T>::highbank_read(a);
        return true;
    }
    uint32_t decoded;
    if (bank_window_hit(a, &decoded)) {
        *out = Chip<T>::bank_read(decoded);
        return true;
    }
    return false;
}

template <typename T> bool wab_write(uint32_t a, T v) {
    const ClvgaBoardState &board = clvga_board;
    if (a < kWriteFloor) return false;
    if (pci_aperture_hit(a)) {
        const uint32_t offset = a - board.pci_base;
        if (offset < kPciMemoryEnd)
            Chip<T>::linear_write(a, v);
        else if (offset < kPciFifoEnd)
            Chip<T>::fifo_write(a, v);
        return true;
    }
    if (mmio_window_hit(a)) {
        Chip<T>::mmio_write(a, v);
        if (board.model == kModelPci) return true;
    }
    // In VGA mode the 64 KiB window at A0000h is the VGA aperture.
    bool highbank_open = true;
    if (board.vga_mode_flag && board.highbank_base == kVgaApertureBase) {
        if (a >= kVgaApertureBase && a <= kVgaApertureLast) Chip<T>::vga_write(a, v);
        highbank_open = false;
    }
    if (board.model == kModelPci) return false;
    if (in_window(a, board.window_base, kWindow4mSize)) {
        Chip<T>::window_write(a, v);
        return true;
    }
    // The 64 KiB and bank windows write the chip and the memory behind them.
    if (highbank_open && in_window(a, board.highbank_base, kHighBankSize)) Chip<T>::highbank_write(a, v);
    uint32_t decoded;
    if (bank_window_hit(a, &decoded)) Chip<T>::bank_write(decoded, v);
    return false;
}

// Marks [first, last] in the cached bounds.
void mark_range(MemoryWabDecode &d, uint32_t first, uint32_t last) {
    if (first < kLowLimit) {
        const uint32_t end = last < kLowLimit ? last : kLowLimit - 1;
        for (uint32_t block = first >> 16; block <= end >> 16; ++block)
            d.low_blocks[block >> 5] |= 1u << (block & 31);
    }
    if (last >= kLowLimit) {
        const uint32_t high = first < kLowLimit ? kLowLimit : first;
        if (high < d.high_first) d.high_first = high;
        if (last > d.high_last) d.high_last = last;
    }
}

void mark_sized(MemoryWabDecode &d, uint32_t base, uint32_t size) {
    if (base) mark_range(d, base, base > 0xFFFFFFFF - (size - 1) ? 0xFFFFFFFF : base + (size - 1));
}

void mark_masked(MemoryWabDecode &d, uint32_t base, uint32_t mask) {
    if (base) mark_range(d, base & mask, (base & mask) | ~mask);
}

} // namespace

// Every window's whole reach, ignoring the display-mode gating (the full
// decode checks that), so that an address outside all of them skips it.
void memory_wab_windows_changed() {
    MemoryWabDecode d = {0, {}, 0xFFFFFFFF, 0};
    const ClvgaBoardState &b = clvga_board;
    if (b.enable && clvga_windows_open()) {
        d.open = 1;
        mark_masked(d, b.pci_base, b.pci_mask);
        mark_masked(d, b.mmio_base, b.mmio_mask);
        mark_sized(d, b.window_base, kWindow4mSize);
        mark_sized(d, b.highbank_base, kHighBankSize);
        if (b.vga_mode_flag && b.highbank_base == kVgaApertureBase)
            mark_range(d, kVgaApertureBase, kVgaApertureLast);
        mark_masked(d, b.bank_base, bank_window_mask());
        if (b.bank_base && b.bank_base < 0x100000) { // the bank window's high aliases
            mark_range(d, 0xF80000, 0xFFFFFF);
            mark_range(d, 0xFFF80000, 0xFFFFFFFF);
        }
    }
    memory_wab_decode = d;
}

bool memory_wab_read8(uint32_t address, uint8_t *value) {
    return wab_read(address, value);
}
bool memory_wab_read16(uint32_t address, uint16_t *value) {
    return wab_read(address, value);
}
bool memory_wab_read32(uint32_t address, uint32_t *value) {
    return wab_read(address, value);
}
bool memory_wab_write8(uint32_t address, uint8_t value) {
    return wab_write(address, value);
}
bool memory_wab_write16(uint32_t address, uint16_t value) {
    return wab_write(address, value);
}
bool memory_wab_write32(uint32_t address, uint32_t value) {
    return wab_write(address, value);
}
