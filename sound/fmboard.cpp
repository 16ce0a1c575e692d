// The sound board catalogue: the 27 sets, their set-ups in reset and bind
// order, the "FMBOARD" chunk and the OPN joystick connector.
#include "sound/fmboard.h"

#include <cstring>
#include <iterator>
#include <vector>

#include "core/host_platform.h"
#include "board/keystat.h"
#include "core/machine_config.h"
#include "core/statsave.h"
#include "sound/amd98.h"
#include "sound/beep.h"
#include "sound/board118.h"
#include "sound/board14.h"
#include "sound/boards_opn.h"
#include "sound/classic_fm.h"
#include "sound/cs4231.h"
#include "sound/opl.h"
#include "sound/opl3_chip.h"
#include "sound/opna.h"
#include "sound/pcm86.h"
#include "sound/sb16.h"
#include "sound/stream.h"

uint32_t sound_board_id;
FmboardExtension fmboard_extension;
uint8_t fmboard_rapidfire;
OplChip opl_chips[kOplChips];

namespace {

// The set-ups a row runs. Their order here is the bind order; a row lists
// its set-ups in reset order.
enum Setup : uint8_t {
    SETUP_26K,
    SETUP_86,
    SETUP_26K_86,
    SETUP_118,
    SETUP_SPEAK,
    SETUP_SPARK,
    SETUP_ORCHESTRA,
    SETUP_MM_ORCHESTRA,
    SETUP_L_ORCHESTRA,
    SETUP_OTOMI,
    SETUP_OTOMI_86,
    SETUP_SB16,
    SETUP_14,
    SETUP_AMD98,
    SETUP_COUNT,
};

// One set-up in a row, with its argument: the 86's Board86Variant, the
// Speak Board's chip, the Sound Orchestra's V flag.
struct SetupCall {
    Setup setup;
    uint8_t arg;
};

struct CatalogueRow {
    SoundBoardInfo info;
    uint8_t count;
    SetupCall calls[3];
};

constexpr SetupCall k86Plain = {SETUP_86, BOARD86_PLAIN};
constexpr SetupCall k86Adpcm = {SETUP_86, BOARD86_ADPCM};

const CatalogueRow kRows[] = {
    {{SOUND_BOARD_NONE, "None", 0x000}, 0, {}},
    {{SOUND_BOARD_14, "PC9801-14", 0x001}, 1, {{SETUP_14, 0}}},
    {{SOUND_BOARD_26K, "PC9801-26K", 0x002}, 1, {{SETUP_26K, 0}}},
    {{SOUND_BOARD_86, "PC9801-86", 0x082}, 1, {k86Plain}},
    {{SOUND_BOARD_26K_86, "PC9801-26K+86", 0x086}, 1, {{SETUP_26K_86, 0}}},
    {{SOUND_BOARD_118, "PC9801-118", 0x302}, 1, {{SETUP_118, 0}}},
    {{SOUND_BOARD_86_ADPCM, "PC9801-86+ADPCM", 0x082}, 1, {k86Adpcm}},
    {{SOUND_BOARD_SPEAK, "Speak Board", 0x002}, 1, {{SETUP_SPEAK, 0}}},
    {{SOUND_BOARD_LITTLE_ORCHESTRA_L, "Little Orchestra L", 0x002}, 1, {{SETUP_L_ORCHESTRA, 0}}},
    {{SOUND_BOARD_86_SPEAK, "PC9801-86+Speak Board", 0x086}, 2, {{SETUP_SPEAK, 1}, k86Plain}},
    {{SOUND_BOARD_MULTIMEDIA_ORCHESTRA, "Multimedia Orchestra", 0x202}, 1, {{SETUP_MM_ORCHESTRA, 0}}},
    {{SOUND_BOARD_OTOMI, "Otomi-chanx2", 0x01E}, 1, {{SETUP_OTOMI, 0}}},
    {{SOUND_BOARD_ORCHESTRA, "Sound Orchestra", 0x202}, 1, {{SETUP_ORCHESTRA, 0}}},
    {{SOUND_BOARD_SPARK, "Spark Board", 0x006}, 1, {{SETUP_SPARK, 0}}},
    {{SOUND_BOARD_SB16, "Sound Blaster 16", 0x600}, 1, {{SETUP_SB16, 0}}},
    {{SOUND_BOARD_86_MATEX_SB16, "PC9801-86+Mate-X+SB16", 0x782}, 3, {{SETUP_SB16, 0}, {SETUP_118, 0}, k86Adpcm}},
    {{SOUND_BOARD_MATEX_SB16, "Mate-X+SB16", 0x700}, 2, {{SETUP_SB16, 0}, {SETUP_118, 0}}},
    {{SOUND_BOARD_86_SB16, "PC9801-86+SB16", 0x682}, 2, {{SETUP_SB16, 0}, k86Adpcm}},
    {{SOUND_BOARD_118_SB16, "PC9801-118+SB16", 0x786}, 2, {{SETUP_SB16, 0}, {SETUP_118, 0}}},
    {{SOUND_BOARD_86_118_SB16, "PC9801-86+118+SB16", 0x786}, 3, {{SETUP_SB16, 0}, {SETUP_118, 0}, k86Adpcm}},
    {{SOUND_BOARD_OTOMI_86, "Otomi-chanx2+86", 0x0BE}, 1, {{SETUP_OTOMI_86, 0}}},
    {{SOUND_BOARD_MATEX, "Mate-X PCM", 0x102}, 1, {{SETUP_118, 0}}},
    {{SOUND_BOARD_86_MATEX, "PC9801-86+Mate-X", 0x182}, 2, {{SETUP_118, 0}, k86Adpcm}},
    {{SOUND_BOARD_86_118, "PC9801-86+118", 0x386}, 2, {{SETUP_118, 0}, k86Adpcm}},
    {{SOUND_BOARD_WAVESTAR, "WaveStar", 0x182}, 2, {{SETUP_118, 0}, {SETUP_86, BOARD86_WAVESTAR}}},
    {{SOUND_BOARD_AMD98, "AMD-98", 0x040}, 1, {{SETUP_AMD98, 0}}},
    {{SOUND_BOARD_ORCHESTRA_V, "Sound Orchestra-V", 0x202}, 1, {{SETUP_ORCHESTRA, 1}}},
};
static_assert(std::size(kRows) == 27);


const CatalogueRow *find_row(uint32_t id) {
    for (const CatalogueRow &row : kRows)
        if (row.info.id == id) return &row;
    return nullptr;
}

void reset_setup(const MachineConfig &config, const SetupCall &call) {
    switch (call.setup) {
    case SETUP_26K: board26k_reset(config); break;
    case SETUP_86: board86_reset(config, Board86Variant(call.arg)); break;
    case SETUP_26K_86: board26k86_reset(config); break;
    case SETUP_118: board118_reset(config); break;
    case SETUP_SPEAK: speakboard_reset(config, call.arg); break;
    case SETUP_SPARK: sparkboard_reset(config); break;
    case SETUP_ORCHESTRA: orchestra_reset(config, call.arg != 0); break;
    case SETUP_MM_ORCHESTRA: mmorchestra_reset(config); break;
    case SETUP_L_ORCHESTRA: lorchestra_reset(config); break;
    case SETUP_OTOMI: otomi_reset(config); break;
    case SETUP_OTOMI_86: otomi86_reset(config); break;
    case SETUP_SB16: sb16_reset(config); break;
    case SETUP_14: break; // the common step already loaded its ROM
    case SETUP_AMD98: amd98_reset(config); break;
    case SETUP_COUNT: break;
    }
}

using BindFn = void (*)();
struct SetupPorts {
    BindFn bind;
    BindFn unbind;
};
constexpr SetupPorts kSetupPorts[SETUP_COUNT] = {
    {board26k_bind, board26k_unbind},       {board86_bind, board86_unbind},
    {board26k86_bind, board26k86_unbind},   {board118_bind, board118_unbind},
    {speakboard_bind, speakboard_unbind},   {sparkboard_bind, sparkboard_unbind},
    {orchestra_bind, orchestra_unbind},     {mmorchestra_bind, mmorchestra_unbind},
    {lorchestra_bind, lorchestra_unbind},   {otomi_bind, otomi_unbind},
    {otomi86_bind, otomi86_unbind},         {sb16_bind, sb16_unbind},
    {board14_bind, board14_unbind},         {amd98_bind, amd98_unbind},
};

bool row_has(const CatalogueRow &row, Setup setup) {
    for (uint32_t i = 0; i < row.count; ++i)
        if (row.calls[i].setup == setup) return true;
    return false;
}

// Binds or unbinds the current set's set-ups in the fixed order.
void walk_setups(bool bind) {
    const CatalogueRow *row = find_row(sound_board_id);
    if (!row) return;
    for (uint32_t s = 0; s < SETUP_COUNT; ++s) {
        if (!row_has(*row, Setup(s))) continue;
        (bind ? kSetupPorts[s].bind : kSetupPorts[s].unbind)();
    }
}

// ---- "FMBOARD" -------------------------------------------------------------------------------

constexpr uint32_t kChunkMarker = 255;

int write_sized(StatsaveHandle *h, const void *record, uint32_t size) {
    return statsave_write(h, &size, sizeof size) | statsave_write(h, record, size);
}

// A part with a size word: no more than the record, the rest zeros. A null
// record passes over the part.
int read_sized(StatsaveHandle *h, void *record, uint32_t size) {
    uint32_t stored = 0;
    if (statsave_read(h, &stored, sizeof stored) || stored > size) return -1;
    if (!record) return statsave_skip(h, stored);
    std::memset(static_cast<uint8_t *>(record) + stored, 0, size - stored);
    return statsave_read(h, record, stored);
}

// The OPL3 slots: a size word and the chip's image (size 0 for an empty
// slot). A stored image goes to the slot's chip when there is one and it is
// of the chip's size; anything else is read past.
int save_opl3_slots(StatsaveHandle *h) {
    int r = 0;
    for (Opl3Chip *chip : opl3_chips) {
        const uint32_t size = chip ? opl3_save_state(chip, nullptr) : 0;
        r |= statsave_write(h, &size, sizeof size);
        if (!size) continue;
        std::vector<uint8_t> image(size);
        opl3_save_state(chip, image.data());
        r |= statsave_write(h, image.data(), size);
    }
    return r;
}

int load_opl3_slots(StatsaveHandle *h, bool apply) {
    for (Opl3Chip *chip : opl3_chips) {
        uint32_t size = 0;
        if (statsave_read(h, &size, sizeof size)) return -1;
        if (apply && chip && size == opl3_save_state(chip, nullptr)) {
            std::vector<uint8_t> image(size);
            if (statsave_read(h, image.data(), size)) return -1;
            opl3_load_state(chip, image.data(), size);
            continue;
        }
        if (statsave_skip(h, size)) return -1;
    }
    return 0;
}

} // namespace

