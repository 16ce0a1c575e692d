// The line reader: line ends, long lines, byte-order marks and the size cap.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "util/textfile.h"

namespace {

// Gives each test a temporary directory of its own, as googletest builds a new fixture for each
// test.
class TextFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so it needs a writable string, and the real
        // name can be read from it only after the call.
        std::string pattern = std::string(PC98_BINARY_DIR) + "/textfile_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern + "/";
    }
    void TearDown() override {
        // With an error code, a failed removal does not throw out of the teardown.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    // The file name is fixed, so a second call replaces the earlier content. The stream is a
    // temporary whose end closes the file before the path is returned.
    std::string write(const std::string &data) {
        const std::string path = dir_ + "text.txt";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
        return path;
    }
    // Every line the reader gives with a buffer of `capacity` bytes.
    std::vector<std::string> lines(const std::string &data, uint32_t capacity, uint32_t buffer = 256) {
        TextFile *t = textfile_open(write(data).c_str(), buffer);
        EXPECT_NE(t, nullptr);
        std::vector<std::string> out;
        // The buffer is exactly as large as the capacity passed to the reader, terminator
        // included: capacity 4 keeps three characters of a longer line.
        std::vector<char> line(capacity);
        while (t && textfile_read_line(t, line.data(), capacity) == 0) out.emplace_back(line.data());
        textfile_close(t);
        return out;
    }
    std::string dir_;
};

TEST_F(TextFileTest, LinesEndAtCrLfOrCrLfAsOne) {
    using L = std::vector<std::string>;
    const struct {
        const char *what;
        std::string data;
        uint32_t capacity;
        L want;
    } cases[] = {
        {"LF", "a\nbb\n", 16, {"a", "bb"}},
        {"CR LF counts once", "a\r\nbb\r\n", 16, {"a", "bb"}},
        {"lone CR", "a\rbb", 16, {"a", "bb"}},
        {"blank lines stay", "a\n\n\r\n\rb\n", 16, {"a", "", "", "", "b"}},
        {"last line without an end", "a\nlast", 16, {"a", "last"}},
        {"the rest of a long line is dropped", "abcdefgh\nxy\n", 4, {"abc", "xy"}},
        {"UTF-8 mark skipped", "\xEF\xBB\xBFkey\n", 16, {"key"}},
        {"empty file", "", 16, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(lines(c.data, c.capacity), c.want);
    }
    // Lines longer than the read buffer come whole across refills.
    const std::string long_line(1000, 'x');
    // A capacity of 2048 holds the 1000 characters whole, so nothing is dropped here and only the
    // small read buffer is put to the test.
    EXPECT_EQ(lines(long_line + "\r\n" + long_line + "\n", 2048, 10), (L{long_line, long_line}));
}

TEST_F(TextFileTest, RefusesUtf16AndOversizedFiles) {
    EXPECT_EQ(textfile_open(write("\xFF\xFEk\0e\0y\0").c_str(), 256), nullptr);
    // The explicit length keeps the bytes from the zero on; a plain literal would end there and
    // leave just the mark.
    EXPECT_EQ(textfile_open(write(std::string("\xFE\xFF\0k", 4)).c_str(), 256), nullptr);
    EXPECT_EQ(textfile_open((dir_ + "missing.txt").c_str(), 256), nullptr);
    const std::string path = write(std::string(300, 'a'));
    // The cap is inclusive: a file of 300 bytes is refused at 299 and opens at 300.
    EXPECT_EQ(textfile_open(path.c_str(), 256, 299), nullptr);
    TextFile *t = textfile_open(path.c_str(), 256, 300);
    EXPECT_NE(t, nullptr);
    textfile_close(t);
}

} // namespace
