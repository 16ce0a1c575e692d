#pragma once
// ListArray: a growable sequence of fixed-size items that never moves an item
// once placed, so callers may keep pointers into it. Items live in a chain of
// equal blocks; a new block is linked on when the last one is full.
#include <cstddef>
#include <cstdint>

struct ListArrayBlock;
using ListArray = ListArrayBlock *; // the first block, or null

// A new list whose blocks hold `items_per_block` items of `item_size` bytes
// (rounded up to a multiple of 4). Null when out of memory or either count is 0.
ListArray listarray_new(size_t item_size, uint32_t items_per_block);
// Empties every block; memory is kept and the old item bytes stay until reused.
void listarray_clear(ListArray list);
// Frees every block; a null list is allowed.
void listarray_destroy(ListArray list);
uint32_t listarray_count(ListArray list);
// Copies `source` (or zeros when null) into the next free item and returns it.
// Null for a null list or when a new block cannot be allocated.
void *listarray_append(ListArray list, const void *source);
// The item at the zero-based index across blocks, or null past the end.
void *listarray_get_item(ListArray list, uint32_t index);
// The index of the item at exactly this address, or -1.
int32_t listarray_get_position(ListArray list, const void *item);
// Calls callback(item, user) for every item in order and returns the first item
// for which it returns true; null when none did or the callback is null.
using ListArrayCallback = bool (*)(void *item, void *user);
void *listarray_enum(ListArray list, ListArrayCallback callback, void *user);
