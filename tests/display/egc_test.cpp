// EGC: register ports, the shifter's masks and re-initialisation, raster
// operations, the access order of odd words, and the "EGC" chunk.
#include <cstring>
#include <vector>

#include "display/display.h"
#include "display/egc.h"
#include "display/memory_handlers.h"
#include "display/vramctrl.h"
#include "bus/iocore.h"
#include "core/machine_config.h"
#include "bus/memory.h"
#include "vram_test_support.h"

namespace {

// Listed by plane number, so the index here is the bit number in the access register.
constexpr uint32_t kPlanes[4] = {0xA8000, 0xB0000, 0xB8000, 0xE0000};

class EgcTest : public VramTest {
  protected:
    // The handlers are chosen from the mode, so the mode is set before they are selected. After
    // that, memory_write8() and memory_write16() reach the EGC, while the memset on main_memory
    // goes round it.
    void SetUp() override {
        VramTest::SetUp();
        egc_reset(machine_config);
        egc_bind();
        vram_control.mode = kVramEgc | kVramGrcg | kVramAnalog;
        memory_select_vram_handlers(vram_control.mode);
        for (uint32_t base : kPlanes)
            std::memset(main_memory + base, 0, 0x8000);
    }
    // Each register is 16 bits wide and takes two ports from 4A0h: kMask is 4A8h and kLeng is
    // 4AEh.
    static void reg(int index, uint16_t value) { iocore_out16(0x4A0 + 2 * index, value); }
};

constexpr int kAccess = 0, kFgbg = 1, kOpe = 2, kMask = 4, kSft = 6, kLeng = 7;

// With the EGC off, neither the byte nor the word write arrives, and the mask keeps its reset
// value FFFFh. With it on, a write to the odd port changes the high byte alone: 12FFh.
TEST_F(EgcTest, RegistersNeedTheEgcOn) {
    vram_control.mode = 0;
    iocore_out8(0x4A8, 0x34);
    reg(kMask, 0x1234);
    EXPECT_EQ(egc.mask, 0xFFFF);
    vram_control.mode = kVramEgc | kVramGrcg;
    iocore_out8(0x4A9, 0x12);
    EXPECT_EQ(egc.mask, 0x12FF);
    // Calls the handler directly, so the odd port number reaches it as one word access.
    egc_write16(0x4A9, 0x5555); // odd word port: ignored
    EXPECT_EQ(egc.mask, 0x12FF);
}

TEST_F(EgcTest, MaskWritesIgnoredWhileAColourIsTheSource) {
    // 2000h selects a colour as source and blocks both word and byte writes to the mask. Back at
    // 0000h, the same write takes effect.
    reg(kFgbg, 0x2000);
    reg(kMask, 0x1234);
    iocore_out8(0x4A8, 0x00);
    EXPECT_EQ(egc.mask, 0xFFFF);
    reg(kFgbg, 0x0000);
    reg(kMask, 0x1234);
    EXPECT_EQ(egc.mask, 0x1234);
}

TEST_F(EgcTest, ByteOfEightBitsPassesAndReinitialises) {
    reg(kOpe, 0x0CF0); // raster operation S, shifter fed by the CPU
    reg(kSft, 0x0000);
    // The length register holds the number of bits less one, so 7 is a single byte.
    reg(kLeng, 0x0007);
    memory_write8(0xA8000, 0x5A);
    // The write is addressed to the first plane, yet the EGC stores it in all four.
    for (uint32_t base : kPlanes)
        EXPECT_EQ(main_memory[base], 0x5A);
    EXPECT_EQ(egc.srcmask & 0xFF, 0xFF);
    EXPECT_EQ(egc.remain, 8u); // set up again for the next transfer
    EXPECT_EQ(egc.inptr, 0u);
    EXPECT_EQ(egc.stack, 0u);
}

// Eight bits starting at bit 4 need two bytes: the low half of the first (0Fh) and the high half
// of the second (F0h). The low byte of srcmask serves even addresses and the high byte odd ones.
// The length is used up only by the second write, which then sets the shifter up again with 8 bits
// to go.
TEST_F(EgcTest, DestinationOffsetSplitsTheMask) {
    reg(kOpe, 0x0CF0);
    reg(kSft, 0x0040); // destination bit 4
    reg(kLeng, 0x0007);
    memory_write8(0xA8000, 0xFF);
    EXPECT_EQ(egc.srcmask & 0xFF, 0x0F);
    EXPECT_EQ(main_memory[0xA8000], 0x0F);
    memory_write8(0xA8001, 0xFF);
    EXPECT_EQ(egc.srcmask >> 8, 0xF0);
    EXPECT_EQ(main_memory[0xA8001], 0xF0);
    EXPECT_EQ(egc.remain, 8u);
}

TEST_F(EgcTest, RasterOperations) {
    struct Case {
        uint8_t code;
        uint8_t even, odd;
    };
    // The codes are truth tables with S = F0h and D = CCh. The data 00FFh gives the even byte S =
    // FFh and the odd one S = 00h over D = 3Ch. Code 3Ch is S xor D, so the results are C3h and
    // 3Ch.
    const std::vector<Case> cases = {{0xF0, 0xFF, 0x00}, {0xCC, 0x3C, 0x3C}, {0x0F, 0x00, 0xFF},
                                     {0x00, 0x00, 0x00}, {0xFF, 0xFF, 0xFF}, {0x3C, 0xC3, 0x3C}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int{c.code});
        for (uint32_t base : kPlanes)
            main_memory[base + 0x10] = main_memory[base + 0x11] = 0x3C;
        reg(kOpe, static_cast<uint16_t>(0x0C00 | c.code));
        memory_write16(0xB0010, 0x00FF);
        for (uint32_t base : kPlanes) {
            EXPECT_EQ(main_memory[base + 0x10], c.even);
            EXPECT_EQ(main_memory[base + 0x11], c.odd);
        }
    }
}

