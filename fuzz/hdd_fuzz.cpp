// libFuzzer target: hard-disk image files of any content through the
// openers, then transfers at the edges of whatever disk was accepted.
// Besides never crashing: an accepted geometry lies inside the file, and no
// transfer changes a byte outside the data area or the file's size.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/hdd_fuzz.h"
#include "core/machine_config.h"
#include "storage/sxsi.h"

namespace {

std::vector<uint8_t> read_back(const std::string &path) {
    std::vector<uint8_t> bytes;
    if (FileHandle *file = file_open_read(path.c_str())) {
        bytes.resize(file_get_size(file));
        if (file_read(file, bytes.data(), bytes.size()) != bytes.size()) fuzz_fail("cannot read the image back");
        file_close(file);
    }
    return bytes;
}

// Transfers at the first and last sectors and just past the end.
void exercise(uint32_t drive, const SxsiDevice &slot) {
    std::vector<uint8_t> buffer(size_t{slot.sector_size} * 3, 0xA5);
    const int64_t total = slot.total_sectors;
    for (const int64_t sector : {int64_t{0}, total - 1, total, total - 2, int64_t{-1}}) {
        for (uint32_t count = 1; count <= 3; ++count) {
            const uint32_t bytes = count * slot.sector_size;
            sxsi_read(drive, sector, buffer.data(), bytes);
            sxsi_write(drive, sector, buffer.data(), bytes);
        }
        sxsi_format(drive, sector);
    }
    sxsi_format(drive, total - slot.sectors);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    sxsi_initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < kFuzzHddHeader) return 0;
    const std::string path = fuzz_scratch_dir() + "/" + kFuzzHddNames[data[0] % kFuzzHddNameCount];
    const uint32_t drive = (data[1] & 1) ? 0x20 : 0x00;
    machine_config.hdd_option = (data[1] & 2) ? 1 : 0;
    fuzz_write_file(path, data + kFuzzHddHeader, size - kFuzzHddHeader);
    const std::vector<uint8_t> before(data + kFuzzHddHeader, data + size);

    sxsi_set_device_type(drive, SXSI_DEVICE_HDD);
    if (sxsi_open(drive, path.c_str()) != 0) {
        if (sxsi_get_image_path(drive)) fuzz_fail("a refused image is attached");
        if (read_back(path) != before) fuzz_fail("a refused image was changed");
        return 0;
    }
    const SxsiDevice slot = *sxsi_get_device(drive);
    const uint64_t begin = slot.header_size;
    const uint64_t end = begin + uint64_t(slot.total_sectors) * slot.sector_size;
    if (slot.total_sectors <= 0 || slot.sector_size == 0 || end > before.size())
        fuzz_fail("an accepted geometry reaches past the file");
    exercise(drive, slot);
    sxsi_close(drive);

    const std::vector<uint8_t> after = read_back(path);
    if (after.size() != before.size()) fuzz_fail("a transfer changed the file's size");
    if (std::memcmp(after.data(), before.data(), begin) != 0 ||
        std::memcmp(after.data() + end, before.data() + end, before.size() - end) != 0)
        fuzz_fail("a transfer wrote outside the data area");
    return 0;
}
