#pragma once
// Writes SoundFont 2 files for tests: presets, instruments, zones with their
// generators, sample headers and the raw "smpl" bytes (16-bit PCM, or Ogg
// Vorbis streams for compressed files). The file is first built as a tree
// of RIFF chunks, so a test can drop, replace or mis-size any chunk before
// the bytes are written.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct RiffNode {
    std::string id;                 // four characters
    std::string list_type;          // "RIFF" and "LIST" only
    std::vector<uint8_t> data;      // plain chunks
    std::vector<RiffNode> children; // "RIFF" and "LIST"
    std::optional<uint32_t> size;   // written instead of the true size
    bool pad = true;                // a pad byte after odd-sized data
};

// Where a chunk landed in the bytes.
struct RiffPlace {
    std::string name; // the id, or the list type of a list
    size_t header;    // offset of the chunk header
    size_t data;      // offset of the data (after the list type of a list)
    size_t end;       // offset just past the data (before any pad byte)
};

// The bytes of a tree; `places` (when given) receives every chunk in file order.
std::vector<uint8_t> riff_bytes(const RiffNode &root, std::vector<RiffPlace> *places = nullptr);
// The first chunk named `name` (an id, or a list type), depth first; null when none.
RiffNode *riff_find(RiffNode &root, const std::string &name);
// Removes the first chunk named `name`; false when there is none.
bool riff_remove(RiffNode &root, const std::string &name);
const RiffPlace &riff_place(const std::vector<RiffPlace> &places, const std::string &name);

struct Sf2Generator {
    uint16_t op;
    uint16_t amount; // signed amount, or low byte and high byte of a range
};
Sf2Generator sf2_gen(uint16_t op, int32_t amount);
Sf2Generator sf2_range(uint16_t op, uint8_t low, uint8_t high);

// Operators the tests name.
enum : uint16_t {
    SF2_INSTRUMENT = 41,
    SF2_KEY_RANGE = 43,
    SF2_VELOCITY_RANGE = 44,
    SF2_SAMPLE = 53,
};

// A modulator record as the file holds it.
struct Sf2Modulator {
    uint16_t source;
    uint16_t destination;
    int16_t amount;
    uint16_t amount_source = 0;
    uint16_t transform = 0;
};

struct Sf2Zone {
    std::vector<Sf2Generator> generators; // written in this order
    std::vector<Sf2Modulator> modulators = {};
};

struct Sf2Preset {
    std::string name;
    uint16_t preset = 0;
    uint16_t bank = 0;
    std::vector<Sf2Zone> zones;       // a zone plays an instrument with SF2_INSTRUMENT
    std::optional<uint16_t> bag = {}; // a bag index that lies
};

struct Sf2Instrument {
    std::string name;
    std::vector<Sf2Zone> zones; // a zone plays a sample with SF2_SAMPLE
    std::optional<uint16_t> bag = {};
};

struct Sf2Sample {
    std::string name;
    uint32_t start = 0; // sample indices (byte offsets for compressed samples)
    uint32_t end = 0;
    uint32_t loop_start = 0;
    uint32_t loop_end = 0;
    uint32_t rate = 44100;
    uint8_t pitch = 60;
    int8_t correction = 0;
    uint16_t link = 0;
    uint16_t type = 1; // 1 mono; bit 10h marks an Ogg Vorbis stream
};

struct Sf2Font {
    std::vector<Sf2Preset> presets;
    std::vector<Sf2Instrument> instruments;
    std::vector<Sf2Sample> samples;
    std::vector<uint8_t> smpl; // the "smpl" data as it is written
};

// PCM samples as "smpl" bytes.
std::vector<uint8_t> sf2_pcm(const std::vector<int16_t> &samples);
// A font of one preset (bank 0, program 0) playing one instrument with one
// zone on one looped sample of `count` samples (a ramp, loop 100..count-100).
Sf2Font sf2_simple_font(uint32_t count = 1000);
// The chunk tree: "INFO" (with an odd-sized name and its pad byte), "sdta",
// then "pdta" with the nine hydra chunks and their terminal records.
RiffNode sf2_tree(const Sf2Font &font);
std::vector<uint8_t> sf2_bytes(const Sf2Font &font);

// Replaces the file at `path` with `bytes`; false when it cannot be written.
bool write_bytes(const std::string &path, const std::vector<uint8_t> &bytes);
