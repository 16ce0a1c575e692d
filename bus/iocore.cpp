/*
 * Routes guest port reads and writes to device handlers through a table of 256 pages, each
 * pointing to a block with one out and one in handler per low port byte. iocore_build makes two
 * shared blocks and spreads the pages over them; attaching to a port first gives its page a copy,
 * so pages still sharing the block are unaffected. Rebuilding discards the blocks with their
 * handlers, so devices attach after it. Word and dword accesses offer themselves to the
 * iocore_wiring functions first, then fall back to narrower ones, down to a single handler call
 * per byte.
 */
#include "bus/iocore.h"

#include "bus/cpu_link.h"
#include "bus/wiring.h"
#include "core/machine_config.h"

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

// Not an item of iocore.blocks, so masked attaches never reach it. Its flags stay zero, which
// makes single and mirrored attaches copy it rather than write into it.
IoPageBlock inert_block = make_inert_block();

void point_pages_at(IoPageBlock *block) {
    for (IoPageBlock *&p : iocore.page) p = block;
}

// Page slots hold raw pointers to the items returned here, so appending must not move earlier
// items. A null source is used only for the first block, whose handlers iocore_build then fills
// in.
IoPageBlock *append_copy(const IoPageBlock *source) {
    return static_cast<IoPageBlock *>(listarray_append(iocore.blocks, source));
}

// The page's own block, copied from the shared one on first use.
IoPageBlock *private_block(uint32_t port) {
    // A reference into the page table, so assigning the slot below redirects the page. It changes
    // only once the copy exists; after a failed append the page still answers as before.
    IoPageBlock *&slot = iocore.page[port >> 8];
    if (slot->flags & kIoBlockPrivate) return slot;
    IoPageBlock *copy = append_copy(slot);
    if (!copy) return nullptr;
    // ORed in so that a copy of the system block keeps kIoBlockSystem and still receives later
    // system-only masked attaches.
    copy->flags |= kIoBlockPrivate;
    copy->base = port & 0xFF00;
    slot = copy;
    return copy;
}

// Returns 1 when the page cannot get its own block. A null handler leaves the port's current one
// in place, though the page still becomes private.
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
    // Port 0488h gives first = 4, so pages 04h, 14h, 24h up to F4h are visited.
    const uint32_t first = (port >> 8) & 0x0F;
    for (uint32_t p = first; p < 256; p += 0x10) {
        IoPageBlock *&slot = iocore.page[p];
        if (slot->flags & (kIoBlockMirrored | kIoBlockPrivate)) continue;
        IoPageBlock *copy = append_copy(slot);
        // Pages copied so far keep their blocks, but no page has the new handler yet, because
        // handlers are placed only after every copy has succeeded.
        if (!copy) return 1;
        copy->flags |= kIoBlockMirrored;
        copy->base = port & 0x0F00;
        slot = copy;
    }
    for (uint32_t p = first; p < 256; p += 0x10) (iocore.page[p]->*field)[port & 0xFF] = handler;
    return 0;
}

// Sets handlers in place in each block of the list, shared or copied, so one call can change many
// pages. A low byte j matches when j & mask equals base, so base must have no bits outside mask.
// With base 01h and mask E1h the matches are 01h, 03h up to 1Fh.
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
            // Matches take table entries in turn, wrapping by n - 1, so n must be a power of two:
            // with n = 2 they alternate between the entries. A null entry uses up its turn but
            // leaves that port's handler alone.
            const Handler h = table[next++ & (n - 1)];
            if (h) (block->*field)[j] = h;
        }
    }
}

// May take remain_clock below zero; event_progress carries such an overrun into the next slice.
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

// Low byte first. The byte helpers mask the port again, so the high half of a word at FFFFh goes
// to port 0000h.
void split_out16(uint32_t port, uint16_t value) {
    out8_nowait(port, static_cast<uint8_t>(value));
    out8_nowait(port + 1, static_cast<uint8_t>(value >> 8));
}

