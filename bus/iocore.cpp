#include "bus/iocore.h"

#include <iterator>

#include "bios/bios.h"
#include "cpu/cpu_state.h"
#include "display/display.h"
#include "board/calendar.h"
#include "bus/dmac.h"
#include "board/keyboard.h"
#include "bus/memory_seams.h"
#include "board/mouse.h"
#include "machine/pccore.h"
#include "machine/pccore_trace.h"
#include "board/pci.h"
#include "bus/pic.h"
#include "board/pit.h"
#include "board/sysports.h"
#include "midi/midi.h"
#include "sound/cs4231.h"
#include "storage/storage.h"
#include "wab/wab.h"

namespace {

constexpr uint32_t kPortMask = 0xFFFF;
constexpr uint32_t kBlocksPerChunk = 32;

// Pages point here whenever no block list exists (before the first build, or
// after a build that ran out of memory): every port answers with the default
// handlers and nothing can be attached to it.
constexpr void fill_defaults(IoPageBlock &block) {
    for (int i = 0; i < 256; ++i) {
        block.out[i] = iocore_default_out;
        block.in[i] = iocore_default_in;
    }
}

constexpr IoPageBlock make_inert_block() {
    IoPageBlock block{};
    fill_defaults(block);
    return block;
}

IoPageBlock inert_block = make_inert_block();

void point_pages_at(IoPageBlock *block) {
    for (IoPageBlock *&p : iocore.page) p = block;
}

IoPageBlock *append_copy(const IoPageBlock *source) {
    return static_cast<IoPageBlock *>(listarray_append(iocore.blocks, source));
}

// The page's own block, copied from the shared one on first use.
IoPageBlock *private_block(uint32_t port) {
    IoPageBlock *&slot = iocore.page[port >> 8];
    if (slot->flags & kIoBlockPrivate) return slot;
    IoPageBlock *copy = append_copy(slot);
    if (!copy) return nullptr;
    copy->flags |= kIoBlockPrivate;
    copy->base = port & 0xFF00;
    slot = copy;
    return copy;
}

template <typename Handler>
int attach_single(uint32_t port, Handler handler, Handler (IoPageBlock::*field)[256]) {
    port &= kPortMask;
    IoPageBlock *block = private_block(port);
    if (!block) return 1;
    if (handler) (block->*field)[port & 0xFF] = handler;
    return 0;
}

// The 16 pages that repeat `port` every 1000h get blocks of their own (unless
// they already have one), then all take the handler.
template <typename Handler>
int attach_mirrored(uint32_t port, Handler handler, Handler (IoPageBlock::*field)[256]) {
    port &= kPortMask;
    const uint32_t first = (port >> 8) & 0x0F;
    for (uint32_t p = first; p < 256; p += 0x10) {
        IoPageBlock *&slot = iocore.page[p];
        if (slot->flags & (kIoBlockMirrored | kIoBlockPrivate)) continue;
        IoPageBlock *copy = append_copy(slot);
        if (!copy) return 1;
        copy->flags |= kIoBlockMirrored;
        copy->base = port & 0x0F00;
        slot = copy;
    }
    for (uint32_t p = first; p < 256; p += 0x10) (iocore.page[p]->*field)[port & 0xFF] = handler;
    return 0;
}

template <typename Handler>
void attach_masked(uint32_t base, uint32_t mask, const Handler *table, uint32_t n, bool system_only,
                   Handler (IoPageBlock::*field)[256]) {
    if (!table || n == 0) return;
    const uint32_t want = base & 0xFF;
    const uint32_t count = listarray_count(iocore.blocks);
    for (uint32_t b = 0; b < count; ++b) {
        auto *block = static_cast<IoPageBlock *>(listarray_get_item(iocore.blocks, b));
        if (system_only && !(block->flags & kIoBlockSystem)) continue;
        uint32_t next = 0;
        for (uint32_t j = 0; j < 256; ++j) {
            if ((j & mask) != want) continue;
            const Handler h = table[next++ & (n - 1)];
            if (h) (block->*field)[j] = h;
        }
    }
}

void charge_wait() { cpu_state.remain_clock -= static_cast<int32_t>(iocore.wait); }

void out8_nowait(uint32_t port, uint8_t value) {
    port &= kPortMask;
    iocore.page[port >> 8]->out[port & 0xFF](static_cast<uint16_t>(port), value);
}

uint8_t inp8_nowait(uint32_t port) {
    port &= kPortMask;
    return iocore.page[port >> 8]->in[port & 0xFF](static_cast<uint16_t>(port));
}

// Ports above 3FFh (address bits 10-11 decoded) always split into byte accesses.
bool wide_decoded(uint32_t port) { return (port & 0x0C00) != 0; }

// The S-MPU98's native registers: word handlers at offsets 4, 6, 8 and 10 of
// its 16-port window.
using WordOut = void (*)(uint16_t port, uint16_t value);
using WordIn = uint16_t (*)(uint16_t port);
constexpr WordOut kSmpu98Out[16] = {nullptr, nullptr, nullptr, nullptr, smpu98_native_out_a, nullptr,
                                    smpu98_native_out_b, nullptr, smpu98_native_command, nullptr,
                                    smpu98_native_set_control};
constexpr WordIn kSmpu98In[16] = {nullptr, nullptr, nullptr, nullptr, smpu98_native_read_input, nullptr,
                                  smpu98_native_read_input, nullptr, smpu98_native_read_input, nullptr,
                                  smpu98_native_read_status};

// Offset of `port` in the S-MPU98 window, or -1 when it is disabled or elsewhere.
int smpu98_offset(uint32_t port) {
    if (!smpu98.enabled) return -1;
    const uint32_t offset = port - smpu98.base;
    return offset <= 15 ? static_cast<int>(offset) : -1;
}

// The Cirrus Logic board takes part only while enabled and its chip exists.
bool clvga_present() { return clvga_board.enable && clvga != nullptr; }
// External boards (WAB-S, WSN, GA-98NB) decode word and dword ports themselves.
bool clvga_external_port(uint32_t port) {
    const uint32_t model = clvga_board.model & 0xFFFC;
    return (model == 0x100 || model == 0x200) && clvga_is_board_port(static_cast<uint16_t>(port));
}
// Built-in boards keep their 64 KiB window register at C44h.
bool clvga_window_port(uint32_t port) { return clvga_board.model < 0x100 && port == 0xC44; }

void split_out16(uint32_t port, uint16_t value) {
    out8_nowait(port, static_cast<uint8_t>(value));
    out8_nowait(port + 1, static_cast<uint8_t>(value >> 8));
}

uint16_t split_inp16(uint32_t port) {
    const uint8_t low = inp8_nowait(port);
    return static_cast<uint16_t>(low | (inp8_nowait(port + 1) << 8));
}

// Word-access classes by port low byte.
struct ClassRow {
    IoPortClass port_class;
    uint8_t ports[18];
    uint8_t count;
};
constexpr ClassRow kClassRows[] = {
    {IO_CLASS_IGNORED,
     {0x01, 0x03, 0x05, 0x07, 0x09, 0x0B, 0x0D, 0x0F, 0x15, 0x19, 0x27, 0x29, 0x6F, 0x71, 0x73, 0x75, 0xF2, 0xF6},
     18},
    {IO_CLASS_HIGH_AH, {0xD0, 0xD2, 0xD4, 0xD6, 0xD8, 0xDC, 0xDE}, 7},
    {IO_CLASS_HIGH_FF, {0x30, 0x32, 0x34, 0x36, 0x40, 0x42, 0x44, 0x46, 0x79, 0xAD, 0xAF}, 11},
    {IO_CLASS_HIGH_00, {0x60, 0x62, 0x64, 0x68, 0x6A, 0x6C, 0x7A, 0x7C, 0xA0, 0xA2, 0xA4, 0xA6, 0xA8, 0xAC}, 14},
    {IO_CLASS_HIGH_08, {0x70, 0x72, 0x74, 0x76}, 4},
};

// Main-board devices, reset in this order at every power-on ...
constexpr PccoreResetStep kDeviceResets[] = {
    PCCORE_STEP(cgrom_reset),      PCCORE_STEP(crtc_reset),   PCCORE_STEP(dmac_reset),    PCCORE_STEP(gdc_reset),
    PCCORE_STEP(fdc_reset),        PCCORE_STEP(keyboard_reset), PCCORE_STEP(nmiio_reset), PCCORE_STEP(pic_reset),
    PCCORE_STEP(printer_reset),    PCCORE_STEP(rs232c_reset), PCCORE_STEP(systemport_reset), PCCORE_STEP(upd4990_reset),
    PCCORE_STEP(toggle_reset),     PCCORE_STEP(pit_reset),    PCCORE_STEP(mouse_reset),   PCCORE_STEP(artic_reset),
    PCCORE_STEP(egc_reset),        PCCORE_STEP(sysport_reset), PCCORE_STEP(necio_reset),  PCCORE_STEP(epson_reset),
    PCCORE_STEP(emsio_reset),      PCCORE_STEP(pci_reset),
};
static_assert(std::size(kDeviceResets) == 22);

// ... and bound in this one (the CPU ports have no reset).
constexpr PccoreBindStep kDeviceBinds[] = {
    PCCORE_STEP(cgrom_bind),   PCCORE_STEP(cpuio_bind),    PCCORE_STEP(crtc_bind),    PCCORE_STEP(dmac_bind),
    PCCORE_STEP(gdc_bind),     PCCORE_STEP(fdc_bind),      PCCORE_STEP(keyboard_bind), PCCORE_STEP(nmiio_bind),
    PCCORE_STEP(pic_bind),     PCCORE_STEP(printer_bind),  PCCORE_STEP(rs232c_bind),  PCCORE_STEP(systemport_bind),
    PCCORE_STEP(upd4990_bind), PCCORE_STEP(toggle_bind),   PCCORE_STEP(pit_bind),     PCCORE_STEP(mouse_bind),
    PCCORE_STEP(artic_bind),   PCCORE_STEP(egc_bind),      PCCORE_STEP(sysport_bind), PCCORE_STEP(necio_bind),
    PCCORE_STEP(epson_bind),   PCCORE_STEP(emsio_bind),    PCCORE_STEP(pci_bind),
};
static_assert(std::size(kDeviceBinds) == 23);

} // namespace

