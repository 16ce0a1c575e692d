// Physical memory map: the slot table, its handler families, extended memory
// and the EMS frames, and the read and write paths behind the inline fast
// ranges of memory.h.
#include "bus/memory.h"

#include <cstdlib>

#include "bus/cpu_link.h"
#include "bus/memory_seams.h"
#include "bus/memory_wab.h"

alignas(64) uint8_t main_memory[kMainMemorySize];

namespace {

// Physical address bounds.
constexpr uint32_t kTableEnd = 0x110000;      // end of the slot table
constexpr uint32_t kExtendedStart = 0x100000; // extended memory index 0
constexpr uint32_t kWindowStart = 0xF00000;   // F00000h-FFFFFFh window
constexpr uint32_t kWindowEnd = 0x1000000;
constexpr uint32_t kHighLinearMask = 0xFFF80000; // FFF00000h-FFF7FFFFh: 256-colour linear VRAM
constexpr uint32_t kHighLinearBase = 0xFFF00000;
constexpr uint32_t kSlotOffsetMask = 0x7FFF;

// Text VRAM writes to A5000h-A7FFEh also reach the image under a page bit.
constexpr uint32_t kTextShadowStart = 0xA5000;
constexpr uint32_t kTextShadowLast = 0xA7FFE;

constexpr uint32_t kEmsFrameBase = 0xC0000;
constexpr uint32_t kEmsPageSize = 0x4000;

// ---------------------------------------------------------------------------
// Width-generic access to the image and the table.

template <typename T> using ReadHandler = T (*)(uint32_t);
template <typename T> using WriteHandler = void (*)(uint32_t, T);

template <typename T> ReadHandler<T> &read_row(uint32_t slot) {
    MemoryFunctionTable &t = memory_function_table;
    return *memory_by_width<T>(&t.read8[slot], &t.read16[slot], &t.read32[slot]);
}

template <typename T> WriteHandler<T> &write_row(uint32_t slot) {
    MemoryFunctionTable &t = memory_function_table;
    return *memory_by_width<T>(&t.write8[slot], &t.write16[slot], &t.write32[slot]);
}

// ---------------------------------------------------------------------------
// Handler families.

template <typename T> T ram_read(uint32_t a) {
    return memory_load<T>(main_memory + a);
}
template <typename T> void ram_write(uint32_t a, T v) {
    memory_store<T>(main_memory + a, v);
}

template <typename T> T open_read(uint32_t) {
    return T(~T(0));
}
template <typename T> void open_write(uint32_t, T) {}

// Write-guarded RAM: a byte lands when bit ((address >> 12) AND Mask) of
// ram_write_mask is set. A word that ends a 4 KB page is two bytes under two
// bits; a dword is two such words.
template <uint32_t Mask> bool page_writable(uint32_t a) {
    return (cpu_state.ram_write_mask >> ((a >> 12) & Mask)) & 1;
}

template <uint32_t Mask> void guarded_write8(uint32_t a, uint8_t v) {
    if (page_writable<Mask>(a)) main_memory[a] = v;
}

template <uint32_t Mask> void guarded_write16(uint32_t a, uint16_t v) {
    if ((a & 0xFFF) != 0xFFF) {
        if (page_writable<Mask>(a)) memory_store16(main_memory + a, v);
        return;
    }
    guarded_write8<Mask>(a, uint8_t(v));
    guarded_write8<Mask>(a + 1, uint8_t(v >> 8));
}

template <uint32_t Mask> void guarded_write32(uint32_t a, uint32_t v) {
    guarded_write16<Mask>(a, uint16_t(v));
    guarded_write16<Mask>(a + 2, uint16_t(v >> 16));
}

// EMS paged window: four 16 KB frames; a word at the last byte of a frame
// takes its high byte from the start of the next frame (3 wraps to 0).
uint8_t *ems_byte(uint32_t a) {
    return ems_pages[(a >> 14) & 3] + (a & (kEmsPageSize - 1));
}

uint8_t ems_read8(uint32_t a) {
    return *ems_byte(a);
}
void ems_write8(uint32_t a, uint8_t v) {
    *ems_byte(a) = v;
}

uint16_t ems_read16(uint32_t a) {
    if ((a & (kEmsPageSize - 1)) != kEmsPageSize - 1) return memory_load16(ems_byte(a));
    return uint16_t(*ems_byte(a) | *ems_byte(a + 1) << 8);
}
void ems_write16(uint32_t a, uint16_t v) {
    if ((a & (kEmsPageSize - 1)) != kEmsPageSize - 1) {
        memory_store16(ems_byte(a), v);
        return;
    }
    *ems_byte(a) = uint8_t(v);
    *ems_byte(a + 1) = uint8_t(v >> 8);
}
uint32_t ems_read32(uint32_t a) {
    return ems_read16(a) | uint32_t(ems_read16(a + 2)) << 16;
}
void ems_write32(uint32_t a, uint32_t v) {
    ems_write16(a, uint16_t(v));
    ems_write16(a + 2, uint16_t(v >> 16));
}

// ROM area: the ITF bank replaces the ROM image while itf_bank is set.
template <typename T> T banked_rom_read(uint32_t a) {
    return memory_load<T>(main_memory + a + (cpu_state.itf_bank ? kItfBankOffset : 0));
}

// EPSON machines keep RAM behind the ROM; writes land there.
template <typename T> void epson_shadow_write(uint32_t a, T v) {
    memory_store<T>(main_memory + a + kEpsonShadowOffset, v);
}

template <typename T> constexpr bool is_plain_read(ReadHandler<T> h) {
    return h == &ram_read<T>;
}
template <typename T> constexpr bool is_plain_write(WriteHandler<T> h) {
    return h == &ram_write<T>;
}

constexpr MemoryHandlerSet kNecRomPlain = {ram_read<uint8_t>,    open_write<uint8_t>, ram_read<uint16_t>,
                                           open_write<uint16_t>, ram_read<uint32_t>,  open_write<uint32_t>};
constexpr MemoryHandlerSet kNecRomBanked = {banked_rom_read<uint8_t>,  open_write<uint8_t>,
                                            banked_rom_read<uint16_t>, open_write<uint16_t>,
                                            banked_rom_read<uint32_t>, open_write<uint32_t>};
constexpr MemoryHandlerSet kEpsonRom = {banked_rom_read<uint8_t>,  epson_shadow_write<uint8_t>,
                                        banked_rom_read<uint16_t>, epson_shadow_write<uint16_t>,
                                        banked_rom_read<uint32_t>, epson_shadow_write<uint32_t>};

// ---------------------------------------------------------------------------
// Display rows.

constexpr MemoryHandlerSet kTextHandlers = {tram_read8,   tram_write8, tram_read16,
                                            tram_write16, tram_read32, tram_write32};

constexpr MemoryHandlerSet kPlainPlanes[2] = {
    {gvram_read8_p0, gvram_write8_p0, gvram_read16_p0, gvram_write16_p0, gvram_read32_p0, gvram_write32_p0},
    {gvram_read8_p1, gvram_write8_p1, gvram_read16_p1, gvram_write16_p1, gvram_read32_p1, gvram_write32_p1},
};
constexpr MemoryHandlerSet kGrcgTile[2] = {
    {grcg_tcr_read8_p0, grcg_tdw_write8_p0, grcg_tcr_read16_p0, grcg_tdw_write16_p0, grcg_tcr_read32_p0,
     grcg_tdw_write32_p0},
    {grcg_tcr_read8_p1, grcg_tdw_write8_p1, grcg_tcr_read16_p1, grcg_tdw_write16_p1, grcg_tcr_read32_p1,
     grcg_tdw_write32_p1},
};
constexpr MemoryHandlerSet kGrcgRmw[2] = {
    {gvram_read8_p0, grcg_rmw_write8_p0, gvram_read16_p0, grcg_rmw_write16_p0, gvram_read32_p0,
     grcg_rmw_write32_p0},
    {gvram_read8_p1, grcg_rmw_write8_p1, gvram_read16_p1, grcg_rmw_write16_p1, gvram_read32_p1,
     grcg_rmw_write32_p1},
};
constexpr MemoryHandlerSet kEgcHandlers = {egc_mem_read8,   egc_mem_write8, egc_mem_read16,
                                           egc_mem_write16, egc_mem_read32, egc_mem_write32};
constexpr MemoryHandlerSet kPegcBankA8 = {pegc_bank_a8000_read8,  pegc_bank_a8000_write8,
                                          pegc_bank_a8000_read16, pegc_bank_a8000_write16,
                                          pegc_bank_a8000_read32, pegc_bank_a8000_write32};
constexpr MemoryHandlerSet kPegcBankB0 = {pegc_bank_b0000_read8,  pegc_bank_b0000_write8,
                                          pegc_bank_b0000_read16, pegc_bank_b0000_write16,
                                          pegc_bank_b0000_read32, pegc_bank_b0000_write32};
constexpr MemoryHandlerSet kPegcMmio = {pegc_mmio_read8,   pegc_mmio_write8, pegc_mmio_read16,
                                        pegc_mmio_write16, pegc_mmio_read32, pegc_mmio_write32};

// VRAM access mode bits 0-3: bit 0 access page, bit 1 EGC, bits 2-3 GRCG
// (10 tile compare/tile write, 11 read-modify-write). The EGC only takes
// over while the GRCG is on.
//   bits 3-2  bit 1  family
//   00, 01    -      plain planes
//   10        0      GRCG TCR reads, TDW writes
//   11        0      plain reads, GRCG RMW writes
//   10, 11    1      EGC
constexpr const MemoryHandlerSet &vram_family(uint32_t mode) {
    const uint32_t page = mode & 1;
    const uint32_t grcg = (mode >> 2) & 3;
    if (grcg < 2) return kPlainPlanes[page];
    if (mode & 2) return kEgcHandlers;
    return grcg == 2 ? kGrcgTile[page] : kGrcgRmw[page];
}

constexpr uint32_t kVramModePlaneSet = 0x0F;
constexpr uint32_t kVramModeAnalog = 0x10;
constexpr uint32_t kVramMode256 = 0x20;

constexpr void put_row(MemoryFunctionTable &t, uint32_t slot, const MemoryHandlerSet &s) {
    t.read8[slot] = s.read8;
    t.write8[slot] = s.write8;
    t.read16[slot] = s.read16;
    t.write16[slot] = s.write16;
    t.read32[slot] = s.read32;
    t.write32[slot] = s.write32;
}

constexpr void put_rom_rows(MemoryFunctionTable &t, bool epson) {
    put_row(t, kSlotRomFirst, epson ? kEpsonRom : kNecRomPlain);
    put_row(t, kSlotRomFirst + 1, epson ? kEpsonRom : kNecRomPlain);
    put_row(t, kSlotRomLast, epson ? kEpsonRom : kNecRomBanked);
}

constexpr void put_vram_rows(MemoryFunctionTable &t, uint32_t mode) {
    if (mode & kVramMode256) {
        put_row(t, kSlotPlaneA8, kPegcBankA8);
        put_row(t, kSlotPlaneB0, kPegcBankB0);
        put_row(t, kSlotPlaneB8, memory_open_bus_handlers);
        put_row(t, kSlotPlaneE0, kPegcMmio);
        return;
    }
    const MemoryHandlerSet &family = vram_family(mode & kVramModePlaneSet);
    put_row(t, kSlotPlaneA8, family);
    put_row(t, kSlotPlaneB0, family);
    put_row(t, kSlotPlaneB8, family);
    // Without the analog board there is no fourth plane.
    put_row(t, kSlotPlaneE0, (mode & kVramModeAnalog) ? family : memory_open_bus_handlers);
}

constexpr MemoryFunctionTable power_on_table() {
    MemoryFunctionTable t{};
    for (uint32_t slot = 0; slot < kMemorySlots; slot++)
        put_row(t, slot, memory_plain_ram_handlers);
    put_row(t, kSlotText, kTextHandlers);
    put_vram_rows(t, 0);
    put_row(t, kSlotEmsFirst, memory_ems_handlers);
    put_row(t, kSlotEmsFirst + 1, memory_ems_handlers);
    put_row(t, kSlotGuardedFirst, memory_guarded_handlers);
    put_row(t, kSlotGuardedFirst + 1, memory_guarded_handlers);
    put_rom_rows(t, false);
    return t;
}

// ---------------------------------------------------------------------------
// Dispatch behind the fast ranges.

template <typename T> T slot_read(uint32_t a) {
    const ReadHandler<T> h = read_row<T>(a >> kMemorySlotShift);
    if (is_plain_read<T>(h)) return memory_load<T>(main_memory + a);
    return h(a);
}

template <typename T> void slot_write(uint32_t a, T v) {
    const WriteHandler<T> h = write_row<T>(a >> kMemorySlotShift);
    if (is_plain_write<T>(h)) {
        memory_store<T>(main_memory + a, v);
        return;
    }
    h(a, v);
}

template <typename T> T pegc_linear_read(uint32_t a) {
    return memory_by_width<T>(pegc_linear_read8, pegc_linear_read16, pegc_linear_read32)(a);
}

template <typename T> void pegc_linear_write(uint32_t a, T v) {
    memory_by_width<T>(pegc_linear_write8, pegc_linear_write16, pegc_linear_write32)(a, v);
}

uint8_t *extended_at(uint32_t a) {
    return extended_memory.buffer + (a - kExtendedStart);
}

// F00000h-FFFFFFh in 128 KB blocks: 0-3 the 256-colour linear VRAM, 4 open,
// 5-7 a mirror of A0000h-FFFFFh.
enum class WindowBlock { Linear, Open, Mirror };
WindowBlock window_block(uint32_t a) {
    const uint32_t block = (a >> 17) & 7;
    if (block < 4) return WindowBlock::Linear;
    return block == 4 ? WindowBlock::Open : WindowBlock::Mirror;
}

// An address after the A20 mask, accelerator already passed.
template <typename T> T read_masked(uint32_t a) {
    if (a < kTableEnd) return slot_read<T>(a);
    if (a < extended_memory.limit) return memory_load<T>(extended_at(a));
    if (a < kWindowStart) return open_read<T>(a);
    if (a < kWindowEnd) {
        switch (window_block(a)) {
        case WindowBlock::Linear: return pegc_linear_read<T>(a);
        case WindowBlock::Open: return open_read<T>(a);
        case WindowBlock::Mirror: return slot_read<T>(a - kWindowStart);
        }
    }
    if (a < extended_memory.end) return memory_load<T>(extended_at(a));
    if ((a & kHighLinearMask) == kHighLinearBase) return pegc_linear_read<T>(a);
    return open_read<T>(a);
}

template <typename T> void write_masked(uint32_t a, T v) {
    if (a < kTableEnd) return slot_write<T>(a, v);
    if (a < extended_memory.limit) return memory_store<T>(extended_at(a), v);
    if (a < kWindowStart) return;
    if (a < kWindowEnd) {
        switch (window_block(a)) {
        case WindowBlock::Linear: return pegc_linear_write<T>(a, v);
        case WindowBlock::Open: return;
        case WindowBlock::Mirror: return slot_write<T>(a - kWindowStart, v);
        }
    }
    if (a < extended_memory.end) return memory_store<T>(extended_at(a), v);
    if ((a & kHighLinearMask) == kHighLinearBase) return pegc_linear_write<T>(a, v);
}

// Full reads: `Windows` selects the data path (accelerator first) over the
// instruction fetch and page-table path.
template <typename T, bool Windows> T read_slow(uint32_t a);

template <typename T, bool Windows> T read_entry(uint32_t a) {
    return memory_read_direct_or<T, read_slow<T, Windows>>(a);
}

template <typename T, bool Windows> T read_slow(uint32_t a) {
    // An access never straddles two slots: split at the slot end.
    if constexpr (sizeof(T) == 2) {
        if ((a & kSlotOffsetMask) == kSlotOffsetMask)
            return uint16_t(read_entry<uint8_t, Windows>(a) | read_entry<uint8_t, Windows>(a + 1) << 8);
    } else if constexpr (sizeof(T) == 4) {
        if ((a & kSlotOffsetMask) > kSlotOffsetMask - 3) {
            if (!(a & 1))
                return read_entry<uint16_t, Windows>(a) | uint32_t(read_entry<uint16_t, Windows>(a + 2))
                                                              << 16;
            return read_entry<uint8_t, Windows>(a) | uint32_t(read_entry<uint16_t, Windows>(a + 1)) << 8 |
                   uint32_t(read_entry<uint8_t, Windows>(a + 3)) << 24;
        }
    }
    if constexpr (Windows) {
        T v;
        if (memory_wab_active() && memory_wab_may_claim(a) &&
            memory_by_width<T>(memory_wab_read8, memory_wab_read16, memory_wab_read32)(a, &v))
            return v;
    }
    return read_masked<T>(a & cpu_state.a20_mask);
}

// Text VRAM A5000h-A7FFEh: byte and word writes also land in the image under
// bit ((address >> 12) AND 7) of ram_write_mask, then go on to the text rows.
template <typename T> void text_shadow_write(uint32_t a, T v) {
    if constexpr (sizeof(T) == 1)
        guarded_write8<7>(a, v);
    else
        guarded_write16<7>(a, v);
}

template <typename T, bool Windows> void write_slow(uint32_t a, T v);

template <typename T, bool Windows> void write_entry(uint32_t a, T v) {
    memory_write_direct_or<T, write_slow<T, Windows>>(a, v);
}

template <typename T, bool Windows> void write_slow(uint32_t a, T v) {
    if constexpr (sizeof(T) == 1) {
        if (a == kMemoryProtectedByte) return;
    } else if constexpr (sizeof(T) == 2) {
        if ((a & kSlotOffsetMask) == kSlotOffsetMask) {
            write_entry<uint8_t, Windows>(a, uint8_t(v));
            write_entry<uint8_t, Windows>(a + 1, uint8_t(v >> 8));
            return;
        }
    } else {
        if ((a & kSlotOffsetMask) > kSlotOffsetMask - 3) {
            if (!(a & 1)) {
                write_entry<uint16_t, Windows>(a, uint16_t(v));
                write_entry<uint16_t, Windows>(a + 2, uint16_t(v >> 16));
            } else {
                write_entry<uint8_t, Windows>(a, uint8_t(v));
                write_entry<uint16_t, Windows>(a + 1, uint16_t(v >> 8));
                write_entry<uint8_t, Windows>(a + 3, uint8_t(v >> 24));
            }
            return;
        }
    }
    if constexpr (Windows) {
        if (memory_wab_active() && memory_wab_may_claim(a) &&
            memory_by_width<T>(memory_wab_write8, memory_wab_write16, memory_wab_write32)(a, v))
            return;
    }
    if constexpr (sizeof(T) <= 2) {
        if (a - kTextShadowStart <= kTextShadowLast - kTextShadowStart) text_shadow_write<T>(a, v);
    }
    write_masked<T>(a & cpu_state.a20_mask, v);
}

} // namespace