uint16_t split_inp16(uint32_t port) {
    // Read in its own statement because the operands of | have no fixed order, and a handler may
    // change device state when read.
    const uint8_t low = inp8_nowait(port);
    return static_cast<uint16_t>(low | (inp8_nowait(port + 1) << 8));
}

// Word-access classes by port low byte.
struct ClassRow {
    IoPortClass port_class;
    uint8_t ports[18];
    // Entries in use. The rest of ports is zero and would otherwise put port 00h into the row's
    // class.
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

} // namespace

// Statically pointed at the inert block, so a stray access before machine init
// finds the default handlers rather than a null page.
IoPortTable iocore = [] {
    IoPortTable table{};
    for (IoPageBlock *&p : table.page) p = &inert_block;
    return table;
}();

void iocore_create() {
    // Leaves iocore.blocks alone; ports not listed in kClassRows keep the split class.
    point_pages_at(&inert_block);
    for (uint8_t &c : iocore.port_class) c = IO_CLASS_SPLIT;
    for (const ClassRow &row : kClassRows) {
        for (uint8_t i = 0; i < row.count; ++i) iocore.port_class[row.ports[i]] = row.port_class;
    }
}

void iocore_destroy() {
    // Pages move off the blocks before the list goes, so no slot points at a destroyed block.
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
    // Set after copying from the normal block, so only this block and later copies of it count as
    // system.
    system->flags = kIoBlockSystem;
    // Pages the decode leaves out share the main-board block: with mask FFh
    // only page 0, with mask 0 the four low pages of every 1000h.
    const uint32_t decode = machine_config.io_decode_mask | 0x0C;
    for (uint32_t p = 0; p < 256; ++p) iocore.page[p] = (p & decode) ? normal : system;
    return 0;
}

int iocore_attach_out(uint32_t port, IoOutHandler handler) {
    return attach_single(port, handler, &IoPageBlock::out);
}
int iocore_attach_in(uint32_t port, IoInHandler handler) { return attach_single(port, handler, &IoPageBlock::in); }
// Passes the default handler explicitly, since attach_single takes null as "keep the current one".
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

// Unlike the single attach, null here restores the default handler, as attach_mirrored stores
// whatever it is given.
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
    // Charged before the wiring is asked, so an access taken there costs the wait too.
    charge_wait();
    if (iocore_wiring_out16(p, value)) return;
    if (wide_decoded(port)) return split_out16(port, value);
    switch (iocore.port_class[port & 0xFF]) {
    case IO_CLASS_SPLIT: return split_out16(port, value);
    case IO_CLASS_IGNORED: return;
    // The remaining classes differ only on reads; a write sends the low byte and drops the high
    // one. A word to 0060h calls one handler, while 0460h has already been split above.
    default: return out8_nowait(port, static_cast<uint8_t>(value));
    }
}

uint16_t iocore_inp16(uint32_t port) {
    port &= kPortMask;
    const auto p = static_cast<uint16_t>(port);
    charge_wait();
    if (uint16_t value; iocore_wiring_in16(p, value)) return value;
    if (wide_decoded(port)) return split_inp16(port);
    switch (iocore.port_class[port & 0xFF]) {
    case IO_CLASS_SPLIT: return split_inp16(port);
    case IO_CLASS_IGNORED: return 0x2588;
    // The high byte comes from the guest's AH, so a word read into AX leaves AH as it was.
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
    if (iocore_wiring_out32(static_cast<uint16_t>(port), value)) return;
    // Low word first, each half making its own wiring check and class choice. iocore_out16 masks
    // port + 2, so FFFEh continues at 0000h.
    iocore_out16(port, static_cast<uint16_t>(value));
    iocore_out16(port + 2, static_cast<uint16_t>(value >> 16));
}

uint32_t iocore_inp32(uint32_t port) {
    port &= kPortMask;
    charge_wait();
    if (uint32_t value; iocore_wiring_in32(static_cast<uint16_t>(port), value)) return value;
    // A separate statement keeps the low word's handlers running before the high word's.
    const uint32_t low = iocore_inp16(port);
    return low | (uint32_t{iocore_inp16(port + 2)} << 16);
}
