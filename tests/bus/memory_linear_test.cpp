// Fault-free linear access: page tables built in guest RAM, accessed and
// dirty bits, unmapped pages, and the segment:offset helpers.
#include <vector>

#include "memory_test_support.h"

namespace {

constexpr uint32_t kDirectory = 0x10000;
constexpr uint32_t kTable = 0x11000;
constexpr uint32_t kFrame = 0x20000;           // linear 400000h maps here
constexpr uint32_t kMappedLinear = 0x400000;   // directory entry 1, table entry 0
constexpr uint32_t kUnmappedLinear = 0x401000; // table entry 1: not present
constexpr uint32_t kSixteenMb = 0x1000000;

uint32_t entry(uint32_t address) {
    return memory_load32(main_memory + address);
}

class MemoryPagingTest : public MemoryMapTest {
  protected:
    void SetUp() override {
        MemoryMapTest::SetUp();
        // Extended memory reaching past 16 MB, with a sentinel where a
        // careless walk would land.
        cpu_set_extended_memory(0x1000000);
        std::memset(extended_memory.buffer + (kSixteenMb - 0x100000), 0x5A, 0x2000);
        std::memset(main_memory + kDirectory, 0, 0x2000);
        memory_store32(main_memory + kDirectory + 4, kTable | 0x07);
        memory_store32(main_memory + kTable, kFrame | 0x07);
        cpu_state.pdbr = kDirectory;
        cpu_state.paging = 1;
    }
    bool sixteen_mb_untouched() const {
        const uint8_t *p = extended_memory.buffer + (kSixteenMb - 0x100000);
        for (uint32_t i = 0; i < 0x2000; i++)
            if (p[i] != 0x5A) return false;
        return true;
    }
};

TEST_F(MemoryPagingTest, TranslationSetsAccessedThenDirty) {
    EXPECT_EQ(memory_linear_translate(kMappedLinear + 0x123, 0), uint64_t(kFrame + 0x123));
    EXPECT_EQ(entry(kDirectory + 4) & 0x60, 0x20u);
    EXPECT_EQ(entry(kTable) & 0x60, 0x20u);
    EXPECT_EQ(memory_linear_translate(kMappedLinear, 1), uint64_t(kFrame));
    EXPECT_EQ(entry(kTable) & 0x60, 0x60u);
    EXPECT_EQ(entry(kDirectory + 4) & 0x60, 0x20u);   // the directory has no dirty bit
    EXPECT_EQ(entry(kTable) & ~0x60u, kFrame | 0x07); // the rest of the entry is kept
}

TEST_F(MemoryPagingTest, NotPresentEntriesAreNotMapped) {
    EXPECT_EQ(memory_linear_translate(kUnmappedLinear, 0), kMemoryNotMapped);
    EXPECT_EQ(memory_linear_translate(0x800000, 1), kMemoryNotMapped); // directory entry 2 absent
    EXPECT_EQ(entry(kDirectory + 8), 0u);
    EXPECT_EQ(entry(kTable + 4), 0u);
    cpu_state.paging = 0;
    EXPECT_EQ(memory_linear_translate(0x12345678, 1), uint64_t(0x12345678));
}

TEST_F(MemoryPagingTest, BlocksStopAtAnUnmappedPageAndSayHowFar) {
    uint8_t out[0x20];
    for (uint32_t i = 0; i < 0x10; i++)
        main_memory[kFrame + 0xFF0 + i] = uint8_t(0xA0 + i);
    EXPECT_EQ(memory_linear_read_block(kMappedLinear + 0xFF0, out, sizeof out), 0x10u);
    for (uint32_t i = 0; i < 0x10; i++)
        EXPECT_EQ(out[i], 0xA0 + i);
    for (uint32_t i = 0x10; i < 0x20; i++)
        EXPECT_EQ(out[i], 0xFF);

    uint8_t in[0x20];
    std::memset(in, 0xC3, sizeof in);
    EXPECT_EQ(memory_linear_write_block(kMappedLinear + 0xFF0, in, sizeof in), 0x10u);
    EXPECT_EQ(main_memory[kFrame + 0xFFF], 0xC3);
    EXPECT_EQ(entry(kTable) & 0x40, 0x40u);
    EXPECT_TRUE(sixteen_mb_untouched());

    // A hole in the middle: the count is the start of the hole, the pages
    // after it are still moved.
    memory_store32(main_memory + kTable + 8, (kFrame + 0x2000) | 0x07);
    std::vector<uint8_t> big(0x3000, 0x77);
    EXPECT_EQ(memory_linear_write_block(kMappedLinear, big.data(), 0x3000), 0x1000u);
    EXPECT_EQ(main_memory[kFrame + 0x2FFF], 0x77);
    EXPECT_TRUE(sixteen_mb_untouched());
    EXPECT_EQ(memory_linear_read_block(kMappedLinear, big.data(), 0x3000), 0x1000u);
    EXPECT_EQ(big[0x1800], 0xFF);
    EXPECT_EQ(big[0x2800], 0x77);
}

TEST_F(MemoryPagingTest, SegmentOffsetThroughPagesSplitsWordsAtPageEnds) {
    // Segment 4000h:0000h = linear 40000h: map linear 40000h-40FFFh (directory
    // entry 0) to the frame; 41000h stays unmapped.
    memory_store32(main_memory + kDirectory, (kTable + 0x1000) | 0x07);
    std::memset(main_memory + kTable + 0x1000, 0, 0x1000);
    memory_store32(main_memory + kTable + 0x1000 + 0x40 * 4, kFrame | 0x07);
    main_memory[kFrame + 0xFFF] = 0x34;

    EXPECT_EQ(memory_segoff_read16(0x4000, 0x0FFF), 0xFF34);
    memory_segoff_write16(0x4000, 0x0FFF, 0xBBAA);
    EXPECT_EQ(main_memory[kFrame + 0xFFF], 0xAA);
    memory_segoff_write8(0x4000, 0x1000, 0x99); // dropped
    EXPECT_EQ(memory_segoff_read8(0x4000, 0x1000), 0xFF);
    EXPECT_TRUE(sixteen_mb_untouched());

    uint8_t out[4];
    EXPECT_EQ(memory_segoff_read_block(0x4000, 0x0FFE, out, 4), 2u);
    EXPECT_EQ(out[1], 0xAA);
    EXPECT_EQ(out[2], 0xFF);
}

TEST_F(MemoryMapTest, SegmentOffsetWrapsInsideTheSegment) {
    memory_segoff_write16(0x1000, 0xFFFF, 0x2211);
    EXPECT_EQ(main_memory[0x1FFFF], 0x11);
    EXPECT_EQ(main_memory[0x10000], 0x22);
    EXPECT_EQ(memory_segoff_read16(0x1000, 0xFFFF), 0x2211);

    const uint8_t in[4] = {1, 2, 3, 4};
    EXPECT_EQ(memory_segoff_write_block(0x2000, 0xFFFE, in, 4), 4u);
    EXPECT_EQ(memory_load16(main_memory + 0x2FFFE), 0x0201);
    EXPECT_EQ(memory_load16(main_memory + 0x20000), 0x0403);
    uint8_t out[4];
    EXPECT_EQ(memory_segoff_read_block(0x2000, 0xFFFE, out, 4), 4u);
    EXPECT_EQ(std::memcmp(in, out, 4), 0);

    EXPECT_EQ(memory_segoff_read8(0xFFFF, 0x0010), main_memory[0x100000]); // above 1 MB with A20 on
}

} // namespace
