// Compressed SoundFonts: sizing and laying out the decoded samples, the
// rewritten sample headers, decoding on demand, pins, the budget and LRU
// eviction, damaged streams, and a real SF3 file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <unistd.h>

#include "midi/soundfont_cache.h"
#include "midi/soundfont_synth.h"
#include "tests/midi/ogg_writer.h"
#include "tests/midi/soundfont_fixture.h"

namespace {

struct PinsCloser {
    void operator()(SamplePinSet *p) const { soundfont_pin_set_free(p); }
};
using PinsHandle = std::unique_ptr<SamplePinSet, PinsCloser>;

// One sample of a generated compressed font: an Ogg stream (type 11h) or
// 16-bit PCM (type 1) in the "smpl" data.
struct Sf3Sample {
    std::vector<uint8_t> data;
    bool compressed = true;
    uint32_t loop_start = 0, loop_end = 0;
};

// One preset (bank 0, program 0) whose instrument plays sample i on key i;
// the compressed samples' starts and ends are byte offsets into "smpl".
Sf2Font sf3_font(const std::vector<Sf3Sample> &samples, uint32_t pcm_start = 0) {
    Sf2Font font;
    Sf2Instrument inst{"inst", {}};
    for (size_t i = 0; i < samples.size(); ++i) {
        const Sf3Sample &s = samples[i];
        if (!s.compressed) {
            font.smpl.resize(2 * pcm_start, 0);
            const uint32_t start = static_cast<uint32_t>(font.smpl.size() / 2);
            font.smpl.insert(font.smpl.end(), s.data.begin(), s.data.end());
            font.samples.push_back({"pcm", start, start + static_cast<uint32_t>(s.data.size() / 2),
                                    start + s.loop_start, start + s.loop_end});
        } else {
            const uint32_t start = static_cast<uint32_t>(font.smpl.size());
            font.smpl.insert(font.smpl.end(), s.data.begin(), s.data.end());
            Sf2Sample header{"ogg", start, static_cast<uint32_t>(font.smpl.size()), s.loop_start, s.loop_end};
            header.type = 0x11;
            font.samples.push_back(header);
        }
        const auto key = static_cast<uint8_t>(i);
        inst.zones.push_back({{sf2_range(SF2_KEY_RANGE, key, key), sf2_gen(SF2_SAMPLE, static_cast<int32_t>(i))}});
    }
    if (font.smpl.size() % 2) font.smpl.push_back(0);
    font.instruments.push_back(inst);
    font.presets.push_back({"preset", 0, 0, {{{sf2_gen(SF2_INSTRUMENT, 0)}}}});
    return font;
}

class Sf3Cache : public SoundFontFiles {
  protected:
    FontHandle open_sf3(const Sf2Font &font, uint64_t budget, SoundFontStatus &status) {
        const std::string path = dir + "font.sf3";
        EXPECT_TRUE(write_bytes(path, sf2_bytes(font)));
        status = -1;
        return FontHandle(soundfont_open(path.c_str(), budget, &status));
    }
    static SampleCache &cache(const FontHandle &f) { return *f->bank->cache; }
    static PinsHandle pins(const FontHandle &f) {
        return PinsHandle(soundfont_pin_set_create(f->bank->cache, f->bank->engine));
    }
    // The region of bank 0, program 0 that plays on key `key`.
    static const SoundFontRegion &region(const FontHandle &f, uint8_t key) {
        const SoundFontPreset &p = f->bank->engine->presets[0];
        for (int32_t i = 0; i < p.region_count; ++i)
            if (p.regions[i].low_key == key) return p.regions[i];
        ADD_FAILURE() << "no region on key " << int{key};
        return p.regions[0];
    }
    // Resident bytes must always be the page-rounded sizes of the loaded samples.
    static void expect_resident_consistent(const SampleCache &c) {
        uint64_t sum = 0;
        for (uint32_t i = 0; i < c.sample_count; ++i)
            if (c.entries[i].loaded)
                sum += (uint64_t{c.entries[i].length} * 2 + c.page_samples * 2 - 1) / (c.page_samples * 2) *
                       (c.page_samples * 2);
        EXPECT_EQ(c.resident, sum);
        EXPECT_LE(c.resident, c.budget);
    }
};

double correlation(const int16_t *a, const std::vector<int16_t> &b) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < b.size(); ++i) {
        const double x = a[i], y = b[i];
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// What a voice reading each loaded sample to its end would have decoded:
// a fetch only opens an Ogg Vorbis sample's stream.
void play_through(SamplePinSet *pins, const SampleCache &c) {
    std::vector<uint32_t> offsets, ends;
    for (uint32_t i = 0; i < c.sample_count; ++i)
        if (c.entries[i].loaded) {
            offsets.push_back(c.entries[i].slot_offset);
            ends.push_back(c.entries[i].slot_offset + c.entries[i].length);
        }
    soundfont_cache_stream(pins, offsets.data(), ends.data(), static_cast<uint32_t>(offsets.size()), 0);
}

uint32_t page_rounded(uint32_t samples, uint32_t page) {
    return (samples + page - 1) / page * page;
}

// The layout: slots in header order, page-aligned, with guard samples; the
// headers rewritten into the slots; decoding matches the source.
TEST_F(Sf3Cache, LayoutRewrittenHeadersAndDecoding) {
    const std::vector<int16_t> short_sine = sine_samples(100, 25), long_sine = sine_samples(5000, 50.5);
    std::vector<int16_t> ramp(2000);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<int16_t>(i * 11);
    std::vector<int16_t> pcm(ramp.begin() + 1000, ramp.end());
    const std::vector<Sf3Sample> samples = {
        {sf2_pcm(pcm), false, 100, 900},                    // PCM at sample 1000, loop 1100..1900, end 2000
        {ogg_vorbis_encode(short_sine), true, 10, 90},      // 100 decoded samples
        {ogg_vorbis_encode(long_sine), true, 1000, 99999},  // loop end past the end is clamped
        {ogg_vorbis_encode(long_sine, 44100, 2), true, 10, 20}, // stereo: stays empty
    };
    SoundFontStatus status;
    const FontHandle f = open_sf3(sf3_font(samples, 1000), 0, status);
    ASSERT_EQ(status, kSoundFontOk);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->bank->kind, kSoundFontCompressed);
    const SampleCache &c = cache(f);
    const uint32_t page = c.page_samples;
    ASSERT_EQ(c.sample_count, 4u);
    EXPECT_EQ(c.compressed_count, 3u);
    EXPECT_EQ(c.budget, kCacheDefaultBudget);
    EXPECT_EQ(c.engine, f->bank->engine);
    EXPECT_EQ(f->bank->engine->samples, c.area);

    const struct {
        uint8_t state;
        uint32_t length;
        uint32_t loop_start, loop_end; // relative to the slot
    } expected[] = {{kCacheEntryPcm, 1000, 100, 900},
                    {kCacheEntryVorbis, 100, 10, 90},
                    {kCacheEntryVorbis, 5000, 1000, 5000},
                    {kCacheEntryEmpty, 0, 0, 0}};
    uint32_t slot = 0;
    for (uint8_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(int{i});
        const SampleCacheEntry &e = c.entries[i];
        EXPECT_EQ(e.state, expected[i].state);
        EXPECT_EQ(e.length, expected[i].length);
        EXPECT_EQ(e.slot_offset, slot);
        EXPECT_EQ(e.slot_size, page_rounded(e.length + kCacheGuardSamples, page));
        EXPECT_EQ(e.slot_offset % page, 0u);
        EXPECT_FALSE(e.loaded);
        slot += e.slot_size;
        const SoundFontRegion &r = region(f, i);
        EXPECT_EQ(r.offset, e.slot_offset);
        // A region plays one sample past its header's end and loops back one
        // sample before the header's loop end.
        EXPECT_EQ(r.end, e.slot_offset + expected[i].length + 1);
        EXPECT_EQ(r.loop_start, e.slot_offset + expected[i].loop_start);
        EXPECT_EQ(r.loop_end, e.slot_offset + expected[i].loop_end - 1);
    }
    EXPECT_EQ(c.area_samples, slot);
    if (page == 2048) {
        EXPECT_EQ(c.entries[1].slot_size, 2048u) << "100 samples in 4096-byte pages";
    }
    // One more zero page follows the last slot.
    EXPECT_GE(c.area_length, c.area_samples * 2 + page * 2);

    PinsHandle p = pins(f);
    ASSERT_TRUE(p);
    for (uint8_t i = 0; i < 4; ++i)
        EXPECT_EQ(soundfont_cache_fetch(p.get(), &region(f, i)), 1) << int{i};
    EXPECT_EQ(c.entries[2].decoded, 0u) << "a fetch decodes nothing yet";
    play_through(p.get(), c);
    const int16_t *area = c.area;
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), area + c.entries[0].slot_offset));
    EXPECT_GT(correlation(area + c.entries[1].slot_offset, short_sine), 0.999);
    EXPECT_GT(correlation(area + c.entries[2].slot_offset, long_sine), 0.999);
    for (uint8_t i = 0; i < 4; ++i) {
        const SampleCacheEntry &e = c.entries[i];
        EXPECT_EQ(e.loaded, e.length != 0) << int{i};
        for (uint32_t g = e.length; g < e.slot_size; ++g)
            ASSERT_EQ(area[e.slot_offset + g], 0) << "guard sample " << g << " of " << int{i};
    }
    expect_resident_consistent(c);
}

