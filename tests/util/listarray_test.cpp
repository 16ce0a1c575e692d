// ListArray: items never move, blocks chain on, clear keeps the memory.
#include <gtest/gtest.h>

#include <cstring>

#include "util/listarray.h"

namespace {

// Destroys the list on each way out of a test, including the early return of a failed ASSERT. The
// list may be null then, which listarray_destroy accepts.
struct ListGuard {
    ListArray list;
    ~ListGuard() { listarray_destroy(list); }
};

// 4101 is rounded up to 4104, the next multiple of four. Both items lie in the first block of 32,
// so their distance is the item size.
TEST(ListArrayTest, ItemSizeRoundsUpToFourBytes) {
    ListGuard g{listarray_new(4101, 32)};
    ASSERT_NE(g.list, nullptr);
    auto *a = static_cast<uint8_t *>(listarray_append(g.list, nullptr));
    auto *b = static_cast<uint8_t *>(listarray_append(g.list, nullptr));
    EXPECT_EQ(b - a, 4104);
}

// With 32 items per block, index 32 is the first item of the second block; position and lookup
// must count across both.
TEST(ListArrayTest, ThirtyThirdItemOpensSecondBlock) {
    ListGuard g{listarray_new(sizeof(uint32_t), 32)};
    void *first = nullptr;
    for (uint32_t i = 0; i < 33; ++i) {
        void *item = listarray_append(g.list, &i);
        ASSERT_NE(item, nullptr);
        if (i == 0) first = item;
    }
    EXPECT_EQ(listarray_count(g.list), 33u);
    auto *item32 = static_cast<uint32_t *>(listarray_get_item(g.list, 32));
    ASSERT_NE(item32, nullptr);
    EXPECT_EQ(*item32, 32u);
    EXPECT_EQ(listarray_get_position(g.list, item32), 32);
    EXPECT_EQ(listarray_get_item(g.list, 0), first); // earlier items stayed where they were
    EXPECT_EQ(listarray_get_item(g.list, 33), nullptr);
}

TEST(ListArrayTest, ClearReusesBlocksFromTheFirst) {
    ListGuard g{listarray_new(8, 2)};
    // Seven letters and the terminator fill an item of 8 bytes exactly. Three items at two per
    // block need two blocks.
    const char texts[3][8] = {"aaaaaaa", "bbbbbbb", "ccccccc"};
    void *old[3];
    for (int i = 0; i < 3; ++i) old[i] = listarray_append(g.list, texts[i]);
    listarray_clear(g.list);
    EXPECT_EQ(listarray_count(g.list), 0u);
    EXPECT_EQ(listarray_get_item(g.list, 0), nullptr);
    EXPECT_EQ(std::memcmp(old[1], "bbbbbbb", 8), 0); // bytes stay until overwritten
    EXPECT_EQ(listarray_append(g.list, nullptr), old[0]);
    EXPECT_EQ(std::memcmp(old[0], "\0\0\0\0\0\0\0\0", 8), 0); // no source: zero-filled
    EXPECT_EQ(listarray_append(g.list, texts[2]), old[1]);
    EXPECT_EQ(listarray_append(g.list, texts[2]), old[2]); // second block reused too
}

TEST(ListArrayTest, PositionAndEnumerate) {
    ListGuard g{listarray_new(sizeof(int), 4)};
    for (int i = 0; i < 10; ++i) listarray_append(g.list, &i);
    // This address lies in no block of the list, so it has no position.
    int outside = 7;
    EXPECT_EQ(listarray_get_position(g.list, &outside), -1);

    int wanted = 6;
    // A nonzero result stops the walk and makes listarray_enum return that item; without a match,
    // or without a callback, it returns null.
    const ListArrayCallback equals = [](void *item, void *user) {
        return *static_cast<int *>(item) == *static_cast<int *>(user);
    };
    auto *hit = static_cast<int *>(listarray_enum(g.list, equals, &wanted));
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(*hit, 6);
    EXPECT_EQ(listarray_get_position(g.list, hit), 6);
    wanted = 42;
    EXPECT_EQ(listarray_enum(g.list, equals, &wanted), nullptr);
    EXPECT_EQ(listarray_enum(g.list, nullptr, &wanted), nullptr);
}

TEST(ListArrayTest, MissingListAndBadSizes) {
    EXPECT_EQ(listarray_append(nullptr, nullptr), nullptr);
    EXPECT_EQ(listarray_count(nullptr), 0u);
    EXPECT_EQ(listarray_get_item(nullptr, 0), nullptr);
    EXPECT_EQ(listarray_get_position(nullptr, nullptr), -1);
    listarray_clear(nullptr);
    listarray_destroy(nullptr);
    EXPECT_EQ(listarray_new(0, 32), nullptr);
    EXPECT_EQ(listarray_new(16, 0), nullptr);
    // Multiplied by 32 items, this size would overflow size_t, so it has to be refused before a
    // wrapped, far too small block is allocated.
    EXPECT_EQ(listarray_new(SIZE_MAX / 2, 32), nullptr); // more than memory can hold
}

} // namespace
