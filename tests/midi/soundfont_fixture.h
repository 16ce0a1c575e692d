#pragma once
// Opens generated SoundFont files through soundfont_open, as the session does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "midi/soundfont_file.h"
#include "tests/midi/sf2_writer.h"

struct FontCloser {
    void operator()(SoundFontFile *f) const { soundfont_release(f); }
};
using FontHandle = std::unique_ptr<SoundFontFile, FontCloser>;

class SoundFontFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = std::string(PC98_BINARY_DIR) + "/soundfont_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern + "/";
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    // Writes `bytes` as a file and opens it; `status` receives the open's status.
    FontHandle open_bytes(const std::vector<uint8_t> &bytes, SoundFontStatus &status) {
        const std::string path = dir + "font.sf2";
        EXPECT_TRUE(write_bytes(path, bytes));
        status = -1;
        return FontHandle(soundfont_open(path.c_str(), 0, &status));
    }
    FontHandle open_font(const Sf2Font &font, SoundFontStatus &status) {
        return open_bytes(sf2_bytes(font), status);
    }
    // The engine of a font that must open.
    static const SynthEngine &engine(const FontHandle &f) { return *f->bank->engine; }

    std::string dir;
};
