// The built-in font: its BMP shape, glyphs read back the way the display's
// BMP font loader places them, extraction to a file, and the generator.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "display/builtin_font.h"
#include "engine/core_descriptor.h"
#include "engine/session.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

std::uint32_t le32(const Bytes &b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t le16(const Bytes &b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

Bytes inflated() {
    Bytes bmp;
    EXPECT_TRUE(builtin_font_inflate(bmp));
    return bmp;
}

Bytes read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Reads the image as the font loader does: rows stored bottom line first,
// 256 bytes each, a 0 bit is ink. Lines come back top first, 1 = ink.
class FontImage {
  public:
    explicit FontImage(const Bytes &bmp) : bmp_(bmp), pixels_(le32(bmp, 10)) {}

    std::uint8_t byte(int x_byte, int y) const {
        return static_cast<std::uint8_t>(~bmp_[pixels_ + static_cast<std::size_t>(2047 - y) * 256 + x_byte]);
    }
    // 8x16 one-byte glyph of code c: x = 8c, y = 0-15.
    std::array<std::uint16_t, 16> ank(int code) const {
        std::array<std::uint16_t, 16> g{};
        for (int y = 0; y < 16; ++y)
            g[y] = byte(code, y);
        return g;
    }
    // 16x16 glyph of JIS code FS: x = 16 (F - 20h), y = 16 (S & 7Fh).
    std::array<std::uint16_t, 16> kanji(int jis) const {
        const int col = 2 * ((jis >> 8) - 0x20), top = 16 * (jis & 0x7F);
        std::array<std::uint16_t, 16> g{};
        for (int y = 0; y < 16; ++y)
            g[y] = static_cast<std::uint16_t>(byte(col, top + y) << 8 | byte(col + 1, top + y));
        return g;
    }
    std::array<std::uint16_t, 16> left(int jis) const {
        auto g = kanji(jis);
        for (auto &line : g)
            line >>= 8;
        return g;
    }
    std::array<std::uint16_t, 16> right(int jis) const {
        auto g = kanji(jis);
        for (auto &line : g)
            line &= 0xFF;
        return g;
    }

  private:
    const Bytes &bmp_;
    std::size_t pixels_;
};

constexpr std::array<std::uint16_t, 16> BLANK{};

class BuiltinFontFile : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "pc98_font_XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

} // namespace

TEST(BuiltinFont, InflatesToA2048Square1BitBmp) {
    const auto packed = builtin_font_compressed();
    ASSERT_GT(packed.size(), 2u);
    EXPECT_EQ(packed[0], 0x78) << "zlib stream header";

    const Bytes bmp = inflated();
    ASSERT_EQ(bmp.size(), BUILTIN_FONT_BMP_SIZE);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    EXPECT_EQ(le32(bmp, 2), BUILTIN_FONT_BMP_SIZE);
    EXPECT_EQ(le32(bmp, 10), 62u) << "pixel offset";
    // Info header: what the loader's header check and size rules require.
    EXPECT_EQ(le32(bmp, 14), 40u);
    EXPECT_EQ(static_cast<std::int32_t>(le32(bmp, 18)), 2048);
    EXPECT_EQ(static_cast<std::int32_t>(le32(bmp, 22)), 2048) << "positive: bottom-up";
    EXPECT_EQ(le16(bmp, 26), 1) << "planes";
    EXPECT_EQ(le16(bmp, 28), 1) << "bits per pixel";
    EXPECT_EQ(le32(bmp, 30), 0u) << "no compression";
    EXPECT_EQ(le32(bmp, 34), 0x80000u) << "image size";
    EXPECT_EQ(le32(bmp, 46), 2u) << "colours used";
    // Palette: entry 0 black ink, entry 1 white paper.
    EXPECT_EQ(le32(bmp, 54), 0x000000u);
    EXPECT_EQ(le32(bmp, 58), 0xFFFFFFu);
}

TEST(BuiltinFont, InflateNeedsRoomForTheWholeImage) {
    std::vector<std::uint8_t> small(BUILTIN_FONT_BMP_SIZE - 1);
    EXPECT_FALSE(builtin_font_inflate(std::span<std::uint8_t>(small)));
    std::vector<std::uint8_t> roomy(BUILTIN_FONT_BMP_SIZE + 100);
    EXPECT_TRUE(builtin_font_inflate(std::span<std::uint8_t>(roomy)));
}

// Expected bitmaps copied once from the Shinonome fonts (shnmk16 and
// shnm8x16r); the box pieces of the PC-98 row equal the JIS row-8 ones.
TEST(BuiltinFont, GlyphsMatchTheSourceFonts) {
    const Bytes bmp = inflated();
    const FontImage font(bmp);
    struct Case {
        const char *what;
        int code; // up to FFh a one-byte glyph, above a JIS code
        std::array<std::uint16_t, 16> lines;
    };
    const Case cases[] = {
        {"JIS 3021h",
         0x3021,
         {0x0000, 0x3FFF, 0x0220, 0x0220, 0x0220, 0x1FFC, 0x1224, 0x1224, 0x1224, 0x1224, 0x1FFC, 0x0220,
          0x0220, 0x0220, 0x7FFF, 0x0000}},
        {"JIS 2422h",
         0x2422,
         {0x0200, 0x0200, 0x0260, 0x1F80, 0x0200, 0x0240, 0x03F0, 0x0448, 0x0C44, 0x1482, 0x2482, 0x2302,
          0x2504, 0x1818, 0x0060, 0x0000}},
        {"box cross, JIS 2C60h (JIS 282Bh)",
         0x2C60,
         {0x0100, 0x0100, 0x0100, 0x0100, 0x0100, 0x0100, 0x0100, 0xFFFF, 0x0100, 0x0100, 0x0100, 0x0100,
          0x0100, 0x0100, 0x0100, 0x0100}},
        {"heavy corner, JIS 2C33h (JIS 282Eh)",
         0x2C33,
         {0, 0, 0, 0, 0, 0, 0, 0x01FF, 0x01FF, 0x0180, 0x0180, 0x0180, 0x0180, 0x0180, 0x0180, 0x0180}},
        {"ANK 41h",
         0x41,
         {0x00, 0x10, 0x10, 0x28, 0x28, 0x28, 0x44, 0x44, 0x44, 0x7C, 0x82, 0x82, 0x82, 0x82, 0x00, 0x00}},
        {"ANK B1h",
         0xB1,
         {0x00, 0x00, 0xFE, 0x02, 0x12, 0x12, 0x14, 0x18, 0x10, 0x10, 0x20, 0x20, 0x40, 0x80, 0x00, 0x00}},
        // Drawn for the PC-98 one-byte set: line graphics on line 7 and column 3.
        {"ANK 8Fh",
         0x8F,
         {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0xFF, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10}},
        {"ANK 87h",
         0x87,
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.code > 0xFF ? font.kanji(c.code) : font.ank(c.code), c.lines) << c.what;
}

TEST(BuiltinFont, HalfWidthAndReservedRowsFollowTheCgRomLayout) {
    const Bytes bmp = inflated();
    const FontImage font(bmp);
    for (int cell = 0x21; cell <= 0x7E; ++cell) {
        for (int row : {0x29, 0x2A, 0x2B})
            EXPECT_EQ(font.right(row << 8 | cell), BLANK) << std::hex << row << cell;
        // Rows the guest owns (user-defined characters) or that are unused.
        for (int row : {0x2E, 0x2F, 0x76, 0x77, 0x7F})
            EXPECT_EQ(font.kanji(row << 8 | cell), BLANK) << std::hex << row << cell;
    }
    // Half-width copies of the one-byte set; letters using column 7 are
    // narrowed there, so check the rest.
    for (int code = 0x21; code <= 0x40; ++code)
        EXPECT_EQ(font.left(0x2900 | code), font.ank(code)) << code;
    for (int i = 0; i < 63; ++i)
        EXPECT_EQ(font.left(0x2A21 + i), font.ank(0xA1 + i)) << i;
    for (int code : {0x00, 0x20, 0x7F, 0xA0})
        EXPECT_EQ(font.ank(code), BLANK) << code;
    EXPECT_NE(font.kanji(0x2C24), BLANK) << "box drawing row";
    EXPECT_NE(font.left(0x2B21), BLANK) << "half-width hiragana row";
}

// A session whose cache folder lies under a file-size limit smaller than the
// font, in a host that keeps SIGXFSZ at its default action: the font is
// not extracted (nothing is left in the folder), the session runs on the
// font in memory and the host process lives on.
TEST_F(BuiltinFontFile, ASessionUnderAFileSizeLimitLeavesTheFontInMemory) {
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_DFL);
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 64 * 1024;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
        const std::string cache = dir_.string();
        SessionCreateParams params{};
        params.size = sizeof params;
        params.cache_dir = cache.c_str();
        params.sample_rate = 44100;
        Pc98Session *session = session_create(&params, nullptr);
        if (!session) _exit(2);
        const bool ran = session_step_frame(session) == 0;
        session_destroy(session);
        _exit(ran ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (const auto &entry : fs::directory_iterator(dir_))
        EXPECT_TRUE(entry.is_directory()) << "left in the cache: " << entry.path();
}

TEST_F(BuiltinFontFile, ExtractWritesTheInflatedImage) {
    const fs::path path = dir_ / BUILTIN_FONT_FILE_NAME;
    ASSERT_TRUE(builtin_font_extract(path.c_str()));
    EXPECT_EQ(read_file(path), inflated());
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1)
        << "no temporary left";
}

TEST_F(BuiltinFontFile, ExtractKeepsAFileOfTheRightSizeAndReplacesOthers) {
    const fs::path path = dir_ / BUILTIN_FONT_FILE_NAME;
    for (std::size_t size : {BUILTIN_FONT_BMP_SIZE, std::size_t{1000}, BUILTIN_FONT_BMP_SIZE + 1}) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(size, 'x');
        ASSERT_TRUE(builtin_font_extract(path.c_str()));
        const Bytes now = read_file(path);
        if (size == BUILTIN_FONT_BMP_SIZE)
            EXPECT_EQ(now, Bytes(size, 'x')) << "taken as already extracted";
        else
            EXPECT_EQ(now, inflated()) << size;
    }
}

