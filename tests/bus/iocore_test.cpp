// I/O port dispatch, tested through the port table the devices use.
#include <gtest/gtest.h>

#include <vector>

#include "cpu/cpu_state.h"
#include "bus/cbus.h"
#include "bus/iocore.h"
#include "machine/orders.h"
#include "machine/pccore.h"

namespace {

struct Write {
    uint16_t port;
    uint8_t value;
    int tag;
    bool operator==(const Write &) const = default;
};
std::vector<Write> writes;

template <int Tag> void out_tagged(uint16_t port, uint8_t value) { writes.push_back({port, value, Tag}); }
// Reads answer with the low byte of the port plus a tag, so a test sees which handler ran.
template <int Tag> uint8_t in_tagged(uint16_t port) { return static_cast<uint8_t>((port & 0xFF) + Tag); }

class IoCoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        machine_config.io_decode_mask = 0xFF;
        pccore.multiplier = 8;
        iocore_create();
        ASSERT_EQ(iocore_build(), 0);
        iocore.wait = pccore.multiplier;
        cpu_state.remain_clock = 100000;
        writes.clear();
    }
    void TearDown() override {
        iocore_destroy();
        machine_config = MachineConfig{};
    }
};

TEST_F(IoCoreTest, UnattachedPortsIgnoreWritesAndReadAllOnes) {
    iocore_out8(0x1234, 0x55);
    EXPECT_EQ(iocore_inp8(0x1234), 0xFF);
    EXPECT_EQ(iocore_inp16(0x0100), 0xFFFF); // class 0: two byte reads
    EXPECT_EQ(iocore_inp32(0x0200), 0xFFFFFFFFu);
}

TEST_F(IoCoreTest, AttachAndDetachSinglePort) {
    ASSERT_EQ(iocore_attach_out(0x0188, out_tagged<1>), 0);
    ASSERT_EQ(iocore_attach_in(0x0188, in_tagged<1>), 0);
    iocore_out8(0x0188, 0x12);
    EXPECT_EQ(writes, (std::vector<Write>{{0x0188, 0x12, 1}}));
    EXPECT_EQ(iocore_inp8(0x0188), 0x89);
    EXPECT_EQ(iocore_inp8(0x1188), 0xFF); // a plain attachment is not mirrored
    EXPECT_EQ(iocore_inp8(0x0189), 0xFF);

    ASSERT_EQ(iocore_detach_in(0x0188), 0);
    EXPECT_EQ(iocore_inp8(0x0188), 0xFF);
}

TEST_F(IoCoreTest, MirroredAttachRepeatsEvery1000h) {
    ASSERT_EQ(iocore_attach_in_mirrored(0x0188, in_tagged<1>), 0);
    for (uint32_t high = 0; high < 0x10; ++high) {
        EXPECT_EQ(iocore_inp8((high << 12) | 0x0188), 0x89) << std::hex << high;
    }
    EXPECT_EQ(iocore_inp8(0x0288), 0xFF);
    EXPECT_EQ(iocore_inp8(0x018A), 0xFF);

    ASSERT_EQ(iocore_detach_in_mirrored(0x0188), 0);
    EXPECT_EQ(iocore_inp8(0xA188), 0xFF);
}

TEST_F(IoCoreTest, MaskedAttachReachesEvenPortsOfSystemBlockOnly) {
    const IoOutHandler table[2] = {out_tagged<1>, out_tagged<2>};
    iocore_attach_out_masked(0x00, 0xCF1, table, 2);
    for (uint32_t port = 0; port < 0x10; ++port) iocore_out8(port, 0);
    iocore_out8(0x0100, 0); // decode mask FFh: page 1 has its own block
    std::vector<Write> expect;
    for (uint16_t port = 0; port < 0x10; port += 2) expect.push_back({port, 0, (port / 2) % 2 + 1});
    EXPECT_EQ(writes, expect);
}

TEST_F(IoCoreTest, DecodeMaskSharesSystemBlockAcrossPages) {
    machine_config.io_decode_mask = 0x00; // only bits 2-3 of the page decoded
    ASSERT_EQ(iocore_build(), 0);
    const IoInHandler table[1] = {in_tagged<1>};
    iocore_attach_in_masked(0x50, 0xCF1, table, 1);
    struct Case {
        uint32_t port;
        uint8_t expect;
    } cases[] = {{0x0050, 0x51}, {0x0150, 0x51}, {0x1350, 0x51}, {0x005E, 0x5F},
                 {0x0450, 0xFF}, {0x0C50, 0xFF}, {0x0051, 0xFF}, {0x0060, 0xFF}};
    for (const Case &c : cases) EXPECT_EQ(iocore_inp8(c.port), c.expect) << std::hex << c.port;
}

TEST_F(IoCoreTest, MaskedAttachKeepsReachingPagesWithPrivateBlocks) {
    ASSERT_EQ(iocore_attach_in(0x0040, in_tagged<2>), 0); // page 0 becomes a private copy
    const IoInHandler table[1] = {in_tagged<1>};
    iocore_attach_in_masked(0x50, 0xCF1, table, 1);
    EXPECT_EQ(iocore_inp8(0x0052), 0x53);
    EXPECT_EQ(iocore_inp8(0x0040), 0x42);
    const IoInHandler all[1] = {in_tagged<3>};
    iocore_attach_in_masked_all(0x90, 0xCF9, all, 1); // every block, every page
    EXPECT_EQ(iocore_inp8(0x0090), 0x93);
    EXPECT_EQ(iocore_inp8(0x0790), 0x93);
}