const SoundBoardInfo *fmboard_catalogue_row(uint32_t index) {
    return index < std::size(kRows) ? &kRows[index].info : nullptr;
}

const SoundBoardInfo *fmboard_find(uint32_t id) {
    const CatalogueRow *row = find_row(id);
    return row ? &row->info : nullptr;
}

uint8_t fmboard_id_of_option(const char *text) {
    if (text)
        for (const CatalogueRow &row : kRows)
            if (std::strcmp(row.info.option, text) == 0) return row.info.id;
    return SOUND_BOARD_86;
}

uint32_t fmboard_part_mask(uint32_t id) {
    const CatalogueRow *row = find_row(id);
    return row ? row->info.part_mask : 0;
}

void fmboard_construct() {
    for (OpnaChip &chip : opna_chips) opna_clear(&chip);
    for (OplChip &chip : opl_chips) opl_construct(&chip);
}

void fmboard_destruct() {
    for (OpnaChip &chip : opna_chips) opna_destroy_engine(&chip);
    for (OplChip &chip : opl_chips) opl_destruct(&chip);
    sb16_destroy_opl3();
    for (Opl3Chip *&chip : opl3_chips) {
        opl3_destroy(chip);
        chip = nullptr;
    }
}

void fmboard_reset(const MachineConfig &config, uint32_t id) {
    soundrom_reset();
    beep_reset();
    // A new set starts from bare chips; the same set keeps its engines
    // until its set-ups reset them.
    if (id != sound_board_id) {
        for (OpnaChip &chip : opna_chips) opna_reset(&chip, 0);
        for (OplChip &chip : opl_chips) opl_reset(&chip, 0);
        for (Opl3Chip *&chip : opl3_chips) {
            opl3_destroy(chip);
            chip = nullptr;
        }
    }
    fmboard_extension = nullptr;
    pcm86_reset();
    cs4231_reset();
    board14_reset(config, id == SOUND_BOARD_14);
    amd98_reset(config);

    const CatalogueRow *row = find_row(id);
    sound_board_id = row ? id : uint32_t{SOUND_BOARD_NONE};
    if (row)
        for (uint32_t i = 0; i < row->count; ++i) reset_setup(config, row->calls[i]);
    classic_fm_set_reverb(config.spb_reverb_ch, config.spb_reverb_level);
}