// ---------------------------------------------------------------------------
// Families and the table.

constexpr MemoryHandlerSet memory_plain_ram_handlers = {ram_read<uint8_t>,  ram_write<uint8_t>,
                                                        ram_read<uint16_t>, ram_write<uint16_t>,
                                                        ram_read<uint32_t>, ram_write<uint32_t>};
constexpr MemoryHandlerSet memory_open_bus_handlers = {open_read<uint8_t>,  open_write<uint8_t>,
                                                       open_read<uint16_t>, open_write<uint16_t>,
                                                       open_read<uint32_t>, open_write<uint32_t>};
constexpr MemoryHandlerSet memory_guarded_handlers = {ram_read<uint8_t>,  guarded_write8<0xF>,
                                                      ram_read<uint16_t>, guarded_write16<0xF>,
                                                      ram_read<uint32_t>, guarded_write32<0xF>};
constexpr MemoryHandlerSet memory_ems_handlers = {ems_read8,   ems_write8, ems_read16,
                                                  ems_write16, ems_read32, ems_write32};

constinit MemoryFunctionTable memory_function_table = power_on_table();

namespace {
bool slot_is_plain(uint32_t slot, int write) {
    if (write)
        return is_plain_write<uint8_t>(write_row<uint8_t>(slot)) &&
               is_plain_write<uint16_t>(write_row<uint16_t>(slot)) &&
               is_plain_write<uint32_t>(write_row<uint32_t>(slot));
    return is_plain_read<uint8_t>(read_row<uint8_t>(slot)) &&
           is_plain_read<uint16_t>(read_row<uint16_t>(slot)) &&
           is_plain_read<uint32_t>(read_row<uint32_t>(slot));
}

// The slot reads and writes through the EMS frames.
bool slot_is_ems(uint32_t slot) {
    const MemoryHandlerSet s = memory_get_slot(slot);
    const MemoryHandlerSet &e = memory_ems_handlers;
    return s.read8 == e.read8 && s.write8 == e.write8 && s.read16 == e.read16 && s.write16 == e.write16 &&
           s.read32 == e.read32 && s.write32 == e.write32;
}

constexpr uint64_t kAllSlots = (uint64_t(1) << kMemorySlots) - 1;

// Bit n: slot n (of those in `slots`) is plain RAM for reads (`write` 0) or
// writes.
uint64_t plain_slots(int write, uint64_t slots) {
    uint64_t bits = 0;
    for (; slots; slots &= slots - 1) {
        const uint32_t slot = uint32_t(__builtin_ctzll(slots));
        bits |= uint64_t(slot_is_plain(slot, write)) << slot;
    }
    return bits;
}

// A change of the rows of `slots`. The host addresses the CPU keeps stay
// right unless a slot became, or stopped being, plain RAM (display mode
// switches, which come often, swap one handler family for another).
template <typename Change> void change_rows(Change change, uint64_t slots = kAllSlots) {
    const uint64_t reads = plain_slots(0, slots), writes = plain_slots(1, slots);
    change();
    if (plain_slots(0, slots) != reads || plain_slots(1, slots) != writes) cpu_tlb_refresh_host_pages();
}
} // namespace