// Pins, the budget and LRU eviction as sequences of fetches and resets on
// four mono samples of 5000 decoded samples (each 10000 bytes before
// rounding to pages) and one stereo sample.
TEST_F(Sf3Cache, BudgetPinsAndEviction) {
    std::vector<Sf3Sample> samples;
    std::vector<std::vector<int16_t>> sources;
    for (int i = 0; i < 4; ++i) {
        sources.push_back(sine_samples(5000, 20.0 + 7 * i));
        samples.push_back({ogg_vorbis_encode(sources.back())});
    }
    samples.push_back({ogg_vorbis_encode(sources[0], 44100, 2)});
    const Sf2Font font = sf3_font(samples);
    const uint64_t page_bytes = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    const uint64_t need = (10000 + page_bytes - 1) / page_bytes * page_bytes;

    enum Op { FETCH, RESET, REPIN }; // REPIN: `sample` alone still sounds (none for 255)
    struct Step {
        Op op;
        int synth; // 0 or 1
        uint8_t sample;
        int result;
        std::set<int> loaded; // after the step
    };
    const struct Scenario {
        const char *name;
        uint64_t budget;
        std::vector<Step> steps;
    } scenarios[] = {
        {"a budget below one slot skips every note on it",
         need - 1,
         {{FETCH, 0, 0, 0, {}}, {FETCH, 0, 0, 0, {}}, {FETCH, 1, 1, 0, {}}, {FETCH, 0, 4, 1, {}}}},
        {"a stereo stream plays nothing and takes nothing",
         need,
         {{FETCH, 0, 4, 1, {}}, {FETCH, 0, 0, 1, {0}}}},
        {"the second sample is refused while the first is pinned, and evicts it after a reset",
         need + need / 2,
         {{FETCH, 0, 0, 1, {0}},
          {FETCH, 0, 0, 1, {0}},
          {FETCH, 0, 1, 0, {0}},
          {FETCH, 1, 1, 0, {0}},
          {RESET, 0, 0, 0, {0}},
          {FETCH, 0, 1, 1, {1}},
          {FETCH, 1, 1, 1, {1}}}},
        {"a sample stays pinned while a voice sounds it, and gives way once none does",
         need + need / 2,
         {{FETCH, 0, 0, 1, {0}},
          {REPIN, 0, 0, 0, {0}},
          {FETCH, 0, 1, 0, {0}},
          {REPIN, 0, 255, 0, {0}},
          {FETCH, 0, 1, 1, {1}},
          {REPIN, 0, 1, 0, {1}},
          {FETCH, 0, 0, 0, {1}}}},
        {"a sample pinned by another synthesiser stays",
         need,
         {{FETCH, 0, 0, 1, {0}}, {FETCH, 1, 0, 1, {0}}, {RESET, 0, 0, 0, {0}}, {FETCH, 0, 1, 0, {0}},
          {RESET, 1, 0, 0, {0}}, {FETCH, 0, 1, 1, {1}}}},
        {"the least recently pinned sample goes first",
         3 * need,
         {{FETCH, 0, 0, 1, {0}},
          {FETCH, 0, 1, 1, {0, 1}},
          {FETCH, 0, 2, 1, {0, 1, 2}},
          {RESET, 0, 0, 0, {0, 1, 2}},
          {FETCH, 1, 0, 1, {0, 1, 2}}, // sample 0 used again: sample 1 is now the oldest
          {FETCH, 1, 3, 1, {0, 2, 3}},
          {RESET, 1, 0, 0, {0, 2, 3}},
          {FETCH, 0, 1, 1, {0, 1, 3}},
          {RESET, 0, 0, 0, {0, 1, 3}},
          {FETCH, 0, 2, 1, {1, 2, 3}}}},
    };
    for (const Scenario &s : scenarios) {
        SCOPED_TRACE(s.name);
        SoundFontStatus status;
        const FontHandle f = open_sf3(font, s.budget, status);
        ASSERT_EQ(status, kSoundFontOk);
        SampleCache &c = cache(f);
        EXPECT_EQ(c.budget, s.budget);
        PinsHandle p[2] = {pins(f), pins(f)};
        for (size_t n = 0; n < s.steps.size(); ++n) {
            SCOPED_TRACE("step " + std::to_string(n));
            const Step &step = s.steps[n];
            if (step.op == FETCH) {
                EXPECT_EQ(soundfont_cache_fetch(p[step.synth].get(), &region(f, step.sample)), step.result);
            } else if (step.op == REPIN) {
                const uint32_t offset = step.sample == 255 ? 0 : region(f, step.sample).offset;
                soundfont_cache_repin(p[step.synth].get(), &offset, step.sample == 255 ? 0 : 1);
            } else {
                soundfont_cache_unpin(p[step.synth].get());
            }
            play_through(p[0].get(), c);
            std::set<int> loaded;
            for (uint32_t i = 0; i < c.sample_count; ++i)
                if (c.entries[i].loaded) loaded.insert(static_cast<int>(i));
            EXPECT_EQ(loaded, step.loaded);
            expect_resident_consistent(c);
            for (uint32_t i = 0; i < 4; ++i) {
                const int16_t *slot = c.area + c.entries[i].slot_offset;
                if (c.entries[i].loaded)
                    EXPECT_GT(correlation(slot, sources[i]), 0.999) << i;
                else
                    EXPECT_TRUE(std::all_of(slot, slot + c.entries[i].slot_size, [](int16_t v) { return v == 0; }))
                        << "an evicted or never loaded slot reads zeros: " << i;
            }
        }
    }
}