TEST_F(IoCoreTest, WordReadsByPortClass) {
    cpu_state.regs[REG_EAX] = 0x00001200; // AH = 12h
    struct Case {
        uint32_t port;
        uint16_t expect;
    } cases[] = {
        {0x0001, 0x2588}, // class 1: fixed answer, no handler
        {0x00D0, 0x12D1}, // class 2: high byte is AH
        {0x0030, 0xFF31}, // class 3: high byte FFh
        {0x0060, 0x0061}, // class 4: high byte 00h
        {0x0070, 0x0871}, // class 5: high byte 08h
        {0x0080, 0x8281}, // class 0: two byte reads
        {0x0401, 0x0302}, // port bits 10-11 set: always two byte reads
    };
    for (const Case &c : cases) {
        iocore_attach_in(c.port, in_tagged<1>);
        iocore_attach_in(c.port + 1, in_tagged<1>);
        EXPECT_EQ(iocore_inp16(c.port), c.expect) << std::hex << c.port;
    }
}

TEST_F(IoCoreTest, WordWritesByPortClass) {
    struct Case {
        uint32_t port;
        std::vector<Write> expect;
    } cases[] = {
        {0x0001, {}},
        {0x00D0, {{0x00D0, 0x34, 1}}},
        {0x0060, {{0x0060, 0x34, 1}}},
        {0x0080, {{0x0080, 0x34, 1}, {0x0081, 0x12, 1}}},
        {0x0401, {{0x0401, 0x34, 1}, {0x0402, 0x12, 1}}},
        {0x0CFC, {}}, // PCI configuration data: word handler of the bus
        {0x0640, {}}, // IDE data register
        {0x04A2, {}}, // EGC register
    };
    for (const Case &c : cases) {
        writes.clear();
        iocore_attach_out(c.port, out_tagged<1>);
        iocore_attach_out(c.port + 1, out_tagged<1>);
        iocore_out16(c.port, 0x1234);
        EXPECT_EQ(writes, c.expect) << std::hex << c.port;
    }
}

TEST_F(IoCoreTest, WideAccessesAtTopOfPortSpaceWrapToZero) {
    iocore_attach_in(0xFFFF, in_tagged<1>);
    iocore_attach_in(0x0000, in_tagged<1>);
    iocore_attach_in(0x0001, in_tagged<1>);
    EXPECT_EQ(iocore_inp16(0xFFFF), 0x0100);
    EXPECT_EQ(iocore_inp32(0xFFFD), 0x0100FFFFu); // FFFDh-FFFEh default, FFFFh, then 0000h
    iocore_attach_out(0xFFFF, out_tagged<1>);
    iocore_attach_out(0x0000, out_tagged<2>);
    iocore_out16(0xFFFF, 0xBEEF);
    EXPECT_EQ(writes, (std::vector<Write>{{0xFFFF, 0xEF, 1}, {0x0000, 0xBE, 2}}));
    iocore_attach_in(0x0188, in_tagged<1>);
    EXPECT_EQ(iocore_inp8(0x10188), 0x89); // numbers beyond 16 bits wrap too
}

TEST_F(IoCoreTest, EachAccessChargesTheWait) {
    struct Case {
        void (*access)();
        int32_t waits;
    } cases[] = {
        {[] { iocore_out8(0x80, 0); }, 1},
        {[] { iocore_inp16(0x80); }, 1},
        {[] { iocore_out32(0x80, 0); }, 3}, // its own wait, then two word accesses
        {[] { iocore_inp32(0xCF8); }, 1},   // PCI address register: one dword access
    };
    for (const Case &c : cases) {
        cpu_state.remain_clock = 1000;
        c.access();
        EXPECT_EQ(cpu_state.remain_clock, 1000 - 8 * c.waits);
    }
}

TEST_F(IoCoreTest, BuildDiscardsEveryAttachment) {
    iocore_attach_in(0x0040, in_tagged<1>);
    iocore_attach_in_mirrored(0x0188, in_tagged<1>);
    ASSERT_EQ(iocore_build(), 0);
    EXPECT_EQ(iocore_inp8(0x0040), 0xFF);
    EXPECT_EQ(iocore_inp8(0x3188), 0xFF);
}

TEST_F(IoCoreTest, NoAttachmentWithoutBlockList) {
    iocore_destroy(); // as after a build that ran out of memory
    EXPECT_EQ(iocore_attach_in(0x0040, in_tagged<1>), 1);
    EXPECT_EQ(iocore_attach_in_mirrored(0x0188, in_tagged<1>), 1);
    EXPECT_EQ(iocore_inp8(0x0040), 0xFF);
    EXPECT_EQ(iocore_inp16(0x0188), 0xFFFF);
}

TEST_F(IoCoreTest, SoundPortGroupsRepeatAcrossAllPages) {
    const IoOutHandler out[4] = {out_tagged<1>, nullptr, out_tagged<3>, nullptr};
    const IoInHandler in[4] = {in_tagged<1>, in_tagged<2>, nullptr, nullptr};
    cbus_attach_sound_ports(0x0188, out, in);
    iocore_out8(0x7188, 1);
    iocore_out8(0x718A, 2); // no handler given
    iocore_out8(0xF18C, 3);
    EXPECT_EQ(writes, (std::vector<Write>{{0x7188, 1, 1}, {0xF18C, 3, 3}}));
    EXPECT_EQ(iocore_inp8(0x218A), 0x8C);
    EXPECT_EQ(iocore_inp8(0x218C), 0xFF);

    cbus_detach_sound_ports(0x0188);
    EXPECT_EQ(iocore_inp8(0x0188), 0xFF);
    EXPECT_EQ(iocore_inp8(0x918A), 0xFF);
}

TEST_F(IoCoreTest, BindSetsWaitFromMultiplier) {
    pccore.multiplier = 20;
    iocore_bind();
    EXPECT_EQ(iocore.wait, 20u);
}

} // namespace