void fmboard_bind() {
    walk_setups(true);
    sound_register_stream(&beep_state, beep_render);
}

void fmboard_unbind() {
    walk_setups(false);
}

void fmboard_set_extension(FmboardExtension callback) {
    fmboard_extension = callback;
}

void fmboard_call_extension(uint32_t value) {
    if (fmboard_extension) fmboard_extension(uint8_t(value));
}

uint8_t fmboard_joystick_read(const OpnaChip *chip) {
    const MachineConfig &config = machine_config;
    fmboard_rapidfire ^= 0xF0;
    uint8_t value;
    if (chip->s.reg[0x0F] & 0x40) {
        value = config.joy_mode == 2 ? keystat_get_joy_bits() : uint8_t(0xFF);
    } else {
        value = host_pad_read();
        if (config.joy_mode == 1) value &= keystat_get_joy_bits();
    }
    if (config.joy_rapid) value |= fmboard_rapidfire;
    // The two upper buttons also act as buttons 1 and 2.
    const uint8_t c = uint8_t(value & ((value >> 2) | 0xCF));
    uint8_t result = c;
    if (config.joy_swap) result = uint8_t((value & 0xCF) | ((c & 0x10) << 1) | ((c & 0x20) >> 1));
    return uint8_t((result & 0x3F) | chip->s.timer_jumper);
}