// Damaged or odd streams: the open's status and what became of sample 0.
TEST_F(Sf3Cache, DamagedStreams) {
    const std::vector<int16_t> sine = sine_samples(20000, 40);
    const std::vector<uint8_t> good = ogg_vorbis_encode(sine);
    // One byte of an audio page in the middle: that page fails its checksum.
    std::vector<size_t> pages;
    for (size_t i = 0; i + 4 <= good.size(); ++i)
        if (std::memcmp(&good[i], "OggS", 4) == 0) pages.push_back(i);
    ASSERT_GT(pages.size(), 8u);
    std::vector<uint8_t> damaged_page = good;
    damaged_page[pages[pages.size() / 2] + 40] ^= 0x5A;
    const std::vector<uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(good.size() * 2 / 3));
    const std::vector<uint8_t> not_ogg = sf2_pcm(sine_samples(300, 30));
    const std::vector<uint8_t> huge = ogg_vorbis_encode(sine, 44100, 1, 0x3FFFFFFE);

    const struct {
        const char *name;
        std::vector<Sf3Sample> samples;
        SoundFontStatus status;
        int32_t kind;
        int64_t length;   // of sample 0 (-1: whatever the stream claims)
        bool plays;       // fetching sample 0 returns 1
    } cases[] = {
        {"not Ogg", {{not_ogg}}, 0, kSoundFontCompressed, 0, true},
        {"a damaged page", {{damaged_page}}, 0, kSoundFontCompressed, 20000, true},
        {"a truncated stream", {{truncated}}, 0, kSoundFontCompressed, -1, true},
        {"a frame count of 0", {{ogg_vorbis_encode(sine, 44100, 1, 0)}}, 0, kSoundFontCompressed, 0, true},
        {"a frame count of 3FFFFFFFh", {{ogg_vorbis_encode(sine, 44100, 1, 0x3FFFFFFF)}}, 0,
         kSoundFontCompressed, 0, true},
        {"a stream cut to its first bytes", {{std::vector<uint8_t>(good.begin(), good.begin() + 3)}}, 0,
         kSoundFontCompressed, 0, true},
        // Two slots of 3FFFFFFEh samples pass the limit of the decoded area;
        // the plain route then refuses the compressed samples.
        {"a total of 7FFFF800h samples or more", {{huge}, {huge}}, 2, 0, 0, false},
        {"no compressed sample: the plain route", {{sf2_pcm(sine_samples(300, 30)), false, 10, 290}}, 0,
         kSoundFontPlain, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SoundFontStatus status;
        const FontHandle f = open_sf3(sf3_font(c.samples), 0, status);
        EXPECT_EQ(status, c.status);
        ASSERT_EQ(f != nullptr, c.status == kSoundFontOk);
        if (!f) continue;
        EXPECT_EQ(f->bank->kind, c.kind);
        if (c.kind != kSoundFontCompressed) {
            EXPECT_EQ(f->bank->cache, nullptr);
            continue;
        }
        const SampleCache &sc = cache(f);
        if (c.length >= 0) {
            EXPECT_EQ(sc.entries[0].length, c.length);
        }
        PinsHandle p = pins(f);
        EXPECT_EQ(soundfont_cache_fetch(p.get(), &region(f, 0)), c.plays ? 1 : 0);
        EXPECT_EQ(sc.entries[0].loaded, sc.entries[0].length != 0) << "a damaged sample is loaded and stays silent";
        expect_resident_consistent(sc);
    }
}

