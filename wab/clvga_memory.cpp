// The chip's side of the memory windows: the translations of the linear, bank
// and 64 KiB windows into video memory offsets, the VGA aperture with the
// standard planar write, the Cirrus write modes 4 and 5, the direct and full
// linear write paths, both memory-mapped register sets, and the memory map
// update that picks between them.
//
// Every offset that reaches the buffer is ANDed with the address mask
// (at most 4 MiB - 1) first; the widest store behind one (a write mode 5
// byte at 16 bits per pixel) ends 16 bytes later, well inside the 8 MiB
// buffer, so no register value can take an access outside it.
#include "wab/clvga.h"

namespace {

ClvgaState &chip() {
    return *clvga;
}

bool ga98nb_board() {
    const uint32_t m = clvga_board.model;
    return m >= 0x200 && m <= 0x203;
}

bool transfer_pending(const ClvgaState &s) {
    return s.blt_buffer_pos != s.blt_buffer_end;
}

// SR17h bits 2 and 6: the memory-mapped registers sit in the last 256 bytes
// of the linear memory.
bool linear_mmio_on(const ClvgaState &s) {
    return (s.sr[0x17] & 0x44) == 0x44;
}

bool in_linear_mmio(const ClvgaState &s, uint32_t offset) {
    return linear_mmio_on(s) && (offset & s.linear_mmio_mask) == s.linear_mmio_mask;
}

// GR0Bh: bits 2 and 4 address memory in 16-byte units (16-bit pixels of
// write modes 4/5), bit 1 in 8-byte units.
uint32_t mode_shifted(const ClvgaState &s, uint32_t offset) {
    const uint8_t gr0b = s.gr[0x0B];
    if ((gr0b & 0x14) == 0x14)
        offset <<= 4;
    else if (gr0b & 0x02)
        offset <<= 3;
    return offset & s.vram_mask;
}

// Write modes 4 and 5: the byte is eight pixels, bit 7 first; SR02h masks
// pixels. Mode 5 paints background where a data bit is clear, mode 4 leaves
// those pixels alone.
void write_mode45(ClvgaState &s, uint32_t offset, uint8_t v) {
    const bool mode5 = (s.gr[0x05] & 7) == 5;
    const uint8_t mask = (s.gr[0x0B] & 0x04) ? s.sr[0x02] : 0xFF;
    uint8_t *p = s.vram + offset;
    if ((s.gr[0x0B] & 0x14) == 0x14) {
        const uint8_t fg[2] = {s.shadow_gr01, s.gr[0x11]};
        const uint8_t bg[2] = {s.shadow_gr00, s.gr[0x10]};
        for (int i = 0; i < 8; ++i) {
            const uint8_t bit = uint8_t(0x80 >> i);
            if (!(mask & bit)) continue;
            if (v & bit) {
                p[2 * i] = fg[0];
                p[2 * i + 1] = fg[1];
            } else if (mode5) {
                p[2 * i] = bg[0];
                p[2 * i + 1] = bg[1];
            }
        }
    } else {
        for (int i = 0; i < 8; ++i) {
            const uint8_t bit = uint8_t(0x80 >> i);
            if (!(mask & bit)) continue;
            if (v & bit)
                p[i] = s.shadow_gr01;
            else if (mode5)
                p[i] = s.shadow_gr00;
        }
    }
    clvga_frame_unchanged = 0;
}

bool mode45_active(const ClvgaState &s) {
    const uint8_t mode = s.gr[0x05] & 7;
    return (s.gr[0x0B] & 0x04) && (mode == 4 || mode == 5);
}

// Store at an unshifted offset: write modes 4/5 or a plain byte.
void store_shifted(ClvgaState &s, uint32_t offset, uint8_t v) {
    const uint32_t at = mode_shifted(s, offset);
    if (mode45_active(s))
        write_mode45(s, at, v);
    else
        s.vram[at] = v;
    clvga_frame_unchanged = 0;
}

// ---- Standard VGA planar write ---------------------------------------------------------

// Byte i is FFh where bit i of the 4-bit value is set.
uint32_t expand_planes(uint32_t bits) {
    uint32_t word = 0;
    for (int i = 0; i < 4; ++i)
        if (bits & (1u << i)) word |= 0xFFu << (8 * i);
    return word;
}

uint32_t load_le32(const uint8_t *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

void store_le32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

void vga_write(ClvgaState &s, uint32_t offset, uint8_t v) {
    switch ((s.gr[0x06] >> 2) & 3) { // memory map
    case 0: offset &= 0x1FFFF; break;
    case 1:
        if (offset >= 0x10000) return;
        offset += s.odd_even_offset;
        break;
    case 2:
        offset -= 0x10000;
        if (offset >= 0x8000) return;
        break;
    default:
        offset -= 0x18000;
        if (offset >= 0x8000) return;
        break;
    }
    const uint8_t map_mask = s.sr[0x02];
    clvga_frame_unchanged = 0;
    if (s.sr[0x04] & 0x08) { // chain 4
        const uint32_t plane = offset & 3;
        if (map_mask & (1u << plane)) {
            s.vram[offset & s.vram_mask] = v;
            s.plane_updated |= 1u << plane;
        }
        return;
    }
    if (s.gr[0x05] & 0x10) { // odd/even
        const uint32_t plane = (s.gr[0x04] & 2) | (offset & 1);
        if (map_mask & (1u << plane)) {
            s.vram[((offset >> 1) * 4 + plane) & s.vram_mask] = v;
            s.plane_updated |= 1u << plane;
        }
        return;
    }
    const uint8_t rotate = s.gr[0x03] & 7;
    const uint8_t rotated = uint8_t((v >> rotate) | (v << ((8 - rotate) & 7)));
    uint32_t data;
    uint8_t bit_mask = s.gr[0x08];
    switch (s.gr[0x05] & 3) { // write mode
    case 0: {
        const uint32_t enable = expand_planes(s.gr[0x01]);
        data = (rotated * 0x01010101u & ~enable) | (expand_planes(s.gr[0x00]) & enable);
        break;
    }
    case 1: data = s.latch; break;
    case 2: data = expand_planes(v); break;
    default:
        bit_mask &= rotated;
        data = expand_planes(s.gr[0x00]);
        break;
    }
    if ((s.gr[0x05] & 3) != 1) {
        switch ((s.gr[0x03] >> 3) & 3) { // logical operation
        case 1: data &= s.latch; break;
        case 2: data |= s.latch; break;
        case 3: data ^= s.latch; break;
        default: break;
        }
        const uint32_t mask = bit_mask * 0x01010101u;
        data = (data & mask) | (s.latch & ~mask);
    }
    uint8_t *word = s.vram + ((offset * 4) & s.vram_mask);
    const uint32_t planes = expand_planes(map_mask);
    store_le32(word, (load_le32(word) & ~planes) | (data & planes));
    s.plane_updated |= map_mask;
}

// ---- Linear paths ---------------------------------------------------------------------------

void linear_write_byte(ClvgaState &s, uint32_t address, uint8_t v) {
    const uint32_t offset = address & s.vram_mask;
    if (in_linear_mmio(s, offset))
        clvga_mmio_write(&s, offset & 0xFF, v);
    else if (transfer_pending(s))
        clvga_blt_buffer_write(&s, v);
    else
        store_shifted(s, offset, v);
}

uint8_t linear_read_byte(ClvgaState &s, uint32_t address) {
    const uint32_t offset = address & s.vram_mask;
    if (in_linear_mmio(s, offset)) return clvga_mmio_read(&s, offset & 0xFF);
    if (transfer_pending(s)) return clvga_blt_buffer_read(&s);
    return s.vram[mode_shifted(s, offset)];
}

// Words and dwords of the chip's windows are their bytes, low first, each
// decoded alone.
template <typename T, typename Byte> T read_bytes(uint32_t address, Byte byte) {
    T v = 0;
    for (uint32_t i = 0; i < sizeof(T); ++i)
        v = T(v | T(byte(address + i)) << (8 * i));
    return v;
}

template <typename T, typename Byte> void write_bytes(uint32_t address, T v, Byte byte) {
    for (uint32_t i = 0; i < sizeof(T); ++i)
        byte(address + i, uint8_t(v >> (8 * i)));
}

template <typename T> T linear_read(uint32_t address) {
    return read_bytes<T>(address, [](uint32_t a) { return linear_read_byte(chip(), a); });
}

template <typename T> void linear_write(uint32_t address, T v) {
    write_bytes<T>(address, v, [](uint32_t a, uint8_t b) { linear_write_byte(chip(), a, b); });
}

template <typename T> void direct_write(uint32_t address, T v) {
    ClvgaState &s = chip();
    memory_store<T>(s.vram + (address & s.vram_mask), v);
    clvga_frame_unchanged = 0;
}

// Writes of the translated windows go the way the memory map update chose.
template <typename T> void window_hook_write(uint32_t offset, T v) {
    const MemoryWindowHooks &h = memory_window_hooks;
    memory_by_width<T>(h.write8, h.write16, h.write32)(offset, v);
}

// ---- Bank and 64 KiB windows -------------------------------------------------------------

// Offset in video memory of `o` bytes into bank GR09h (bank 0) or GR0Ah (bank 1).
uint32_t bank_video_offset(const ClvgaState &s, uint32_t o, bool bank1) {
    const uint32_t reg = bank1 ? s.gr[0x0A] : s.gr[0x09];
    return (o + (reg << ((s.gr[0x0B] & 0x20) ? 14 : 12))) & s.vram_mask;
}

// The 32 KiB bank window: two 16 KiB banks in dual-bank mode (GR0Bh bit 0).
// The GA-98NB picks bank 1 by address bit 14 rather than by the offset.
uint32_t bank_translate(const ClvgaState &s, uint32_t address) {
    const uint32_t m = clvga_board.model;
    const bool dual = s.gr[0x0B] & 0x01;
    uint32_t o = m >= 0x100 ? address & 0x7FFF : address - clvga_board.bank_base;
    bool bank1;
    if (ga98nb_board())
        bank1 = dual && (address & 0x4000);
    else
        bank1 = dual && o >= 0x4000;
    if (bank1) o -= 0x4000;
    return bank_video_offset(s, o, bank1);
}

uint32_t highbank_translate(const ClvgaState &s, uint32_t address) {
    uint32_t o = address - clvga_board.highbank_base;
    if (!ga98nb_board()) o &= 0xFFFF;
    const bool bank1 = (s.gr[0x0B] & 0x01) && o >= 0x8000;
    if (bank1) o -= 0x8000;
    return bank_video_offset(s, o, bank1);
}

// GA-98NB: its windows read all ones until 40E1h bit 1 enables them.
bool ga98nb_reads_enabled() {
    return wab_board_regs.reg_40e1 & 0x02;
}

// GA-98NB: the register block appears at xB8xxxh with SR17h bit 2 set.
bool ga98nb_b8_registers(const ClvgaState &s, uint32_t address) {
    return ((address >> 12) & 0xFF) == 0xB8 && (s.sr[0x17] & 0x04);
}

// The board's register window at offset 0-FFFh; writes are refused, byte by
// byte, while the BitBLT engine is busy.
template <typename T> T ga98nb_register_read(uint32_t offset) {
    return read_bytes<T>(offset, [](uint32_t a) { return clvga_mmio_handlers.read8(a & 0xFFF); });
}

template <typename T> void ga98nb_register_write(uint32_t offset, T v) {
    write_bytes<T>(offset, v, [](uint32_t a, uint8_t b) {
        if (!(chip().gr[0x31] & 0x01)) clvga_mmio_handlers.write8(a & 0xFFF, b);
    });
}

template <typename T> T bank_read(uint32_t address) {
    ClvgaState &s = chip();
    if (!ga98nb_board()) return linear_read<T>(bank_translate(s, address));
    if (!ga98nb_reads_enabled()) return T(~T(0));
    const uint32_t offset = bank_translate(s, address);
    if (ga98nb_b8_registers(s, address) || ((address & 0x4000) && !(s.gr[0x0B] & 0x01)))
        return ga98nb_register_read<T>(offset & 0xFFF);
    return linear_read<T>(offset);
}

template <typename T> void bank_write(uint32_t address, T v) {
    ClvgaState &s = chip();
    const uint32_t offset = bank_translate(s, address);
    if (ga98nb_board() && (ga98nb_b8_registers(s, address) || ((address & 0x4000) && !(s.gr[0x0B] & 0x01)))) {
        ga98nb_register_write<T>(offset & 0xFFF, v);
        return;
    }
    window_hook_write<T>(offset, v);
}

template <typename T> T highbank_read(uint32_t address) {
    ClvgaState &s = chip();
    if (!ga98nb_board()) return linear_read<T>(highbank_translate(s, address));
    if (!ga98nb_reads_enabled()) return T(~T(0));
    const uint32_t offset = highbank_translate(s, address);
    if (ga98nb_b8_registers(s, address)) return ga98nb_register_read<T>(offset & 0xFFF);
    return linear_read<T>(offset);
}

template <typename T> void highbank_write(uint32_t address, T v) {
    ClvgaState &s = chip();
    const uint32_t offset = highbank_translate(s, address);
    if (ga98nb_board() && ga98nb_b8_registers(s, address)) {
        ga98nb_register_write<T>(offset & 0xFFF, v);
        return;
    }
    window_hook_write<T>(offset, v);
}

// ---- VGA aperture --------------------------------------------------------------------------

void vram_write_byte(ClvgaState &s, uint32_t address, uint8_t v) {
    if (!(s.sr[0x07] & 0x01)) { // standard VGA modes
        vga_write(s, address & 0x1FFFF, v);
        return;
    }
    const uint32_t offset = address & 0x1FFFF;
    if (offset >= 0x10000) {
        // B8000h-B80FFh carries the registers with SR17h bit 2 (and not bit 6).
        if ((offset & 0x1FF00) == 0x18000 && (s.sr[0x17] & 0x44) == 0x04)
            clvga_mmio_write(&s, offset & 0xFF, v);
        return;
    }
    if (transfer_pending(s)) {
        clvga_blt_buffer_write(&s, v);
        return;
    }
    // A0000h-A7FFFh is bank 0, A8000h-AFFFFh bank 1.
    const uint32_t bank = (offset >> 15) & 1;
    const uint32_t o = offset & 0x7FFF;
    if (o >= s.bank_limit[bank]) return;
    store_shifted(s, o + s.bank_offset[bank], v);
}

// ---- Memory-mapped register sets -------------------------------------------------------------

// Built-in boards: offsets 0-FFh are the VGA ports 3C0h-3FFh (and beyond),
// 100h-FFFh the BitBLT and extension registers.
uint8_t builtin_mmio_byte_read(uint32_t address) {
    const uint32_t offset = address & 0xFFF;
    if (offset < 0x100) return clvga_vga_in(uint16_t(0x3C0 + offset));
    return clvga_mmio_read(&chip(), offset - 0x100);
}

void builtin_mmio_byte_write(uint32_t address, uint8_t v) {
    const uint32_t offset = address & 0xFFF;
    if (offset < 0x100)
        clvga_vga_out(uint16_t(0x3C0 + offset), v);
    else
        clvga_mmio_write(&chip(), offset - 0x100, v);
}

// External boards: the first 32 KiB mirror the board's I/O ports, the rest
// holds the BitBLT and extension registers.
uint8_t external_mmio_byte_read(uint32_t address) {
    const uint32_t offset = address & ~clvga_board.mmio_mask & 0xFFFF;
    if (offset < 0x8000) return clvga_vga_in(uint16_t(offset));
    return clvga_mmio_read(&chip(), offset & 0x7FFF);
}

void external_mmio_byte_write(uint32_t address, uint8_t v) {
    const uint32_t offset = address & ~clvga_board.mmio_mask & 0xFFFF;
    if (offset < 0x8000)
        clvga_vga_out(uint16_t(offset), v);
    else
        clvga_mmio_write(&chip(), offset & 0x7FFF, v);
}

template <uint8_t (*Byte)(uint32_t), typename T> T mmio_read(uint32_t address) {
    return read_bytes<T>(address, Byte);
}

template <void (*Byte)(uint32_t, uint8_t), typename T> void mmio_write(uint32_t address, T v) {
    write_bytes<T>(address, v, Byte);
}

constexpr MemoryHandlerSet kBuiltinMmio = {
    builtin_mmio_byte_read,
    builtin_mmio_byte_write,
    mmio_read<builtin_mmio_byte_read, uint16_t>,
    mmio_write<builtin_mmio_byte_write, uint16_t>,
    mmio_read<builtin_mmio_byte_read, uint32_t>,
    mmio_write<builtin_mmio_byte_write, uint32_t>,
};

constexpr MemoryHandlerSet kExternalMmio = {
    external_mmio_byte_read,
    external_mmio_byte_write,
    mmio_read<external_mmio_byte_read, uint16_t>,
    mmio_write<external_mmio_byte_write, uint16_t>,
    mmio_read<external_mmio_byte_read, uint32_t>,
    mmio_write<external_mmio_byte_write, uint32_t>,
};

} // namespace

MemoryHandlerSet clvga_mmio_handlers = kBuiltinMmio;

void clvga_select_mmio_handlers() {
    const uint32_t m = clvga_board.model;
    const bool external = (m >= 0x100 && m <= 0x103) || (m >= 0x200 && m <= 0x203);
    clvga_mmio_handlers = external ? kExternalMmio : kBuiltinMmio;
}

// ---- Entry points of the memory dispatch --------------------------------------------------

// The byte, word and dword entries of one window.
#define CLVGA_READ_ENTRIES(name, body)                                                                       \
    uint8_t clvga_##name##_read_b(uint32_t address) {                                                        \
        return body<uint8_t>(address);                                                                       \
    }                                                                                                        \
    uint16_t clvga_##name##_read_w(uint32_t address) {                                                       \
        return body<uint16_t>(address);                                                                      \
    }                                                                                                        \
    uint32_t clvga_##name##_read_d(uint32_t address) {                                                       \
        return body<uint32_t>(address);                                                                      \
    }
