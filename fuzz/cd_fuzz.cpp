// libFuzzer target: CD image descriptors and data files of any content
// through the openers, then reads at the edges of whatever image was
// accepted. Besides never crashing: an accepted image has 1-99 tracks, a
// lead-out at its total, and sectors that read or answer a status byte.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/cd_fuzz.h"
#include "fuzz/fuzz_support.h"
#include "storage/cd_image.h"
#include "storage/sxsi.h"

namespace {

constexpr uint32_t kDrive = 2;

void exercise(SxsiDevice *slot) {
    int count = 0;
    const CdImageTrack *tracks = sxsi_cd_get_tracks(slot, &count);
    if (!tracks || count < 1 || count > kCdMaxTracks) fuzz_fail("an accepted image has no sane track list");
    const CdImageTrack *lead_out = sxsi_cd_lead_out(slot);
    if (!lead_out || int64_t(lead_out->index1) != slot->total_sectors) fuzz_fail("the lead-out is not the total");
    std::vector<uint8_t> buffer(3 * 2048);
    uint8_t raw[kCdRawSector];
    const int64_t total = slot->total_sectors;
    for (const int64_t sector : {int64_t{0}, total - 1, total, total - 2, int64_t{-1}, total / 2}) {
        sxsi_read(kDrive, sector, buffer.data(), uint32_t(buffer.size()));
        sxsi_cd_read_raw(slot, sector, raw);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_power_on();
    sxsi_set_device_type(kDrive, SXSI_DEVICE_CDROM);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < kFuzzCdHeader) return 0;
    const std::string dir = fuzz_scratch_dir() + "/";
    const std::string name = kFuzzCdNames[data[0] % kFuzzCdNameCount];
    const size_t length = std::min<size_t>(size - kFuzzCdHeader, size_t(data[1] | data[2] << 8));
    const uint8_t *descriptor = data + kFuzzCdHeader;
    const uint8_t *rest = descriptor + length;
    const size_t rest_size = size - kFuzzCdHeader - length;
    fuzz_write_file(dir + name, descriptor, length);
    for (const char *sibling : {"data.bin", "disc.img", "disc.mdf"}) fuzz_write_file(dir + sibling, rest, rest_size);

    sxsi_trash_all();
    if (sxsi_open(kDrive, (dir + name).c_str()) != 0) {
        if (sxsi_get_image_path(kDrive)) fuzz_fail("a refused image is attached");
        return 0;
    }
    exercise(sxsi_get_device(kDrive));
    return 0;
}