// A decoded area just below the limit with a large header list: the header
// stream's RIFF size passes 32 bits, and the open fails instead of wrapping
// into a tiny file.
TEST_F(Sf3Cache, RiffSizePastThirtyTwoBits) {
    if (sysconf(_SC_PAGESIZE) != 4096) GTEST_SKIP() << "the slot sizes below assume 4096-byte pages";
    const uint32_t page = 2048, extra = 200; // the extra headers are empty: one page each
    const uint32_t first = 0x3FFFF000, second = 0x7FFFF000 - first - extra * page;
    const std::vector<int16_t> sine = sine_samples(3000, 30);
    Sf2Font font = sf3_font({{ogg_vorbis_encode(sine, 44100, 1, first - kCacheGuardSamples)},
                             {ogg_vorbis_encode(sine, 44100, 1, second - kCacheGuardSamples)}});
    for (uint32_t i = 0; i < extra; ++i)
        font.samples.push_back({"rom", 0, 0, 0, 0, 44100, 60, 0, 0, 0x8001});
    SoundFontStatus status;
    EXPECT_EQ(open_sf3(font, 0, status), nullptr);
    EXPECT_EQ(status, kSoundFontUnsupported);
    // With a quarter of the headers the list is short enough: the same
    // streams open (their area is only address space until played).
    font.samples.resize(2 + extra / 4);
    const FontHandle f = open_sf3(font, 0, status);
    EXPECT_EQ(status, kSoundFontOk);
    ASSERT_TRUE(f);
    EXPECT_EQ(cache(f).entries[0].length, first - kCacheGuardSamples);
}