#define CLVGA_WRITE_ENTRIES(name, body)                                                                      \
    void clvga_##name##_b(uint32_t address, uint8_t value) {                                                 \
        body<uint8_t>(address, value);                                                                       \
    }                                                                                                        \
    void clvga_##name##_w(uint32_t address, uint16_t value) {                                                \
        body<uint16_t>(address, value);                                                                      \
    }                                                                                                        \
    void clvga_##name##_d(uint32_t address, uint32_t value) {                                                \
        body<uint32_t>(address, value);                                                                      \
    }

namespace {

// The GD5446 drivers clear the BitBLT status dword at register offset 0Ch of
// the linear register block; the chip ignores that write.
template <typename T> void linear_write_entry(uint32_t address, T value) {
    if constexpr (sizeof(T) == 4) {
        const ClvgaState &s = chip();
        const uint32_t offset = address & s.vram_mask;
        if (value == 0 && s.chip_id == 0xB8 && in_linear_mmio(s, offset) && (offset & 0xFF) == 0x0C) return;
    }
    linear_write<T>(address, value);
}

} // namespace

CLVGA_READ_ENTRIES(linear, linear_read)
CLVGA_WRITE_ENTRIES(linear_write, linear_write_entry)
CLVGA_WRITE_ENTRIES(write_direct, direct_write)
CLVGA_READ_ENTRIES(bank, bank_read)
CLVGA_WRITE_ENTRIES(bank_write, bank_write)
CLVGA_READ_ENTRIES(highbank, highbank_read)
CLVGA_WRITE_ENTRIES(highbank_write, highbank_write)