TEST_F(EgcTest, AccessRegisterKeepsPlanes) {
    // A set bit in the low four keeps that plane: 5 is 0101b, so planes 0 and 2 stay as they were
    // and 1 and 3 are written.
    reg(kAccess, 0xFFF5); // planes 0 and 2 not written
    reg(kOpe, 0x0CF0);
    memory_write16(0xA8000, 0xFFFF);
    EXPECT_EQ(main_memory[kPlanes[0]], 0x00);
    EXPECT_EQ(main_memory[kPlanes[1]], 0xFF);
    EXPECT_EQ(main_memory[kPlanes[2]], 0x00);
    EXPECT_EQ(main_memory[kPlanes[3]], 0xFF);
    // The dirty mark is shared by the planes, so it is set although the plane addressed was kept.
    // One word access charges one wait.
    EXPECT_TRUE(vram_dirty_map[0] & kVramDirtyPage0);
    EXPECT_EQ(vram_test_clocks_charged(), static_cast<int32_t>(kTestGrcgWait));
}

TEST_F(EgcTest, OddWordsRunInTheTransferDirection) {
    reg(kOpe, 0x0CF0);
    reg(kLeng, 0x000F);
    reg(kSft, 0x0000);
    memory_write16(0xA8011, 0xBBAA); // ascending: AAh at 11h first, then BBh
    EXPECT_EQ(egc.buf[kEgcStartAscending], 0xAA);
    EXPECT_EQ(egc.buf[kEgcStartAscending + 1], 0xBB);
    // Bit 12 turns the transfer round. The work buffer then fills downwards from its descending
    // start, but memory still receives CCh at 11h and DDh at 12h.
    reg(kSft, 0x1000);
    memory_write16(0xA8011, 0xDDCC); // descending: the high byte (12h) first
    EXPECT_EQ(egc.buf[kEgcStartDescending], 0xDD);
    EXPECT_EQ(egc.buf[kEgcStartDescending - 1], 0xCC);
    EXPECT_EQ(main_memory[0xA8011], 0xCC);
    EXPECT_EQ(main_memory[0xA8012], 0xDD);
}

TEST_F(EgcTest, ChunkRoundTripsAndBadPositionsAreReset) {
    reg(kSft, 0x0023);
    // 257 bits, so one word leaves the transfer unfinished and the saved state holds a shifter in
    // mid-run.
    reg(kLeng, 0x0100);
    reg(kOpe, 0x0CF0);
    memory_write16(0xA8000, 0x1234);
    std::vector<uint8_t> saved(sizeof(EgcState));
    egc_save_chunk(saved.data());
    const EgcState before = egc;
    egc_reset(machine_config);
    ASSERT_TRUE(egc_load_chunk(saved.data(), saved.size()));
    EXPECT_EQ(std::memcmp(&egc, &before, sizeof(egc)), 0);
    // A chunk one byte short is refused.
    EXPECT_FALSE(egc_load_chunk(saved.data(), saved.size() - 1));

    // Positions far outside the work buffer never survive a load.
    EgcState crafted = before;
    crafted.inptr = 5000;
    crafted.outptr = 5000;
    std::memcpy(saved.data(), &crafted, sizeof(crafted));
    ASSERT_TRUE(egc_load_chunk(saved.data(), saved.size()));
    // Out-of-range positions do not fail the load; they are replaced by the ascending start.
    EXPECT_EQ(egc.inptr, kEgcStartAscending);
    EXPECT_EQ(egc.outptr, kEgcStartAscending);
    for (int i = 0; i < 64; ++i)
        memory_write16(0xA8000 + 2 * i, 0xFFFF); // runs on a sane shifter
}

