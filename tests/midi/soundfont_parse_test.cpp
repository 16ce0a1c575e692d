// Presets and regions of generated SoundFont files, read through
// soundfont_open like the session reads the user's file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "tests/midi/soundfont_fixture.h"

namespace {

// Builds SoundFont files in memory, has the parser read them back and compares the resulting
// presets and regions with values worked out by hand. A font is edited either as an Sf2Font or,
// after sf2_tree, as a tree of RIFF chunks, and is then turned into bytes and opened. font_with
// places generators at zone and preset level, only_region picks out the one merged region, and
// value maps an operator number to the field it ends up in. Regions live in the engine behind the
// font handle, so they are read while the handle lives or copied out first. The last test calls
// soundfont_parse directly with its own stream, to see whether samples are used in place or
// copied.
Sf2Generator gen(uint16_t op, int32_t amount) {
    return sf2_gen(op, amount);
}

// The simple font with `zone` before the sample generator of its one zone
// and `preset` before the instrument generator of its one preset zone.
Sf2Font font_with(std::vector<Sf2Generator> zone, std::vector<Sf2Generator> preset, uint32_t count = 2000) {
    Sf2Font font = sf2_simple_font(count);
    // The SoundFont format puts the sample generator last in an instrument zone and the instrument
    // generator last in a preset zone, so the caller's generators must already be in the lists
    // here.
    zone.push_back(gen(SF2_SAMPLE, 0));
    preset.push_back(gen(SF2_INSTRUMENT, 0));
    // The lists replace what the simple font had, so font_with({}, {}) leaves one generator at
    // each level and the region shows plain defaults.
    font.instruments[0].zones[0].generators = zone;
    font.presets[0].zones[0].generators = preset;
    return font;
}

// Returns a reference into the engine, good only as long as the engine is. The counts use EXPECT
// because ASSERT needs a function that returns void; callers must pass a font that yields a
// region.
const SoundFontRegion &only_region(const SynthEngine &e) {
    EXPECT_EQ(e.preset_count, 1);
    EXPECT_EQ(e.presets[0].region_count, 1);
    return e.presets[0].regions[0];
}

using SoundFontParse = SoundFontFiles;

// One edited font and its expected outcome. edit_font runs before the chunk tree is built and
// edit_chunks after it; a nullptr for either leaves that stage as it is. check runs only when the
// font opened.
struct EdgeCase {
    const char *name;
    std::function<void(Sf2Font &)> edit_font;
    std::function<void(RiffNode &)> edit_chunks;
    SoundFontStatus status;
    std::function<void(const SynthEngine &)> check;
};

// Runs every case through the same steps: simple font, font edit, tree, chunk edit, bytes, open. A
// case thus states only what differs from a valid font of 2000 samples.
TEST_F(SoundFontParse, EdgeCases) {
    // Sets one range operator at both levels, which the parser intersects. 40..80 under 60..100
    // gives max(40, 60) = 60 to min(80, 100) = 80; under 90..100 the low end 90 passes the high
    // end 80 and no region is made.
    auto ranges = [](uint8_t zlo, uint8_t zhi, uint8_t plo, uint8_t phi, uint16_t op) {
        return [=](Sf2Font &f) { f = font_with({sf2_range(op, zlo, zhi)}, {sf2_range(op, plo, phi)}); };
    };
    // Operator 3 adds 5 + 2 = 7 to the loop end. A header value of 0 adds nothing and leaves 7,
    // 1000 adds 999 for 1006, and 5000 gives 5006, which is cut to the 2000 samples present.
    auto loop_end = [](uint32_t end_loop) {
        return [=](Sf2Font &f) {
            f = font_with({gen(3, 5)}, {gen(3, 2)});
            f.samples[0].loop_end = end_loop;
        };
    };
    // The two levels add, are capped at 1440 and divided by 100: 960 + 100 gives 10.6, while 2000
    // + 100 = 2100 is capped and gives 14.4.
    auto attenuation = [](int32_t zone) {
        return [=](Sf2Font &f) { f = font_with({gen(48, zone)}, {gen(48, 100)}); };
    };
    // Adapts a check on a region to one on an engine; going through only_region also checks that
    // there is exactly one preset with one region.
    auto region_is = [](std::function<void(const SoundFontRegion &)> check) {
        return [=](const SynthEngine &e) { check(only_region(e)); };
    };
    // The first six cases must fail to open. A pgen record takes 4 bytes, so 6 bytes are no whole
    // number of records, and a 1-byte smpl is half of a 16-bit sample. The other cases open and
    // are judged by their check.
    const EdgeCase cases[] = {
        {"a 6-byte pgen is skipped, then missing", nullptr,
         [](RiffNode &r) { riff_find(r, "pgen")->data.resize(6); }, kSoundFontUnsupported, nullptr},
        {"no pmod", nullptr, [](RiffNode &r) { riff_remove(r, "pmod"); }, kSoundFontUnsupported, nullptr},
        {"no imod", nullptr, [](RiffNode &r) { riff_remove(r, "imod"); }, kSoundFontUnsupported, nullptr},
        {"no smpl", nullptr, [](RiffNode &r) { riff_remove(r, "smpl"); }, kSoundFontUnsupported, nullptr},
        {"a 1-byte smpl holds no sample", nullptr, [](RiffNode &r) { riff_find(r, "smpl")->data.resize(1); },
         kSoundFontUnsupported, nullptr},
        {"only the terminal phdr", [](Sf2Font &f) { f.presets.clear(); }, nullptr, kSoundFontUnsupported,
         nullptr},
        {"presets sorted by bank, then program",
         [](Sf2Font &f) {
             const Sf2Zone zone = f.presets[0].zones[0];
             // The fields after the name are program, then bank. The file order is b (5, 0), a (1,
             // 0), drums (0, 128), so the parser has to reorder them.
             f.presets = {{"b", 5, 0, {zone}}, {"a", 1, 0, {zone}}, {"drums", 0, 128, {zone}}};
         },
         nullptr, kSoundFontOk,
         [](const SynthEngine &e) {
             ASSERT_EQ(e.preset_count, 3);
             // Pairs of bank and program. The drums have program 0 but come last, which shows that
             // the bank is compared first.
             const std::pair<int, int> want[] = {{0, 1}, {0, 5}, {128, 0}};
             const char *names[] = {"a", "b", "drums"};
             for (int i = 0; i < 3; ++i) {
                 EXPECT_EQ(e.presets[i].bank, want[i].first);
                 EXPECT_EQ(e.presets[i].preset, want[i].second);
                 EXPECT_STREQ(e.presets[i].name, names[i]);
                 EXPECT_EQ(e.presets[i].region_count, 1);
             }
         }},
        {"equal presets keep their file order",
         [](Sf2Font &f) {
             const Sf2Zone zone = f.presets[0].zones[0];
             // "first" and "second" share program 3 of bank 1. "low" is written last but sorts
             // first, so the check covers both the sorting and the order kept among equals.
             f.presets = {{"first", 3, 1, {zone}}, {"second", 3, 1, {zone}}, {"low", 2, 1, {zone}}};
         },
         nullptr, kSoundFontOk,
         [](const SynthEngine &e) {
             // ASSERT, because the lines below index three presets.
             ASSERT_EQ(e.preset_count, 3);
             EXPECT_STREQ(e.presets[0].name, "low");
             EXPECT_STREQ(e.presets[1].name, "first");
             EXPECT_STREQ(e.presets[2].name, "second");
         }},
        {"a 20-character name is cut to 19", [](Sf2Font &f) { f.presets[0].name = "ABCDEFGHIJKLMNOPQRST"; },
         nullptr, kSoundFontOk,
         [](const SynthEngine &e) { EXPECT_STREQ(e.presets[0].name, "ABCDEFGHIJKLMNOPQRS"); }},
        {"key ranges 40..80 under 60..100 give 60..80", ranges(40, 80, 60, 100, SF2_KEY_RANGE), nullptr,
         kSoundFontOk, region_is([](const SoundFontRegion &r) {
             // The larger low end and the smaller high end win. Without a velocity generator the
             // velocities keep their full range, 0 to 127.
             EXPECT_EQ(r.low_key, 60);
             EXPECT_EQ(r.high_key, 80);
             EXPECT_EQ(r.low_velocity, 0);
             EXPECT_EQ(r.high_velocity, 127);
         })},
        {"key ranges 40..80 under 90..100 give no region", ranges(40, 80, 90, 100, SF2_KEY_RANGE), nullptr,
         kSoundFontOk, [](const SynthEngine &e) { EXPECT_EQ(e.presets[0].region_count, 0); }},
        {"velocity ranges 10..50 under 30..127 give 30..50", ranges(10, 50, 30, 127, SF2_VELOCITY_RANGE),
         nullptr, kSoundFontOk, region_is([](const SoundFontRegion &r) {
             EXPECT_EQ(r.low_velocity, 30);
             EXPECT_EQ(r.high_velocity, 50);
             EXPECT_EQ(r.high_key, 127);
         })},
        {"velocity ranges 10..50 under 51..127 give no region", ranges(10, 50, 51, 127, SF2_VELOCITY_RANGE),
         nullptr, kSoundFontOk, [](const SynthEngine &e) { EXPECT_EQ(e.presets[0].region_count, 0); }},
        {"end loop 0 leaves the loop-end offsets alone", loop_end(0), nullptr, kSoundFontOk,
         region_is([](const SoundFontRegion &r) { EXPECT_EQ(r.loop_end, 7u); })},
        {"end loop 1000 adds 999", loop_end(1000), nullptr, kSoundFontOk,
         region_is([](const SoundFontRegion &r) { EXPECT_EQ(r.loop_end, 1006u); })},
        {"a loop end past the samples stops at the sample count", loop_end(5000), nullptr, kSoundFontOk,
         region_is([](const SoundFontRegion &r) { EXPECT_EQ(r.loop_end, 2000u); })},
        {"attenuation 960 + 100", attenuation(960), nullptr, kSoundFontOk,
         region_is([](const SoundFontRegion &r) { EXPECT_FLOAT_EQ(r.attenuation, 10.6f); })},
        {"attenuation 2000 + 100", attenuation(2000), nullptr, kSoundFontOk,
         region_is([](const SoundFontRegion &r) { EXPECT_FLOAT_EQ(r.attenuation, 14.4f); })},
    };
    for (const EdgeCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh font for every case, so no edit reaches the next one.
        Sf2Font font = sf2_simple_font(2000);
        if (c.edit_font) c.edit_font(font);
        RiffNode tree = sf2_tree(font);
        if (c.edit_chunks) c.edit_chunks(tree);
        SoundFontStatus status;
        FontHandle f = open_bytes(riff_bytes(tree), status);
        EXPECT_EQ(status, c.status);
        // Handle and status must agree: a handle exists exactly when the status is kSoundFontOk.
        ASSERT_EQ(f != nullptr, c.status == kSoundFontOk);
        if (f && c.check) c.check(engine(f));
    }
}

// The region field that operator `op` ends up in, after the merge and the
// conversions.
double value(const SoundFontRegion &r, uint16_t op) {
    switch (op) {
    // Fine and coarse operators share a field: 0 with 4, 1 with 12, 2 with 45 and 3 with 50.
    case 0:
    case 4: return r.offset;
    case 1:
    case 12: return r.end;
    case 2:
    case 45: return r.loop_start;
    case 3:
    case 50: return r.loop_end;
    case 5: return r.mod_lfo_to_pitch;
    case 6: return r.vib_lfo_to_pitch;
    case 7: return r.mod_env_to_pitch;
    case 8: return r.filter_cutoff;
    case 9: return r.filter_q;
    case 10: return r.mod_lfo_to_cutoff;
    case 11: return r.mod_env_to_cutoff;
    case 13: return r.mod_lfo_to_volume;
    case 17: return r.pan;
    case 21: return r.mod_lfo_delay;
    case 22: return r.mod_lfo_freq;
    case 23: return r.vib_lfo_delay;
    case 24: return r.vib_lfo_freq;
    case 25: return r.mod_env.delay;
    case 26: return r.mod_env.attack;
    case 27: return r.mod_env.hold;
    case 28: return r.mod_env.decay;
    case 29: return r.mod_env.sustain;
    case 30: return r.mod_env.release;
    case 31: return r.mod_env.key_to_hold;
    case 32: return r.mod_env.key_to_decay;
    case 33: return r.volume_env.delay;
    case 34: return r.volume_env.attack;
    case 35: return r.volume_env.hold;
    case 36: return r.volume_env.decay;
    case 37: return r.volume_env.sustain;
    case 38: return r.volume_env.release;
    case 39: return r.volume_env.key_to_hold;
    case 40: return r.volume_env.key_to_decay;
    case 48: return r.attenuation;
    case 51: return r.transpose;
    case 52: return r.tune;
    case 54: return r.loop_mode;
    case 56: return r.key_tracking;
    case 57: return r.exclusive_class;
    case 58: return r.key_centre;
    }
    // Reached for an operator without a case above, such as 14. The failure is recorded and 0
    // returned, so the calling loop goes on.
    ADD_FAILURE() << "no field for operator " << op;
    return 0;
}

// One expected value for several operators that follow the same rule; each operator in ops is
// tried on its own font.
struct GeneratorCase {
    std::vector<uint16_t> ops;
    int32_t zone;   // amount at zone level
    int32_t preset; // amount at preset level
    double want;
};

// Every operator set at zone and preset level: added, scaled and clamped,
// or the preset's value left out. The sample header (start 0, end 1000, no
// loop, 70000 samples) adds nothing to the offsets but its end.
TEST_F(SoundFontParse, GeneratorsMergeScaleAndClamp) {
    // The longest times allowed, about 18 s and 102 s. Sums of 4000 + 2000 and 7000 + 2000
    // timecents are cut to 5000 and 8000 before the conversion.
    const double seconds_5000 = std::exp2(5000 / 1200.0), seconds_8000 = std::exp2(8000 / 1200.0);
    // End offset: 10 + 5 + 1000 + 1 = 1016; coarse: 2 x 32768 + 1001 = 66537. Pan is divided by
    // 1000: -100 + 50 gives -0.05. Modulation sustain is 1 - 700 / 1000 = 0.3, volume sustain 200
    // cB = 20 dB = 0.1. Where a sum leaves the range, the limit is expected: cutoff 1000 becomes
    // 1500 and 14000 becomes 13500.
    const GeneratorCase cases[] = {
        {{0, 2, 3}, 10, 5, 15},     // fine offsets: added
        {{1}, 10, 5, 1016},         // end: + sample end, + 1
        {{4, 45, 50}, 1, 1, 65536}, // coarse: x 32768 at both levels
        {{12}, 1, 1, 66537},
        {{5, 6, 7, 10, 11}, 100, 50, 150},
        {{5, 6, 7, 10, 11}, 10000, 5000, 12000},
        {{5, 6, 7, 10, 11}, -10000, -5000, -12000},
        {{8}, 13000, 1000, 13500},
        {{8}, 1000, 0, 1500},
        {{9}, 900, 100, 960},
        {{9}, -10, 0, 0},
        {{13}, 900, 100, 960},
        {{13}, -900, -100, -960},
        {{22, 24}, 4000, 1000, 4500},
        {{22, 24}, -15000, -2000, -16000},
        {{51, 52, 56}, 30000, 30000, 60000}, // no limits
        {{17}, -100, 50, -0.05},
        {{17}, 400, 200, 0.5},
        {{17}, -400, -200, -0.5},
        {{48}, 960, 100, 10.6},
        {{48}, 2000, 100, 14.4},
        {{48}, -200, 100, 0},
        {{21, 23, 25, 27, 33, 35}, 1200, 1200, 4},
        {{21, 23, 25, 27, 33, 35}, 4000, 2000, seconds_5000},
        {{26, 28, 30, 34, 36, 38}, 7000, 2000, seconds_8000},
        {{26, 28, 30, 34, 36, 38}, -12000, -1000, 0},
        {{29}, 600, 100, 0.3},
        {{29}, 800, 300, 0},
        {{29}, -100, 0, 1},
        {{37}, 100, 100, 0.1}, // 20 dB
        {{37}, 1000, 600, 0},
        {{31, 32, 39, 40}, 1000, 500, 1200},
        {{31, 32, 39, 40}, -1000, -500, -1200},
        {{54}, 3, 0, 2}, // loop until release
        {{54}, 1, 0, 1},
        {{54}, 2, 0, 0},
        {{54}, 0, 1, 0}, // preset level: not merged
        {{57}, 5, 7, 5},
        {{57}, -1, 0, 65535}, // unsigned
        {{58}, 48, 70, 48},
    };
    for (const GeneratorCase &c : cases)
        for (uint16_t op : c.ops) {
            SCOPED_TRACE(testing::Message() << "operator " << op << ": " << c.zone << " + " << c.preset);
            // 70000 samples leave room for the coarse results 65536 and 66537; a shorter font
            // would cut them to its sample count.
            Sf2Font font = font_with({gen(op, c.zone)}, {gen(op, c.preset)}, 70000);
            font.samples[0] = {"s", 0, 1000, 0, 0, 22050, 67, 0};
            SoundFontStatus status;
            FontHandle f = open_font(font, status);
            ASSERT_EQ(status, kSoundFontOk);
            // The tolerance is relative above 1. Even for 66537 it is about 0.67, so an offset
            // wrong by one sample still fails.
            EXPECT_NEAR(value(only_region(engine(f)), op), c.want, 1e-5 * std::max(1.0, std::abs(c.want)));
        }
}

// Operators the synthesiser does not use leave the region as it is, at
// zone and at preset level.
TEST_F(SoundFontParse, IgnoredGeneratorsChangeNothing) {
    // Puts the generators at both levels and returns a copy of the region, because the handle
    // closes on return. If the font does not open, an empty region comes back.
    auto region_of = [&](std::vector<Sf2Generator> gens) {
        SoundFontStatus status;
        FontHandle f = open_font(font_with(gens, gens), status);
        EXPECT_EQ(status, kSoundFontOk);
        return f ? only_region(engine(f)) : SoundFontRegion{};
    };
    const SoundFontRegion plain = region_of({});
    EXPECT_EQ(plain.key_centre, 60); // the sample's pitch
    EXPECT_EQ(plain.sample_rate, 44100u);
    EXPECT_EQ(plain.key_tracking, 100);
    EXPECT_EQ(plain.filter_cutoff, 13500);
    // None of these has a case in value(). 1000 and 65535 lie far beyond the operators handled
    // there, so unknown numbers must be passed over too.
    for (uint16_t op : {14, 15, 16, 18, 19, 20, 42, 46, 47, 49, 55, 59, 60, 1000, 65535}) {
        SCOPED_TRACE(testing::Message() << "operator " << op);
        const SoundFontRegion r = region_of({gen(op, 1000)});
        // Comparing the whole struct also catches a change in a field that value() does not map.
        EXPECT_EQ(std::memcmp(&r, &plain, sizeof r), 0);
    }
}

struct ConversionCase {
    const char *name;
    std::vector<Sf2Generator> zone;
    std::function<double(const SoundFontRegion &)> get;
    double want;
};

// Timecents become seconds from -11950 up and 0 below; a hold or decay that
// a key scales stays in timecents; sustain becomes a gain above d = -100 dB.
TEST_F(SoundFontParse, TimeAndSustainConversions) {
    // The limits are tested from both sides: -11950 timecents give about 1.005 ms, -11951 give
    // exactly 0. Volume sustain 999 cB gives 10^(-999 / 200), about 0.00001, and 1000 cB gives 0.
    // The decay case with key-to-hold set still converts to 4 s, since only key-to-decay keeps a
    // decay in timecents.
    const ConversionCase cases[] = {
        {"delay -11950",
         {gen(33, -11950)},
         [](auto &r) { return r.volume_env.delay; },
         std::exp2(-11950 / 1200.0)},
        {"delay -11951", {gen(33, -11951)}, [](auto &r) { return r.volume_env.delay; }, 0},
        {"attack default", {}, [](auto &r) { return r.volume_env.attack; }, 0},
        {"release 0", {gen(30, 0)}, [](auto &r) { return r.mod_env.release; }, 1},
        {"LFO delay -11950",
         {gen(23, -11950)},
         [](auto &r) { return r.vib_lfo_delay; },
         std::exp2(-11950 / 1200.0)},
        {"LFO delay -11951", {gen(21, -11951)}, [](auto &r) { return r.mod_lfo_delay; }, 0},
        {"hold with key-to-hold stays",
         {gen(35, 1200), gen(39, 10)},
         [](auto &r) { return r.volume_env.hold; },
         1200},
        {"decay with key-to-decay stays",
         {gen(28, -2400), gen(32, -5)},
         [](auto &r) { return r.mod_env.decay; },
         -2400},
        {"decay without key-to-decay",
         {gen(36, 2400), gen(39, 10)},
         [](auto &r) { return r.volume_env.decay; },
         4},
        {"sustain 999 cB",
         {gen(37, 999)},
         [](auto &r) { return r.volume_env.sustain; },
         std::pow(10.0, -4.995)},
        {"sustain 1000 cB (d = -100)", {gen(37, 1000)}, [](auto &r) { return r.volume_env.sustain; }, 0},
        {"sustain 0", {}, [](auto &r) { return r.volume_env.sustain; }, 1},
        {"modulation sustain 250", {gen(29, 250)}, [](auto &r) { return r.mod_env.sustain; }, 0.75},
    };
    for (const ConversionCase &c : cases) {
        SCOPED_TRACE(c.name);
        SoundFontStatus status;
        FontHandle f = open_font(font_with(c.zone, {}), status);
        ASSERT_EQ(status, kSoundFontOk);
        const double got = c.get(only_region(engine(f)));
        EXPECT_NEAR(got, c.want, 1e-6 * std::max(1.0, std::abs(c.want)));
        // A wanted zero must be exact, as the tolerance of 1e-6 would let a tiny remainder
        // through.
        if (c.want == 0) {
            EXPECT_EQ(got, 0);
        } else if (c.want > 0 && c.want < 1e-3) {
            EXPECT_GT(got, 0);
        }
    }
}

// Global zones start every later zone of their preset or instrument; a
// later zone without an instrument or sample plays nothing.
TEST_F(SoundFontParse, GlobalZones) {
    Sf2Font font = sf2_simple_font(2000);
    // A zone without a sample is global only in first place; the same kind of zone in third place
    // is dropped. Tune 20 replaces the global 10 instead of adding to it.
    font.instruments[0].zones = {
        {{gen(52, 10), gen(17, 100)}},                           // global
        {{gen(52, 20), gen(SF2_SAMPLE, 0)}},                     // overrides the tune
        {{gen(51, 3)}},                                          // no sample: nothing
        {{sf2_range(SF2_KEY_RANGE, 0, 59), gen(SF2_SAMPLE, 0)}}, // keeps the global tune
    };
    // The global transpose of 1 reaches the second zone. The third has no instrument, so its
    // attenuation of 50 must show up nowhere.
    font.presets[0].zones = {
        {{gen(51, 1)}}, // global
        {{gen(SF2_INSTRUMENT, 0)}},
        {{gen(48, 50)}}, // no instrument: nothing
    };
    SoundFontStatus status;
    FontHandle f = open_font(font, status);
    ASSERT_EQ(status, kSoundFontOk);
    const SoundFontPreset &p = engine(f).presets[0];
    // One playing preset zone times two instrument zones with a sample.
    ASSERT_EQ(p.region_count, 2);
    EXPECT_EQ(p.regions[0].tune, 20);
    EXPECT_EQ(p.regions[1].tune, 10);
    EXPECT_EQ(p.regions[1].high_key, 59);
    for (int i = 0; i < 2; ++i) {
        // 1 and not 4: the dropped zone's transpose of 3 does not leak into the zone after it.
        EXPECT_EQ(p.regions[i].transpose, 1);
        EXPECT_FLOAT_EQ(p.regions[i].pan, 0.1f);
        EXPECT_FLOAT_EQ(p.regions[i].attenuation, 0.0f);
    }
}

// Sample data that the stream offers in place are used there at an even
// address, and copied (with a zero sample after the last) at an odd one.
struct MemoryStream {
    const uint8_t *base;
    size_t length;
    // Stays at or below length, since reading and skipping both compare the count with what is
    // left first.
    size_t position;
    size_t smpl; // where the sample data are offered in place
};

TEST(SoundFontStreamParse, SamplesInPlaceOnlyAtEvenAddresses) {
    std::vector<RiffPlace> places;
    const std::vector<uint8_t> bytes = riff_bytes(sf2_tree(sf2_simple_font(500)), &places);
    const RiffPlace &smpl = riff_place(places, "smpl");
    // The vector's memory starts at an even address and RIFF chunk data at an even offset, so
    // shift alone decides the parity of the sample data.
    for (size_t shift : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "address parity " << shift);
        std::vector<uint8_t> buffer(bytes.size() + 2);
        std::memcpy(buffer.data() + shift, bytes.data(), bytes.size());
        MemoryStream m{buffer.data() + shift, bytes.size(), 0, smpl.data};
        const SoundFontStream stream{
            &m,
            [](void *u, void *dest, uint32_t n) {
                auto *s = static_cast<MemoryStream *>(u);
                // Subtracting from the length cannot wrap, whereas position + n could for a huge
                // n.
                if (n > s->length - s->position) return false;
                std::memcpy(dest, s->base + s->position, n);
                s->position += n;
                return true;
            },
            [](void *u, uint32_t n) {
                auto *s = static_cast<MemoryStream *>(u);
                if (n > s->length - s->position) return false;
                s->position += n;
                return true;
            },
            [](void *u, uint32_t n) -> const int16_t * {
                auto *s = static_cast<MemoryStream *>(u);
                // Only the smpl data are offered in place; anywhere else null is returned. On
                // success the position moves past the data as if they had been read, so the next
                // chunk is found.
                if (s->position != s->smpl) return nullptr;
                s->position += n;
                return reinterpret_cast<const int16_t *>(s->base + s->smpl);
            },
        };
        SynthEngine *e = soundfont_parse(stream);
        ASSERT_NE(e, nullptr);
        const void *mapped = m.base + smpl.data;
        ASSERT_EQ(e->sample_count, 500u);
        if (shift == 0) {
            // Used in place, the samples are the buffer itself, so the buffer must outlive the
            // engine.
            EXPECT_EQ(static_cast<const void *>(e->samples), mapped);
            EXPECT_EQ(e->owned_samples, nullptr);
        } else {
            EXPECT_NE(static_cast<const void *>(e->samples), mapped);
            EXPECT_EQ(e->samples, e->owned_samples);
            // 500 samples of 2 bytes.
            EXPECT_EQ(std::memcmp(e->samples, mapped, 1000), 0);
            EXPECT_EQ(e->samples[500], 0);
        }
        // The zero added to a copy is not counted: the end is 500 either way.
        EXPECT_EQ(e->presets[0].regions[0].end, 500u);
        // The engine came from soundfont_parse without a font handle, so it is freed by hand,
        // before the buffer goes at the end of the pass.
        soundfont_free_parse(e);
    }
}

} // namespace
