// The "IDE" and "SCSI" state chunks: a transfer saved half way goes on after
// the load, a pending completion keeps its callback, and crafted records
// load into states the ports can serve.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bus/event.h"
#include "machine/statsave.h"
#include "storage/scsi.h"
#include "tests/storage/ide_test_support.h"

namespace {

// Where the record of chunk `name` starts in a saved file; 0 when absent.
size_t record_at(const Bytes &b, const char *name) {
    // Walks the chunks after the file header. A chunk is a 16-byte header, with the name at 0 and
    // the data size at 12, then data padded to a multiple of 16: 20 bytes of data take 32, so the
    // next header is 48 bytes on.
    size_t at = kStatsaveFileHeaderSize;
    while (at + 16 <= b.size()) {
        uint32_t size;
        std::memcpy(&size, b.data() + at + 12, 4);
        if (strncmp(reinterpret_cast<const char *>(b.data() + at), name, 10) == 0) return at + 16;
        at += 16 + ((size_t(size) + 15) & ~size_t(15));
    }
    return 0;
}

// Both image paths are set before power_on(), so the machine starts with a disk on the IDE and on
// the SCSI side.
class IdeScsiStateTest : public IdeMachineTest {
  protected:
    void SetUp() override {
        IdeMachineTest::SetUp();
        set_path(machine_config.ide_path[0], make_disk("disk.nhd"));
        set_path(machine_config.scsi_path[0], make_disk("scsi.nhd"));
        power_on();
    }
    // Returns the full path even when saving fails; the failure is recorded by the expectation.
    std::string save(const char *name) {
        const std::string p = dir.path(name);
        EXPECT_EQ(statsave_save(p.c_str()), 0);
        return p;
    }
};

TEST_F(IdeScsiStateTest, TransferGoesOnAfterTheLoad) {
    select(0, 0);
    task_lba28(0, 2, 5);
    out(0x64E, 0x20);
    clear_irq();
    Bytes first;
    // Reads 100 of the sector's 256 words, so the save falls inside a data block with 156 words to
    // go.
    for (int i = 0; i < 100; ++i) {
        const uint16_t w = in16();
        first.push_back(uint8_t(w));
        first.push_back(uint8_t(w >> 8));
    }
    // Leaves the SCSI side mid-way as well: the index stands at 05h and three bytes have gone into
    // the data port.
    out(0xCC0, 0x30);
    out(0xCC2, 0x04);
    out(0xCC0, 0x05);
    for (uint8_t v : {7, 8, 9})
        out(0xCC6, v);
    const Bytes before = read_file(save("a.sav"));

    pccore_reset();
    // Shows that the reset ended the transfer, so the data read below can come only from the
    // loaded state.
    ASSERT_NE(in(0x74C), 0x58);
    ASSERT_EQ(statsave_load(dir.path("a.sav").c_str()), 0);
    for (int i = 100; i < 256; ++i) {
        const uint16_t w = in16();
        first.push_back(uint8_t(w));
        first.push_back(uint8_t(w >> 8));
    }
    EXPECT_EQ(first, ide_pattern_sector(5));
    EXPECT_TRUE(took_irq()) << "the second sector's block";
    EXPECT_EQ(read_block(), ide_pattern_sector(6));
    // Reading the register moves the index on, which is why 06h is expected next.
    EXPECT_EQ(in(0xCC2), 0x00) << "register 05h";
    EXPECT_EQ(scsi_state.index, 0x06u);
    EXPECT_EQ(scsi_state.write_count, 3u);

    // Loaded as saved: a second save of the same moment gives the same chunks.
    pccore_reset();
    // Loads again because the reads above have moved both controllers past the saved moment.
    ASSERT_EQ(statsave_load(dir.path("a.sav").c_str()), 0);
    const Bytes again = read_file(save("b.sav"));
    for (const char *name : {"IDE", "SCSI"}) {
        const size_t a = record_at(before, name), b = record_at(again, name);
        ASSERT_NE(a, 0u) << name;
        const size_t size = std::string(name) == "IDE" ? sizeof(IdeState) : sizeof(ScsiState);
        // Compares the state structures alone, without the padding behind them or other chunks of
        // the file.
        EXPECT_EQ(Bytes(before.begin() + a, before.begin() + a + size),
                  Bytes(again.begin() + b, again.begin() + b + size))
            << name;
    }
}

TEST_F(IdeScsiStateTest, PendingCompletionsKeepTheirCallbacks) {
    select(0, 0);
    // Starts a flush on the IDE side and a command on the SCSI side; both finish through an event,
    // so both are pending at the save.
    out(0x64E, 0xE7);
    out(0xCC0, 0x18);
    out(0xCC2, 0x00);
    save("a.sav");
    // Empties the queue, so the callbacks checked below must have come from the file.
    event_reset_all();
    ASSERT_EQ(statsave_load(dir.path("a.sav").c_str()), 0) << "no unknown callback";
    EXPECT_EQ(event_queue.items[EVENT_IDE].callback, &ide_irq_event);
    EXPECT_EQ(event_queue.items[EVENT_SCSI].callback, &scsi_irq_event);
    clear_irq();
    pccore_exec_frame(0);
    EXPECT_EQ(in(0x74C), 0x40) << "the flush completed";
    EXPECT_EQ(in(0xCC0), 0x80);
}

// Out-of-range positions, sizes, selections and blocks load as a device set
// up afresh; the SCSI index and ring positions come masked. Every port is
// then worked, so ASan sees any access the records could still steer.
TEST_F(IdeScsiStateTest, CraftedChunksLoadSafely) {
    // This intact save is the template; the cases below alter a copy of it.
    const Bytes good = read_file(save("a.sav"));
    const size_t ide_at = record_at(good, "IDE"), scsi_at = record_at(good, "SCSI");
    ASSERT_NE(ide_at, 0u);
    ASSERT_NE(scsi_at, 0u);

    struct Craft {
        const char *name;
        void (*change)(IdeState &);
    } crafts[] = {
        {"buf_pos past buf_size", [](IdeState &s) { s.channel[0].device[0].buf_pos = 0xFFFFFFF0; }},
        {"buf_size past the buffer",
         [](IdeState &s) {
             // The position stays below the size here, so comparing the two with each other would
             // not reveal the bad values; the size has to be held against the buffer.
             s.channel[0].device[0].buf_size = 0x7FFFFFFF;
             s.channel[0].device[0].buf_pos = 0x7FFFFF00;
         }},
        {"selection", [](IdeState &s) { s.channel[0].selected = 0xFFFFFFFF; }},
        {"block",
         [](IdeState &s) {
             s.channel[0].device[0].block = 4;
             s.channel[0].device[0].block_pos = 200;
         }},
        {"drive and type",
         [](IdeState &s) {
             s.channel[0].device[0].drive = 0xEE;
             s.channel[0].device[0].type = 0x77;
         }},
        {"direction", [](IdeState &s) { s.channel[0].device[0].direction = 9; }},
    };
    for (const Craft &c : crafts) {
        SCOPED_TRACE(c.name);
        Bytes b = good;
        IdeState ide;
        std::memcpy(&ide, good.data() + ide_at, sizeof ide);
        IdeDevice &d = ide.channel[0].device[0];
        // A read in progress: direction and DRQ set.
        d.direction = kIdeToHost;
        d.status = 0x58;
        d.command = 0x20;
        d.count = 2;
        // Applied after the read in progress is set up, so that a case can override those fields,
        // as "direction" does.
        c.change(ide);
        std::memcpy(b.data() + ide_at, &ide, sizeof ide);
        write_file(dir.path("x.sav"), b);
        ASSERT_EQ(statsave_load(dir.path("x.sav").c_str()), 0);
        const IdeDevice &loaded = ide_unit(0);
        EXPECT_EQ(loaded.type, kIdeHardDisk);
        // 50h instead of the saved 58h: DRQ is gone and with it the data phase, so the data port
        // answers FFFFh below.
        EXPECT_EQ(loaded.status, 0x50);
        EXPECT_EQ(loaded.buf_size, 0u);
        EXPECT_LE(ide_state.channel[0].selected, 1u);
        select(0, 0);
        EXPECT_EQ(in16(), 0xFFFF);
        out16(0x1234);
        // A normal read then has to work, which shows that the device is usable and not merely
        // idle.
        task_lba28(0, 1, 3);
        out(0x64E, 0x20);
        EXPECT_EQ(read_block(), ide_pattern_sector(3));
    }

    // A bank out of range answers FFh; its hand-off still works.
    {
        Bytes b = good;
        b[ide_at + 1] = 0x7F;
        write_file(dir.path("bank.sav"), b);
        ASSERT_EQ(statsave_load(dir.path("bank.sav").c_str()), 0);
        EXPECT_EQ(in(0x64E), 0xFF);
        EXPECT_EQ(in16(), 0xFFFF);
        // A reset and a command are sent to the missing bank; neither may reach a device.
        out(0x74C, 0x04);
        out(0x64E, 0xEC);
        EXPECT_EQ(in(0x430), 0x00);
    }

    ScsiState scsi;
    std::memcpy(&scsi, good.data() + scsi_at, sizeof scsi);
    // The high bits are dropped on load: index FFFFFF30h becomes 30h, and the low 15 bits of the
    // ring positions give 7FFFh and 0.
    scsi.index = 0xFFFFFF30;
    scsi.read_count = 0xFFFFFFFF;
    scsi.write_count = 0x80000000;
    Bytes b = good;
    std::memcpy(b.data() + scsi_at, &scsi, sizeof scsi);
    write_file(dir.path("s.sav"), b);
    ASSERT_EQ(statsave_load(dir.path("s.sav").c_str()), 0);
    EXPECT_EQ(scsi_state.index, 0x30u);
    EXPECT_EQ(scsi_state.read_count, 0x7FFFu);
    EXPECT_EQ(scsi_state.write_count, 0u);
    // The read position starts at the ring's last place, 7FFFh, so repeated accesses go across its
    // end.
    for (int i = 0; i < 4; ++i) {
        (void)in(0xCC6);
        out(0xCC6, 0x11);
        (void)in(0xCC2);
        out(0xCC2, 0x40);
    }
}

} // namespace
