#pragma once
// What the sound board tests and the sound fuzz target do to a running
// machine besides port accesses: pull audio as the host pulls it, block by
// block, and change the board set through the emulator system port.
#include <cstdint>
#include <vector>

#include "bus/iocore.h"
#include "sound/stream.h"

// `blocks` host blocks of interleaved stereo.
inline std::vector<int32_t> sound_render_blocks(uint32_t blocks) {
    std::vector<int32_t> out;
    for (uint32_t i = 0; i < blocks; ++i) {
        int32_t *pcm = sound_lock_pcm();
        if (!pcm) break;
        out.insert(out.end(), pcm, pcm + 2 * sound_stream.block_frames);
        sound_unlock_pcm(pcm);
    }
    return out;
}

// The emulator system port's board change (its "changeconfig" item 2):
// the set is unbound, reset as `id` and bound again on the running machine.
inline void sound_change_board(uint8_t id) {
    for (uint8_t b : {uint8_t(0), uint8_t(0), id, uint8_t(2)})
        iocore_out8(0x07ED, b);
    for (const char *p = "changeconfig"; *p; ++p)
        iocore_out8(0x07EF, uint8_t(*p));
}