void memory_set_slot(uint32_t slot, const MemoryHandlerSet &set) {
    if (slot < kMemorySlots) change_rows([&] { put_row(memory_function_table, slot, set); });
}

MemoryHandlerSet memory_get_slot(uint32_t slot) {
    const MemoryFunctionTable &t = memory_function_table;
    if (slot >= kMemorySlots) return memory_open_bus_handlers;
    return {t.read8[slot], t.write8[slot], t.read16[slot], t.write16[slot], t.read32[slot], t.write32[slot]};
}

void memory_reset_handlers() {
    change_rows([] { memory_function_table = power_on_table(); });
}

void memory_select_rom_handlers(uint32_t epson) {
    constexpr uint64_t kRomSlots = ((uint64_t(1) << (kSlotRomLast + 1)) - 1) & ~((uint64_t(1) << kSlotRomFirst) - 1);
    change_rows([=] { put_rom_rows(memory_function_table, epson & 1); }, kRomSlots);
}

void memory_select_vram_handlers(uint32_t mode) {
    constexpr uint64_t kVramSlots = uint64_t(1) << kSlotPlaneA8 | uint64_t(1) << kSlotPlaneB0 |
                                    uint64_t(1) << kSlotPlaneB8 | uint64_t(1) << kSlotPlaneE0;
    change_rows([=] { put_vram_rows(memory_function_table, mode); }, kVramSlots);
}

