/*
 * Keeps a growable list of equal-sized items in a chain of heap blocks, where the list handle is
 * simply the first block. Appending fills the blocks in order and links a new one when the last is
 * full, so items never move and their addresses hold until the list is cleared or destroyed.
 * Lookup, search and enumeration walk the same chain, bounded by each block's used count.
 */
#include "util/listarray.h"

#include <cstdlib>
#include <cstring>

struct alignas(16) ListArrayBlock {
    uint32_t capacity;  // items per block
    uint32_t item_size; // multiple of 4
    uint32_t used;      // items placed in this block
    ListArrayBlock *next;

    uint8_t *items() { return reinterpret_cast<uint8_t *>(this + 1); }
    uint8_t *item(uint32_t i) { return items() + size_t{i} * item_size; }
};

namespace {

ListArrayBlock *new_block(size_t item_size, uint32_t capacity) {
    if (item_size == 0 || capacity == 0 || item_size > UINT32_MAX) return nullptr;
    // Dividing first keeps the size computed below from wrapping around.
    if (item_size > (SIZE_MAX - sizeof(ListArrayBlock)) / capacity) return nullptr;
    void *mem = std::calloc(1, sizeof(ListArrayBlock) + item_size * capacity);
    if (!mem) return nullptr;
    auto *block = static_cast<ListArrayBlock *>(mem);
    block->capacity = capacity;
    block->item_size = static_cast<uint32_t>(item_size);
    return block;
}

} // namespace

ListArray listarray_new(size_t item_size, uint32_t items_per_block) {
    if (item_size > SIZE_MAX - 3) return nullptr;
    // Rounds up to a multiple of 4: 6 becomes 8, while 0 stays 0 and is refused by new_block.
    return new_block((item_size + 3) & ~size_t{3}, items_per_block);
}

void listarray_clear(ListArray list) {
    // The blocks stay linked, so later appends refill them before allocating.
    for (ListArrayBlock *b = list; b; b = b->next) b->used = 0;
}

void listarray_destroy(ListArray list) {
    while (list) {
        ListArrayBlock *next = list->next;
        std::free(list);
        list = next;
    }
}

uint32_t listarray_count(ListArray list) {
    uint32_t count = 0;
    for (ListArrayBlock *b = list; b; b = b->next) count += b->used;
    return count;
}

void *listarray_append(ListArray list, const void *source) {
    if (!list) return nullptr;
    ListArrayBlock *b = list;
    while (b->used >= b->capacity) {
        if (!b->next) {
            b->next = new_block(b->item_size, b->capacity);
            if (!b->next) return nullptr;
        }
        b = b->next;
    }
    uint8_t *item = b->item(b->used);
    if (source) {
        std::memcpy(item, source, b->item_size);
    } else {
        // A slot reused after a clear still holds its old bytes.
        std::memset(item, 0, b->item_size);
    }
    ++b->used;
    return item;
}

void *listarray_get_item(ListArray list, uint32_t index) {
    for (ListArrayBlock *b = list; b; b = b->next) {
        if (index < b->used) return b->item(index);
        // With full blocks of 4, index 6 becomes index 2 of the second block.
        index -= b->used;
    }
    return nullptr;
}

int32_t listarray_get_position(ListArray list, const void *item) {
    int32_t base = 0;
    for (ListArrayBlock *b = list; b; b = b->next) {
        for (uint32_t i = 0; i < b->used; ++i) {
            // Compares addresses, not contents, so a pointer into the middle of an item is not
            // found.
            if (b->item(i) == item) return base + static_cast<int32_t>(i);
        }
        base += static_cast<int32_t>(b->used);
    }
    return -1;
}

void *listarray_enum(ListArray list, ListArrayCallback callback, void *user) {
    if (!callback) return nullptr;
    for (ListArrayBlock *b = list; b; b = b->next) {
        for (uint32_t i = 0; i < b->used; ++i) {
            if (callback(b->item(i), user)) return b->item(i);
        }
    }
    return nullptr;
}
