#include "midi/soundfont_parse.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

// Sample data and hydra records are little-endian and used as they lie.
static_assert(std::endian::native == std::endian::little);

namespace {

bool id_is(const char *id, const char *name) {
    return std::memcmp(id, name, 4) == 0;
}

// A four-character code starts with a printable character below 'z'.
bool plausible_id(const char *id) {
    return id[0] >= 0x21 && id[0] <= 0x79;
}

uint16_t le16(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t le32(const uint8_t *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Skips what is left of a chunk and its pad byte (the size may be FFFFFFFFh).
bool skip_rest(const SoundFontStream &s, RiffChunk &chunk) {
    if (chunk.size && !s.skip(s.user, chunk.size)) return false;
    chunk.size = 0;
    if (chunk.pad && !s.skip(s.user, 1)) return false;
    chunk.pad = 0;
    return true;
}

// ---- Hydra records --------------------------------------------------------

struct PresetHeader {
    char name[20];
    uint16_t preset;
    uint16_t bank;
    uint16_t bag;
};
struct Bag {
    uint16_t generator;
    uint16_t modulator;
};
struct Generator {
    uint16_t op;
    uint16_t amount; // signed amount, or low byte and high byte of a range
};
struct InstrumentHeader {
    uint16_t bag;
};
struct SampleHeader {
    uint32_t start;
    uint32_t end;
    uint32_t loop_start;
    uint32_t loop_end;
    uint32_t rate;
    uint8_t pitch;
    int8_t correction;
    uint16_t type;
};

enum HydraKind { PHDR, PBAG, PMOD, PGEN, INST, IBAG, IMOD, IGEN, SHDR, HYDRA_KINDS };
constexpr struct {
    char id[5];
    uint32_t record;
} kHydra[HYDRA_KINDS] = {{"phdr", 38}, {"pbag", 4},  {"pmod", 10}, {"pgen", 4}, {"inst", 22},
                         {"ibag", 4},  {"imod", 10}, {"igen", 4},  {"shdr", 46}};

struct Hydra {
    bool taken[HYDRA_KINDS] = {};
    std::vector<PresetHeader> presets;
    std::vector<Bag> preset_bags;
    std::vector<Generator> preset_gens;
    std::vector<InstrumentHeader> instruments;
    std::vector<Bag> instrument_bags;
    std::vector<Generator> instrument_gens;
    std::vector<SampleHeader> samples;
    std::vector<SoundFontModulator> preset_mods;
    std::vector<SoundFontModulator> instrument_mods;
};

void decode(Hydra &h, int kind, const uint8_t *r) {
    switch (kind) {
    case PHDR: {
        PresetHeader p;
        std::memcpy(p.name, r, 20);
        p.name[19] = 0;
        p.preset = le16(r + 20);
        p.bank = le16(r + 22);
        p.bag = le16(r + 24);
        h.presets.push_back(p);
        break;
    }
    case PBAG: h.preset_bags.push_back({le16(r), le16(r + 2)}); break;
    case IBAG: h.instrument_bags.push_back({le16(r), le16(r + 2)}); break;
    case PGEN: h.preset_gens.push_back({le16(r), le16(r + 2)}); break;
    case IGEN: h.instrument_gens.push_back({le16(r), le16(r + 2)}); break;
    case INST: h.instruments.push_back({le16(r + 20)}); break;
    case PMOD:
    case IMOD:
        (kind == PMOD ? h.preset_mods : h.instrument_mods)
            .push_back({le16(r), le16(r + 2), static_cast<int16_t>(le16(r + 4)), le16(r + 6), le16(r + 8)});
        break;
    case SHDR:
        h.samples.push_back({le32(r + 20), le32(r + 24), le32(r + 28), le32(r + 32), le32(r + 36), r[40],
                             static_cast<int8_t>(r[41]), le16(r + 44)});
        break;
    }
}

// Reads every record of one hydra chunk; false when a read fails inside it.
bool read_records(const SoundFontStream &s, Hydra &h, int kind, RiffChunk &chunk) {
    const uint32_t record = kHydra[kind].record;
    uint8_t bytes[46];
    for (uint32_t left = chunk.size / record; left; --left) {
        if (!s.read(s.user, bytes, record)) return false;
        decode(h, kind, bytes);
        chunk.size -= record;
    }
    h.taken[kind] = true;
    return true;
}

enum class Walk { Ok, Lost, Refused };

// The sub-chunks of a "pdta" list.
Walk read_pdta(const SoundFontStream &s, Hydra &h, RiffChunk &list) {
    RiffChunk chunk;
    while (list.size >= 8) {
        if (!soundfont_read_chunk(&list, &chunk, s)) return Walk::Lost;
        for (int kind = 0; kind < HYDRA_KINDS; ++kind)
            if (id_is(chunk.id, kHydra[kind].id) && !h.taken[kind] && chunk.size % kHydra[kind].record == 0) {
                if (!read_records(s, h, kind, chunk)) return Walk::Refused;
                break;
            }
        if (!skip_rest(s, chunk)) return Walk::Lost;
    }
    return skip_rest(s, list) ? Walk::Ok : Walk::Lost;
}

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
using OwnedSamples = std::unique_ptr<int16_t[], FreeDeleter>;

struct Samples {
    bool present = false;
    const int16_t *data = nullptr;
    uint32_t count = 0;
    OwnedSamples owned;
};

// Reads `count` samples into a buffer with one more sample, growing it as
// the data arrive so that a size that lies costs no more than the file holds.
OwnedSamples read_sample_copy(const SoundFontStream &s, uint32_t count) {
    constexpr uint32_t kStep = 1u << 20;
    OwnedSamples buffer;
    uint32_t done = 0;
    do {
        const uint32_t step = std::min(count - done, kStep);
        void *grown = std::realloc(buffer.get(), (size_t{done} + step + 1) * sizeof(int16_t));
        if (!grown) throw std::bad_alloc();
        static_cast<void>(buffer.release());
        buffer.reset(static_cast<int16_t *>(grown));
        if (step && !s.read(s.user, buffer.get() + done, step * 2)) return nullptr;
        done += step;
    } while (done < count);
    buffer[count] = 0;
    return buffer;
}

// The first "smpl" of at least one sample: in place when the stream offers
// it at an even address, else a copy with a zero sample after the last one
// (so interpolation may read one past the end).
Walk read_samples(const SoundFontStream &s, Samples &out, RiffChunk &chunk) {
    const uint32_t count = chunk.size / 2;
    const int16_t *mapped = s.map_samples ? s.map_samples(s.user, chunk.size) : nullptr;
    if (mapped) {
        chunk.size = 0;
        if (reinterpret_cast<uintptr_t>(mapped) % 2 == 0) {
            out = {true, mapped, count, nullptr};
            return Walk::Ok;
        }
        OwnedSamples copy(static_cast<int16_t *>(std::malloc((size_t{count} + 1) * sizeof(int16_t))));
        if (!copy) throw std::bad_alloc();
        std::memcpy(copy.get(), mapped, size_t{count} * 2);
        copy[count] = 0;
        out = {true, copy.get(), count, std::move(copy)};
        return Walk::Ok;
    }
    OwnedSamples copy = read_sample_copy(s, count);
    if (!copy) return Walk::Lost;
    chunk.size -= count * 2;
    out = {true, copy.get(), count, std::move(copy)};
    return Walk::Ok;
}

Walk read_sdta(const SoundFontStream &s, Samples &samples, RiffChunk &list) {
    RiffChunk chunk;
    while (list.size >= 8) {
        if (!soundfont_read_chunk(&list, &chunk, s)) return Walk::Lost;
        if (id_is(chunk.id, "smpl") && !samples.present && chunk.size >= 2)
            if (read_samples(s, samples, chunk) != Walk::Ok) return Walk::Lost;
        if (!skip_rest(s, chunk)) return Walk::Lost;
    }
    return skip_rest(s, list) ? Walk::Ok : Walk::Lost;
}

// ---- Generators -----------------------------------------------------------

// How an operator's amount is stored at zone and preset level, and how the
// preset's value is merged into the zone's when a region is made.
enum class Kind : uint8_t {
    None,      // not used by this synthesiser
    AddOffset, // add to a sample index; merged by adding
    AddCoarse, // add amount x 32768 to a sample index; the fine operator merges the field
    Int,       // set; merged by adding, then clamped
    Float,     // set; merged by adding, scaled, then clamped
    Range,     // low byte, high byte; the preset's range only filters
    LoopMode,  // sample modes
    Exclusive, // exclusive class (unsigned)
    KeyCentre, // overriding root key (signed)
    Structure, // instrument or sample: handled by the zone walk
};

struct Rule {
    Kind kind;
    uint16_t field; // byte offset into SoundFontRegion
    double factor;
    double low;
    double high;
    bool limited;
};

#define FIELD(member) static_cast<uint16_t>(offsetof(SoundFontRegion, member))
constexpr Rule offset_rule(uint16_t f) {
    return {Kind::AddOffset, f, 1, 0, 0, false};
}
constexpr Rule coarse_rule(uint16_t f) {
    return {Kind::AddCoarse, f, 1, 0, 0, false};
}
constexpr Rule int_rule(uint16_t f, double low, double high) {
    return {Kind::Int, f, 1, low, high, true};
}
constexpr Rule free_int_rule(uint16_t f) {
    return {Kind::Int, f, 1, 0, 0, false};
}
constexpr Rule float_rule(uint16_t f, double factor, double low, double high) {
    return {Kind::Float, f, factor, low, high, true};
}
constexpr Rule kind_rule(Kind k, uint16_t f = 0) {
    return {k, f, 1, 0, 0, false};
}
constexpr Rule kNone = kind_rule(Kind::None);

constexpr int kOperators = 59;
constexpr Rule kRules[kOperators] = {
    offset_rule(FIELD(offset)),                                 // 0 start offset
    offset_rule(FIELD(end)),                                    // 1 end offset
    offset_rule(FIELD(loop_start)),                             // 2 start loop offset
    offset_rule(FIELD(loop_end)),                               // 3 end loop offset
    coarse_rule(FIELD(offset)),                                 // 4 start coarse offset
    int_rule(FIELD(mod_lfo_to_pitch), -12000, 12000),           // 5
    int_rule(FIELD(vib_lfo_to_pitch), -12000, 12000),           // 6
    int_rule(FIELD(mod_env_to_pitch), -12000, 12000),           // 7
    int_rule(FIELD(filter_cutoff), 1500, 13500),                // 8 initial cutoff
    int_rule(FIELD(filter_q), 0, 960),                          // 9 initial Q
    int_rule(FIELD(mod_lfo_to_cutoff), -12000, 12000),          // 10
    int_rule(FIELD(mod_env_to_cutoff), -12000, 12000),          // 11
    coarse_rule(FIELD(end)),                                    // 12 end coarse offset
    int_rule(FIELD(mod_lfo_to_volume), -960, 960),              // 13
    kNone,                                                      // 14
    kNone,                                                      // 15 chorus send
    kNone,                                                      // 16 reverb send
    float_rule(FIELD(pan), 0.001, -0.5, 0.5),                   // 17 pan
    kNone,                                                      // 18
    kNone,                                                      // 19
    kNone,                                                      // 20
    float_rule(FIELD(mod_lfo_delay), 1, -12000, 5000),          // 21
    int_rule(FIELD(mod_lfo_freq), -16000, 4500),                // 22
    float_rule(FIELD(vib_lfo_delay), 1, -12000, 5000),          // 23
    int_rule(FIELD(vib_lfo_freq), -16000, 4500),                // 24
    float_rule(FIELD(mod_env.delay), 1, -12000, 5000),          // 25
    float_rule(FIELD(mod_env.attack), 1, -12000, 8000),         // 26
    float_rule(FIELD(mod_env.hold), 1, -12000, 5000),           // 27
    float_rule(FIELD(mod_env.decay), 1, -12000, 8000),          // 28
    float_rule(FIELD(mod_env.sustain), 1, 0, 1000),             // 29
    float_rule(FIELD(mod_env.release), 1, -12000, 8000),        // 30
    float_rule(FIELD(mod_env.key_to_hold), 1, -1200, 1200),     // 31
    float_rule(FIELD(mod_env.key_to_decay), 1, -1200, 1200),    // 32
    float_rule(FIELD(volume_env.delay), 1, -12000, 5000),       // 33
    float_rule(FIELD(volume_env.attack), 1, -12000, 8000),      // 34
    float_rule(FIELD(volume_env.hold), 1, -12000, 5000),        // 35
    float_rule(FIELD(volume_env.decay), 1, -12000, 8000),       // 36
    float_rule(FIELD(volume_env.sustain), 1, 0, 1440),          // 37
    float_rule(FIELD(volume_env.release), 1, -12000, 8000),     // 38
    float_rule(FIELD(volume_env.key_to_hold), 1, -1200, 1200),  // 39
    float_rule(FIELD(volume_env.key_to_decay), 1, -1200, 1200), // 40
    kind_rule(Kind::Structure),                                 // 41 instrument
    kNone,                                                      // 42
    kind_rule(Kind::Range, FIELD(low_key)),                     // 43 key range
    kind_rule(Kind::Range, FIELD(low_velocity)),                // 44 velocity range
    coarse_rule(FIELD(loop_start)),                             // 45 start loop coarse offset
    kNone,                                                      // 46 fixed key
    kNone,                                                      // 47 fixed velocity
    float_rule(FIELD(attenuation), 0.01, 0, 14.4),              // 48 initial attenuation
    kNone,                                                      // 49
    coarse_rule(FIELD(loop_end)),                               // 50 end loop coarse offset
    free_int_rule(FIELD(transpose)),                            // 51 coarse tune
    free_int_rule(FIELD(tune)),                                 // 52 fine tune
    kind_rule(Kind::Structure),                                 // 53 sample
    kind_rule(Kind::LoopMode),                                  // 54 sample modes
    kNone,                                                      // 55
    free_int_rule(FIELD(key_tracking)),                         // 56 scale tuning
    kind_rule(Kind::Exclusive),                                 // 57 exclusive class
    kind_rule(Kind::KeyCentre),                                 // 58 overriding root key
};
#undef FIELD
constexpr uint16_t kInstrumentOp = 41;
constexpr uint16_t kSampleOp = 53;

// Every target is a four-byte field of the region.
template <class T> T &field(SoundFontRegion &r, uint16_t offset) {
    return *reinterpret_cast<T *>(reinterpret_cast<unsigned char *>(&r) + offset);
}
template <class T> T field(const SoundFontRegion &r, uint16_t offset) {
    return *reinterpret_cast<const T *>(reinterpret_cast<const unsigned char *>(&r) + offset);
}

void apply(SoundFontRegion &z, const Generator &g) {
    if (g.op >= kOperators) return;
    const Rule &rule = kRules[g.op];
    const int16_t amount = static_cast<int16_t>(g.amount);
    switch (rule.kind) {
    case Kind::AddOffset: field<uint32_t>(z, rule.field) += static_cast<uint32_t>(int32_t{amount}); break;
    case Kind::AddCoarse:
        field<uint32_t>(z, rule.field) += static_cast<uint32_t>(int32_t{amount} * 32768);
        break;
    case Kind::Int: field<int32_t>(z, rule.field) = amount; break;
    case Kind::Float: field<float>(z, rule.field) = amount; break;
    case Kind::Range:
        field<uint8_t>(z, rule.field) = static_cast<uint8_t>(g.amount);
        field<uint8_t>(z, rule.field + 1) = static_cast<uint8_t>(g.amount >> 8);
        break;
    case Kind::LoopMode: z.loop_mode = (g.amount & 3) == 3 ? 2 : (g.amount & 3) == 1 ? 1 : 0; break;
    case Kind::Exclusive: z.exclusive_class = g.amount; break;
    case Kind::KeyCentre: z.key_centre = amount; break;
    case Kind::None:
    case Kind::Structure: break;
    }
}

double limit(const Rule &rule, double v) {
    return rule.limited ? std::clamp(v, rule.low, rule.high) : v;
}

// The preset bag's values into the zone's.
void merge(SoundFontRegion &r, const SoundFontRegion &p) {
    for (const Rule &rule : kRules)
        switch (rule.kind) {
        case Kind::AddOffset: field<uint32_t>(r, rule.field) += field<uint32_t>(p, rule.field); break;
        case Kind::Int: {
            const double sum =
                static_cast<double>(field<int32_t>(r, rule.field)) + field<int32_t>(p, rule.field);
            field<int32_t>(r, rule.field) = static_cast<int32_t>(limit(rule, sum));
            break;
        }
        case Kind::Float: {
            const double sum = double{field<float>(r, rule.field)} + field<float>(p, rule.field);
            field<float>(r, rule.field) = static_cast<float>(limit(rule, sum * rule.factor));
            break;
        }
        default: break;
        }
}

SoundFontRegion preset_defaults() {
    SoundFontRegion r{};
    r.high_key = 127;
    r.high_velocity = 127;
    r.key_centre = 60;
    return r;
}

SoundFontRegion zone_defaults() {
    SoundFontRegion r{};
    r.high_key = 127;
    r.high_velocity = 127;
    r.key_centre = -1;
    r.key_tracking = 100;
    r.filter_cutoff = 13500;
    for (SoundFontEnvelope *e : {&r.volume_env, &r.mod_env})
        e->delay = e->attack = e->hold = e->decay = e->release = -12000;
    r.mod_lfo_delay = r.vib_lfo_delay = -12000;
    return r;
}

// Timecents to seconds; the shortest settings mean "at once".
float seconds(float timecents) {
    return timecents < -11950.0f ? 0.0f : std::exp2(timecents / 1200.0f);
}

void finalise_envelope(SoundFontEnvelope &e) {
    e.delay = seconds(e.delay);
    e.attack = seconds(e.attack);
    e.release = seconds(e.release);
    // A key-scaled hold or decay depends on the note, so it stays in timecents.
    if (e.key_to_hold == 0) e.hold = seconds(e.hold);
    if (e.key_to_decay == 0) e.decay = seconds(e.decay);
}

void finalise(SoundFontRegion &r, const SampleHeader &s, uint32_t n) {
    finalise_envelope(r.volume_env);
    finalise_envelope(r.mod_env);
    const float d = -r.volume_env.sustain / 10.0f; // centibels of attenuation to dB
    r.volume_env.sustain = d > -100.0f ? std::pow(10.0f, d * 0.05f) : 0.0f;
    r.mod_env.sustain = 1.0f - r.mod_env.sustain / 1000.0f;
    r.mod_lfo_delay = seconds(r.mod_lfo_delay);
    r.vib_lfo_delay = seconds(r.vib_lfo_delay);

    r.offset += s.start;
    r.loop_start += s.loop_start;
    r.loop_end += s.loop_end > 0 ? s.loop_end - 1 : 0;
    r.loop_end = std::min(r.loop_end, n);
    if (r.key_centre == -1) r.key_centre = s.pitch;
    r.tune += s.correction;
    r.sample_rate = s.rate;
    const uint32_t end = r.end + s.end;
    r.end = end == 0 || end >= n ? n : end + 1;
}

// ---- Modulators -----------------------------------------------------------

using ModList = std::vector<SoundFontModulator>;

// The defaults every zone starts from. The first (velocity to attenuation)
// is the synthesiser's own velocity law, and those of CC7, CC10, CC11 and the
// pitch wheel are its channel volume, pan and bend laws; they are listed so
// that the file's modulators can override them, and are left out of a
// region's list while they stand as they are. The velocity-to-cutoff default
// (-2400 cents) is listed with no amount: a file's modulator of its identity
// replaces it, but by itself it would darken every soft note of the fonts
// that carry no modulators (TimGM6mb's piano 4-9 dB down at 2-4 kHz at
// velocities 70-90), which other players do not.
constexpr SoundFontModulator kDefaultModulators[] = {
    {0x0502, 48, 960, 0, 0},      // velocity, concave negative: attenuation
    {0x0102, 8, 0, 0, 0},         // velocity, linear negative: filter cutoff (see above)
    {0x000D, 6, 50, 0, 0},        // channel pressure: vibrato depth
    {0x0081, 6, 50, 0, 0},        // CC1 (modulation wheel): vibrato depth
    {0x0587, 48, 960, 0, 0},      // CC7 volume
    {0x028A, 17, 1000, 0, 0},     // CC10 pan
    {0x058B, 48, 960, 0, 0},      // CC11 expression
    {0x020E, 59, 12700, 0x10, 0}, // pitch wheel times its sensitivity
};
constexpr size_t kVelocityLaw = 0;
constexpr size_t kFirstChannelLaw = 4;

bool same_identity(const SoundFontModulator &a, const SoundFontModulator &b) {
    return a.source == b.source && a.destination == b.destination && a.amount_source == b.amount_source;
}

// `m` replaces a modulator of the same identity in `list`, or joins it.
void override_into(ModList &list, const SoundFontModulator &m) {
    for (SoundFontModulator &x : list)
        if (same_identity(x, m)) {
            x = m;
            return;
        }
    list.push_back(m);
}

// `m` adds its amount to a modulator of the same identity, or joins the list.
void add_into(ModList &list, const SoundFontModulator &m) {
    for (SoundFontModulator &x : list)
        if (same_identity(x, m)) {
            x.amount = static_cast<int16_t>(std::clamp(x.amount + m.amount, -32768, 32767));
            return;
        }
    list.push_back(m);
}

// A zone's list: its level's global modulators, overridden by its own.
ModList level_mods(const ModList &global, const ModList &local) {
    ModList out = global;
    for (const SoundFontModulator &m : local)
        override_into(out, m);
    return out;
}

// ---- Presets --------------------------------------------------------------

// A hostile file can point every preset at the same bags and every bag at
// the same instrument; the walk stops there so such a file neither hangs
// nor fills the memory. Real SoundFonts stay far below both figures.
constexpr uint64_t kMaxSteps = uint64_t{1} << 26;
constexpr size_t kMaxRegions = size_t{1} << 20;

struct Builder {
    const Hydra &h;
    uint32_t sample_count;
    uint64_t steps = 0;
    size_t regions = 0;
    ModList modulators; // every region's, one after the other
    ModList instrument_level, preset_level; // of the zones being merged

    bool step() { return ++steps <= kMaxSteps && regions < kMaxRegions; }

    // Half-open index range [first, next) cut to `size`; empty when reversed.
    static std::pair<uint32_t, uint32_t> range(uint32_t first, uint32_t next, size_t size) {
        const uint32_t end = static_cast<uint32_t>(std::min<size_t>(next, size));
        return {first, std::max(first, end)};
    }
    // The bags of a record: up to the next record's bag, and a bag needs the
    // next bag to know where its generators end.
    template <class Header>
    static std::pair<uint32_t, uint32_t> bags(const std::vector<Header> &headers, size_t i,
                                              size_t bag_count) {
        return range(headers[i].bag, headers[i + 1].bag, bag_count ? bag_count - 1 : 0);
    }
    static std::pair<uint32_t, uint32_t> gens(const std::vector<Bag> &b, uint32_t j, size_t gen_count) {
        return range(b[j].generator, b[j + 1].generator, gen_count);
    }
    // The modulators of bag `j` (up to the next bag's), cut to what the file holds.
    ModList bag_mods(const std::vector<Bag> &b, uint32_t j, const ModList &all) {
        ModList out;
        const auto [first, end] = range(b[j].modulator, b[j + 1].modulator, all.size());
        for (uint32_t m = first; m < end && step(); ++m)
            out.push_back(all[m]);
        return out;
    }

    void make_region(const SoundFontRegion &z, const SoundFontRegion &p, uint16_t sample,
                     std::vector<SoundFontRegion> &out) {
        if (z.high_key < p.low_key || z.low_key > p.high_key || z.high_velocity < p.low_velocity ||
            z.low_velocity > p.high_velocity)
            return;
        SoundFontRegion r = z;
        r.low_key = std::max(z.low_key, p.low_key);
        r.high_key = std::min(z.high_key, p.high_key);
        r.low_velocity = std::max(z.low_velocity, p.low_velocity);
        r.high_velocity = std::min(z.high_velocity, p.high_velocity);
        merge(r, p);
        finalise(r, h.samples[sample], sample_count);
        attach_modulators(r);
        out.push_back(r);
        ++regions;
    }

    // The defaults, overridden by the instrument zone's modulators, then the
    // preset zone's added; the channel laws and an untouched velocity law
    // stay with the synthesiser.
    void attach_modulators(SoundFontRegion &r) {
        ModList list(std::begin(kDefaultModulators), std::end(kDefaultModulators));
        for (const SoundFontModulator &m : instrument_level)
            override_into(list, m);
        for (const SoundFontModulator &m : preset_level)
            add_into(list, m);
        r.velocity_law = 0;
        r.modulator_first = static_cast<uint32_t>(modulators.size());
        for (size_t i = 0; i < list.size(); ++i) {
            const SoundFontModulator &m = list[i];
            const bool is_default = i < std::size(kDefaultModulators);
            if (is_default && i >= kFirstChannelLaw) continue;
            if (i == kVelocityLaw && m.amount == kDefaultModulators[i].amount && m.transform == 0) {
                r.velocity_law = 1;
                continue;
            }
            if (m.amount == 0 || (m.destination & 0x8000) || (m.source & 0xFF) == 127) continue; // no effect, links
            if (modulators.size() - r.modulator_first >= 0xFFFF) break;
            modulators.push_back(m);
        }
        r.modulator_count = static_cast<uint16_t>(modulators.size() - r.modulator_first);
    }

    void add_instrument(uint16_t index, const SoundFontRegion &p, std::vector<SoundFontRegion> &out) {
        if (size_t{index} + 1 >= h.instruments.size()) return; // the terminal record names nothing
        const auto [first, last] = bags(h.instruments, index, h.instrument_bags.size());
        SoundFontRegion global;
        bool has_global = false;
        ModList global_mods;
        for (uint32_t j = first; j < last; ++j) {
            if (!step()) return;
            SoundFontRegion z = has_global ? global : zone_defaults();
            const ModList own = bag_mods(h.instrument_bags, j, h.instrument_mods);
            instrument_level = level_mods(global_mods, own);
            bool has_sample = false;
            const auto [g0, g1] = gens(h.instrument_bags, j, h.instrument_gens.size());
            for (uint32_t g = g0; g < g1; ++g) {
                if (!step()) return;
                const Generator &gen = h.instrument_gens[g];
                if (gen.op == kSampleOp) {
                    // The sample closes the zone; what follows it is not part of it.
                    has_sample = true;
                    if (size_t{gen.amount} + 1 < h.samples.size()) make_region(z, p, gen.amount, out);
                    break;
                }
                apply(z, gen);
            }
            if (!has_sample && j == first) {
                global = z;
                has_global = true;
                global_mods = own;
            }
        }
    }

    std::vector<SoundFontRegion> preset_regions(size_t i) {
        std::vector<SoundFontRegion> out;
        const auto [first, last] = bags(h.presets, i, h.preset_bags.size());
        SoundFontRegion global;
        bool has_global = false;
        ModList global_mods;
        for (uint32_t j = first; j < last; ++j) {
            if (!step()) break;
            SoundFontRegion p = has_global ? global : preset_defaults();
            const ModList own = bag_mods(h.preset_bags, j, h.preset_mods);
            const ModList zone_mods = level_mods(global_mods, own);
            bool has_instrument = false;
            const auto [g0, g1] = gens(h.preset_bags, j, h.preset_gens.size());
            for (uint32_t g = g0; g < g1 && step(); ++g) {
                const Generator &gen = h.preset_gens[g];
                if (gen.op == kInstrumentOp) {
                    has_instrument = true;
                    preset_level = zone_mods;
                    add_instrument(gen.amount, p, out);
                } else {
                    apply(p, gen);
                }
            }
            if (!has_instrument && j == first) {
                global = p;
                has_global = true;
                global_mods = own;
            }
        }
        return out;
    }
};

void free_presets(SoundFontPreset *presets, int32_t count) {
    if (!presets) return;
    for (int32_t i = 0; i < count; ++i)
        delete[] presets[i].regions;
    delete[] presets;
}

struct PresetArray {
    SoundFontPreset *data = nullptr;
    int32_t count = 0;
    ~PresetArray() { free_presets(data, count); }
};

void build_presets(const Hydra &h, uint32_t sample_count, PresetArray &out, ModList &modulators) {
    const size_t n = h.presets.empty() ? 0 : h.presets.size() - 1;
    std::vector<uint32_t> order(n);
    for (size_t i = 0; i < n; ++i)
        order[i] = static_cast<uint32_t>(i);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        const PresetHeader &x = h.presets[a], &y = h.presets[b];
        return x.bank != y.bank ? x.bank < y.bank : x.preset < y.preset;
    });
    out.data = new SoundFontPreset[n]();
    out.count = static_cast<int32_t>(n);
    Builder builder{h, sample_count, 0, 0, {}, {}, {}};
    for (size_t slot = 0; slot < n; ++slot) {
        const PresetHeader &header = h.presets[order[slot]];
        SoundFontPreset &preset = out.data[slot];
        std::memcpy(preset.name, header.name, sizeof preset.name);
        preset.preset = header.preset;
        preset.bank = header.bank;
        const std::vector<SoundFontRegion> regions = builder.preset_regions(order[slot]);
        if (regions.empty()) continue;
        preset.regions = new SoundFontRegion[regions.size()];
        std::copy(regions.begin(), regions.end(), preset.regions);
        preset.region_count = static_cast<int32_t>(regions.size());
    }
    modulators = std::move(builder.modulators);
}

SynthEngine *parse(const SoundFontStream &s) {
    RiffChunk riff, chunk;
    if (!soundfont_read_chunk(nullptr, &riff, s) || !id_is(riff.id, "RIFF") || !id_is(riff.type, "sfbk"))
        return nullptr;
    Hydra h;
    Samples samples;
    while (riff.size >= 8) {
        if (!soundfont_read_chunk(&riff, &chunk, s)) break;
        Walk walk = Walk::Ok;
        if (id_is(chunk.id, "LIST") && id_is(chunk.type, "pdta"))
            walk = read_pdta(s, h, chunk);
        else if (id_is(chunk.id, "LIST") && id_is(chunk.type, "sdta"))
            walk = read_sdta(s, samples, chunk);
        else if (!skip_rest(s, chunk))
            walk = Walk::Lost;
        if (walk == Walk::Refused) return nullptr;
        if (walk == Walk::Lost) break;
    }
    if (!samples.present) return nullptr;
    for (bool taken : h.taken)
        if (!taken) return nullptr;

    PresetArray presets;
    ModList modulators;
    build_presets(h, samples.count, presets, modulators);
    auto mods = std::make_unique<SoundFontModulator[]>(std::max<size_t>(modulators.size(), 1));
    std::copy(modulators.begin(), modulators.end(), mods.get());
    auto engine = std::make_unique<SynthEngine>();
    engine->presets = std::exchange(presets.data, nullptr);
    engine->preset_count = presets.count;
    engine->samples = samples.data;
    engine->sample_count = samples.count;
    engine->owned_samples = samples.owned.release();
    engine->shared_count = nullptr;
    engine->modulators = mods.release();
    engine->modulator_count = static_cast<uint32_t>(modulators.size());
    return engine.release();
}

} // namespace