// Bit k of a transfer that starts `offset` bits into the byte at `start`:
// ascending from the top bit and upwards in memory, descending from the low
// bit and downwards.
uint8_t *stream_byte(uint32_t start, bool descending, uint32_t offset, uint32_t k, int &bit) {
    // Ascending with offset 3, bit 6 is n = 9: the next byte up, bit 6. Descending, it is the byte
    // below, bit 1.
    const uint32_t n = offset + k;
    bit = descending ? static_cast<int>(n % 8) : 7 - static_cast<int>(n % 8);
    return main_memory + (descending ? start - n / 8 : start + n / 8);
}

uint32_t next_random(uint32_t &seed) {
    // A linear congruential generator with the caller's seed, so every run sees the same data. The
    // high half is returned because the low bits of such a generator repeat after short cycles.
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
}

// Tries all 512 combinations of direction, source bit and destination bit. A slow copy, one bit at
// a time, predicts the planes; the EGC then does the same transfer in words, and the planes are
// compared in full.
TEST_F(EgcTest, BlockCopiesMatchABitModel) {
    constexpr uint32_t kBits = 4096;
    constexpr uint32_t kSrc = 0x1000;
    // Source and destination each stay within 402h bytes of their start, so they never overlap and
    // both lie in the randomised 6000h bytes.
    constexpr uint32_t kDst = 0x4000;
    constexpr uint32_t kSpan = 0x400; // bytes covering a transfer and its edges
    uint32_t seed = 1;
    for (int descending = 0; descending < 2; ++descending) {
        for (uint32_t s = 0; s < 16; ++s) {
            for (uint32_t d = 0; d < 16; ++d) {
                SCOPED_TRACE(testing::Message() << (descending ? "descending" : "ascending") << " source "
                                                << s << " destination " << d);
                for (uint32_t base : kPlanes)
                    for (uint32_t i = 0; i < 0x6000; ++i)
                        main_memory[base + i] = static_cast<uint8_t>(next_random(seed));
                // Starts as a copy of the planes before the transfer, so bits next to the
                // destination are expected to survive.
                std::vector<uint8_t> expect(4 * 0x8000);
                for (int p = 0; p < 4; ++p)
                    std::memcpy(expect.data() + p * 0x8000, main_memory + kPlanes[p], 0x8000);
                // Ascending transfers start at the even byte of the first word,
                // descending ones at the odd byte of the last.
                const uint32_t src0 = descending ? kSrc + kSpan + 1 : kSrc;
                const uint32_t dst0 = descending ? kDst + kSpan + 1 : kDst;
                for (int p = 0; p < 4; ++p) {
                    for (uint32_t k = 0; k < kBits; ++k) {
                        int sb, db;
                        const uint8_t *from = stream_byte(kPlanes[p] + src0, descending, s, k, sb);
                        // Used only for its address, which is turned into an index in expect
                        // below. The model reads main_memory but does not write it.
                        uint8_t *to = stream_byte(kPlanes[p] + dst0, descending, d, k, db);
                        const uint32_t at = static_cast<uint32_t>(to - main_memory - kPlanes[p]) + p * 0x8000;
                        expect[at] = static_cast<uint8_t>((expect[at] & ~(1 << db)) | ((*from >> sb) & 1) << db);
                    }
                }

                // Drops the shifter state of the previous combination.
                egc_reset(machine_config);
                reg(kOpe, 0x08F0); // raster operation S, shifter fed by VRAM reads
                // Bit 12 is the direction, bits 4-7 the destination bit, bits 0-3 the source bit:
                // descending from 3 to 5 is 1053h.
                reg(kSft, static_cast<uint16_t>(descending << 12 | d << 4 | s));
                reg(kLeng, kBits - 1);
                const int step = descending ? -2 : 2;
                uint32_t src = 0xA8000 + (descending ? kSrc + kSpan : kSrc);
                uint32_t dst = 0xA8000 + (descending ? kDst + kSpan : kDst);
                // A source that starts further into its word than the
                // destination needs one word read ahead.
                if (s > d) {
                    // With source bit 5 and destination bit 3, the first destination word needs 13
                    // bits but the first source word supplies only 11.
                    memory_read16(src);
                    src += step;
                }
                // The destination offset can spill into one more word: 256 words for d = 0, 257
                // for d = 1 to 15.
                for (uint32_t w = 0; w < (d + kBits + 15) / 16; ++w) {
                    memory_read16(src);
                    // The value written does not matter, since the shifter takes its bits from the
                    // read before. Each write therefore needs its own read first.
                    memory_write16(dst, 0);
                    src += step;
                    dst += step;
                }
                int wrong = 0;
                for (int p = 0; p < 4; ++p)
                    for (uint32_t i = 0; i < 0x8000; ++i)
                        wrong += main_memory[kPlanes[p] + i] != expect[p * 0x8000 + i];
                // Stops at the first bad combination, which the trace message names.
                ASSERT_EQ(wrong, 0);
            }
        }
    }
}

} // namespace