void clvga_vram_write_b(uint32_t address, uint8_t value) {
    vram_write_byte(chip(), address, value);
}
void clvga_vram_write_w(uint32_t address, uint16_t value) {
    write_bytes<uint16_t>(address, value, [](uint32_t a, uint8_t b) { vram_write_byte(chip(), a, b); });
}
void clvga_vram_write_d(uint32_t address, uint32_t value) {
    write_bytes<uint32_t>(address, value, [](uint32_t a, uint8_t b) { vram_write_byte(chip(), a, b); });
}

// ---- Memory map update ---------------------------------------------------------------------

void clvga_update_memory_map() {
    if (clvga) {
        ClvgaState &s = *clvga;
        const uint32_t m = clvga_board.model;
        uint32_t base = 0;
        if (m >= 0x100 && (wab_reg_42e1 & 0x18) == 0x18) {
            base = 0xF00000;
        } else if (clvga_board.vga_mode_flag) {
            base = (s.gr[0x06] & 0x08) ? 0xB0000 : 0xA0000;
        } else if (s.sr[0x07] >= 0x10) {
            uint32_t bits = s.sr[0x07] & 0xF0u;
            if (s.gr[0x0B] & 0x20) bits &= ~0x10u;
            base = bits << 16;
        }
        clvga_board.highbank_base = base;

        // A plain store serves whenever no register block, transfer, address
        // shift or write mode 4/5 can claim a linear write.
        const uint8_t gr0b = s.gr[0x0B];
        const bool direct = !linear_mmio_on(s) && !transfer_pending(s) && !(gr0b & 0x02) &&
                            (gr0b & 0x14) != 0x14 && !((gr0b & 0x04) && (s.gr[0x05] & 6) == 4);
        clvga_direct_write = direct;
        if (direct) {
            if (s.pci_map_start || s.pci_map_end) {
                s.direct_map_start = s.pci_map_start;
                s.direct_map_end = s.pci_map_end;
            }
            memory_window_hooks = {clvga_write_direct_b, clvga_write_direct_w, clvga_write_direct_d};
        } else {
            s.direct_map_start = s.direct_map_end = 0;
            memory_window_hooks = {clvga_linear_write_b, clvga_linear_write_w, clvga_linear_write_d};
        }
        clvga_frame_unchanged = 0;
    }
    memory_wab_windows_changed();
}