// Statically pointed at the inert block, so a stray access before machine init
// finds the default handlers rather than a null page.
IoPortTable iocore = [] {
    IoPortTable table{};
    for (IoPageBlock *&p : table.page) p = &inert_block;
    return table;
}();

void iocore_default_out(uint16_t port, uint8_t value) {
    if (cs4231.configured) {
        if (uint32_t{port} - cs4231.port[kCs4231PortWss] <= 7) return cs4231_config_port_write(port, value);
        if (uint32_t{port} - cs4231.port[kCs4231PortExtra] <= 1) return cs4231_ext_port_write(port, value);
    }
    if ((port & 0xF0FF) == 0x801E) swdip_write(port, value);
}

uint8_t iocore_default_in(uint16_t port) {
    if (cs4231.configured) {
        if (uint32_t{port} - cs4231.port[kCs4231PortWss] <= 7) return cs4231_config_port_read(port);
        if (uint32_t{port} - cs4231.port[kCs4231PortExtra] <= 1) return cs4231_ext_port_read(port);
    }
    if ((port & 0xF0FF) == 0x801E) return swdip_read(port);
    return 0xFF;
}

void iocore_create() {
    point_pages_at(&inert_block);
    for (uint8_t &c : iocore.port_class) c = IO_CLASS_SPLIT;
    for (const ClassRow &row : kClassRows) {
        for (uint8_t i = 0; i < row.count; ++i) iocore.port_class[row.ports[i]] = row.port_class;
    }
}