void memory_install_plain_ram() {
    change_rows([] {
        for (uint32_t slot = 0; slot < kMemorySlots; slot++)
            put_row(memory_function_table, slot, memory_plain_ram_handlers);
    });
}

// ---------------------------------------------------------------------------
// Extended memory and EMS frames.

ExtendedMemory extended_memory;

constinit uint8_t *ems_pages[4] = {main_memory + kEmsFrameBase, main_memory + kEmsFrameBase + kEmsPageSize,
                                   main_memory + kEmsFrameBase + 2 * kEmsPageSize,
                                   main_memory + kEmsFrameBase + 3 * kEmsPageSize};

namespace {
uint8_t *ems_default_frame(uint32_t page) {
    return main_memory + kEmsFrameBase + page * kEmsPageSize;
}
} // namespace

void cpu_set_extended_memory(uint32_t size) {
    if (size != extended_memory.size) {
        std::free(extended_memory.buffer);
        extended_memory = {};
        // The slack lets a dword read at the last byte stay inside the buffer.
        auto *buffer = size ? static_cast<uint8_t *>(std::calloc(size_t(size) + 16, 1)) : nullptr;
        if (buffer) {
            const uint32_t end = size + kExtendedStart;
            extended_memory = {buffer, size, end < kWindowStart ? end : kWindowStart, end};
        }
    }
    for (uint32_t page = 0; page < 4; page++)
        ems_pages[page] = ems_default_frame(page);
    // The TLB may hold host addresses inside the old buffer.
    cpu_tlb_refresh_host_pages();
}

