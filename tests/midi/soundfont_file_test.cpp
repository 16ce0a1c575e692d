// Opening SoundFont files: statuses, samples in place or copied, the strict
// layout scan, damaged files, references, the session's open path and a
// real General MIDI SoundFont.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sys/stat.h>

#include "engine/midi_sink.h"
#include "engine/session.h"
#include "tests/midi/ogg_writer.h"
#include "tests/midi/soundfont_fixture.h"

namespace {

using SoundFontOpen = SoundFontFiles;

// A simple font with one change to its chunks, and the status it then gets.
struct ChunkCase {
    const char *name;
    // An empty function leaves the tree as built. An edit may change a chunk's content through
    // data or children, or set size, the length the header claims, while the content stays as it
    // is.
    std::function<void(RiffNode &)> edit;
    SoundFontStatus status;
};

// Each case edits a tree of its own, so no change carries over into the next one. The lists stand
// in the order INFO, sdta, pdta, which is what children[0], [1] and [2] mean in the tables below.
RiffNode edited_tree(const ChunkCase &c) {
    RiffNode tree = sf2_tree(sf2_simple_font(300));
    if (c.edit) c.edit(tree);
    return tree;
}

TEST_F(SoundFontOpen, StatusOfFilesThatAreNoSoundFont) {
    // Eleven bytes is one short of the 12 that "RIFF", the size and the form type take up, so
    // there is no complete header to read.
    ASSERT_TRUE(write_bytes(dir + "short", std::vector<uint8_t>(11, 'R')));
    ASSERT_TRUE(write_bytes(dir + "empty", {}));
    // Opening a FIFO for reading normally blocks until something opens it for writing. Nothing
    // here does, so a blocking open would hang the test instead of failing it.
    ASSERT_EQ(mkfifo((dir + "pipe").c_str(), 0600), 0);
    // The table below stores bare c_str() pointers, so these strings need names to stay alive
    // until the loop is done.
    const std::string missing = dir + "none.sf2", short_file = dir + "short", empty = dir + "empty",
                      pipe = dir + "pipe";
    // The statuses are written as plain numbers, so renumbering the constants makes the test fail.
    const struct {
        const char *path;
        SoundFontStatus status;
        const char *name;
    } cases[] = {
        {nullptr, 5, "invalid argument"},  {"", 5, "invalid argument"},
        {missing.c_str(), 1, "missing"},   {short_file.c_str(), 2, "unsupported"},
        {empty.c_str(), 2, "unsupported"}, {dir.c_str(), 2, "unsupported"}, // a folder
        {pipe.c_str(), 2, "unsupported"}, // opening it must not wait for a writer
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path ? c.path : "(null)");
        // No status has the value -1, so a call that returns null without setting a status fails
        // the check below.
        SoundFontStatus status = -1;
        EXPECT_EQ(soundfont_open(c.path, 0, &status), nullptr);
        EXPECT_EQ(status, c.status);
        EXPECT_STREQ(soundfont_status_name(status), c.name);
    }
    EXPECT_EQ(soundfont_open(missing.c_str(), 0, nullptr), nullptr) << "the status is optional";
    // The position in this array is the status code. Code 6 is the first one past the known
    // statuses and, like -1, has to give "unknown" and not read outside a table of names.
    const char *names[] = {"ok",        "missing",          "unsupported", "no memory",
                           "i/o error", "invalid argument", "unknown"};
    for (int code = 0; code <= 6; ++code)
        EXPECT_STREQ(soundfont_status_name(code), names[code]);
    EXPECT_STREQ(soundfont_status_name(-1), "unknown");
    // Releasing null has to do nothing. There is no result to compare, so a crash is what would
    // fail here.
    soundfont_release(nullptr);
}