void iocore_destroy() {
    point_pages_at(&inert_block);
    listarray_destroy(iocore.blocks);
    iocore.blocks = nullptr;
}

int iocore_build() {
    iocore_destroy();
    iocore.blocks = listarray_new(sizeof(IoPageBlock), kBlocksPerChunk);
    IoPageBlock *normal = append_copy(nullptr);
    if (normal) fill_defaults(*normal);
    IoPageBlock *system = normal ? append_copy(normal) : nullptr;
    if (!system) {
        iocore_destroy();
        return 1;
    }
    system->flags = kIoBlockSystem;
    // Pages the decode leaves out share the main-board block: with mask FFh
    // only page 0, with mask 0 the four low pages of every 1000h.
    const uint32_t decode = machine_config.io_decode_mask | 0x0C;
    for (uint32_t p = 0; p < 256; ++p) iocore.page[p] = (p & decode) ? normal : system;
    return 0;
}

void iocore_reset(const MachineConfig &config) {
    pccore_run_steps(kDeviceResets, config);
}

void iocore_bind() {
    iocore.wait = pccore.multiplier;
    pccore_run_steps(kDeviceBinds);
}

int iocore_attach_out(uint32_t port, IoOutHandler handler) {
    return attach_single(port, handler, &IoPageBlock::out);
}
int iocore_attach_in(uint32_t port, IoInHandler handler) { return attach_single(port, handler, &IoPageBlock::in); }
int iocore_detach_out(uint32_t port) { return attach_single<IoOutHandler>(port, iocore_default_out, &IoPageBlock::out); }
int iocore_detach_in(uint32_t port) { return attach_single<IoInHandler>(port, iocore_default_in, &IoPageBlock::in); }

void iocore_attach_out_masked(uint32_t base, uint32_t mask, const IoOutHandler *table, uint32_t n) {
    attach_masked(base, mask, table, n, true, &IoPageBlock::out);
}
void iocore_attach_in_masked(uint32_t base, uint32_t mask, const IoInHandler *table, uint32_t n) {
    attach_masked(base, mask, table, n, true, &IoPageBlock::in);
}
void iocore_attach_out_masked_all(uint32_t base, uint32_t mask, const IoOutHandler *table, uint32_t n) {
    attach_masked(base, mask, table, n, false, &IoPageBlock::out);
}
void iocore_attach_in_masked_all(uint32_t base, uint32_t mask, const IoInHandler *table, uint32_t n) {
    attach_masked(base, mask, table, n, false, &IoPageBlock::in);
}