uint8_t *memory_host_page(uint32_t page, int write) {
    constexpr uint64_t kPage = 0x1000;
    // The page's end, in 64 bits: the last page of the 4 GB space ends at 2^32.
    const uint64_t end = page + kPage;
    // Conventional memory: the inline accessors' own direct range. The page
    // with the BIOS's read-only byte keeps the ordinary write path.
    if (write ? page != 0 && end <= kMemoryDirectWriteEnd : end <= kMemoryDirectReadEnd)
        return main_memory + page;
    // Extended memory, unless an accelerator board may claim addresses or
    // the A20 gate folds the page onto another.
    if (clvga_board.enable || (page & cpu_state.a20_mask) != page) return nullptr;
    // The rest of the slot table, where the slot's row is plain RAM for the
    // access (the ROM rows read plainly; the 64 KB above 1 MB is RAM), or
    // the EMS window's row, whose 16 KB frames are plain RAM wherever they
    // are mapped (a 4 KB page lies inside one frame).
    if (end <= kTableEnd) {
        const uint32_t slot = page >> kMemorySlotShift;
        if (slot_is_plain(slot, write)) return main_memory + page;
        return slot_is_ems(slot) ? ems_byte(page) : nullptr;
    }
    if (!extended_memory.buffer) return nullptr;
    if (end <= extended_memory.limit) return extended_at(page);
    if (page >= kWindowEnd && end <= extended_memory.end) return extended_at(page);
    return nullptr;
}

