// libFuzzer target: any bytes as a state file, loaded into a running machine,
// which then runs a frame on whatever was restored. A load never crashes,
// hangs or allocates beyond what the file itself holds, gives -1, 0 or the
// warning bit, and leaves nothing that makes the next frame misbehave.
//
// Drawing the frame rebuilds the whole screen after a load and costs more
// than the load itself, so one input in four (chosen by its bytes, so that a
// replayed input takes the same path) has its frame drawn; the others run
// the same frame undrawn, which meets the restored CPU, events and devices.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "display/cgrom.h"
#include "display/font.h"
#include "fuzz/fuzz_support.h"
#include "bus/event.h"
#include "bus/iocore.h"
#include "bus/memory.h"
#include "machine/pccore.h"
#include "machine/statsave.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t *data, size_t size, size_t max_size);

namespace {

std::string state_path;

constexpr uint32_t kDrawnShare = 4; // one input in this many has its frame drawn

// FNV-1a over the input: the same bytes always choose the same path.
uint32_t input_hash(const uint8_t *data, size_t size) {
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 16777619u;
    return hash;
}

// Most byte-level mutations break the chunk structure, and the survey refuses
// the file before any record is read. Half of the mutations therefore change
// a few bytes inside one chunk's data and keep every header intact, so that
// hostile record contents reach the owners' checks.
size_t mutate_inside_a_chunk(uint8_t *data, size_t size, std::minstd_rand &rng) {
    struct Span {
        size_t start, size;
    };
    Span spans[1024];
    size_t count = 0;
    size_t at = kStatsaveFileHeaderSize;
    while (count < std::size(spans) && at <= size && size - at >= kStatsaveChunkHeaderSize) {
        uint32_t len;
        std::memcpy(&len, data + at + 12, 4);
        const size_t start = at + kStatsaveChunkHeaderSize;
        if (len > size - start) break;
        if (len) spans[count++] = {start, len};
        at = start + ((size_t{len} + 15) & ~size_t{15});
    }
    if (!count) return 0;
    const Span span = spans[rng() % count];
    const size_t offset = rng() % span.size;
    const size_t window = std::min<size_t>(span.size - offset, 16);
    uint8_t bytes[16];
    std::memcpy(bytes, data + span.start + offset, window);
    const size_t changed = LLVMFuzzerMutate(bytes, window, window);
    std::memcpy(data + span.start + offset, bytes, changed);
    return size;
}

} // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t max_size, unsigned int seed) {
    std::minstd_rand rng(seed);
    if (rng() & 1) {
        if (const size_t kept = mutate_inside_a_chunk(data, size, rng)) return kept;
    }
    return LLVMFuzzerMutate(data, size, max_size);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    state_path = fuzz_scratch_dir() + "/input.sav";
    fuzz_power_on();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_write_file(state_path, data, size);
    const int result = statsave_load(state_path.c_str());
    if (result != -1 && result != 0 && result != kStatsaveWarning) fuzz_fail("unexpected load result");
    if (result == -1) return 0; // refused: the machine is as it was, or freshly powered on

    constexpr uint32_t kLastSlot = kFontRomSize - kFontSlotSize;
    if (cg_window.low > kLastSlot || cg_window.high > kLastSlot) fuzz_fail("CG window outside the font");
    if (event_queue.queued > EVENT_SLOTS || event_queue.fired > EVENT_SLOTS) fuzz_fail("event lists overflow");
    // The restored display state first meets the guest through the CG ports,
    // the CG window and the plane windows (GRCG and EGC when the file enabled
    // them); then a whole frame runs, drawn for a share of the inputs.
    iocore_out8(0xA9, 0x5A);
    (void)iocore_inp8(0xA9);
    for (uint32_t a = 0xA4000; a < 0xA4020; ++a) (void)memory_read8(a);
    memory_write8(0xA4001, 0x5A);
    for (uint32_t a = 0xA8000; a < 0xA8040; a += 2) {
        memory_write16(a, 0xA55A);
        (void)memory_read16(a);
    }
    pccore_exec_frame(input_hash(data, size) % kDrawnShare == 0 ? 1 : 0);
    return 0;
}