int iocore_attach_out_mirrored(uint32_t port, IoOutHandler handler) {
    return attach_mirrored(port, handler ? handler : iocore_default_out, &IoPageBlock::out);
}
int iocore_attach_in_mirrored(uint32_t port, IoInHandler handler) {
    return attach_mirrored(port, handler ? handler : iocore_default_in, &IoPageBlock::in);
}
int iocore_detach_out_mirrored(uint32_t port) {
    return attach_mirrored<IoOutHandler>(port, iocore_default_out, &IoPageBlock::out);
}
int iocore_detach_in_mirrored(uint32_t port) {
    return attach_mirrored<IoInHandler>(port, iocore_default_in, &IoPageBlock::in);
}

void iocore_out8(uint32_t port, uint8_t value) {
    charge_wait();
    out8_nowait(port, value);
}

uint8_t iocore_inp8(uint32_t port) {
    charge_wait();
    return inp8_nowait(port);
}

void iocore_out16(uint32_t port, uint16_t value) {
    port &= kPortMask;
    const auto p = static_cast<uint16_t>(port);
    charge_wait();
    if ((port & 0xFFFC) == 0xCFC) return pci_config_write16(p, value);
    if (port == 0x640) return ide_write_data(p, value);
    if (const int off = smpu98_offset(port); off >= 0 && kSmpu98Out[off]) return kSmpu98Out[off](p, value);
    if (clvga_present()) {
        if (clvga_external_port(port)) return clvga_board_out_w(p, value);
        if (clvga_window_port(port)) return clvga_set_linear_window(value == 0xFFFF ? 0 : uint32_t{value} << 16);
    }
    if ((port & 0xFFF1) == 0x4A0) return egc_write16(p, value);
    if (wide_decoded(port)) return split_out16(port, value);
    switch (iocore.port_class[port & 0xFF]) {
    case IO_CLASS_SPLIT: return split_out16(port, value);
    case IO_CLASS_IGNORED: return;
    default: return out8_nowait(port, static_cast<uint8_t>(value));
    }
}

uint16_t iocore_inp16(uint32_t port) {
    port &= kPortMask;
    const auto p = static_cast<uint16_t>(port);
    charge_wait();
    if ((port & 0xFFFC) == 0xCFC) return pci_config_read16(p);
    if (port == 0x640) return ide_read_data(p);
    if (const int off = smpu98_offset(port); off >= 0 && kSmpu98In[off]) return kSmpu98In[off](p);
    if (clvga_present()) {
        if (clvga_external_port(port)) return clvga_board_in_w(p);
        if (clvga_window_port(port)) return static_cast<uint16_t>(clvga_board.highbank_base >> 16);
    }
    if ((port & 0xFFFC) == 0x5C) return artic_read16(p);
    if (wide_decoded(port)) return split_inp16(port);
    switch (iocore.port_class[port & 0xFF]) {
    case IO_CLASS_SPLIT: return split_inp16(port);
    case IO_CLASS_IGNORED: return 0x2588;
    case IO_CLASS_HIGH_AH: return static_cast<uint16_t>(inp8_nowait(port) | (cpu_state.regs[REG_EAX] & 0xFF00));
    case IO_CLASS_HIGH_FF: return static_cast<uint16_t>(inp8_nowait(port) | 0xFF00);
    case IO_CLASS_HIGH_00: return inp8_nowait(port);
    case IO_CLASS_HIGH_08: return static_cast<uint16_t>(inp8_nowait(port) | 0x0800);
    }
    return split_inp16(port);
}

void iocore_out32(uint32_t port, uint32_t value) {
    port &= kPortMask;
    charge_wait();
    if ((port & 0xFFFB) == 0xCF8) return pci_config_write32(static_cast<uint16_t>(port), value);
    if (clvga_present() && clvga_external_port(port)) return clvga_board_out_d(static_cast<uint16_t>(port), value);
    iocore_out16(port, static_cast<uint16_t>(value));
    iocore_out16(port + 2, static_cast<uint16_t>(value >> 16));
}

uint32_t iocore_inp32(uint32_t port) {
    port &= kPortMask;
    charge_wait();
    if ((port & 0xFFFB) == 0xCF8) return pci_config_read32(static_cast<uint16_t>(port));
    if (clvga_present() && clvga_external_port(port)) return clvga_board_in_d(static_cast<uint16_t>(port));
    const uint32_t low = iocore_inp16(port);
    return low | (uint32_t{iocore_inp16(port + 2)} << 16);
}
