// Power-on image, the raw "GDC1"/"GDC2" chunk images and their load
// sanitising, and the palette routines the BIOS calls.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "display/gdc.h"
#include "display/gdc_palette.h"
#include "display/palette.h"
#include "gdc_test_support.h"
#include "bus/iocore.h"
#include "machine/pccore.h"

namespace {

// One expected power-on image per DIP switch 1 setting. master_sync carries the line count: byte 6
// is its low part and bits 0-1 of byte 7 its high part, so 90h with 65h gives 190h, or 400 lines,
// and C8h with 94h gives 200.
struct PresetCase {
    uint8_t sw1;
    uint8_t mode1;
    uint8_t display_flags;
    uint8_t monitor_flags;
    uint8_t slave_p1;
    uint8_t master_csrform[3];
    uint8_t slave_csrform0;
    uint8_t master_sync[8];
};

// The first and third rows share their timing and differ only in the monitor flags and the slave's
// first SYNC byte, while the second is the 200-line machine.
const PresetCase kPresets[] = {
    {0x3E,
     0x98,
     0x00,
     0x02,
     0x06,
     {0x0F, 0xC0, 0x7B},
     0x01,
     {0x10, 0x4E, 0x07, 0x25, 0x07, 0x07, 0x90, 0x65}},
    {0x3F,
     0x80,
     0x03,
     0x02,
     0x06,
     {0x07, 0xC0, 0x3B},
     0x00,
     {0x10, 0x4E, 0x07, 0x25, 0x0D, 0x0F, 0xC8, 0x94}},
    {0xBA,
     0x98,
     0x00,
     0x06,
     0x16,
     {0x0F, 0xC0, 0x7B},
     0x01,
     {0x10, 0x4E, 0x07, 0x25, 0x07, 0x07, 0x90, 0x65}},
};

TEST(GdcState, PowerOnImage) {
    for (const PresetCase &c : kPresets) {
        SCOPED_TRACE(testing::Message() << "SW1 " << std::hex << int(c.sw1));
        gdc_test_power_on(c.sw1);
        const uint8_t *m = gdc.unit[kGdcMaster].para;
        const uint8_t *s = gdc.unit[kGdcSlave].para;
        EXPECT_EQ(gdc.mode1, c.mode1);
        EXPECT_EQ(gdc.display_flags, c.display_flags);
        EXPECT_EQ(gdc.monitor_flags, c.monitor_flags);
        EXPECT_EQ(s[kGdcParaSync], c.slave_p1);
        EXPECT_EQ(0, std::memcmp(m + kGdcParaSync, c.master_sync, 8));
        EXPECT_EQ(0, std::memcmp(m + kGdcParaCsrform, c.master_csrform, 3));
        EXPECT_EQ(s[kGdcParaCsrform], c.slave_csrform0);
        EXPECT_EQ(m[kGdcParaPitch], 0x50);
        EXPECT_EQ(s[kGdcParaPitch], 0x28);
        static constexpr uint8_t kFigs[kGdcFigsSize] = {0, 0, 0, 8, 0, 8, 0, 0xFF, 0xFF, 0xFF, 0xFF};
        EXPECT_EQ(0, std::memcmp(m + kGdcParaFigs, kFigs, sizeof(kFigs)));
        EXPECT_EQ(0, std::memcmp(s + kGdcParaFigs, kFigs, sizeof(kFigs)));
        EXPECT_EQ(gdc.code_access_mask, 0xFF);

        // Two colours share a byte, n in the high nibble and n + 4 in the low one, so this image
        // maps each colour to itself: 15h holds 1 for colour 1 and 5 for colour 5.
        static constexpr uint8_t kDigital[4] = {0x04, 0x15, 0x26, 0x37};
        EXPECT_EQ(0, std::memcmp(gdc.digital_palette, kDigital, 4));
        // Analog words are green-red-blue: entry 9 is 00Fh (blue 15), entry 8 grey 4.
        EXPECT_EQ(gdc.analog_palette[9][kAnalogBlue], 15);
        EXPECT_EQ(gdc.analog_palette[9][kAnalogGreen], 0);
        EXPECT_EQ(gdc.analog_palette[8][kAnalogRed], 4);
        // The read-back copy keeps its components in port order, so it is indexed with kPort names
        // and not with kAnalog ones.
        EXPECT_EQ(gdc.analog_readback[9][kPortBlue], 15);
        EXPECT_EQ(gdc.analog_readback[10][kPortRed], 15); // 0F0h

        // 256 colours {green, red, blue}: 0 black, 5 cyan at 7, 8 grey 4, 9 blue at 15, 255 white.
        const std::vector<std::vector<uint8_t>> k256 = {
            {0, 0, 0}, {7, 0, 7}, {4, 4, 4}, {0, 0, 15}, {255, 255, 255}};
        const int kEntries[] = {0, 5, 8, 9, 255};
        for (int i = 0; i < 5; ++i) {
            const uint8_t *e = gdc.palette256[kEntries[i]];
            EXPECT_EQ(std::vector<uint8_t>(e, e + 3), k256[i]) << "256-colour entry " << kEntries[i];
        }

        // Everything is marked for a rebuild after power-on. The last check masks screen_update,
        // so other bits may be set there as well.
        EXPECT_EQ(gdc_screen.text_update, kGdcUpdateFull);
        EXPECT_EQ(gdc_screen.graph_update, kGdcUpdateFull);
        EXPECT_EQ(gdc_screen.palette_changed, 1);
        EXPECT_EQ(frame_control.screen_update & kScreenUpdateFull, kScreenUpdateFull);
        gdc_test_power_off();
    }
}

struct ChunkImages {
    std::vector<uint8_t> gdc1;
    std::vector<uint8_t> gdc2;
};

// Copies the live globals byte for byte, padding included, so an image depends on the exact struct
// layout.
ChunkImages save() {
    ChunkImages c;
    const auto *g = reinterpret_cast<const uint8_t *>(&gdc);
    const auto *s = reinterpret_cast<const uint8_t *>(&gdc_screen);
    c.gdc1.assign(g, g + sizeof(gdc));
    c.gdc2.assign(s, s + sizeof(gdc_screen));
    return c;
}

// Each image must hold at least a whole struct, as the copies check no length. Sanitising comes
// last because it corrects fields in both structs.
void load(const ChunkImages &c) {
    std::memcpy(&gdc, c.gdc1.data(), sizeof(gdc));
    std::memcpy(&gdc_screen, c.gdc2.data(), sizeof(gdc_screen));
    gdc_sanitize_loaded();
}

// Saves while both GDCs are busy and loads over a differently configured machine, to show that
// half-finished port traffic survives.
TEST(GdcState, ChunksRoundTrip) {
    gdc_test_power_on();
    // Leave work in flight: queued parameters, a pending read-back, a page and palette index.
    iocore_out8(0x62, 0x49);
    iocore_out8(0x60, 0x12);
    iocore_out8(0x60, 0x34);
    iocore_out8(0xA2, 0xE0);
    iocore_out8(0xA4, 0x01);
    iocore_out8(0x6A, 0x01);
    iocore_out8(0xA8, 0x0C);
    const ChunkImages saved = save();
    // The images are raw structs, so a field that changes either size also changes the chunk
    // format.
    EXPECT_EQ(saved.gdc1.size(), 1840u);
    EXPECT_EQ(saved.gdc2.size(), 7u);

    // The other DIP setting gives different contents, so a field that the load missed would show
    // up in the comparison.
    gdc_test_power_on(0x3F);
    load(saved);
    // Compared before any port is read, because the reads below use up the pending state. Equality
    // also shows that sanitising leaves valid values alone.
    EXPECT_EQ(save().gdc1, saved.gdc1);
    EXPECT_EQ(save().gdc2, saved.gdc2);
    EXPECT_EQ(iocore_inp8(0xA2), 0x00); // the CSRR read-back carries on
    EXPECT_EQ(iocore_inp8(0x60), 0x80); // two queued parameters, then applied
    EXPECT_EQ(gdc.unit[kGdcMaster].para[kGdcParaCsrw + 1], 0x34);
    gdc_test_power_off();
}

// Patches out-of-range values into a valid image by field offset, then checks both the corrected
// fields and that the ports work with them.
TEST(GdcState, CraftedChunkIsBroughtInRange) {
    gdc_test_power_on();
    ChunkImages c = save();
    const uint16_t kCount40 = 40;
    const uint16_t kCountMax = 0xFFFF;
    std::memcpy(&c.gdc1[offsetof(GdcUnit, fifo_count)], &kCount40, 2);
    // The slave's unit directly follows the master's at the start of GdcState, hence the offset of
    // one GdcUnit.
    std::memcpy(&c.gdc1[sizeof(GdcUnit) + offsetof(GdcUnit, fifo_count)], &kCountMax, 2);
    const uint32_t kIndex = 0x12345;
    std::memcpy(&c.gdc1[offsetof(GdcState, palette_index)], &kIndex, 4);
    // In this mode the AAh read at the end takes its value from palette256.
    c.gdc1[offsetof(GdcState, colour_mode)] = kGdcColour256;
    c.gdc2[offsetof(GdcScreenState, access_page)] = 7;
    c.gdc2[offsetof(GdcScreenState, display_page)] = 0xFE;
    load(c);

    // Counts are limited to the 32-entry queue and not wrapped: 40 becomes 32, where a modulo
    // would leave 8.
    EXPECT_EQ(gdc.unit[kGdcMaster].fifo_count, 32);
    EXPECT_EQ(gdc.unit[kGdcSlave].fifo_count, 32);
    // The index keeps its low 8 bits, 12345h becoming 45h, which fits the 256 entries.
    EXPECT_EQ(gdc.palette_index, 0x45u);
    // Pages keep bit 0 only: 7 gives 1 and FEh gives 0, where limiting to the highest page would
    // give 1 for both.
    EXPECT_EQ(gdc_screen.access_page, 1);
    EXPECT_EQ(gdc_screen.display_page, 0);
    // Full queues: the status says so and runs them, inside the FIFO.
    EXPECT_EQ(iocore_inp8(0x60), 0x82);
    EXPECT_EQ(iocore_inp8(0xA0), 0x82);
    // The earlier read reported a full queue (bit 1) and then ran it, so this one reports it empty
    // (bit 2).
    EXPECT_EQ(iocore_inp8(0x60), 0x84);
    EXPECT_EQ(iocore_inp8(0xAA), gdc.palette256[0x45][kPortGreen]);
    gdc_test_power_off();
}

// Flushes in the middle of a PRAM command that has received one of its 16 bytes. The rest must no
// longer be awaited, or a later stray parameter would land in PRAM.
TEST(GdcState, FlushRunsTheQueueAndForgetsWhatWasExpected) {
    gdc_test_power_on();
    iocore_out8(0x62, 0x49);
    iocore_out8(0x60, 0x21);
    iocore_out8(0x62, 0x70); // PRAM: expects 16 bytes
    iocore_out8(0x60, 0x99);
    gdc_flush_fifo(kGdcMaster);
    const GdcUnit &u = gdc.unit[kGdcMaster];
    EXPECT_EQ(u.fifo_count, 0);
    EXPECT_EQ(u.param_remain, 0);
    EXPECT_EQ(u.readback_remain, 0);
    // Without the flush this would be the second PRAM byte. The status read that follows runs the
    // queue, so the PRAM check has to come after it.
    iocore_out8(0x60, 0x55);
    EXPECT_EQ(iocore_inp8(0x60), 0x80);
    EXPECT_EQ(u.para[kGdcParaPram + 1], 0x00); // dropped: nothing expected it
    gdc_test_power_off();
}

TEST(GdcPalette, BiosRoutines) {
    gdc_test_power_on();
    // Power-on leaves the count at -1, which keeps the log off; 0 starts recording.
    palette_event_log.count = 0;
    // Power-on also sets this flag, so it is cleared to make the setter's own mark visible.
    gdc_screen.palette_changed = 0;

    // Colour 5 lives in the low nibble of byte 1, colour 1 in its high nibble.
    gdc_set_digital_palette(5, 0x0A);
    EXPECT_EQ(gdc.digital_palette[1], 0x1A);
    EXPECT_EQ(gdc_screen.palette_changed, 1);
    gdc_screen.palette_changed = 0;
    // Colour 1 goes from 1 to 9, so the byte turns from 1Ah to 9Ah while the low three bits of the
    // colour stay the same.
    gdc_set_digital_palette(1, 0x09); // bit 3 only: stored, nothing shown changes
    EXPECT_EQ(gdc.digital_palette[1], 0x9A);
    EXPECT_EQ(gdc_screen.palette_changed, 0);

    gdc_set_analog_palette(3, kAnalogRed, 0x0E);
    EXPECT_EQ(gdc.analog_palette[3][kAnalogRed], 0x0E);
    EXPECT_EQ(gdc.analog_readback[3][kPortRed], 0x07); // the copy is the port's business
    ASSERT_EQ(palette_event_log.count, 1);
    // An event's index is the colour times 4 plus the component.
    EXPECT_EQ(palette_event_log.events[0].index, 3 * 4 + kAnalogRed);
    EXPECT_EQ(palette_event_log.events[0].value, 0x0E);

    // The reset adds nothing to the log, so the count stays at the one event from the setter
    // above.
    gdc_palette_reset();
    EXPECT_EQ(palette_event_log.count, 1);
    EXPECT_EQ(gdc.digital_palette[1], 0x15);
    EXPECT_EQ(gdc.analog_palette[1][kAnalogBlue], 15);
    EXPECT_EQ(gdc.analog_palette[2][kAnalogRed], 15);
    // This palette is not the power-on one: entry 8 has green 7 here, against grey 4 in the
    // power-on image.
    EXPECT_EQ(gdc.analog_palette[8][kAnalogGreen], 7);
    EXPECT_EQ(gdc.analog_palette[13][kAnalogGreen], 10);

    // A full load logs every changed component at one position.
    uint16_t words[16] = {};
    words[2] = 0x123;
    // Unlike the single-component setter, this updates the read-back copy too. 123h splits into
    // green 1, red 2 and blue 3.
    gdc_load_analog_palette(words);
    EXPECT_EQ(gdc.analog_readback[2][kPortGreen], 1);
    EXPECT_EQ(gdc.analog_readback[2][kPortRed], 2);
    EXPECT_EQ(gdc.analog_readback[2][kPortBlue], 3);
    EXPECT_EQ(gdc.analog_palette[2][kAnalogRed], 2);
    EXPECT_GT(palette_event_log.count, 1);
    // Event 0 came from the single setter earlier, so the events of this load start at 1 and are
    // compared with the first of them.
    for (int i = 1; i < palette_event_log.count; ++i) {
        EXPECT_EQ(palette_event_log.events[i].clock, palette_event_log.events[1].clock);
    }
    gdc_test_power_off();
}

} // namespace
