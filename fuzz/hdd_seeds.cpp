// Seeds of the hard-disk image target: one small image of every format,
// built by the storage tests' own header builders.
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/hdd_fuzz.h"
#include "tests/storage/hdd_images.h"

void make_hdd_seeds(const std::filesystem::path &dir) {
    struct Seed {
        uint8_t name; // index into kFuzzHddNames
        uint8_t flags;
        Bytes image;
    };
    const Bytes data = marker_payload(32, 512); // 2 cylinders x 2 heads x 8 sectors
    // A footer cut from 512 to 511 bytes, its checksum redone after the cut.
    Bytes short_footer = vhd_footer(2, 2, 8, "tst ", data.size());
    short_footer.pop_back();
    vhd_fix_checksum(short_footer, 511);
    // This footer's 3 x 2 x 8 = 48 sectors exceed the 32 in `data`, so its geometry and the data
    // size disagree.
    Bytes qemu_short = vhd_footer(3, 2, 8, "qemu", data.size());
    // Name 8 has no extension, so its two rows put an NHD and an HDI header under a name that
    // tells nothing of the format.
    const Seed seeds[] = {
        {0, 0, concat(thd_header(1), marker_payload(264, 256))},
        {1, 1, concat(nhd_header(512, 2, 2, 8, 512), data)},
        {2, 0, concat(hdi_header(64, 0, 512, 8, 2, 2), data)},
        {3, 0, concat(slh_header(512, 2, 2, 8), data)},
        {4, 1, concat(data, vhd_footer(2, 2, 8, "tst ", data.size()))},
        {4, 0, concat(data, short_footer)},
        {9, 0, concat(data, qemu_short)},
        {5, 1, concat(virtual98_header(512, 8, 2, 2, 32), data)},
        {6, 1, marker_payload(200, 512)},
        {6, 3, marker_payload(256, 512)},
        {7, 1, marker_payload(256, 512)},
        {8, 0, concat(nhd_header(512, 2, 2, 8, 256), marker_payload(32, 256))},
        {8, 1, concat(hdi_header(4096, uint32_t(data.size()), 512, 8, 2, 2), data)},
    };
    int n = 0;
    for (const Seed &s : seeds) {
        Bytes file = s.image;
        // The target takes these two bytes off again before it writes the image, so their order
        // and count must match its layout and kFuzzHddHeader.
        file.insert(file.begin(), {s.name, s.flags});
        fuzz_write_file((dir / ("seed" + std::to_string(n++) + ".bin")).string(), file.data(), file.size());
    }
}