namespace {

// The WaveStar's records first lacked its 118 side: its OPN (chip 1) and
// its OPL3, so that a load left them silent mid-note. They follow the
// set's first layout, so that records without them still load.
constexpr uint32_t kWavestarTrailer = (kFmboardPartOpna0 << 1) | kFmboardPartOpl;

uint32_t trailer_mask(uint32_t id) {
    return id == SOUND_BOARD_WAVESTAR ? kWavestarTrailer : 0;
}

int save_parts(StatsaveHandle *h, uint32_t mask) {
    int r = 0;
    if (mask & kFmboardPartTms3631) r |= write_sized(h, &board14, sizeof board14);
    for (uint32_t n = 0; n < kOpnaChips; ++n)
        if (mask & (kFmboardPartOpna0 << n)) r |= opna_save_state(&opna_chips[n], h);
    if (mask & kFmboardPartPcm86) r |= write_sized(h, &pcm86, sizeof pcm86);
    if (mask & kFmboardPartCs4231) r |= write_sized(h, &cs4231, sizeof cs4231);
    if (mask & kFmboardPartAmd98) r |= amd98_save_state(h);
    if (mask & kFmboardPartOpl) {
        for (OplChip &chip : opl_chips) r |= opl_save_state(&chip, h);
        r |= save_opl3_slots(h);
    }
    if (mask & kFmboardPartSb16) r |= write_sized(h, &ct1741, sizeof ct1741);
    return r;
}

// Reads the parts into the chips, or without `apply` only checks them (the
// machine unchanged). -1, or 0 with kStatsaveWarning for a chip whose record
// does not fit it.
int load_parts(StatsaveHandle *h, uint32_t mask, bool apply) {
    int r = 0;
    if (mask & kFmboardPartTms3631) {
        if (read_sized(h, apply ? &board14 : nullptr, sizeof board14)) return -1;
        if (apply) board14_restore_keys();
    }
    for (uint32_t n = 0; n < kOpnaChips; ++n) {
        if (!(mask & (kFmboardPartOpna0 << n))) continue;
        const int chip = opna_load_state(apply ? &opna_chips[n] : nullptr, h);
        if (chip < 0) return -1;
        r |= chip;
    }
    if ((mask & kFmboardPartPcm86) && read_sized(h, apply ? &pcm86 : nullptr, sizeof pcm86)) return -1;
    if ((mask & kFmboardPartCs4231) && read_sized(h, apply ? &cs4231 : nullptr, sizeof cs4231)) return -1;
    if ((mask & kFmboardPartAmd98) && amd98_load_state(h, apply)) return -1;
    if (mask & kFmboardPartOpl) {
        for (OplChip &chip : opl_chips)
            if (opl_load_state(apply ? &chip : nullptr, h)) return -1;
        if (load_opl3_slots(h, apply)) return -1;
    }
    if ((mask & kFmboardPartSb16) && read_sized(h, apply ? &ct1741 : nullptr, sizeof ct1741)) return -1;
    return r;
}

// The chunk's head and parts for the board it names: the board id, or -1
// when a part is cut short or holds what no board could have saved. The
// older layout (no marker) was never written by this system: -2.
int64_t walk_chunk(StatsaveHandle *h, bool apply, int &result) {
    uint32_t head[2];
    if (statsave_read(h, head, sizeof head[0])) return -1;
    if (head[0] != kChunkMarker) return -2;
    if (statsave_read(h, &head[1], sizeof head[1])) return -1;
    if (apply) fmboard_reset(machine_config, head[1]);
    // An id the catalogue lacks resets to no board.
    const uint32_t id = find_row(head[1]) ? head[1] : uint32_t{SOUND_BOARD_NONE};
    const int parts = load_parts(h, fmboard_part_mask(id), apply);
    if (parts < 0) return -1;
    result |= parts;
    if (h->position < h->header.size) {
        const int trailer = load_parts(h, trailer_mask(id), apply);
        if (trailer < 0) return -1;
        result |= trailer;
    }
    return id;
}

} // namespace

