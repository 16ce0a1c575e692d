// Floppy images with sector tables behind the controller's ports: sectors
// written and read back by C/H/R/N through DMA, the MF bit choosing the
// density, and an NFD sector's recorded status in the result bytes.
#include <gtest/gtest.h>

#include "tests/storage/fdc_test_support.h"
#include "tests/storage/floppy_tables.h"

namespace {

using F = FloppyTableFormat;

class FdcTables : public FdcMachineTest {
  protected:
    // Puts the image in drive 0 (and the host's bay); its path.
    std::string insert(const std::string &name, const Bytes &image) {
        const std::string p = dir.path(name);
        write_file(p, image);
        std::snprintf(machine_config.fdd_path[0], kConfigPathSize, "%s", p.c_str());
        fdd_set_image(0, p.c_str(), 0, 0);
        EXPECT_TRUE(fdd_is_ready(0));
        return p;
    }
};

Bytes marked(size_t size, uint8_t seed) {
    Bytes v(size);
    for (size_t i = 0; i < size; ++i)
        v[i] = uint8_t(seed + i * 7);
    return v;
}

// Each format's 2HD FAT12 disk: a sector written through DMA reads back,
// also after the disk went out and in again.
TEST_F(FdcTables, WriteAndReadBackThroughThePorts) {
    Bytes flat(154 * 8 * 1024);
    for (size_t i = 0; i < flat.size(); ++i)
        flat[i] = uint8_t(i / 1024 + i);
    for (F format : {F::kD88, F::kVfdd, F::kNfd0, F::kNfd1}) {
        const std::string name = std::string("disk.") + floppy_table_extension(format);
        SCOPED_TRACE(name);
        const std::string p = insert(name, floppy_table_image(format, FloppyMedia::k2HD, flat));
        send({0x0F, 0x00, 2});
        // Cylinder 2, head 1, sector 4 is untouched before the write.
        send({0x46, 0x04, 2, 1, 4, 3, 4, 0x1B, 0xFF});
        const size_t at = (size_t(2 * 2 + 1) * 8 + 3) * 1024;
        EXPECT_EQ(dma_read(2, 1024, true), Bytes(flat.begin() + at, flat.begin() + at + 1024));
        EXPECT_EQ(result(), (Bytes{0x04, 0, 0, 2, 1, 1, 3}));

        const Bytes sector = marked(1024, uint8_t(format));
        send({0x45, 0x04, 2, 1, 4, 3, 4, 0x1B, 0xFF});
        dma_write(2, sector);
        EXPECT_EQ(result(), (Bytes{0x04, 0, 0, 3, 1, 1, 3}));
        for (int pass = 0; pass < 2; ++pass) {
            send({0x46, 0x04, 2, 1, 4, 3, 4, 0x1B, 0xFF});
            EXPECT_EQ(dma_read(2, 1024, true), sector) << pass;
            EXPECT_EQ(result().size(), 7u);
            fdd_set_image(0, p.c_str(), 0, 0);
        }
        eject_all();
    }
}

// MF set finds the MFM sectors of a D88 track, MF clear the FM ones; an
// NFD sector's recorded ST0-ST2 are the command's result bytes.
TEST_F(FdcTables, DensityAndRecordedStatus) {
    TableDisk disk;
    for (uint8_t t = 0; t < 2; ++t) {
        TableTrack track;
        for (uint8_t r = 1; r <= 2; ++r) {
            TableSector s;
            s.c = 0, s.h = t, s.r = r, s.n = 3;
            s.data = marked(1024, uint8_t(t * 16 + r));
            s.density = r == 2 ? 0x40 : 0x00;
            if (r == 2) s.st0 = 0x40, s.st1 = 0x20, s.st2 = 0x20, s.status = 0xA0;
            track.sectors.push_back(s);
        }
        disk.tracks.push_back(track);
    }
    insert("d.d88", floppy_d88(disk, 0x20));
    struct Case {
        uint8_t command, r;
        bool found;
    };
    for (const Case &c : {Case{0x46, 1, true}, {0x46, 2, false}, {0x06, 2, true}, {0x06, 1, false}}) {
        SCOPED_TRACE(int(c.command) * 256 + c.r);
        send({c.command, 0x00, 0, 0, c.r, 3, c.r, 0x1B, 0xFF});
        if (c.found) {
            EXPECT_EQ(dma_read(2, 1024, true), disk.tracks[0].sectors[c.r - 1].data);
        }
        EXPECT_EQ(result().at(0), c.found ? 0x00 : 0x40);
    }
    eject_all();

    insert("d.nfd", floppy_nfd1(disk, 0x90));
    send({0x46, 0x04, 0, 1, 2, 3, 2, 0x1B, 0xFF});
    EXPECT_EQ(dma_read(2, 1024, true), disk.tracks[1].sectors[1].data);
    EXPECT_EQ(result(), (Bytes{0x44, 0x20, 0x20, 0, 1, 1, 3}));
    EXPECT_EQ(fdd_image_status.last_status, 0xA0);
}

} // namespace