// The samples play from the mapping of the file itself when they can, and
// from a copy with one zero sample appended when the file ends too soon
// after them or the first "smpl" is not the one played.
TEST_F(SoundFontOpen, SamplesInPlaceOrCopied) {
    // The simple font's 300 samples take 600 bytes. Swapping children 1 and 2 puts sdta after
    // pdta, so no chunk follows the samples and a read just past them would leave the file's data.
    const struct {
        const char *name;
        std::function<void(RiffNode &)> edit;
        bool in_place;
    } cases[] = {
        {"samples before the headers", nullptr, true},
        {"samples at the end of the file", [](RiffNode &r) { std::swap(r.children[1], r.children[2]); },
         false},
        {"an empty smpl first",
         [](RiffNode &r) {
             RiffNode &sdta = *riff_find(r, "sdta");
             sdta.children.insert(sdta.children.begin(), RiffNode{"smpl", "", {}, {}, {}, true});
         },
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RiffNode tree = sf2_tree(sf2_simple_font(300));
        if (c.edit) c.edit(tree);
        std::vector<RiffPlace> places;
        const std::vector<uint8_t> bytes = riff_bytes(tree, &places);
        // The "smpl" played is the last one written.
        size_t smpl = 0;
        // The loop keeps overwriting smpl, so the last match stays. In the third case that passes
        // over the empty chunk put in front and finds the one with the 600 bytes.
        for (const RiffPlace &p : places)
            if (p.name == "smpl") smpl = p.data;
        SoundFontStatus status;
        FontHandle f = open_bytes(bytes, status);
        ASSERT_EQ(status, kSoundFontOk);
        const SynthEngine &e = engine(f);
        // This is where the samples lie in the mapped file. It is read in the copied cases too, so
        // the mapping has to stay in place even when the engine plays from its own copy.
        const int16_t *mapped = reinterpret_cast<const int16_t *>(f->bank->mapping + smpl);
        EXPECT_EQ(f->bank->kind, kSoundFontPlain);
        // The comparison below reads 600 bytes, which is 300 samples of two bytes. A smaller count
        // has to end the test here, before that read.
        ASSERT_EQ(e.sample_count, 300u);
        EXPECT_EQ(e.samples == mapped, c.in_place);
        EXPECT_EQ(e.owned_samples == nullptr, c.in_place);
        EXPECT_EQ(std::memcmp(e.samples, mapped, 600), 0);
        // Index 300 is one past the last sample. It exists as a zero in the copy, whereas in the
        // mapping those bytes belong to whatever follows the samples, so their value is not
        // checked.
        if (!c.in_place) {
            EXPECT_EQ(e.samples[300], 0);
        }
    }
}

// A compressed sample (type bit 10h) in a file that passes the strict scan
// but is refused by the compressed route (its two streams claim more samples
// than the decoded area can hold): refused, since its samples are no PCM.
TEST_F(SoundFontOpen, CompressedSamplesAreRefusedByThePlainRoute) {
    Sf2Font font = sf2_simple_font(300);
    // The stream holds 3000 encoded samples but claims 3FFFFFFEh, that is 1,073,741,822. Two of
    // them claim 2,147,483,644 together, while the file itself stays small.
    const std::vector<uint8_t> huge = ogg_vorbis_encode(sine_samples(3000, 30), 44100, 1, 0x3FFFFFFE);
    font.smpl.insert(font.smpl.end(), huge.begin(), huge.end());
    font.smpl.insert(font.smpl.end(), huge.begin(), huge.end());
    // The simple font's PCM fills the first 600 bytes, so the first stream starts there. Offsets
    // of compressed samples count bytes, not 16-bit samples: with streams of 4000 bytes the two
    // records would cover 600 to 4600 and 4600 to 8600.
    const auto at = static_cast<uint32_t>(600), size = static_cast<uint32_t>(huge.size());
    font.samples.push_back({"ogg", at, at + size, 0, 0, 44100, 60, 0, 0, 0x11});
    font.samples.push_back({"ogg", at + size, at + 2 * size, 0, 0, 44100, 60, 0, 0, 0x11});
    const std::vector<uint8_t> bytes = sf2_bytes(font);
    SoundFontScan scan{};
    scan.base = bytes.data();
    scan.length = bytes.size();
    // The scan has to accept the file first. Otherwise the refusal below could come from a bad
    // layout and would say nothing about the compressed samples.
    ASSERT_EQ(soundfont_scan_riff(&scan), kSoundFontOk);
    // The simple font's one sample and the two streams make three; the terminal record is not
    // counted.
    EXPECT_EQ(scan.sample_count, 3u);
    SoundFontStatus status;
    EXPECT_EQ(open_bytes(bytes, status), nullptr);
    EXPECT_EQ(status, kSoundFontUnsupported);
}

// The strict scan that the compressed route relies on.
TEST(SoundFontScanRiff, LayoutRules) {
    // A sample header takes 46 bytes, so the unedited shdr has 92: one sample and the terminal
    // record. 46 bytes leave no sample, 91 cut the last record short, and 100 are no multiple of
    // 46.
    const ChunkCase cases[] = {
        {"a whole file", nullptr, 0},
        {"a second pdta", [](RiffNode &r) { r.children.push_back(*riff_find(r, "pdta")); }, 2},
        {"a second shdr",
         [](RiffNode &r) { riff_find(r, "pdta")->children.push_back(*riff_find(r, "shdr")); }, 2},
        {"a 24-bit smpo",
         [](RiffNode &r) {
             riff_find(r, "sdta")->children.push_back({"smpo", "", {1, 2}, {}, {}, true});
         },
         2},
        {"no smpl", [](RiffNode &r) { riff_remove(r, "smpl"); }, 2},
        {"no shdr", [](RiffNode &r) { riff_remove(r, "shdr"); }, 2},
        {"a shdr of only the terminal record", [](RiffNode &r) { riff_find(r, "shdr")->data.resize(46); }, 2},
        {"a shdr of 91 bytes", [](RiffNode &r) { riff_find(r, "shdr")->data.resize(91); }, 2},
        {"a shdr of 100 bytes", [](RiffNode &r) { riff_find(r, "shdr")->data.resize(100); }, 2},
        {"a chunk that is no list at the top",
         [](RiffNode &r) {
             // The chunk is well formed, with an even length and a true size. It is refused
             // because the scan accepts nothing but lists at the top level.
             r.children.push_back({"JUNK", "", {1, 2, 3, 4}, {}, {}, true});
         },
         2},
        {"a list of size 3", [](RiffNode &r) { r.children[0].size = 3; }, 2},
        {"a list past the RIFF data", [](RiffNode &r) { r.children[0].size = 0x10000; }, 2},
        {"a list size of FFFFFFFFh", [](RiffNode &r) { r.children[2].size = 0xFFFFFFFF; }, 2},
        {"a chunk past its list", [](RiffNode &r) { riff_find(r, "smpl")->size = 0x7FFFFFF0; }, 2},
        {"an odd chunk without its pad byte", [](RiffNode &r) { riff_find(r, "INAM")->pad = false; }, 2},
        {"an RIFF size past the file", [](RiffNode &r) { r.size = 0x40000; }, 2},
        {"an RIFF size of FFFFFFFFh", [](RiffNode &r) { r.size = 0xFFFFFFFF; }, 2},
        {"an RIFF size of 15", [](RiffNode &r) { r.size = 15; }, 2},
        {"another form", [](RiffNode &r) { r.list_type = "WAVE"; }, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RiffPlace> places;
        const std::vector<uint8_t> bytes = riff_bytes(edited_tree(c), &places);
        SoundFontScan scan{};
        scan.base = bytes.data();
        scan.length = bytes.size();
        // A failed ASSERT leaves the whole test, so the cases after it do not run. The trace above
        // names the one that failed.
        ASSERT_EQ(soundfont_scan_riff(&scan), c.status);
        // The fields of a refused scan are not checked, so callers should not count on their
        // contents.
        if (c.status) continue;
        // The scan points into the caller's buffer and copies nothing, so the buffer has to
        // outlive the result.
        EXPECT_EQ(scan.smpl, bytes.data() + riff_place(places, "smpl").data);
        EXPECT_EQ(scan.smpl_size, 600u);
        // The two offsets differ in kind: pdta_offset is that of the list's header, so pdta_size
        // includes the header, while shdr_offset is that of the first sample record, behind the
        // chunk's header.
        EXPECT_EQ(scan.pdta_offset, riff_place(places, "pdta").header);
        EXPECT_EQ(scan.pdta_size, riff_place(places, "pdta").end - scan.pdta_offset);
        EXPECT_EQ(scan.shdr_offset, riff_place(places, "shdr").data);
        EXPECT_EQ(scan.sample_count, 1u);
    }
    // One byte less than a RIFF header has to be refused on its length alone, before the fields
    // are read.
    const std::vector<uint8_t> eleven(11, 0);
    SoundFontScan scan{eleven.data(), eleven.size(), nullptr, 0, 0, 0, 0, 0};
    EXPECT_EQ(soundfont_scan_riff(&scan), 2);
}

// A file cut at any chunk boundary or inside any hydra chunk is refused and
// leaves nothing behind (the sanitiser builds check the rest).
TEST_F(SoundFontOpen, TruncatedFilesAreRefused) {
    std::vector<RiffPlace> places;
    const std::vector<uint8_t> bytes = riff_bytes(sf2_tree(sf2_simple_font(300)), &places);
    // These cuts fall in and around the 12-byte RIFF header: nothing, after the id, after the
    // size, inside the form type, and just before the first list.
    std::vector<size_t> cuts = {0, 4, 8, 11, 12};
    for (const RiffPlace &p : places) {
        // These cut before the header, after the id, after the size, at the start of the data and
        // at its end.
        cuts.insert(cuts.end(), {p.header, p.header + 4, p.header + 8, p.data, p.end});
        // The test on the second letter leaves out the lists "sdta" and "pdta", whose chunks get
        // cuts of their own. Other chunks with data are also cut halfway: the 600 bytes of smpl
        // lose their last 300. The length test comes first because it guards the index into the
        // name.
        if (p.name.size() == 4 && p.name[1] != 'd' && p.end > p.data)
            cuts.push_back(p.data + (p.end - p.data) / 2);
    }
    for (size_t cut : cuts) {
        // The end of the last chunk is the end of the file. A cut there removes nothing, and the
        // font would open.
        if (cut >= bytes.size()) continue;
        SCOPED_TRACE(testing::Message() << "cut at " << cut);
        SoundFontStatus status;
        EXPECT_EQ(open_bytes({bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(cut)}, status), nullptr);
        EXPECT_EQ(status, kSoundFontUnsupported);
    }
}

// Sizes that lie: bounds are taken in 64 bits and the pad byte counts.
TEST_F(SoundFontOpen, SizesThatLie) {
    // Sizes near FFFFFFFFh catch sums made in 32 bits: offset 100 plus FFFFFFF8h would wrap to 92
    // and seem to lie inside the file. Some cases refused by the strict scan, such as a RIFF size
    // past the file, have status 0 here, so a failed scan alone must not make the open fail.
    const ChunkCase cases[] = {
        // The parser never sees the file size: a RIFF that claims more ends
        // where the file does.
        {"RIFF size FFFFFFFFh", [](RiffNode &r) { r.size = 0xFFFFFFFF; }, 0},
        {"RIFF size past the file", [](RiffNode &r) { r.size = 0x100000; }, 0},
        {"RIFF size that ends before pdta", [](RiffNode &r) { r.size = 100; }, 2},
        {"RIFF size 3", [](RiffNode &r) { r.size = 3; }, 2},
        {"pdta size FFFFFFFFh", [](RiffNode &r) { r.children[2].size = 0xFFFFFFFF; }, 2},
        {"sdta size FFFFFFF8h", [](RiffNode &r) { r.children[1].size = 0xFFFFFFF8; }, 2},
        {"smpl size FFFFFFFFh", [](RiffNode &r) { riff_find(r, "smpl")->size = 0xFFFFFFFF; }, 2},
        {"smpl size FFFFFFF8h", [](RiffNode &r) { riff_find(r, "smpl")->size = 0xFFFFFFF8; }, 2},
        {"phdr size FFFFFFFEh", [](RiffNode &r) { riff_find(r, "phdr")->size = 0xFFFFFFFE; }, 2},
        {"pgen size FFFFFFFCh", [](RiffNode &r) { riff_find(r, "pgen")->size = 0xFFFFFFFC; }, 2},
        {"shdr size one record more", [](RiffNode &r) { riff_find(r, "shdr")->size = 46 * 3; }, 2},
        {"ibag size odd", [](RiffNode &r) { riff_find(r, "ibag")->size = 7; }, 2},
        {"INFO size odd", [](RiffNode &r) { r.children[0].size = 25; }, 2},
        {"a list size below its type", [](RiffNode &r) { r.children[0].size = 2; }, 2},
        {"an odd chunk without its pad byte before the samples",
         [](RiffNode &r) {
             // With one data byte and no pad, "smpl" starts where the pad byte should be. A reader
             // that skips the pad takes the next header one byte late and finds neither the right
             // id nor the right size.
             RiffNode &sdta = *riff_find(r, "sdta");
             sdta.children.insert(sdta.children.begin(), RiffNode{"junk", "", {7}, {}, {}, false});
         },
         2},
        // Lists the parser does not read are skipped whole.
        {"an odd INFO chunk without its pad byte", [](RiffNode &r) { riff_find(r, "INAM")->pad = false; }, 0},
        {"an odd-sized smpl", [](RiffNode &r) { riff_find(r, "smpl")->data.push_back(0x55); }, 0},
        {"a chunk id below 21h", [](RiffNode &r) { riff_find(r, "sdta")->id = " IST"; }, 2},
        {"a list type above 79h", [](RiffNode &r) { riff_find(r, "pdta")->list_type = "zdta"; }, 2},
        {"a RIFF inside", [](RiffNode &r) { riff_find(r, "sdta")->id = "RIFF"; }, 2},
        {"another form", [](RiffNode &r) { r.list_type = "sfbL"; }, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SoundFontStatus status;
        FontHandle f = open_bytes(riff_bytes(edited_tree(c)), status);
        EXPECT_EQ(status, c.status);
        // The handle and the status have to agree: a font comes with OK, and a refusal comes with
        // null.
        EXPECT_EQ(f != nullptr, c.status == kSoundFontOk);
        if (f) {
            // An accepted file must also be parsed in full. The preset keeps its one region
            // despite the false size.
            EXPECT_EQ(engine(f).presets[0].region_count, 1);
        }
    }
}

// Indices read from the file are cut to their arrays; reversed ranges and
// sample indices that name no sample give nothing, never a read outside.
TEST_F(SoundFontOpen, HydraIndicesOutOfRange) {
    // Adds a second zone for keys 0 to 10 on the same sample, which makes two regions. The second
    // bag then lies between two zones, and changing its index affects the end of one and the start
    // of the other.
    auto two_zones = [](Sf2Font &f) {
        f.instruments[0].zones.push_back({{sf2_range(SF2_KEY_RANGE, 0, 10), sf2_gen(SF2_SAMPLE, 0)}});
    };
    // Rewrites the 16-bit index at byte `offset` of a hydra chunk.
    auto patch = [](const char *chunk, size_t offset, uint16_t value) {
        // Patches the finished bytes, so it also reaches terminal records. The index is stored low
        // byte first: 4000 is 0FA0h and becomes A0h, 0Fh. The closure copies its arguments, as it
        // runs long after patch has returned.
        return [=](std::vector<uint8_t> &b, const std::vector<RiffPlace> &places) {
            const size_t at = riff_place(places, chunk).data + offset;
            b[at] = static_cast<uint8_t>(value);
            b[at + 1] = static_cast<uint8_t>(value >> 8);
        };
    };
    // An ibag record has 4 bytes, so offset 4 is the second bag and offset 8 the terminal one.
    // With 4000 at offset 4, the first zone runs to the end of the generators and stops at its
    // sample, and the second is empty: one region. With 0 there, the first zone is empty and the
    // second starts at generator 0: again one region. An inst record has 22 bytes with its bag
    // index at byte 20, hence 22 + 20 for the terminal one.
    const struct {
        const char *name;
        std::function<void(Sf2Font &)> edit;
        std::function<void(std::vector<uint8_t> &, const std::vector<RiffPlace> &)> patch;
        int regions; // of the first preset
    } cases[] = {
        {"as written", two_zones, nullptr, 2},
        {"a preset bag index past the bags", [](Sf2Font &f) { f.presets[0].bag = 500; }, nullptr, 0},
        {"preset bag indices decreasing",
         [](Sf2Font &f) {
             // Preset 0 now runs from bag 1 to bag 0. Such a reversed range has to count as empty,
             // not as a huge unsigned length.
             f.presets.push_back(f.presets[0]);
             f.presets[1].bag = 0;
             f.presets[0].bag = 1;
         },
         nullptr, 0},
        {"an instrument bag index past the bags", [](Sf2Font &f) { f.instruments[0].bag = 900; }, nullptr, 0},
        {"the terminal instrument's bag index past the bags", two_zones, patch("inst", 22 + 20, 900), 2},
        {"a generator index past the generators", two_zones, patch("ibag", 4, 4000), 1},
        {"generator indices decreasing", two_zones, patch("ibag", 4, 0), 1},
        {"the terminal bag's generator index past the generators", two_zones, patch("ibag", 8, 4000), 2},
        {"a preset bag's generator index past the generators", nullptr, patch("pbag", 0, 300), 0},
        {"an instrument index past the instruments",
         [](Sf2Font &f) { f.presets[0].zones[0].generators = {sf2_gen(SF2_INSTRUMENT, 7)}; }, nullptr, 0},
        {"the terminal instrument",
         [](Sf2Font &f) { f.presets[0].zones[0].generators = {sf2_gen(SF2_INSTRUMENT, 1)}; }, nullptr, 0},
        {"a sample index past the samples",
         [](Sf2Font &f) {
             // The first zone names no sample and gives nothing, but the good zone behind it still
             // has to be read. One bad zone does not end the instrument.
             f.instruments[0].zones[0].generators = {sf2_gen(SF2_SAMPLE, 9)};
             f.instruments[0].zones.push_back({{sf2_gen(SF2_SAMPLE, 0)}});
         },
         nullptr, 1},
        {"the terminal sample",
         [](Sf2Font &f) { f.instruments[0].zones[0].generators = {sf2_gen(SF2_SAMPLE, 1)}; }, nullptr, 0},
        {"generators after the sample are ignored",
         [](Sf2Font &f) {
             // Generator 52 is the fine tune in the SoundFont format. The sample generator closes
             // the zone, so the 50 cents behind it must not show up in the region's tune, which
             // the loop below checks.
             f.instruments[0].zones[0].generators = {sf2_gen(SF2_SAMPLE, 0), sf2_gen(52, 50)};
         },
         nullptr, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Sf2Font font = sf2_simple_font(300);
        // The order matters: edit changes the font before it is written, while patch needs the
        // bytes and the places that writing produces.
        if (c.edit) c.edit(font);
        std::vector<RiffPlace> places;
        std::vector<uint8_t> bytes = riff_bytes(sf2_tree(font), &places);
        if (c.patch) c.patch(bytes, places);
        SoundFontStatus status;
        FontHandle f = open_bytes(bytes, status);
        // A bad index does not make the file unsupported. The font opens, and just the affected
        // zones are missing.
        ASSERT_EQ(status, kSoundFontOk);
        const SoundFontPreset &p = engine(f).presets[0];
        ASSERT_EQ(p.region_count, c.regions);
        for (int i = 0; i < p.region_count; ++i)
            EXPECT_EQ(p.regions[i].tune, 0);
    }
}

// A font starts with one reference and is freed when the last is released. The test takes a second
// one and gives both back in two ways, 100 times over, so that a leak or a double release has many
// chances to show.
TEST_F(SoundFontOpen, ReferencesFreeTheFontWithTheLast) {
    const std::vector<uint8_t> bytes = sf2_bytes(sf2_simple_font(300));
    ASSERT_TRUE(write_bytes(dir + "font.sf2", bytes));
    for (int cycle = 0; cycle < 100; ++cycle) {
        SoundFontStatus status;
        SoundFontFile *f = soundfont_open((dir + "font.sf2").c_str(), 0, &status);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->references.load(), 1);
        soundfont_add_reference(f);
        EXPECT_EQ(f->references.load(), 2);
        if (cycle % 2) {
            soundfont_release(f); // the session's reference goes first
            // After the first release the other reference still holds the font, so both its
            // presets and its samples have to be readable.
            EXPECT_EQ(f->bank->engine->presets[0].region_count, 1);
            EXPECT_EQ(f->bank->engine->samples[1], 37);
        }
        soundfont_release(f);
        // Odd cycles have already released once above. Even cycles make their second release here,
        // so both kinds give back exactly the two references they held.
        if (cycle % 2 == 0) soundfont_release(f);
    }
}

// The session opens the file named by its path and makes its synthesiser;
// a file that fails to open leaves none and is logged.
TEST_F(SoundFontOpen, SessionOpenPath) {
    auto session = std::make_unique<Pc98Session>();
    std::vector<std::string> logs;
    session->host.user = &logs;
    // The host takes a plain function pointer, so the lambda can capture nothing and reaches the
    // log through the user pointer.
    session->host.log = [](void *user, int32_t, const char *, const char *text) {
        static_cast<std::vector<std::string> *>(user)->push_back(text);
    };
    ASSERT_TRUE(write_bytes(dir + "font.sf2", sf2_bytes(sf2_simple_font(300))));
    ASSERT_TRUE(write_bytes(dir + "bad.sf2", std::vector<uint8_t>(40, 'x')));
    // The order matters. The bad file comes while a font is open, so a failure has to drop the old
    // font and synthesiser too, and the third case shows that the session can open a font again
    // afterwards.
    const struct {
        const char *name;
        bool plays;
    } cases[] = {{"font.sf2", true}, {"bad.sf2", false}, {"font.sf2", true}};
    for (const auto &c : cases) {
        session->soundfont_path = dir + c.name;
        session_open_soundfont(session.get());
        EXPECT_EQ(session->font != nullptr, c.plays) << c.name;
        EXPECT_EQ(session->synth != nullptr, c.plays) << c.name;
        if (c.plays) {
            EXPECT_EQ(session->font->references.load(), 2); // the session's and the synthesiser's
        }
    }
    // One line for three opens: the failure is logged once and the two successes log nothing.
    EXPECT_EQ(logs, std::vector<std::string>{"MIDI SoundFont open failed: unsupported"});
    session->soundfont_path.clear(); // an empty path closes the font
    session_open_soundfont(session.get());
    EXPECT_EQ(session->synth, nullptr);
    EXPECT_EQ(session->font, nullptr);
}

// Debian's timgm6mb-soundfont package, where it is installed.
TEST_F(SoundFontOpen, RealGeneralMidiFont) {
    const char *path = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    std::ifstream in(path, std::ios::binary);
    if (!in) GTEST_SKIP() << path << " is absent (Debian package timgm6mb-soundfont)";
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The test's own count of preset headers: the "phdr" chunk's size / 38.
    auto size_at = [&](size_t at) {
        // Sizes are stored low byte first. The top byte is widened to uint32_t before the shift,
        // because a value of 128 or more shifted by 24 would not fit in an int.
        return uint32_t{bytes[at + 4]} | bytes[at + 5] << 8 | bytes[at + 6] << 16 |
               uint32_t{bytes[at + 7]} << 24;
    };
    uint32_t phdr_records = 0;
    // The walk starts behind the 12-byte RIFF header. A step is the 8 header bytes plus the size
    // rounded up to even, so a size of 25 advances by 8 + 26 = 34. The inner loop starts 12 bytes
    // into the list, behind its id, size and type.
    for (size_t at = 12; at + 12 <= bytes.size(); at += 8 + ((size_at(at) + 1) & ~1u))
        if (std::memcmp(bytes.data() + at + 8, "pdta", 4) == 0)
            for (size_t sub = at + 12; sub + 8 <= at + 8 + size_at(at); sub += 8 + ((size_at(sub) + 1) & ~1u))
                if (std::memcmp(bytes.data() + sub, "phdr", 4) == 0) phdr_records = size_at(sub) / 38;
    // Stops if the walk found no phdr, which leaves 0, or just the terminal record, which gives 1.
    ASSERT_GT(phdr_records, 1u);

    SoundFontStatus status;
    FontHandle f(soundfont_open(path, 0, &status));
    ASSERT_EQ(status, kSoundFontOk);
    const SynthEngine &e = engine(f);
    EXPECT_EQ(f->bank->kind, kSoundFontPlain);
    EXPECT_EQ(e.owned_samples, nullptr);
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(e.samples), f->bank->mapping + f->bank->smpl_offset);
    EXPECT_EQ(e.sample_count, f->bank->smpl_size / 2);
    // The terminal preset header ends the table and is not a preset, hence the minus one.
    EXPECT_EQ(e.preset_count, static_cast<int32_t>(phdr_records - 1));
    size_t regions = 0;
    for (int32_t i = 0; i < e.preset_count; ++i) {
        const SoundFontPreset &p = e.presets[i];
        if (i) {
            // Presets are ordered by bank and then by number: bank 0 preset 127 gives 127, bank 1
            // preset 0 gives 256. Equal neighbours are allowed.
            EXPECT_LE(e.presets[i - 1].bank * 256 + e.presets[i - 1].preset, p.bank * 256 + p.preset);
        }
        for (int32_t j = 0; j < p.region_count; ++j) {
            const SoundFontRegion &r = p.regions[j];
            SCOPED_TRACE(testing::Message() << p.name << " region " << j);
            // A region holds at least one sample, and its end is exclusive, so it may equal
            // sample_count. A loop may be empty, with equal start and end.
            EXPECT_LT(r.offset, r.end);
            EXPECT_LE(r.end, e.sample_count);
            EXPECT_LE(r.loop_start, r.loop_end);
            EXPECT_LE(r.loop_end, e.sample_count);
            ++regions;
        }
    }
    // There have to be more regions than presets, which also shows that the checks in the loop
    // really ran.
    EXPECT_GT(regions, static_cast<size_t>(e.preset_count));
}

} // namespace