int fmboard_save_state(StatsaveHandle *h) {
    const uint32_t head[2] = {kChunkMarker, sound_board_id};
    int r = statsave_write(h, head, sizeof head);
    r |= save_parts(h, fmboard_part_mask(sound_board_id));
    r |= save_parts(h, trailer_mask(sound_board_id));
    return r ? -1 : 0;
}

int fmboard_check_state(StatsaveHandle *h) {
    int result = 0;
    return walk_chunk(h, false, result) == -1 ? -1 : 0;
}

int fmboard_load_state(StatsaveHandle *h) {
    int result = 0;
    const int64_t id = walk_chunk(h, true, result);
    if (id == -1) return -1;
    if (id == -2) return kStatsaveWarning;
    const uint32_t mask = fmboard_part_mask(sound_board_id);

    pcm86_update_volume();
    // The extension switch is the 86's where the set has one (its board
    // byte holds it; the set's callback is the 86's): the 118's identity
    // byte beside it belongs to the other chip.
    opna_extension_restoring = true;
    if (mask & kFmboardPartPcm86) fmboard_call_extension(pcm86.board & 1);
    if (mask & kFmboardPartCs4231) {
        cs4231_after_load();
        if (!(mask & kFmboardPartPcm86)) fmboard_call_extension(cs4231.board_id & 1);
    }
    opna_extension_restoring = false;
    if (mask & kFmboardPartSb16) sb16_after_load();
    if (mask & kFmboardPartCs4231) board118_after_load();
    return result;
}