int memory_row_slot(uint32_t first, uint32_t last, int write) {
    if (first < kMemoryDirectReadEnd || last < first || last >= kTableEnd) return -1;
    if ((first ^ last) & ~kSlotOffsetMask) return -1;
    if (memory_wab_active() || (last & cpu_state.a20_mask) != last) return -1;
    if (write && first <= kTextShadowLast + 1 && last >= kTextShadowStart) return -1;
    return int(first >> kMemorySlotShift);
}

void memory_set_a20_mask(uint32_t mask) {
    cpu_state.a20_mask = mask;
    cpu_link_a20_changed();
}

void cpu_map_ems_page(uint32_t page, uint32_t address) {
    page &= 3;
    if (address < kTableEnd) {
        ems_pages[page] = main_memory + address;
    } else if (extended_memory.buffer && address - (kExtendedStart - kEmsPageSize) <= extended_memory.size) {
        // The whole 16 KB frame fits below the end of extended memory.
        ems_pages[page] = extended_at(address);
    } else {
        ems_pages[page] = ems_default_frame(page);
    }
    // The CPU may hold host addresses of the frame's old mapping.
    if (slot_is_ems(kSlotEmsFirst) || slot_is_ems(kSlotEmsFirst + 1)) cpu_tlb_refresh_host_pages();
}