// The small MuseScore General SoundFont: every region of the piano and the
// standard drum kit is fetched and held at once within the default budget,
// which holds the piano's decoded samples (about 96 MiB) whole. The resident
// bytes never pass the budget.
TEST_F(Sf3Cache, RealFile) {
    const char *path = "/usr/share/sounds/sf3/MuseScore_General_Lite.sf3";
    if (access(path, R_OK) != 0) GTEST_SKIP() << path << " is not installed (musescore-general-soundfont-small)";
    SoundFontStatus status = -1;
    const FontHandle f(soundfont_open(path, 0, &status));
    ASSERT_EQ(status, kSoundFontOk);
    ASSERT_EQ(f->bank->kind, kSoundFontCompressed);
    const SynthEngine &e = *f->bank->engine;
    const SampleCache &c = cache(f);
    std::vector<const SoundFontRegion *> all, drums;
    for (int32_t i = 0; i < e.preset_count; ++i) {
        const SoundFontPreset &preset = e.presets[i];
        if (preset.preset == 0 && (preset.bank == 0 || preset.bank == 128))
            for (int32_t r = 0; r < preset.region_count; ++r) {
                all.push_back(&preset.regions[r]);
                if (preset.bank == 128) drums.push_back(&preset.regions[r]);
            }
    }
    ASSERT_GT(drums.size(), 10u);
    ASSERT_GT(all.size(), drums.size());
    PinsHandle p = pins(f);
    for (const SoundFontRegion *r : all) {
        ASSERT_EQ(soundfont_cache_fetch(p.get(), r), 1);
        ASSERT_LE(c.resident, kCacheDefaultBudget);
    }
    EXPECT_GT(c.resident, uint64_t{64} << 20) << "the piano and the drums held together";
    expect_resident_consistent(c);
    soundfont_cache_unpin(p.get());
    for (const SoundFontRegion *r : drums) {
        ASSERT_EQ(soundfont_cache_fetch(p.get(), r), 1);
        ASSERT_LE(c.resident, kCacheDefaultBudget);
        soundfont_cache_unpin(p.get());
    }
    expect_resident_consistent(c);
}

