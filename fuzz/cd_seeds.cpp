// Seeds of the CD image target: one small image of every format, built by
// the storage tests' own container builders.
#include <string>

#include "fuzz/cd_fuzz.h"
#include "fuzz/fuzz_support.h"
#include "tests/storage/cd_images.h"

// Builds a 20-sector data track and a 4-sector audio track, wraps them in each descriptor format
// and writes every pairing to `dir` as a numbered input laid out the way the target splits it.
void make_cd_seeds(const std::filesystem::path &dir) {
    Bytes user(size_t(20) * 2048, 0);
    for (size_t i = 0; i < user.size(); i += 2048) user[i] = uint8_t(i / 2048);
    const Bytes raw = mode1_raw(user);
    const Bytes audio = audio_sectors(4, 1000.0);
    // INDEX 01 at frame 20 is where the audio begins in data.bin, right behind data sectors 0-19.
    const std::string cue = "FILE \"data.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
                            "TRACK 02 AUDIO\nPREGAP 00:00:02\nINDEX 00 00:00:19\nINDEX 01 00:00:20\n";
    const std::string ccd = ccd_sheet({{false, 2352, 20}, {true, 2352, 4}});
    struct Seed {
        uint8_t name; // index into kFuzzCdNames
        Bytes descriptor;
        Bytes data;
    };
    const Seed seeds[] = {
        {0, Bytes(cue.begin(), cue.end()), concat(raw, audio)},
        {1, Bytes(ccd.begin(), ccd.end()), concat(raw, audio)},
        {2, mds_descriptor({{false, 2048, 20}, {true, 2352, 4}}), concat(user, audio)},
        {3, nrg_image(user), {}},
        {4, raw, {}},
        {4, user, {}},
    };
    int n = 0;
    for (const Seed &s : seeds) {
        // The length has only 16 bits, low byte first: the 2048-byte-sector image is 40960 bytes,
        // stored as 00h A0h. A descriptor over 65535 bytes would spill into the data file.
        Bytes file = {s.name, uint8_t(s.descriptor.size()), uint8_t(s.descriptor.size() >> 8)};
        file.insert(file.end(), s.descriptor.begin(), s.descriptor.end());
        file.insert(file.end(), s.data.begin(), s.data.end());
        fuzz_write_file((dir / ("seed" + std::to_string(n++) + ".bin")).string(), file.data(), file.size());
    }
}
