// Fault-free linear and segment:offset access for the BIOS, the host drive
// and devices. The page walk marks entries as the processor would but never
// faults and never touches the TLB; an unmapped page reads as FFh and
// swallows writes, and the block forms say how far they got.
#include <algorithm>
#include <cstring>

#include "bus/memory.h"

namespace {

constexpr uint32_t kPagePresent = 0x01;
constexpr uint32_t kPageAccessed = 0x20;
constexpr uint32_t kPageDirty = 0x40;
constexpr uint32_t kPageFrameMask = 0xFFFFF000;
constexpr uint32_t kPageOffsetMask = 0xFFF;
constexpr uint32_t kPageSize = 0x1000;

// Sets `bits` in a page-directory or page-table entry in guest memory. The
// flags live in the low byte, so only that byte is written back.
void mark_entry(uint32_t address, uint32_t entry, uint32_t bits) {
    if ((entry & bits) != bits) memory_write8(address, uint8_t(entry | bits));
}

uint32_t page_room(uint32_t linear) {
    return kPageSize - (linear & kPageOffsetMask);
}

// Walks [linear, linear + length) page by page; `move` gets the physical
// address of each mapped piece, `hole` the offset and length of each
// unmapped one. Returns the offset of the first unmapped byte, or length.
template <typename Move, typename Hole>
uint32_t walk_linear(uint32_t linear, uint32_t length, uint32_t write, Move move, Hole hole) {
    if (!cpu_state.paging) {
        move(linear, 0u, length);
        return length;
    }
    uint32_t first_hole = length;
    for (uint32_t done = 0; done < length;) {
        const uint32_t at = linear + done;
        const uint32_t piece = std::min(length - done, page_room(at));
        const uint64_t physical = memory_linear_translate(at, write);
        if (physical == kMemoryNotMapped) {
            hole(done, piece);
            if (first_hole == length) first_hole = done;
        } else {
            move(uint32_t(physical), done, piece);
        }
        done += piece;
    }
    return first_hole;
}

uint32_t segoff_linear(uint16_t segment, uint16_t offset) {
    return (uint32_t(segment) << 4) + offset;
}

// A word the helpers must take as two bytes: it ends a page or the segment.
bool segoff_word_splits(uint16_t offset, uint32_t linear) {
    return offset == 0xFFFF || (linear & kPageOffsetMask) == kPageOffsetMask;
}

// Runs a segment:offset block as linear pieces that stop at the 64 KB
// segment end, where the offset wraps to 0.
template <typename Piece>
uint32_t walk_segment(uint16_t segment, uint16_t offset, uint32_t length, Piece piece) {
    uint32_t first_hole = length;
    for (uint32_t done = 0; done < length;) {
        const uint32_t run = std::min(length - done, 0x10000u - offset);
        const uint32_t moved = piece(segoff_linear(segment, offset), done, run);
        if (moved < run && first_hole == length) first_hole = done + moved;
        done += run;
        offset = uint16_t(offset + run);
    }
    return first_hole;
}

} // namespace

uint64_t memory_linear_translate(uint32_t linear, uint32_t write) {
    if (!cpu_state.paging) return linear;
    const uint32_t directory_address = cpu_state.pdbr + ((linear >> 22) << 2);
    const uint32_t directory = memory_read32(directory_address);
    if (!(directory & kPagePresent)) return kMemoryNotMapped;
    mark_entry(directory_address, directory, kPageAccessed);
    const uint32_t table_address = (directory & kPageFrameMask) + ((linear >> 10) & 0xFFC);
    const uint32_t table = memory_read32(table_address);
    if (!(table & kPagePresent)) return kMemoryNotMapped;
    mark_entry(table_address, table, write ? kPageAccessed | kPageDirty : kPageAccessed);
    return (table & kPageFrameMask) | (linear & kPageOffsetMask);
}

uint32_t memory_linear_read_block(uint32_t linear, void *destination, uint32_t length) {
    auto *out = static_cast<uint8_t *>(destination);
    return walk_linear(
        linear, length, 0,
        [out](uint32_t physical, uint32_t at, uint32_t n) { memory_read_block(physical, out + at, n); },
        [out](uint32_t at, uint32_t n) { std::memset(out + at, 0xFF, n); });
}

uint32_t memory_linear_write_block(uint32_t linear, const void *source, uint32_t length) {
    const auto *in = static_cast<const uint8_t *>(source);
    return walk_linear(
        linear, length, 1,
        [in](uint32_t physical, uint32_t at, uint32_t n) { memory_write_block(physical, in + at, n); },
        [](uint32_t, uint32_t) {});
}

uint8_t memory_segoff_read8(uint16_t segment, uint16_t offset) {
    const uint64_t physical = memory_linear_translate(segoff_linear(segment, offset), 0);
    return physical == kMemoryNotMapped ? 0xFF : memory_read8(uint32_t(physical));
}

uint16_t memory_segoff_read16(uint16_t segment, uint16_t offset) {
    const uint32_t linear = segoff_linear(segment, offset);
    if (segoff_word_splits(offset, linear))
        return uint16_t(memory_segoff_read8(segment, offset) |
                        memory_segoff_read8(segment, uint16_t(offset + 1)) << 8);
    const uint64_t physical = memory_linear_translate(linear, 0);
    return physical == kMemoryNotMapped ? 0xFFFF : memory_read16(uint32_t(physical));
}

void memory_segoff_write8(uint16_t segment, uint16_t offset, uint8_t value) {
    const uint64_t physical = memory_linear_translate(segoff_linear(segment, offset), 1);
    if (physical != kMemoryNotMapped) memory_write8(uint32_t(physical), value);
}

void memory_segoff_write16(uint16_t segment, uint16_t offset, uint16_t value) {
    const uint32_t linear = segoff_linear(segment, offset);
    if (segoff_word_splits(offset, linear)) {
        memory_segoff_write8(segment, offset, uint8_t(value));
        memory_segoff_write8(segment, uint16_t(offset + 1), uint8_t(value >> 8));
        return;
    }
    const uint64_t physical = memory_linear_translate(linear, 1);
    if (physical != kMemoryNotMapped) memory_write16(uint32_t(physical), value);
}

uint32_t memory_segoff_read_block(uint16_t segment, uint16_t offset, void *destination, uint32_t length) {
    auto *out = static_cast<uint8_t *>(destination);
    return walk_segment(segment, offset, length, [out](uint32_t linear, uint32_t at, uint32_t n) {
        return memory_linear_read_block(linear, out + at, n);
    });
}

uint32_t memory_segoff_write_block(uint16_t segment, uint16_t offset, const void *source, uint32_t length) {
    const auto *in = static_cast<const uint8_t *>(source);
    return walk_segment(segment, offset, length, [in](uint32_t linear, uint32_t at, uint32_t n) {
        return memory_linear_write_block(linear, in + at, n);
    });
}
