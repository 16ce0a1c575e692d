// The floppy controller on a powered-on machine, driven through its ports,
// with the DMA side played by calling the channel's attached procedures the
// way the DMA controller does (terminal count before the last byte).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bus/event.h"
#include "tests/machine/state_file.h"
#include "tests/storage/fdc_test_support.h"

namespace {

using FdcPortTest = FdcMachineTest;

struct PortCase {
    const char *name;
    std::function<void(FdcMachineTest &)> prepare; // may be empty
    Bytes command;
    uint32_t dma_bytes; // read through the DMA side before the result
    bool dma_tc;        // terminal count on the last of them
    Bytes result;
    bool interrupt;     // the controller's IRQ follows 512 clocks later
};

TEST_F(FdcPortTest, CommandsThroughTheDataPort) {
    const PortCase cases[] = {
        {"sense with nothing pending", nullptr, {0x08}, 0, false, {0x80}, false},
        {"invalid command", nullptr, {0x1F}, 0, false, {0x80}, false},
        // One sector up to EOT without MT: the next cylinder, sector 1.
        {"read to EOT", nullptr, {0x46, 0x00, 0, 0, 3, 3, 3, 0x1B, 0xFF}, 1024, false, {0x00, 0, 0, 1, 0, 1, 3},
         true},
        // MT: past EOT on head 0 the read goes on with sector 1 of head 1.
        {"multi-track", nullptr, {0xC6, 0x00, 0, 0, 8, 3, 8, 0x1B, 0xFF}, 2048, true, {0x04, 0, 0, 0, 1, 1, 3}, true},
        // Terminal count on the last sector of head 0 with MT: the next ID is head 1's first.
        {"multi-track, count ends at EOT", nullptr, {0xC6, 0x00, 0, 0, 8, 3, 8, 0x1B, 0xFF}, 1024, true,
         {0x00, 0, 0, 0, 1, 1, 3}, true},
        {"no disk", nullptr, {0x46, 0x01, 0, 0, 1, 3, 8, 0x1B, 0xFF}, 0, false, {0x48 | 1, 0, 0, 0, 0, 1, 3}, true},
        // A size code past the 32 KB buffer moves nothing.
        {"size code 9", nullptr, {0x46, 0x00, 0, 0, 1, 9, 8, 0x1B, 0xFF}, 0, false, {0x40, 0x04, 0, 0, 0, 1, 9}, true},
        {"sector missing", nullptr, {0x46, 0x00, 0, 0, 9, 3, 9, 0x1B, 0xFF}, 0, false, {0x40, 0x04, 0, 0, 0, 9, 3},
         true},
        {"read id", nullptr, {0x4A, 0x04}, 0, false, {0x04, 0, 0, 0, 1, 1, 3}, true},
        {"sense drive status", nullptr, {0x04, 0x00}, 0, false, {0x38}, false},
        {"sense drive, not installed", nullptr, {0x04, 0x03}, 0, false, {0x83}, false},
    };
    for (const PortCase &c : cases) {
        SCOPED_TRACE(c.name);
        pccore_reset();
        main_memory[0xFFFF0] = 0xF4;
        insert_2hd(0);
        if (c.prepare) c.prepare(*this);
        send(c.command);
        std::vector<uint8_t> data;
        if (c.dma_bytes) data = dma_read(2, c.dma_bytes, c.dma_tc);
        EXPECT_EQ(result(), c.result);
        EXPECT_EQ(in(0x90), 0x80);
        EXPECT_EQ(event_is_queued(EVENT_FDC), c.interrupt);
        if (c.interrupt) {
            // 512 clocks from the command's last byte, less the port waits since.
            EXPECT_LE(event_remaining(EVENT_FDC), 512);
            EXPECT_GT(event_remaining(EVENT_FDC), 256);
        }
        if (c.dma_bytes) {
            // The bytes are the disk's, sector after sector.
            const uint8_t r = c.command[4];
            for (uint32_t i = 0; i < data.size(); i += 1024) {
                const uint32_t track = i ? (r == 8 ? 1 : 0) : 0;
                const uint8_t sector = i ? (r == 8 ? 1 : uint8_t(r + 1)) : r;
                ASSERT_EQ(data[i + 5], floppy_pattern_byte(track, sector, 5));
            }
        }
        irq_lines_clear();
        pccore_exec_frame(0);
        EXPECT_EQ(irq_seen(11), c.interrupt);
        EXPECT_EQ(fdc.int_pending, c.interrupt ? 1 : 0);
        eject_all();
    }
}

TEST_F(FdcPortTest, InterfacesAndModePorts) {
    EXPECT_EQ(in(0x90), 0x80);
    EXPECT_EQ(in(0xC8), 0xFF);
    EXPECT_EQ(in(0xBE), 0xFB);
    EXPECT_EQ(in(0x94), 0x44); // DIP switch 1 bit 3 is set
    // 640 KB interface: the roles swap, IRQ 10, DMA channel 3.
    out(0xBE, 0x00);
    EXPECT_EQ(in(0xBE), 0xF8);
    EXPECT_EQ(fdc.density, 1);
    EXPECT_EQ(in(0x90), 0xFF);
    EXPECT_EQ(in(0xC8), 0x80);
    EXPECT_EQ(in(0xCC), 0x74);
    out(0x92, 0x08); // ignored: that interface is off
    EXPECT_EQ(in(0xC8), 0x80);
    insert_2hd(0);
    send({0x46, 0x00, 0, 0, 1, 3, 1, 0x1B, 0xFF}, 0xC8);
    // A 2HD disk on the 640 KB interface density is not readable; the
    // channel is not asked for data.
    EXPECT_EQ(dmac.ch[3].ready, 0);
    EXPECT_EQ(result(0xC8).at(0), 0x40);
    irq_lines_clear();
    pccore_exec_frame(0);
    EXPECT_TRUE(irq_seen(10));
    EXPECT_FALSE(irq_seen(11));
    out(0xBE, 0x02); // 640 KB interface with 1 MB density
    send({0x46, 0x00, 0, 0, 1, 3, 1, 0x1B, 0xFF}, 0xC8);
    EXPECT_EQ(dmac.ch[3].ready, 1);
    EXPECT_EQ(dmac.ch[2].ready, 0);
    EXPECT_EQ(dma_read(3, 1024, true).at(7), floppy_pattern_byte(0, 1, 7));
    EXPECT_EQ(result(0xC8).size(), 7u);

    // 4BEh: bit 4 writes drive (bits 5-6)'s 1.44 MB mode from bit 0.
    out(0x4BE, 0x10 + 0x20 * 2 + 1);
    EXPECT_EQ(fdc.drive144[2], 1);
    EXPECT_EQ(in(0x4BE), 0xFF);
    out(0x4BE, 0x20 * 1);
    EXPECT_EQ(in(0x4BE), 0xFE);
    EXPECT_EQ(fdc.drive144[1], 0);
}

TEST_F(FdcPortTest, SeekInterruptComesSixFramesLater) {
    insert_2hd(0);
    send({0x0F, 0x00, 5});
    EXPECT_EQ(in(0x90) & 0xC1, 0x81); // ready for a command, drive 0 seeking
    for (int frame = 0; frame < 5; ++frame) {
        irq_lines_clear();
        pccore_exec_frame(0);
        ASSERT_FALSE(irq_seen(11)) << frame;
    }
    send({0x08});
    EXPECT_EQ(result(), Bytes{0x80}); // nothing yet
    pccore_exec_frame(0);
    EXPECT_TRUE(event_is_queued(EVENT_FDC));
    pccore_exec_frame(0);
    EXPECT_TRUE(irq_seen(11));
    send({0x08});
    EXPECT_EQ(result(), (Bytes{0x20, 5}));
    EXPECT_EQ(fdc.int_pending, 0);
    send({0x08});
    EXPECT_EQ(result(), Bytes{0x80});
    // READ ID now reports the sought cylinder, the head past sector 1.
    send({0x4A, 0x00});
    EXPECT_EQ(result(), (Bytes{0x00, 0, 0, 5, 0, 2, 3}));
}

TEST_F(FdcPortTest, WriteDataAndFormat) {
    // A protected disk refuses and stays byte-identical.
    const std::string image = insert_2hd(0, true);
    const Bytes before = read_file(image);
    send({0x45, 0x00, 0, 0, 1, 3, 1, 0x1B, 0xFF});
    EXPECT_EQ(dmac.ch[2].ready, 0);
    EXPECT_EQ(result(), (Bytes{0x40, 0x02, 0, 0, 0, 1, 3}));
    EXPECT_EQ(read_file(image), before);
    eject_all();

    // A writable disk takes one sector through DMA.
    const std::string writable = insert_2hd(0);
    send({0x0F, 0x00, 2});
    Bytes sector(1024);
    for (size_t i = 0; i < sector.size(); ++i) sector[i] = uint8_t(i * 7 + 3);
    send({0x45, 0x04, 2, 1, 4, 3, 4, 0x1B, 0xFF});
    dma_write(2, sector);
    EXPECT_EQ(result(), (Bytes{0x04, 0, 0, 3, 1, 1, 3}));
    const Bytes after = read_file(writable);
    const size_t at = (size_t(2 * 2 + 1) * 8 + 3) * 1024;
    EXPECT_EQ(Bytes(after.begin() + at, after.begin() + at + 1024), sector);

    // FORMAT fills the track with D; a READ then gives it back.
    send({0x4D, 0x00, 3, 8, 0x74, 0xA5});
    EXPECT_EQ(result().at(0), 0x00);
    send({0x46, 0x00, 2, 0, 2, 3, 2, 0x1B, 0xFF});
    const Bytes filled = dma_read(2, 1024, true);
    EXPECT_EQ(filled, Bytes(1024, 0xA5));
    EXPECT_EQ(result().size(), 7u);
}

TEST_F(FdcPortTest, ControlPort) {
    insert_2hd(0);
    insert_2hd(1);
    // Bit 4 changing resets a command half given.
    send({0x46, 0x00});
    EXPECT_EQ(in(0x90) & 0x90, 0x90);
    out(0x94, 0x10);
    EXPECT_EQ(in(0x90), 0x80);
    EXPECT_EQ(result(), Bytes{});
    // Bit 3 rising with ready-change interrupts on: every drive with a disk
    // reports ready changed six frames later.
    out(0xBE, 0x07);
    out(0x94, 0x18);
    for (int frame = 0; frame < 5; ++frame) pccore_exec_frame(0);
    send({0x08});
    EXPECT_EQ(result(), Bytes{0x80});
    pccore_exec_frame(0);
    Bytes st0s;
    for (int i = 0; i < 3; ++i) {
        send({0x08});
        const Bytes r = result();
        if (r.size() == 2) st0s.push_back(r[0]);
    }
    EXPECT_EQ(st0s, (Bytes{0xC0, 0xC1}));
    // Writes to the control port of the inactive interface are ignored.
    out(0xCC, 0x00);
    send({0x46, 0x00});
    out(0xCC, 0x10);
    EXPECT_EQ(in(0x90) & 0x90, 0x90);
}

// The record reloads as saved; a crafted one with indexes out of range comes
// back as a reset controller on which the next command runs cleanly.
TEST_F(FdcPortTest, StateChunk) {
    insert_2hd(0);
    send({0x0F, 0x00, 7});
    send({0x46, 0x00, 7, 0, 1, 3, 2, 0x1B, 0xFF});
    dma_read(2, 100, false); // stop in the middle of the sector
    const FdcState saved = fdc;
    const std::string a = dir.path("a.sav");
    ASSERT_EQ(statsave_save(a.c_str()), 0);
    fdc.msr = 0;
    ASSERT_GE(statsave_load(a.c_str()), 0);
    EXPECT_EQ(std::memcmp(&fdc, &saved, sizeof(fdc)), 0);
    EXPECT_EQ(sizeof(FdcState), 32892u);

    struct Craft {
        const char *name;
        std::function<void(FdcState &)> spoil;
    };
    const Craft crafts[] = {
        {"buffer index", [](FdcState &s) { s.buf_index = 0xFFFFFF00; }},
        {"buffer end", [](FdcState &s) { s.buf_index = 32000, s.buf_left = 1000; }},
        {"parameter index", [](FdcState &s) { s.phase = 1, s.param_index = 200; }},
        {"phase", [](FdcState &s) { s.phase = 2; }},
        {"drive", [](FdcState &s) { s.us = 9; }},
    };
    for (const Craft &c : crafts) {
        SCOPED_TRACE(c.name);
        fdc = saved;
        c.spoil(fdc);
        const std::string b = dir.path("b.sav");
        ASSERT_EQ(statsave_save(b.c_str()), 0);
        ASSERT_GE(statsave_load(b.c_str()), 0);
        EXPECT_EQ(fdc.phase, 0u);
        EXPECT_EQ(fdc.msr, 0x80);
        for (int i = 0; i < 40; ++i) in(0x92);
        send({0x46, 0x00, 7, 0, 1, 3, 1, 0x1B, 0xFF});
        EXPECT_EQ(dma_read(2, 1024, true).at(9), floppy_pattern_byte(14, 1, 9));
        EXPECT_EQ(result().size(), 7u);
    }
}

// The cylinder of the last SEEK travels in the state: after a load, a READ
// DATA naming another cylinder than the one the head stands on reads the
// track under the head as the run that never stopped does (a copy
// protection's SEEK, then a read of an ID from another cylinder), rather
// than seeking to C first. A state of an older build (those bytes zero)
// loads without a word.
TEST_F(FdcPortTest, LastSeekCylinderSurvivesAStateLoad) {
    insert_2hd(0);
    send({0x0F, 0x00, 10});
    for (int frame = 0; frame < 8; ++frame) pccore_exec_frame(0);
    send({0x08});
    ASSERT_EQ(result(), (Bytes{0x20, 10}));
    const std::string state = dir.path("seek.sav");
    ASSERT_EQ(statsave_save(state.c_str()), 0);

    // What the guest sees of a READ DATA of cylinder 11, and where the head ends.
    const auto read_other_cylinder = [] {
        send({0x46, 0x00, 11, 0, 1, 3, 1, 0x1B, 0xFF});
        Bytes seen = result();
        if (seen.empty()) {
            seen = dma_read(2, 1024, true);
            const Bytes rest = result();
            seen.insert(seen.end(), rest.begin(), rest.end());
        }
        seen.push_back(fdc.pcn[0]);
        return seen;
    };
    const Bytes straight = read_other_cylinder();
    EXPECT_EQ(straight.back(), 10) << "the head stays where the SEEK put it";
    pccore_reset();
    ASSERT_EQ(statsave_load(state.c_str()), 0);
    EXPECT_EQ(read_other_cylinder(), straight);

    Bytes older = read_file(state);
    const size_t record = state_chunk_data_offset(older, "FDC");
    ASSERT_NE(record, 0u);
    std::fill_n(older.begin() + long(record + offsetof(FdcState, seek_cylinder)), 4, 0);
    write_file(state, older);
    ASSERT_EQ(statsave_load(state.c_str()), 0);
    EXPECT_EQ(fdc.pcn[0], 10);
}

} // namespace