bool soundfont_read_chunk(RiffChunk *parent, RiffChunk *chunk, const SoundFontStream &s) {
    if (parent && parent->size < 8) return false;
    uint8_t head[8];
    if (!s.read(s.user, head, 4) || !plausible_id(reinterpret_cast<const char *>(head))) return false;
    if (!s.read(s.user, head + 4, 4)) return false;
    std::memcpy(chunk->id, head, 4);
    chunk->size = le32(head + 4);
    chunk->pad = chunk->size & 1;
    std::memset(chunk->type, 0, 4);
    const bool riff = id_is(chunk->id, "RIFF");
    if (riff && parent) return false;
    if (parent) {
        // In 64 bits: a size near FFFFFFFFh plus its header must not wrap.
        const uint64_t whole = uint64_t{chunk->size} + chunk->pad + 8;
        if (whole > parent->size) return false;
        parent->size -= static_cast<uint32_t>(whole);
    }
    if (riff || id_is(chunk->id, "LIST")) {
        if (chunk->size < 4 || !s.read(s.user, chunk->type, 4) || !plausible_id(chunk->type)) return false;
        chunk->size -= 4;
    }
    return true;
}

SynthEngine *soundfont_parse(const SoundFontStream &stream) {
    try {
        return parse(stream);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void soundfont_free_parse(SynthEngine *engine) {
    if (!engine) return;
    const bool last = !engine->shared_count || engine->shared_count->fetch_sub(1) == 1;
    if (last) {
        free_presets(engine->presets, engine->preset_count);
        delete[] engine->modulators;
        std::free(engine->owned_samples);
        delete engine->shared_count;
    }
    delete engine;
}