// A long sample is decoded as it plays: the note-on decodes nothing, each
// render decodes what the voice reads next and a bounded step ahead, and by
// the note's end the slot holds the whole sample. The note (its sample
// played at its own rate) never falls silent on the way.
TEST_F(Sf3Cache, LongSampleDecodesAsItPlays) {
    constexpr uint32_t kLength = 300000;
    const std::vector<int16_t> source = sine_samples(kLength, 100);
    Sf2Font font = sf3_font({{ogg_vorbis_encode(source)}});
    font.samples[0].pitch = 0; // key 0 plays the sample as it is
    SoundFontStatus status;
    const FontHandle f = open_sf3(font, 0, status);
    ASSERT_EQ(status, kSoundFontOk);
    SampleCache &c = cache(f);
    SoundFontSynth *synth = soundfont_synth_create(f.get(), 44100, &status, 0.0f);
    ASSERT_NE(synth, nullptr);
    soundfont_synth_note_on(synth, 0, 0, 127);
    EXPECT_EQ(c.entries[0].decoded, 0u) << "the note-on only opens the stream";
    EXPECT_EQ(c.streaming.load(), 1u);
    std::vector<int16_t> out(2 * 782);
    soundfont_synth_render(synth, out.data(), 782, 0);
    EXPECT_GE(c.entries[0].decoded, 782u);
    EXPECT_LE(c.entries[0].decoded, 782u * (kCacheStreamAhead + 1) + 4096) << "a bounded step ahead";
    uint32_t played = 782;
    while (played + 782 < kLength - 2000) {
        soundfont_synth_render(synth, out.data(), 782, 0);
        played += 782;
        double sum = 0;
        for (size_t i = 0; i < out.size(); i += 2)
            sum += double(out[i]) * out[i];
        ASSERT_GT(std::sqrt(sum / 782), 1000.0) << "silent at sample " << played;
        ASSERT_GE(c.entries[0].decoded, std::min(played + 782, kLength));
    }
    EXPECT_EQ(c.entries[0].decoded, kLength);
    EXPECT_EQ(c.streaming.load(), 0u);
    EXPECT_GT(correlation(c.area + c.entries[0].slot_offset, source), 0.999);
    soundfont_synth_destroy(synth);
}

} // namespace

namespace {

// Streams encoded alike share one decoder set-up; others get their own,
// past the table's size a set-up of the stream's own. Every stream decodes
// to its source while all of them are open and read a step at a time in
// turn, as the voices of a chord read them.
TEST_F(Sf3Cache, StreamsShareDecoderSetups) {
    std::vector<std::vector<int16_t>> sources;
    std::vector<Sf3Sample> samples;
    for (uint32_t i = 0; i < kVorbisSetups + 3; ++i) {
        sources.push_back(sine_samples(6000, 20.0 + 3 * i));
        // The first two at one rate, the others each at its own.
        const uint32_t rate = i < 2 ? 44100 : 8000 + 1000 * i;
        samples.push_back({ogg_vorbis_encode(sources.back(), rate), true, 0, 0});
    }
    SoundFontStatus status;
    const FontHandle f = open_sf3(sf3_font(samples), 0, status);
    ASSERT_EQ(status, kSoundFontOk);
    SampleCache &c = cache(f);
    PinsHandle p = pins(f);
    std::vector<uint32_t> offsets;
    for (uint8_t i = 0; i < samples.size(); ++i) {
        ASSERT_EQ(soundfont_cache_fetch(p.get(), &region(f, i)), 1);
        offsets.push_back(c.entries[i].slot_offset);
        EXPECT_EQ(c.setups.count, std::min<uint32_t>(std::max<uint32_t>(i, 1), kVorbisSetups)) << int{i};
    }
    EXPECT_EQ(c.streaming.load(), samples.size());
    for (uint32_t upto = 500; upto <= 6500; upto += 500) {
        std::vector<uint32_t> needed;
        for (const uint32_t o : offsets)
            needed.push_back(o + std::min(upto, 6000u));
        soundfont_cache_stream(p.get(), offsets.data(), needed.data(), static_cast<uint32_t>(offsets.size()), 0);
    }
    EXPECT_EQ(c.streaming.load(), 0u);
    for (size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(c.entries[i].decoded, 6000u) << i;
        EXPECT_GT(correlation(c.area + c.entries[i].slot_offset, sources[i]), 0.999) << i;
    }
}

} // namespace