TEST_F(BuiltinFontFile, ExtractFailsCleanlyWhereItCannotWrite) {
    EXPECT_FALSE(builtin_font_extract((dir_ / "missing" / BUILTIN_FONT_FILE_NAME).c_str()));
    EXPECT_FALSE(builtin_font_extract(""));
    EXPECT_FALSE(builtin_font_extract(nullptr));
    // A folder in the way is not replaced.
    fs::create_directory(dir_ / "taken");
    EXPECT_FALSE(builtin_font_extract((dir_ / "taken").c_str()));
    EXPECT_TRUE(fs::is_directory(dir_ / "taken"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// The checked-in image is what tools/fontgen makes, and it makes the same
// bytes every time. Needs python3 and the xfonts-shinonome package.
TEST_F(BuiltinFontFile, GeneratorIsReproducibleAndMatchesTheEmbeddedImage) {
    const fs::path fonts = "/usr/share/fonts/X11/misc";
    if (!fs::exists(fonts / "shnmk16.pcf.gz") || !fs::exists(fonts / "shnm8x16r.pcf.gz"))
        GTEST_SKIP() << "xfonts-shinonome is not installed";
    if (std::system("python3 -c '' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";

    const std::string script = std::string(PC98_SOURCE_DIR) + "/tools/fontgen/fontgen.py";
    Bytes runs[2];
    for (int i = 0; i < 2; ++i) {
        const fs::path out = dir_ / ("run" + std::to_string(i) + ".bmp");
        const std::string cmd = "python3 '" + script + "' --fonts '" + fonts.string() + "' --bmp '" +
                                out.string() + "' >/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        runs[i] = read_file(out);
    }
    ASSERT_EQ(runs[0].size(), BUILTIN_FONT_BMP_SIZE);
    EXPECT_TRUE(runs[0] == runs[1]) << "two runs differ";
    EXPECT_TRUE(runs[0] == inflated())
        << "display/data/builtin_font.bmp.z is stale: run tools/fontgen/fontgen.py";
}