// ---------------------------------------------------------------------------
// Entry points behind the inline fast ranges.

uint8_t memory_read8_slow(uint32_t address) {
    return read_slow<uint8_t, true>(address);
}
uint16_t memory_read16_slow(uint32_t address) {
    return read_slow<uint16_t, true>(address);
}
uint32_t memory_read32_slow(uint32_t address) {
    return read_slow<uint32_t, true>(address);
}
uint8_t memory_fetch8_slow(uint32_t address) {
    return read_slow<uint8_t, false>(address);
}
uint16_t memory_fetch16_slow(uint32_t address) {
    return read_slow<uint16_t, false>(address);
}
uint32_t memory_fetch32_slow(uint32_t address) {
    return read_slow<uint32_t, false>(address);
}
void memory_write8_slow(uint32_t address, uint8_t value) {
    write_slow<uint8_t, true>(address, value);
}
void memory_write16_slow(uint32_t address, uint16_t value) {
    write_slow<uint16_t, true>(address, value);
}
void memory_write32_slow(uint32_t address, uint32_t value) {
    write_slow<uint32_t, true>(address, value);
}
void memory_write_table16(uint32_t address, uint16_t value) {
    write_entry<uint16_t, false>(address, value);
}
void memory_write_table32(uint32_t address, uint32_t value) {
    write_entry<uint32_t, false>(address, value);
}