namespace {

// A font of `count` compressed samples that all hold the same Ogg stream of
// `length` samples (one encoding serves every sample); sample i plays at its
// own rate on key i % 128.
Sf2Font shared_stream_font(uint32_t count, uint32_t length) {
    const std::vector<uint8_t> ogg = ogg_vorbis_encode(sine_samples(length, 100.5));
    Sf2Font font = sf3_font(std::vector<Sf3Sample>(count, Sf3Sample{ogg, true, 0, 0}));
    for (uint32_t i = 0; i < count; ++i)
        font.samples[i].pitch = static_cast<uint8_t>(i % 128);
    return font;
}

uint64_t decoded_total(const SampleCache &c) {
    uint64_t n = 0;
    for (uint32_t i = 0; i < c.sample_count; ++i)
        n += c.entries[i].loaded ? c.entries[i].decoded : 0;
    return n;
}

// A chord of more new samples than there used to be streams: every note-on
// only opens its sample's stream, whatever the number of streams already
// busy; nothing is decoded until the render.
TEST_F(Sf3Cache, ChordNoteOnsDecodeNothing) {
    constexpr uint32_t kKeys = 100;
    SoundFontStatus status;
    const FontHandle f = open_sf3(shared_stream_font(kKeys, 30000), 0, status);
    ASSERT_EQ(status, kSoundFontOk);
    SampleCache &c = cache(f);
    SoundFontSynth *synth = soundfont_synth_create(f.get(), 44100, &status, 0.0f);
    ASSERT_NE(synth, nullptr);
    std::vector<int16_t> out(2 * 782);
    soundfont_synth_note_on(synth, 1, 0, 100);
    soundfont_synth_render(synth, out.data(), 782, 0); // one stream partly decoded
    const uint64_t before = decoded_total(c);
    for (uint32_t key = 1; key < kKeys; ++key) {
        soundfont_synth_note_on(synth, 0, static_cast<int32_t>(key), 100);
        ASSERT_EQ(decoded_total(c), before) << "note-on " << key << " decoded samples";
    }
    EXPECT_EQ(c.streaming.load(), kKeys);
    EXPECT_EQ(soundfont_synth_active_voices(synth), kKeys);
    soundfont_synth_destroy(synth);
}

// With every stream busy, a new sample takes the stream of a sample no voice
// holds any more: that sample's part-decoded slot is given up without
// decoding (played again, it decodes from its start), and a stream whose
// sample is still held is never taken.
TEST_F(Sf3Cache, StreamsOfSamplesNoLongerHeldAreTakenOver) {
    constexpr uint32_t kLength = 20000;
    const std::vector<int16_t> source = sine_samples(kLength, 100.5);
    SoundFontStatus status;
    const FontHandle f = open_sf3(shared_stream_font(kCacheStreams + 1, kLength), 0, status);
    ASSERT_EQ(status, kSoundFontOk);
    SampleCache &c = cache(f);
    PinsHandle p = pins(f);
    const auto region_of = [&](uint32_t i) {
        SoundFontRegion r{};
        r.offset = c.entries[i].slot_offset;
        return r;
    };
    std::vector<uint32_t> offsets, needed;
    for (uint32_t i = 0; i < kCacheStreams; ++i) {
        const SoundFontRegion r = region_of(i);
        ASSERT_EQ(soundfont_cache_fetch(p.get(), &r), 1) << i;
        offsets.push_back(r.offset);
        needed.push_back(r.offset + 1000);
    }
    soundfont_cache_stream(p.get(), offsets.data(), needed.data(), kCacheStreams, 0);
    ASSERT_EQ(c.streaming.load(), kCacheStreams);
    const uint64_t before = decoded_total(c);
    const SoundFontRegion last = region_of(kCacheStreams);
    EXPECT_EQ(soundfont_cache_fetch(p.get(), &last), 0) << "every stream's sample is held";
    EXPECT_EQ(decoded_total(c), before);
    // Only the first ten samples still sound.
    soundfont_cache_repin(p.get(), offsets.data(), 10);
    EXPECT_EQ(soundfont_cache_fetch(p.get(), &last), 1);
    EXPECT_EQ(c.streaming.load(), kCacheStreams);
    EXPECT_LE(decoded_total(c), before);
    uint32_t given_up = 0;
    for (uint32_t i = 0; i < kCacheStreams; ++i) {
        const SampleCacheEntry &e = c.entries[i];
        if (i < 10) {
            EXPECT_TRUE(e.loaded && e.stream >= 0) << i;
        } else if (!e.loaded) {
            ++given_up;
            EXPECT_EQ(e.stream, -1);
            // Played again, it decodes from its start.
            const SoundFontRegion r = region_of(i);
            soundfont_cache_repin(p.get(), offsets.data(), 10);
            ASSERT_EQ(soundfont_cache_fetch(p.get(), &r), 1);
            const uint32_t end = r.offset + kLength;
            soundfont_cache_stream(p.get(), &r.offset, &end, 1, 0);
            EXPECT_EQ(e.decoded, kLength);
            EXPECT_GT(correlation(c.area + e.slot_offset, source), 0.999);
        }
    }
    EXPECT_GE(given_up, 1u);
    expect_resident_consistent(c);
}

// The wheel's and the channel pressure's vibrato (the default modulators)
// speed the voices up beyond the region's own pitch depths: what a render
// decodes ahead must cover it, so the output is the same, sample for
// sample, as that of a font whose samples were decoded whole beforehand.
TEST_F(Sf3Cache, ModulatorVibratoReadsOnlyDecodedSamples) {
    constexpr uint32_t kLength = 88200, kFrame = 782;
    std::vector<Sf3Sample> samples;
    for (uint32_t i = 0; i < 6; ++i)
        samples.push_back({ogg_vorbis_encode(sine_samples(kLength, 60.25 + 7 * i))});
    Sf2Font font = sf3_font(samples);
    for (uint32_t i = 0; i < samples.size(); ++i)
        font.samples[i].pitch = static_cast<uint8_t>(i);
    const auto play = [&](bool decoded_whole, const std::vector<std::vector<uint8_t>> &controls) {
        SoundFontStatus status;
        const FontHandle f = open_sf3(font, 0, status);
        EXPECT_EQ(status, kSoundFontOk);
        SoundFontSynth *synth = soundfont_synth_create(f.get(), 44100, &status, 0.0f);
        if (decoded_whole) {
            PinsHandle p = pins(f);
            for (uint8_t i = 0; i < samples.size(); ++i)
                EXPECT_EQ(soundfont_cache_fetch(p.get(), &region(f, i)), 1);
            play_through(p.get(), cache(f));
        }
        for (const std::vector<uint8_t> &m : controls)
            EXPECT_EQ(soundfont_synth_midi(synth, m.data(), static_cast<uint32_t>(m.size())), 1);
        for (uint8_t i = 0; i < samples.size(); ++i) {
            const uint8_t on[] = {static_cast<uint8_t>(0x90 | i % 2), i, 127};
            soundfont_synth_midi(synth, on, 3);
        }
        std::vector<int16_t> out;
        std::vector<int16_t> frame(2 * kFrame);
        for (uint32_t done = 0; done < kLength * 3 / 4; done += kFrame) {
            soundfont_synth_render(synth, frame.data(), kFrame, 0);
            out.insert(out.end(), frame.begin(), frame.end());
        }
        soundfont_synth_destroy(synth);
        return out;
    };
    const struct {
        const char *name;
        std::vector<std::vector<uint8_t>> controls;
    } cases[] = {
        {"the modulation wheel", {{0xB0, 1, 127}, {0xB1, 1, 127}}},
        {"channel pressure", {{0xD0, 127}, {0xD1, 127}}},
        {"both", {{0xB0, 1, 127}, {0xD1, 127}, {0xD0, 127}, {0xB1, 1, 127}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int16_t> streamed = play(false, c.controls), whole = play(true, c.controls);
        ASSERT_EQ(streamed.size(), whole.size());
        size_t differ = 0;
        for (size_t i = 0; i < whole.size(); ++i)
            differ += streamed[i] != whole[i];
        EXPECT_EQ(differ, 0u) << "of " << whole.size();
    }
}

} // namespace
