// Physical memory dispatch: which handler serves an access, how accesses
// split at slot ends, and the fixed families (A20, ROM, guarded RAM, EMS,
// extended memory, open bus).
#include <vector>

#include "bus/memory_seams.h"
#include "memory_test_support.h"

namespace {

// A handler call as the recorder saw it.
struct Hit {
    // Fetches show up as 'r' too: the handler set has no fetch entry, so a fetch that lands in a
    // slot calls its read handler.
    char kind; // 'r' read, 'w' write
    int width; // bytes
    // The address as passed to the handler. A write to FB8001h through the mirror must therefore
    // be recorded as B8001h.
    uint32_t address;
    uint32_t value; // written value; reads answer memory_pattern_value
    bool operator==(const Hit &o) const {
        return kind == o.kind && width == o.width && address == o.address && value == o.value;
    }
};

// Shared by the recorder functions, which are plain function pointers and have no object to write
// to. It outlives each test, so it has to be cleared before every access that is compared.
std::vector<Hit> hits;

// Answers from the pattern without touching main_memory, and a T of one, two or four bytes fixes
// the recorded width. The caller gets a predictable value even where an access is assembled from
// several handler calls.
template <typename T> T record_read(uint32_t a) {
    const uint32_t v = memory_pattern_value(a, sizeof(T));
    hits.push_back({'r', int(sizeof(T)), a, v});
    return T(v);
}
// Stores nothing in main_memory. The dispatch test relies on this to show that bytes owned by a
// handler leave the image unchanged.
template <typename T> void record_write(uint32_t a, T v) {
    hits.push_back({'w', int(sizeof(T)), a, v});
}

constexpr MemoryHandlerSet kRecorder = {record_read<uint8_t>,  record_write<uint8_t>,
                                        record_read<uint16_t>, record_write<uint16_t>,
                                        record_read<uint32_t>, record_write<uint32_t>};

// std::hex stays set on the stream after the first address, so later widths are printed in hex as
// well; 1, 2 and 4 look the same either way.
void print_hits(std::ostream &os, const std::vector<Hit> &list) {
    for (const Hit &h : list)
        os << h.kind << h.width << '@' << std::hex << h.address << '=' << h.value << ' ';
}

enum class Op { Read, Fetch, Write };

// Picks the entry point by kind and width, so that one table can drive all nine. A width other
// than 1 or 2 is taken as 4, and writes return 0, which the caller ignores.
uint32_t access(Op op, uint32_t address, int width, uint32_t value) {
    switch (op) {
    case Op::Read:
        return width == 1   ? memory_read8(address)
               : width == 2 ? memory_read16(address)
                            : memory_read32(address);
    case Op::Fetch:
        return width == 1   ? memory_fetch8(address)
               : width == 2 ? memory_fetch16(address)
                            : memory_fetch32(address);
    case Op::Write:
        if (width == 1)
            memory_write8(address, uint8_t(value));
        else if (width == 2)
            memory_write16(address, uint16_t(value));
        else
            memory_write32(address, value);
        return 0;
    }
    return 0;
}

// A piece of an access: its address and width; the expected value follows
// from the access.
struct Piece {
    // Address after mirror translation, in the form the handler should see.
    uint32_t address;
    int width;
};

// One row of the dispatch table. Bytes below A0000h have no piece because the image serves them
// directly: the word at 9FFFFh lists just the byte at A0000h.
struct DispatchCase {
    const char *what;
    Op op;
    uint32_t address;
    int width;
    std::vector<Piece> pieces; // handler calls in order; empty: served from the image
};

class MemoryDispatchTest : public MemoryMapTest {
  protected:
    // The base set-up must run first, since it resets the handlers and would otherwise remove the
    // recorder. The loop covers the four neighbouring slots from A0000h to BFFFFh, and the base
    // TearDown puts the normal rows back.
    void SetUp() override {
        MemoryMapTest::SetUp();
        for (uint32_t slot = kSlotText; slot <= kSlotPlaneB8; slot++)
            memory_set_slot(slot, kRecorder);
        hits.clear();
    }
};

// Inside a slot an access stays whole. Across a slot end an even dword becomes two words, while an
// odd one becomes byte, word, byte: A7FFDh gives A7FFDh, A7FFEh and A8000h. Rows share one image
// and reads are checked against the untouched pattern, so the rows that read 9FFFEh and 9FFFFh
// must stay ahead of those that write there.
TEST_F(MemoryDispatchTest, HandlersAndSplitsByAddressWidthAndKind) {
    const std::vector<DispatchCase> cases = {
        {"word below 64K reads the image", Op::Read, 0x0FFFF, 2, {}},
        {"word at the fast-path end", Op::Read, 0x9FFFE, 2, {}},
        {"word crossing into text VRAM", Op::Read, 0x9FFFF, 2, {{0xA0000, 1}}},
        {"text VRAM word at its start", Op::Read, 0xA0000, 2, {{0xA0000, 2}}},
        {"text VRAM word below the CG window", Op::Read, 0xA3FFE, 2, {{0xA3FFE, 2}}},
        {"byte in the CG window", Op::Read, 0xA4000, 1, {{0xA4000, 1}}},
        {"word crossing plane slots", Op::Read, 0xAFFFF, 2, {{0xAFFFF, 1}, {0xB0000, 1}}},
        {"dword inside a slot", Op::Read, 0xB0004, 4, {{0xB0004, 4}}},
        {"dword, even, crossing", Op::Read, 0xAFFFE, 4, {{0xAFFFE, 2}, {0xB0000, 2}}},
        {"dword at 7FFDh", Op::Read, 0xA7FFD, 4, {{0xA7FFD, 1}, {0xA7FFE, 2}, {0xA8000, 1}}},
        {"dword at 7FFFh", Op::Read, 0xAFFFF, 4, {{0xAFFFF, 1}, {0xB0000, 2}, {0xB0002, 1}}},
        {"F00000h window mirrors A0000h", Op::Read, 0xFA0000, 1, {{0xA0000, 1}}},
        {"mirror splits like the original", Op::Read, 0xFAFFFF, 2, {{0xAFFFF, 1}, {0xB0000, 1}}},
        {"fetch takes the same slots", Op::Fetch, 0xAFFFF, 2, {{0xAFFFF, 1}, {0xB0000, 1}}},
        {"fetch dword inside text slot", Op::Fetch, 0xA4000, 4, {{0xA4000, 4}}},
        {"write below A0000h goes to the image", Op::Write, 0x9FFFC, 4, {}},
        {"write word crossing into text VRAM", Op::Write, 0x9FFFF, 2, {{0xA0000, 1}}},
        {"write at text VRAM start", Op::Write, 0xA0000, 2, {{0xA0000, 2}}},
        {"write dword crossing plane slots", Op::Write, 0xB7FFE, 4, {{0xB7FFE, 2}, {0xB8000, 2}}},
        {"write through the mirror", Op::Write, 0xFB8001, 1, {{0xB8001, 1}}},
    };
    for (const DispatchCase &c : cases) {
        SCOPED_TRACE(c.what);
        hits.clear();
        // Cuts the test value to the access width, for example CDEFh for a word. Width 4 is
        // handled apart because shifting a 32-bit value by 32 is undefined.
        const uint32_t value = 0x89ABCDEFu & (c.width == 4 ? 0xFFFFFFFFu : (1u << (8 * c.width)) - 1);
        const uint32_t got = access(c.op, c.address, c.width, value);
        std::vector<Hit> expected;
        const char kind = c.op == Op::Write ? 'w' : 'r';
        for (const Piece &p : c.pieces) {
            // Bit position of the piece within the access. For the word at 9FFFFh, the piece at
            // A0000h gives shift 8 and so expects CDh. Through the mirror the two addresses differ
            // by F00000h as well, a multiple of 4 that the mask removes.
            const uint32_t shift = 8 * ((p.address - c.address) & 3);
            const uint32_t mask = p.width == 4 ? 0xFFFFFFFFu : (1u << (8 * p.width)) - 1;
            const uint32_t piece_value =
                kind == 'w' ? (value >> shift) & mask : memory_pattern_value(p.address, p.width);
            expected.push_back({kind, p.width, p.address, piece_value});
        }
        // The message lambda is called just when the comparison fails, so passing rows don't pay
        // for the formatting.
        EXPECT_TRUE(hits == expected) << [&] {
            std::ostringstream os;
            os << "got ";
            print_hits(os, hits);
            os << " expected ";
            print_hits(os, expected);
            return os.str();
        }();
        if (c.op == Op::Write) {
            // Bytes below the table go to the image; the rest only to handlers.
            for (int i = 0; i < c.width; i++) {
                const uint32_t a = (c.address + i) & 0xFFFFF; // the mirror's image byte
                // Low byte first: CDEFh written at 9FFFFh leaves EFh there, while A0000h keeps its
                // pattern because the recorder stores nothing.
                const uint8_t want = a < 0xA0000 ? uint8_t(value >> (8 * i)) : memory_pattern(a);
                EXPECT_EQ(main_memory[a], want) << std::hex << a;
            }
        } else {
            // The mirror reads the handler of address - F00000h.
            const uint32_t base = c.address >= 0xF00000 ? c.address - 0xF00000 : c.address;
            // The pattern mixes in address bits 16-23, so A0000h gives 0Ah but FA0000h would give
            // FAh. An untranslated mirror address would therefore fail here.
            EXPECT_EQ(got, memory_pattern_value(base, c.width));
        }
    }
}

// The pattern byte is 00h at address 0 and 10h at 100000h, so the reads tell a wrapped access from
// an unwrapped one.
TEST_F(MemoryMapTest, A20MaskWrapsAtOneMegabyte) {
    cpu_state.a20_mask = 0x000FFFFF;
    EXPECT_EQ(memory_read8(0x100000), main_memory[0]);
    // The word starts at the last byte below 1 MB, so its second byte has to be masked separately
    // and come from address 0.
    EXPECT_EQ(memory_read16(0xFFFFF), main_memory[0xFFFFF] | main_memory[0] << 8);
    memory_write16(0x100010, 0xBEEF);
    EXPECT_EQ(memory_load16(main_memory + 0x10), 0xBEEF);
    // The masked write must have landed at 10h alone, leaving the byte above 1 MB as it was.
    EXPECT_EQ(main_memory[0x100010], memory_pattern(0x100010));

    cpu_state.a20_mask = 0xFFFFFFFF;
    EXPECT_EQ(memory_read8(0x100000), main_memory[0x100000]);
    memory_write8(0x100020, 0x5A);
    EXPECT_EQ(main_memory[0x100020], 0x5A);
}

TEST_F(MemoryMapTest, ByteAt457IsReadOnlyButWordsReachIt) {
    memory_write8(0x457, 0x12);
    EXPECT_EQ(main_memory[0x457], memory_pattern(0x457));
    // Stores 56h at 456h and 34h at 457h, so the protection belongs to the byte path and not to
    // the address.
    memory_write16(0x456, 0x3456);
    EXPECT_EQ(memory_load16(main_memory + 0x456), 0x3456);
}

TEST_F(MemoryMapTest, NecRomIgnoresWritesAndReadsTheItfBankOnlyAtF8000) {
    // F7FFEh is chosen so that the writes run across F8000h: the word at a + 1 covers F7FFFh and
    // F8000h.
    for (uint32_t a : {0xE8000u, 0xF0000u, 0xF7FFEu, 0xFFFF0u}) {
        memory_write8(a, 0x11);
        memory_write16(a + 1, 0x2222);
        memory_write32(a + 4, 0x33333333);
        for (uint32_t i = 0; i < 8; i++)
            EXPECT_EQ(main_memory[a + i], memory_pattern(a + i)) << std::hex << a + i;
    }
    // With the bank on, F8000h-FFFFFh reads the image 100000h higher, so FFFF0h comes from
    // 1FFFF0h. E8000h stays below that range and still reads its own bytes.
    cpu_state.itf_bank = 1;
    EXPECT_EQ(memory_read8(0xF8000), main_memory[0x1F8000]);
    EXPECT_EQ(memory_read32(0xFFFF0), memory_load32(main_memory + 0x1FFFF0));
    EXPECT_EQ(memory_read16(0xE8000), memory_load16(main_memory + 0xE8000));
    cpu_state.itf_bank = 0;
    EXPECT_EQ(memory_read8(0xF8000), main_memory[0xF8000]);
}

TEST_F(MemoryMapTest, EpsonRomWritesLandInTheShadowRam) {
    // Under this selection ROM writes go E0000h higher: E8000h becomes 1C8000h and FFFF0h becomes
    // 1DFFF0h. Reads with the bank on use an offset of 100000h, and here, unlike in the NEC rows,
    // they do so from E8000h as well.
    memory_select_rom_handlers(0x81);
    memory_write8(0xE8000, 0xA1);
    memory_write16(0xF0000, 0xB2C3);
    memory_write32(0xFFFF0, 0xD4E5F607);
    EXPECT_EQ(main_memory[0x1C8000], 0xA1);
    EXPECT_EQ(memory_load16(main_memory + 0x1D0000), 0xB2C3);
    EXPECT_EQ(memory_load32(main_memory + 0x1DFFF0), 0xD4E5F607u);
    EXPECT_EQ(main_memory[0xE8000], memory_pattern(0xE8000));
    cpu_state.itf_bank = 1;
    EXPECT_EQ(memory_read8(0xE8000), main_memory[0x1E8000]);

    memory_select_rom_handlers(0);
    // Uses the next byte, since 1C8000h was already changed above and could not show that the
    // write was dropped.
    memory_write8(0xE8001, 0x77);
    EXPECT_EQ(main_memory[0x1C8001], memory_pattern(0x1C8001));
}

TEST_F(MemoryMapTest, GuardedRamFollowsTheWriteMask) {
    cpu_state.ram_write_mask = 0;
    memory_write8(0xD0000, 0x01);
    memory_write32(0xDF000, 0x02020202);
    EXPECT_EQ(main_memory[0xD0000], memory_pattern(0xD0000));
    EXPECT_EQ(memory_read32(0xDF000), memory_pattern_value(0xDF000, 4));

    // Opens all sixteen 4 KB pages, so both the first page at D0000h and the last at DF000h accept
    // writes.
    cpu_state.ram_write_mask = 0xFFFF;
    memory_write8(0xD0000, 0x01);
    memory_write32(0xDF000, 0x02020202);
    EXPECT_EQ(main_memory[0xD0000], 0x01);
    EXPECT_EQ(memory_read32(0xDF000), 0x02020202u);

    // A word ending a 4 KB page writes each byte under its own page's bit.
    cpu_state.ram_write_mask = 1u << 0; // D0000h-D0FFFh only
    // BBh goes to D0FFFh under bit 0. AAh belongs to the next page, whose bit is clear, and is
    // dropped.
    memory_write16(0xD0FFF, 0xAABB);
    EXPECT_EQ(main_memory[0xD0FFF], 0xBB);
    EXPECT_EQ(main_memory[0xD1000], memory_pattern(0xD1000));
}

// The mask bit is the 4 KB page number within the 64 KB block: A5000h is page 5, so 1 << 5 opens
// it. The open-bus row left in the text slot is replaced by the reset in TearDown.
TEST_F(MemoryMapTest, TextVramTailAlsoStoresUnderItsPageBit) {
    memory_set_slot(kSlotText, memory_open_bus_handlers); // only the shadow store can change the image
    cpu_state.ram_write_mask = 0;
    memory_write8(0xA5000, 0x42);
    EXPECT_EQ(main_memory[0xA5000], memory_pattern(0xA5000));
    cpu_state.ram_write_mask = 1u << 5;
    memory_write8(0xA5000, 0x42);
    memory_write16(0xA5FFF, 0x6655);     // high byte belongs to A6000h, bit 6 clear
    memory_write32(0xA5100, 0x12345678); // dwords take the text rows only
    EXPECT_EQ(main_memory[0xA5000], 0x42);
    EXPECT_EQ(main_memory[0xA5FFF], 0x55);
    EXPECT_EQ(main_memory[0xA6000], memory_pattern(0xA6000));
    EXPECT_EQ(main_memory[0xA5100], memory_pattern(0xA5100));
}

// Four 16 KB frames at C0000h, C4000h, C8000h and CC000h each show a page that can be moved. Until
// mapped, a frame shows the main memory at its own address.
TEST_F(MemoryMapTest, EmsFramesMapMainAndExtendedMemory) {
    EXPECT_EQ(memory_read8(0xC4000), main_memory[0xC4000]);
    cpu_set_extended_memory(0x100000);
    // The buffer starts at address 100000h, so offset FC000h is address 1FC000h.
    extended_memory.buffer[0xFC000] = 0x9C;

    // 1FC000h + 4000h is exactly the end at 200000h, the highest page start that still fits.
    cpu_map_ems_page(5, 0x1FC000); // page 1, the last 16 KB of extended memory
    EXPECT_EQ(memory_read8(0xC4000), 0x9C);
    memory_write16(0xC4002, 0x1234);
    EXPECT_EQ(memory_load16(extended_memory.buffer + 0xFC002), 0x1234);

    // One byte further, the page would end at 200001h, so the mapping is refused and the frame
    // goes home instead of keeping its former page.
    cpu_map_ems_page(1, 0x1FC001); // would run past the end: back to C4000h
    EXPECT_EQ(memory_read8(0xC4000), main_memory[0xC4000]);

    cpu_map_ems_page(2, 0x0D0000); // page 2 shows D0000h
    EXPECT_EQ(memory_read32(0xC8000), memory_load32(main_memory + 0xD0000));

    // A word at the end of frame 3 takes its high byte from frame 0.
    cpu_map_ems_page(0, 0x10000);
    cpu_map_ems_page(3, 0x20000);
    // Calls the handler directly so that it receives the whole word at CFFFFh and has to wrap from
    // frame 3 to frame 0 itself.
    EXPECT_EQ(memory_ems_handlers.read16(0xCFFFF), main_memory[0x23FFF] | main_memory[0x10000] << 8);

    // Removing extended memory must also reset the frames; frame 3 was showing 20000h until here.
    cpu_set_extended_memory(0);
    EXPECT_EQ(memory_read8(0xCC000), main_memory[0xCC000]); // frames back home
}

// The size passed in counts from 1 MB, so 100000h bytes end at 200000h. The word at 1FFFFEh is the
// last that fits.
TEST_F(MemoryMapTest, ExtendedMemoryUpToItsEndThenOpenBus) {
    cpu_set_extended_memory(0x100000);
    EXPECT_EQ(extended_memory.limit, 0x200000u);
    memory_write32(0x110000, 0xCAFEF00D);
    memory_write16(0x1FFFFE, 0x7788);
    EXPECT_EQ(memory_load32(extended_memory.buffer + 0x10000), 0xCAFEF00Du);
    EXPECT_EQ(memory_read16(0x1FFFFE), 0x7788);
    EXPECT_EQ(memory_read8(0x200000), 0xFF);
    EXPECT_EQ(memory_read32(0x300000), 0xFFFFFFFFu);
    memory_write8(0x200000, 0x00); // dropped, nothing to check but no crash

    // 16 MB of extended memory: the window hides F00000h-FFFFFFh, the rest
    // continues at 1000000h.
    cpu_set_extended_memory(0x1000000);
    // limit stops at the window, while end is 100000h + 1000000h and bounds the part above it.
    EXPECT_EQ(extended_memory.limit, 0xF00000u);
    EXPECT_EQ(extended_memory.end, 0x1100000u);
    memory_write32(0xEFFFFC, 0x01020304);
    memory_write32(0x10FFFFC, 0x05060708);
    EXPECT_EQ(memory_read32(0xEFFFFC), 0x01020304u);
    EXPECT_EQ(memory_read32(0x10FFFFC), 0x05060708u);
    // Offsets stay address - 100000h above the window too: 10FFFFCh is at FFFFFCh. The bytes
    // behind the window keep their place in the buffer and are not closed up.
    EXPECT_EQ(memory_load32(extended_memory.buffer + 0xFFFFFC), 0x05060708u);
    EXPECT_EQ(memory_read8(0x1100000), 0xFF);
    EXPECT_EQ(memory_read8(0xF80000), 0xFF);                 // the window's empty block
    EXPECT_EQ(memory_read8(0xFF0000), main_memory[0xF0000]); // the mirror of the ROM area
}

// Compares function pointers and calls no handler. In these rows bit 0 picks the p0 or p1
// functions, 10h makes E0000h follow the planes, and 08h must be set before 02h or 04h has an
// effect. 1Dh is 10h + 08h + 04h + 01h: plain p1 reads, read-modify-write p1 writes, E0000h
// present.
TEST_F(MemoryMapTest, VramRowsFollowTheAccessMode) {
    struct Row {
        uint32_t mode;
        MemoryRead8 planes_read; // slots 21-23
        MemoryWrite8 planes_write;
        MemoryRead8 e0000_read; // slot 28
    };
    const MemoryRead8 open_read = memory_open_bus_handlers.read8;
    const std::vector<Row> rows = {
        {0x00, gvram_read8_p0, gvram_write8_p0, open_read},
        {0x11, gvram_read8_p1, gvram_write8_p1, gvram_read8_p1},
        {0x04, gvram_read8_p0, gvram_write8_p0, open_read}, // GRCG off mode 01
        {0x08, grcg_tcr_read8_p0, grcg_tdw_write8_p0, open_read},
        {0x1D, gvram_read8_p1, grcg_rmw_write8_p1, gvram_read8_p1},
        {0x1E, egc_mem_read8, egc_mem_write8, egc_mem_read8},
        {0x02, gvram_read8_p0, gvram_write8_p0, open_read}, // EGC needs the GRCG
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.mode);
        memory_select_vram_handlers(r.mode);
        for (uint32_t slot : {kSlotPlaneA8, kSlotPlaneB0, kSlotPlaneB8}) {
            EXPECT_EQ(memory_get_slot(slot).read8, r.planes_read);
            EXPECT_EQ(memory_get_slot(slot).write8, r.planes_write);
        }
        EXPECT_EQ(memory_get_slot(kSlotPlaneE0).read8, r.e0000_read);
    }
    // This mode gives A8000h and B0000h a bank handler each, leaves B8000h open and puts registers
    // at E0000h. Text VRAM keeps its usual handler.
    memory_select_vram_handlers(0x20);
    EXPECT_EQ(memory_get_slot(kSlotPlaneA8).read16, pegc_bank_a8000_read16);
    EXPECT_EQ(memory_get_slot(kSlotPlaneB0).write32, pegc_bank_b0000_write32);
    EXPECT_EQ(memory_get_slot(kSlotPlaneB8).read8, open_read);
    EXPECT_EQ(memory_get_slot(kSlotPlaneE0).write8, pegc_mmio_write8);
    EXPECT_EQ(memory_get_slot(kSlotText).read8, tram_read8);
}