// ---------------------------------------------------------------------------
// Physical block copies.

namespace {
// The part of [a, a + length) that is plain extended memory, as a count from a.
uint32_t extended_run(uint32_t a, uint32_t length) {
    uint32_t stop = 0;
    if (a >= kTableEnd && a < extended_memory.limit)
        stop = extended_memory.limit;
    else if (a >= kWindowEnd && a < extended_memory.end)
        stop = extended_memory.end;
    if (!stop) return 0;
    return stop - a < length ? stop - a : length;
}
} // namespace

void memory_read_block(uint32_t address, void *destination, uint32_t length) {
    auto *out = static_cast<uint8_t *>(destination);
    if (uint64_t(address) + length <= kMemoryDirectReadEnd) {
        std::memcpy(out, main_memory + address, length);
        return;
    }
    const uint32_t run = extended_run(address & cpu_state.a20_mask, length);
    if (run) std::memcpy(out, extended_at(address & cpu_state.a20_mask), run);
    for (uint32_t i = run; i < length; i++)
        out[i] = memory_read8(address + i);
}

void memory_write_block(uint32_t address, const void *source, uint32_t length) {
    const auto *in = static_cast<const uint8_t *>(source);
    // Conventional memory takes the copy directly; text VRAM and everything
    // above must see each byte so the display marks what changed.
    if (uint64_t(address) + length <= kMemoryDirectWriteEnd) {
        const uint8_t kept = main_memory[kMemoryProtectedByte];
        std::memcpy(main_memory + address, in, length);
        main_memory[kMemoryProtectedByte] = kept;
        return;
    }
    const uint32_t run = extended_run(address & cpu_state.a20_mask, length);
    if (run) std::memcpy(extended_at(address & cpu_state.a20_mask), in, run);
    for (uint32_t i = run; i < length; i++)
        memory_write8(address + i, in[i]);
}
