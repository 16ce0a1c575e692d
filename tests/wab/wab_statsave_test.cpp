// The accelerator's chunks in the state file: "WAB", "WABCFG", "RQ7CLVGA"
// and the chip image "CLVGA" come back exactly, older image layouts load,
// and crafted chunks load brought into range.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "display/screen_draw.h"
#include "bus/iocore.h"
#include "core/machine_config.h"
#include "bus/memory.h"
#include "machine/pccore.h"
#include "machine/statsave.h"
#include "tests/machine/plain_machine.h"
#include "tests/wab/clvga_machine.h"
#include "wab/clvga.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty vector, so the failure shows up in the caller as
// record_at() returning 0.
std::vector<uint8_t> read_all(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
void write_all(const fs::path &p, const std::vector<uint8_t> &bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// Where the record of chunk `name` starts (chunk heads are 16 bytes: name,
// two words, size); 0 when absent.
size_t record_at(const std::vector<uint8_t> &b, const char *name) {
    // The walk goes from head to head through the size fields, so one wrong size would derail what
    // follows it. A record of 6 bytes takes 16 in the file, which puts the next head 32 bytes
    // after its own.
    size_t at = kStatsaveFileHeaderSize;
    while (at + 16 <= b.size()) {
        uint32_t size;
        std::memcpy(&size, b.data() + at + 12, 4);
        // The comparison includes the terminating zero when the name is shorter than ten
        // characters, so "WAB" does not match the head of "WABCFG".
        if (std::strncmp(reinterpret_cast<const char *>(b.data() + at), name, 10) == 0) return at + 16;
        at += 16 + ((size_t(size) + 15) & ~size_t(15));
    }
    return 0;
}

// Gives each test a freshly reset machine with the accelerator fitted, and a folder of its own for
// state files. The machine, the chip and the relay are globals, so a test works on them directly
// and TearDown() has to put them back.
class WabStatsaveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        wab_alloc_frame_buffer();
        configure_plain_machine(machine_config);
        // The board is chosen before pccore_init() and pccore_reset(), so both already see it
        // enabled with model 5Bh.
        machine_config.wab_enable = 1;
        machine_config.wab_type = 0x5B;
        clvga_create();
        pccore_init();
        pccore_reset();
        // The process number keeps test programs that run at the same time out of each other's
        // files.
        dir_ = fs::temp_directory_path() / ("wab_statsave_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        fs::remove_all(dir_);
        // Teardown mirrors SetUp(): the machine ends before the chip it drives, and the chip
        // before the frame buffer. The configurations go back to their defaults so that the next
        // test inherits nothing.
        pccore_term();
        clvga_destroy();
        wab_free_frame_buffer();
        machine_config = MachineConfig{};
        wab_config = WabConfig{};
    }
    std::string path(const char *name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

TEST_F(WabStatsaveTest, ChunksRoundTrip) {
    // FA2h selects a board register and FA3h carries its value. Register 2 holds the top byte of
    // the window's address, so 05h opens it at 05000000h.
    iocore_out8(0xFA2, 1);
    iocore_out8(0xFA3, 0xC0); // bank window F40000h
    iocore_out8(0xFA2, 2);
    iocore_out8(0xFA3, 0x05); // 4 MiB window at 5000000h
    iocore_out8(0xFA2, 3);
    iocore_out8(0xFA3, 0x03); // board relay on, register bit 0
    // This is the second relay source. Register 3 contributed bit 1 through the board and this
    // port contributes bit 0, so wab.relay reads 2 | 1 = 3 below.
    iocore_out8(0xFAC, 1);
    wab_config.word6 = 0x12345678;
    ASSERT_EQ(statsave_save(path("a.sav").c_str()), 0);
    const std::vector<uint8_t> a = read_all(path("a.sav"));

    // The live state is moved away from what was saved, so the values checked after the load can
    // only have come from the file. Register 3 is still selected, so the second write drops the
    // board's relay bit.
    iocore_out8(0xFAC, 0);
    iocore_out8(0xFA3, 0x00);
    wab_config = WabConfig{};
    pccore_reset();
    ASSERT_EQ(statsave_load(path("a.sav").c_str()), 0);
    EXPECT_EQ(wab.relay, 3);
    EXPECT_EQ(wab.board_relay, 2u);
    EXPECT_EQ(wab.port_relay, 1u);
    EXPECT_EQ(clvga_board.bank_base, 0xF40000u);
    EXPECT_EQ(clvga_board.window_base, 0x05000000u);
    EXPECT_EQ(wab_config.word6, 0x12345678u);
    iocore_out8(0xFA2, 3);
    EXPECT_EQ(iocore_inp8(0xFA3), 0x03);

    // Saving again straight after the load compares whole structures, which also covers fields
    // that have no expectation of their own above. The records must sit at the same offsets in
    // both files.
    ASSERT_EQ(statsave_save(path("b.sav").c_str()), 0);
    const std::vector<uint8_t> b = read_all(path("b.sav"));
    for (const auto &[name, size] :
         {std::pair{"WAB", sizeof(WabState)}, std::pair{"WABCFG", sizeof(WabConfig)},
          std::pair{"RQ7CLVGA", sizeof(ClvgaBoardState)}}) {
        const size_t at = record_at(a, name);
        ASSERT_NE(at, 0u) << name;
        ASSERT_EQ(record_at(b, name), at) << name;
        EXPECT_EQ(std::memcmp(a.data() + at, b.data() + at, size), 0) << name;
    }
}

TEST_F(WabStatsaveTest, CraftedChunksLoadSanitised) {
    ASSERT_EQ(statsave_save(path("a.sav").c_str()), 0);
    std::vector<uint8_t> bytes = read_all(path("a.sav"));
    const size_t w = record_at(bytes, "WAB");
    const size_t c = record_at(bytes, "RQ7CLVGA");
    ASSERT_NE(w, 0u);
    ASSERT_NE(c, 0u);
    WabState crafted_wab;
    // Filling the structure with ones puts its relay fields far out of range at once; the two
    // sizes are then set to a huge and a negative value.
    std::memset(&crafted_wab, 0xFF, sizeof crafted_wab);
    crafted_wab.output_width = 0x7FFFFFFF;
    crafted_wab.output_height = -5;
    std::memcpy(bytes.data() + w, &crafted_wab, sizeof crafted_wab);
    ClvgaBoardState crafted_board;
    // The board record starts from the saved one, so only the three fields changed below are out
    // of range.
    std::memcpy(&crafted_board, bytes.data() + c, sizeof crafted_board);
    crafted_board.model = 0x1234;
    crafted_board.configured_model = 0xFFFF0000;
    crafted_board.reg3_bit0 = 0xFF;
    std::memcpy(bytes.data() + c, &crafted_board, sizeof crafted_board);
    write_all(path("crafted.sav"), bytes);

    // Any result that is not negative will do here; what matters is the state that the load leaves
    // behind.
    ASSERT_GE(statsave_load(path("crafted.sav").c_str()), 0);
    // Of the relay bytes full of ones only the two relay bits survive, hence 3.
    EXPECT_EQ(wab.relay, 3);
    EXPECT_EQ(wab.board_relay, 3u);
    EXPECT_EQ(wab.port_relay, 3u);
    EXPECT_EQ(iocore_inp8(0xFAC), 0xFF);
    // Neither 1234h nor FFFF0000h is a model the board can be, so both fields fall back to the
    // configured 5Bh.
    EXPECT_EQ(clvga_board.model, 0x5Bu);
    EXPECT_EQ(clvga_board.configured_model, 0x5Bu);
    EXPECT_EQ(clvga_board.reg3_bit0, 1);
    // The board answers as the configured Xe10.
    iocore_out8(0xFAA, 0);
    EXPECT_EQ(iocore_inp8(0xFAB), 0x5B);
}

// ---- The chip image ("CLVGA") -----------------------------------------------------------

constexpr uint32_t kWindow4m = 0x10000000; // where busy_board opens the 4 MiB window

uint8_t pattern_byte(uint32_t i) {
    // The second term shifts the sequence every 512 steps, so blocks that would otherwise repeat
    // differ: index 0 gives 0 and index 512 gives 1, although 512 * 13 is also 0 in a byte.
    return uint8_t(i * 13 + (i >> 9));
}

// Copies byte by byte because image fields need not be aligned. With a record's start less 4 as
// `at`, it reads the size field of the chunk's head.
uint32_t u32_at(const std::vector<uint8_t> &b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
void put_u32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    std::memcpy(b.data() + at, &v, 4);
}

using RegWrites = std::vector<std::tuple<clvga_test::Group, uint8_t, uint8_t>>;
// Writes in list order, which matters where one register governs access to others.
void write_regs(const RegWrites &regs) {
    for (const auto &[group, index, value] : regs)
        clvga_test::write_reg(group, index, value);
}

// A 640 x 480 picture at 32 bpp drawn through the 4 MiB window, with a
// palette entry, the hidden DAC, a 32 x 32 cursor and BitBLT registers set,
// shown through the relay for a few drawn frames.
void busy_board() {
    using namespace clvga_test;
    // The window must be open before the pattern is written through it further down.
    iocore_out8(0xFA2, 2);
    iocore_out8(0xFA3, kWindow4m >> 24);
    // Puts the CRT registers at 3D4h/3D5h, so it has to come before the CR writes in the list.
    out(0x3C2, 0x01);
    // SR06h = 12h comes first because it unlocks the chip's extended registers. CR01h = 4Fh gives
    // (79 + 1) * 8 = 640 pixels; CR12h = DFh with bit 8 from CR07h gives 1DFh + 1 = 480 lines. The
    // cursor registers 30h and 05h stand for 384 and 40 pixels.
    const RegWrites regs = {{SR, 0x06, 0x12}, {CR, 0x01, 0x4F}, {CR, 0x12, 0xDF}, {CR, 0x07, 0x02},
                            {CR, 0x13, 0xA0}, {SR, 0x07, 0x09}, {SR, 0x12, 0x01}, {SR, 0x10, 0x30},
                            {SR, 0x11, 0x05}, {GR, 0x20, 0x3F}, {GR, 0x24, 0x80}, {GR, 0x2C, 0x10},
                            {GR, 0x09, 0x02}};
    write_regs(regs);
    // The index is written once and the three data writes fill red, green and blue of palette
    // entry 1.
    out(0x3C8, 1);
    for (const uint8_t v : {0x3F, 0x20, 0x01})
        out(0x3C9, v);
    // Four reads of 3C6h in a row open the hidden DAC register to the next write there, so no
    // other DAC access may come between them and the write of E1h.
    in(0x3C8);
    for (int i = 0; i < 4; ++i)
        in(0x3C6);
    out(0x3C6, 0xE1);
    // The step of 97 bytes spreads 4000h writes over about 1.5 MiB; the last falls at offset
    // 183F9Fh, well inside the 4 MiB window.
    for (uint32_t i = 0; i < 0x4000; ++i)
        memory_write8(kWindow4m + i * 97, pattern_byte(i));
    iocore_out8(0xFAC, 1);
    for (int i = 0; i < 3; ++i)
        screen_draw_frame(0);
}

// The busy board saved to `file`: the file's bytes, and where its chip
// image starts.
std::vector<uint8_t> saved_busy_board(const std::string &file, size_t &image) {
    // EXPECT is used because ASSERT cannot leave a function that returns a value; callers assert
    // on `image` themselves before they index with it.
    busy_board();
    EXPECT_EQ(statsave_save(file.c_str()), 0);
    std::vector<uint8_t> bytes = read_all(file);
    image = record_at(bytes, "CLVGA");
    EXPECT_NE(image, 0u);
    return bytes;
}

// Returns one verdict so that a lost picture is reported as one failure and not as thousands.
// Window offsets and video memory offsets are the same here.
bool pattern_in_vram() {
    for (uint32_t i = 0; i < 0x4000; ++i)
        if (clvga_vram[i * 97] != pattern_byte(i)) return false;
    return true;
}

// The busy board's registers as the guest reads them back.
void expect_busy_registers() {
    using namespace clvga_test;
    EXPECT_EQ(read_reg(SR, 0x07), 0x09);
    EXPECT_EQ(read_reg(CR, 0x13), 0xA0);
    EXPECT_EQ(read_reg(GR, 0x09), 0x02);
    // 3C7h sets the palette index for reading, and the three reads step through red, green and
    // blue, so their order matters.
    out(0x3C7, 1);
    EXPECT_EQ(in(0x3C9), 0x3F);
    EXPECT_EQ(in(0x3C9), 0x20);
    EXPECT_EQ(in(0x3C9), 0x01);
    EXPECT_EQ(clvga->cursor_x, 0x30 * 8);
    EXPECT_EQ(clvga->cursor_y, 0x05 * 8);
    EXPECT_TRUE(pattern_in_vram());
}

TEST_F(WabStatsaveTest, ChipImageRoundTripsAfterABusyFrame) {
    busy_board();
    // Confirms that the mode took effect before anything is saved; otherwise the comparison could
    // pass on an idle board.
    ASSERT_EQ(wab.request_width, 640);
    const uint32_t shown = wab_frame_buffer()[0];
    ASSERT_EQ(statsave_save(path("a.sav").c_str()), 0);
    const std::vector<uint8_t> a = read_all(path("a.sav"));
    const size_t at = record_at(a, "CLVGA");
    ASSERT_NE(at, 0u);
    // The chunk's size field lies in the last four bytes of its head. The image itself begins with
    // the version word, then the two marker bytes, then 4 MiB of video memory at offset 6.
    ASSERT_EQ(u32_at(a, at - 4), kClvgaSaveImageSize);
    EXPECT_EQ(u32_at(a, at), 6u);
    EXPECT_EQ(std::memcmp(a.data() + at + 4, "en", 2), 0);
    EXPECT_EQ(std::memcmp(a.data() + at + 6, clvga_vram, 4u << 20), 0);

    // Registers, video memory and the first pixel are all spoilt, so a load that skipped one of
    // them would be noticed.
    pccore_reset();
    std::memset(clvga_vram, 0x5A, kClvgaVramSize);
    wab_frame_buffer()[0] = ~shown;
    ASSERT_EQ(statsave_load(path("a.sav").c_str()), 0);
    ASSERT_EQ(statsave_save(path("b.sav").c_str()), 0);
    const std::vector<uint8_t> b = read_all(path("b.sav"));
    ASSERT_EQ(record_at(b, "CLVGA"), at);
    // Stops at the first difference and names its offset, which tells the maintainer which field
    // of the image was lost.
    for (size_t i = 0; i < kClvgaSaveImageSize; ++i) {
        if (a[at + i] != b[at + i]) {
            ADD_FAILURE() << "the image differs at " << std::hex << i;
            break;
        }
    }
    // The first frame after a load is converted although nothing was written.
    EXPECT_EQ(clvga_render_frame(), 1);
    EXPECT_EQ(wab_frame_buffer()[0], shown);
    expect_busy_registers();
}

// A board that is not there saves the image's head alone ("di"); loading a
// "di" image leaves the chip as its bind made it.
TEST_F(WabStatsaveTest, MarkerDiRestoresNothing) {
    machine_config.wab_enable = 0;
    pccore_reset();
    ASSERT_EQ(statsave_save(path("off.sav").c_str()), 0);
    const std::vector<uint8_t> off = read_all(path("off.sav"));
    const size_t at = record_at(off, "CLVGA");
    ASSERT_NE(at, 0u);
    // Six bytes are the version word and the marker with nothing after them.
    EXPECT_EQ(u32_at(off, at - 4), 6u);
    EXPECT_EQ(std::vector<uint8_t>(off.begin() + at, off.begin() + at + 6),
              (std::vector<uint8_t>{6, 0, 0, 0, 'd', 'i'}));

    machine_config.wab_enable = 1;
    pccore_reset();
    busy_board();
    ASSERT_EQ(statsave_save(path("a.sav").c_str()), 0);
    std::vector<uint8_t> bytes = read_all(path("a.sav"));
    // Only the marker changes; the registers and the picture stay in the file. The board is also
    // still busy when the load starts, so the reset values below show that the load cleared the
    // chip and ignored the rest of the image.
    std::memcpy(bytes.data() + record_at(bytes, "CLVGA") + 4, "di", 2);
    write_all(path("di.sav"), bytes);
    ASSERT_EQ(statsave_load(path("di.sav").c_str()), 0);
    using namespace clvga_test;
    EXPECT_EQ(read_reg(SR, 0x07), 0x00);
    EXPECT_EQ(read_reg(CR, 0x13), 0x00);
    out(0x3C7, 1);
    EXPECT_EQ(in(0x3C9), 0x00) << "the palette as the register reset left it";
    EXPECT_EQ(clvga_vram[97], 0xFF) << "the built-in board's reset fill";
}

// Version 2 is version 6 without the marker (everything two bytes earlier);
// version 0 keeps registers first and GR00h/GR01h as full bytes.
TEST_F(WabStatsaveTest, OlderImageLayoutsLoad) {
    size_t at = 0;
    const std::vector<uint8_t> a = saved_busy_board(path("a.sav"), at);
    ASSERT_NE(at, 0u);

    std::vector<uint8_t> v2 = a;
    put_u32(v2, at, 2);
    // The source starts after the marker and the target where the marker was, so video memory
    // moves from offset 6 to 4 and the fields behind it move along. The last two bytes of the span
    // keep their old contents.
    std::memmove(v2.data() + at + 4, a.data() + at + 6, 0x412680 - 6);
    write_all(path("v2.sav"), v2);
    pccore_reset();
    ASSERT_EQ(statsave_load(path("v2.sav").c_str()), 0);
    expect_busy_registers();

    std::vector<uint8_t> v0 = a;
    uint8_t *image = v0.data() + at;
    // Zeroing the image also sets its version word to 0; only the fields written below differ from
    // zero.
    std::memset(image, 0, kClvgaSaveImageSize);
    image[0x005 + 0x07] = 0x09; // SR07h
    image[0x321] = 0x01;        // miscellaneous output: CRT registers at 3D4h/3D5h
    image[0x106] = 0x35;        // GR00h
    image[0x107] = 0x9A;        // GR01h
    image[0x221 + 0x13] = 0xA0; // CR13h
    // Palette entries take three bytes each, so entry 1 begins at 3.
    image[0x32C + 3] = 0x3F;    // palette entry 1, red
    image[0x631] = 0xE1;        // hidden DAC
    // The low byte is enough for 100, since the field's other bytes are already zero.
    image[0x632] = 100;         // cursor X
    for (uint32_t i = 0; i < 0x4000; ++i)
        image[0x63A + i * 97] = pattern_byte(i);
    write_all(path("v0.sav"), v0);
    pccore_reset();
    ASSERT_EQ(statsave_load(path("v0.sav").c_str()), 0);
    using namespace clvga_test;
    // The guest reads back the full byte from the shadow, while the chip's own register keeps the
    // low four bits: 35h becomes 05h and 9Ah becomes 0Ah.
    EXPECT_EQ(read_reg(GR, 0x00), 0x35) << "the shadow";
    EXPECT_EQ(clvga->gr[0x00], 0x05);
    EXPECT_EQ(read_reg(GR, 0x01), 0x9A);
    EXPECT_EQ(clvga->gr[0x01], 0x0A);
    EXPECT_EQ(clvga->latch, 0u);
    EXPECT_EQ(read_reg(SR, 0x07), 0x09);
    EXPECT_EQ(read_reg(CR, 0x13), 0xA0);
    EXPECT_EQ(clvga->hidden_dac, 0xE1);
    EXPECT_EQ(clvga->cursor_x, 100);
    EXPECT_TRUE(pattern_in_vram());
}

// A chunk cut short reads as zeros past its end, and the load warns that it
// was; one shorter than the image's head restores nothing.
TEST_F(WabStatsaveTest, ShortChipImagesReadZerosBeyondTheirEnd) {
    size_t at = 0;
    const std::vector<uint8_t> good = saved_busy_board(path("a.sav"), at);
    ASSERT_NE(at, 0u);
    // The length of the untouched record with its padding, which locates the chunk that follows it
    // in the good file.
    const size_t padded = (size_t(kClvgaSaveImageSize) + 15) & ~size_t(15);
    // 5 bytes end inside the six-byte head; the other length keeps the head and the first 64 KiB
    // of video memory.
    for (const uint32_t kept : {5u, 6u + 0x10000u}) {
        SCOPED_TRACE(kept);
        std::vector<uint8_t> bytes(good.begin(), good.begin() + at + kept);
        // The size field must agree with the shortened record, and the padding must bring the next
        // head back to a multiple of 16, or the chunks appended below could not be found. A record
        // of 5 bytes gets 11 zeros.
        put_u32(bytes, at - 4, kept);
        bytes.resize((bytes.size() + 15) & ~size_t(15), 0);
        bytes.insert(bytes.end(), good.begin() + at + padded, good.end());
        write_all(path("short.sav"), bytes);
        pccore_reset();
        const char *warnings = nullptr;
        ASSERT_EQ(statsave_load(path("short.sav").c_str(), nullptr, nullptr, &warnings), kStatsaveWarning);
        EXPECT_STREQ(warnings, R"("CLVGA" cut short: the rest from zero)");
        using namespace clvga_test;
        // Holds for both lengths for different reasons: the short head leaves the reset value, and
        // in the longer chunk the register lies past the cut and reads as zero.
        EXPECT_EQ(read_reg(SR, 0x07), 0x00);
        if (kept < 6) {
            EXPECT_EQ(clvga_vram[97], 0xFF) << "the built-in board's reset fill";
            continue;
        }
        EXPECT_EQ(clvga_vram[97], pattern_byte(1));
        // The index is the first multiple of 97 past 64 KiB: 65536 + 97 - 61 = 65572 = 676 * 97.
        // The busy board had 55h there, so zero proves that the byte was not left over.
        EXPECT_EQ(clvga_vram[0x10000 + 97 - (0x10000 % 97)], 0x00) << "beyond the chunk";
        EXPECT_EQ(clvga->vram_size, 4u << 20) << "the model's, for a size of 0";
    }
}

// Values that address memory come from the file at their extremes and load
// brought into range; the frames, transfers and BitBLT starts that follow
// stay inside every buffer.
TEST_F(WabStatsaveTest, CraftedChipImagesLoadSanitised) {
    size_t image = 0;
    const std::vector<uint8_t> good = saved_busy_board(path("a.sav"), image);
    const size_t relay = record_at(good, "WAB");
    ASSERT_NE(image, 0u);
    ASSERT_NE(relay, 0u);

    // Offsets from the start of a version 6 image. Some are not multiples of 4, which is why they
    // go through put_u32(); kDacSub is a single byte.
    enum : uint32_t {
        kOddEven = 0x400662,
        kDacSub = 0x400358,
        kVramMask = 0x4105D6,
        kMmioMask = 0x4105DA,
        kBank0 = 0x4105E2,
        kCursorX = 0x410622,
        kCursorY = 0x410626,
        kPixelWidth = 0x41062A,
        kBltWidth = 0x41062E,
        kBltHeight = 0x410632,
        kPos = 0x412650,
        kEnd = 0x412654,
        kRemaining = 0x412658,
        kVramSize = 0x412670,
    };
    // `words` and `display_offset` go into the file, and the other numbers are what must be found
    // after the load. A blt_width of 0 means that the case makes no claim about the BitBLT size.
    struct Variant {
        const char *name;
        std::vector<std::pair<uint32_t, uint32_t>> words;
        int32_t display_offset;
        uint32_t vram_size, pixel_width, blt_width, blt_height, pos, end;
        int32_t remaining, cursor_x, cursor_y, loaded_offset;
    };
    // clang-format off
    const Variant variants[] = {
        {"low",
         {{kVramSize, 0x12345}, {kVramMask, 0xFFFFFFFF}, {kMmioMask, 0}, {kOddEven, 0xFFFFFFFF}, {kBank0, 0xFFFFFFFF},
          {kPixelWidth, 0}, {kBltWidth, 0xFFFFFFFF}, {kBltHeight, 0}, {kPos, 5}, {kEnd, 3},
          {kRemaining, 0xFFFFFFFB}, {kCursorX, 0xFFFFFFFF}, {kCursorY, 0x80000000}},
         -1, 4u << 20, 1, 1, 1, 0, 0, 0, 0, 0, 0x7FFFFF},
        {"high",
         {{kVramSize, 0xFFFFFFFF}, {kVramMask, 0x7FFFFFFF}, {kMmioMask, 0xFFFFFFFF}, {kOddEven, 0x7FFFFFFF},
          {kBank0, 0x7FFFFFFF}, {kPixelWidth, 100}, {kBltWidth, 0x7FFFFFFF}, {kBltHeight, 9000}, {kPos, 9000},
          {kEnd, 10000}, {kRemaining, 0x7FFFFFFF}, {kCursorX, 5000}, {kCursorY, 0x7FFFFFFF}},
         0x7FFFFFFF, 4u << 20, 4, 8192, 8192, 0, 0, 0x7FFFFFFF, 2047, 2047, 0x7FFFFF},
        {"a transfer pending at the buffer's end",
         {{kVramSize, 1u << 20}, {kPos, 100}, {kEnd, 8192}, {kPixelWidth, 3}},
         0, 1u << 20, 3, 0, 0, 100, 8192, 0, 0x30 * 8, 0x05 * 8, 0},
    };
    // clang-format on
    for (const Variant &v : variants) {
        SCOPED_TRACE(v.name);
        std::vector<uint8_t> bytes = good;
        for (const auto &[offset, value] : v.words)
            put_u32(bytes, image + offset, value);
        bytes[image + kDacSub] = 0xFF;
        // The display offset belongs to the relay's record, not to the chip image. Both -1 and
        // 7FFFFFFFh must come back as 7FFFFFh.
        std::memcpy(bytes.data() + relay + offsetof(WabState, display_offset), &v.display_offset, 4);
        write_all(path("crafted.sav"), bytes);
        pccore_reset();
        ASSERT_EQ(statsave_load(path("crafted.sav").c_str()), 0);

        const ClvgaState &s = *clvga;
        EXPECT_EQ(s.vram_size, v.vram_size);
        // Both masks must follow from the size that was accepted, not from the file: 1 MiB gives
        // FFFFFh and FFF00h. A size of 12345h or FFFFFFFFh is replaced by 4 MiB first.
        EXPECT_EQ(s.vram_mask, v.vram_size - 1);
        EXPECT_EQ(s.linear_mmio_mask, v.vram_size - 256);
        EXPECT_LT(s.odd_even_offset, v.vram_size);
        EXPECT_EQ(s.bank_offset[0], 0x02u << 12) << "recomputed from GR09h";
        EXPECT_EQ(s.dac_sub_index, 0);
        EXPECT_EQ(s.blt_pixel_width, int32_t(v.pixel_width));
        if (v.blt_width) {
            EXPECT_EQ(s.blt_width, int32_t(v.blt_width));
            EXPECT_EQ(s.blt_height, int32_t(v.blt_height));
        }
        // A position past the end, or an end beyond the 8192 bytes, empties the transfer, so 5/3
        // and 9000/10000 both load as 0/0. The pair 100/8192 is in range and stays.
        EXPECT_EQ(s.blt_buffer_pos, v.pos);
        EXPECT_EQ(s.blt_buffer_end, v.end);
        EXPECT_EQ(s.blt_remaining, v.remaining);
        EXPECT_EQ(s.cursor_x, v.cursor_x);
        EXPECT_EQ(s.cursor_y, v.cursor_y);
        EXPECT_EQ(wab.display_offset, v.loaded_offset);

        // The widest mode at the farthest start, a 64 x 64 cursor, a
        // transfer through the window and BitBLT starts.
        using namespace clvga_test;
        // CR01h = FFh gives 256 * 8 = 2048 pixels, and the start address registers are filled with
        // ones, so the picture begins near the end of its range.
        const RegWrites far = {{CR, 0x01, 0xFF}, {CR, 0x0C, 0xFF}, {CR, 0x0D, 0xFF}, {CR, 0x1B, 0x1D},
                               {CR, 0x1D, 0x80}, {SR, 0x12, 0x05}, {SR, 0x13, 0xFF}};
        write_regs(far);
        EXPECT_EQ(clvga_render_frame(), 1);
        // 9000 bytes are more than the 8192 at which the pending transfer of the last case ends,
        // so the writes run on past its buffer's end.
        for (uint32_t i = 0; i < 9000; ++i)
            memory_write8(kWindow4m + i, uint8_t(i));
        // The values read are of no interest; the loop is there for the addresses it makes the
        // chip touch.
        for (uint32_t i = 0; i < 9000; ++i)
            (void)memory_read8(kWindow4m + i);
        write_reg(GR, 0x31, 0x02);
        write_reg(GR, 0x2A, 0x3F);
        for (int i = 0; i < 2; ++i)
            screen_draw_frame(0);
    }
}

} // namespace