// E8000h and A5000h are checked because the power-on rows treat them as ROM and text VRAM; a plain
// store there proves the rows were replaced.
TEST_F(MemoryMapTest, PlainRamTableMakesEverySlotMemory) {
    memory_install_plain_ram();
    memory_write32(0xE8000, 0x11223344);
    memory_write8(0xA5000, 0x55);
    EXPECT_EQ(memory_load32(main_memory + 0xE8000), 0x11223344u);
    EXPECT_EQ(memory_read8(0xA5000), 0x55);
    EXPECT_EQ(memory_read8(0xF80000), 0xFF); // the window above stays as it is
}

TEST_F(MemoryMapTest, BlockCopiesMatchByteAccess) {
    cpu_set_extended_memory(0x100000);
    uint8_t buffer[0x40];
    // Across the end of the direct range and across the extended limit.
    for (uint32_t start : {0xA3FE0u, 0x1FFFE0u, 0x10FFF0u}) {
        SCOPED_TRACE(start);
        memory_read_block(start, buffer, sizeof buffer);
        for (uint32_t i = 0; i < sizeof buffer; i++)
            EXPECT_EQ(buffer[i], memory_read8(start + i)) << i;
    }
    uint8_t source[0x20];
    for (uint32_t i = 0; i < sizeof source; i++)
        source[i] = uint8_t(0xC0 + i);
    memory_write_block(0x440, source, sizeof source); // covers the read-only 457h
    // 456h is offset 16h, so it receives C0h + 16h = D6h. The next byte, D7h, is dropped at 457h
    // and the copy carries on.
    EXPECT_EQ(main_memory[0x456], 0xD6);
    EXPECT_EQ(main_memory[0x457], memory_pattern(0x457));
    // Offset 0Fh reaches 1FFFFFh, the last byte of the buffer, with CFh. The other 10h bytes fall
    // on open bus.
    memory_write_block(0x1FFFF0, source, sizeof source); // half of it past the end
    EXPECT_EQ(extended_memory.buffer[0xFFFFF], 0xCF);
    // Without this mode E0000h-E7FFFh is open bus, and the CFh expected at E7FFFh would be lost.
    memory_select_vram_handlers(0x10);                  // E0000h-E7FFFh present
    memory_write_block(0xE7FF0, source, sizeof source); // on into the NEC ROM: ignored
    EXPECT_EQ(main_memory[0xE8000], memory_pattern(0xE8000));
    EXPECT_EQ(main_memory[0xE7FFF], 0xCF);
}

} // namespace
