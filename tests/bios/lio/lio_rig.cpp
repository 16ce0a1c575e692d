/*
 * Runs lists of LIO calls through a guest program on one booted machine and reads the results from
 * guest memory. lio_rig_start writes the calls and points the CPU at the program, lio_rig_run
 * steps frames until the done word is set, and lio_rig_answers reads each call's entry back. The
 * machine must be booted first, and extra data goes in between start and run.
 */
#include "lio_rig.h"

#include <gtest/gtest.h>

#include <cstring>

#include "cpu/cpu.h"
#include "cpu/segments.h"
#include "machine/pccore.h"
#include "tests/bios/message_boot.h"

extern const uint8_t lio_calls_program[];
extern const size_t lio_calls_program_size;

namespace {

constexpr uint32_t kProgram = 0x8000;
constexpr uint32_t kDone = 0x06F0;
constexpr uint32_t kList = 0x0700;
// An offset in the LIO's segment, unlike the linear addresses above.
constexpr uint16_t kBlocks = 0x2000;
constexpr uint32_t kPlaneSize = 0x8000;
bool booted = false;
size_t call_count = 0;

} // namespace

void lio_rig_boot() {
    if (booted) return;
    boot_plain_machine_to_message();
    booted = true;
}

void lio_rig_shutdown() {
    if (!booted) return;
    pccore_term();
    booted = false;
}

void lio_rig_start(const std::vector<LioCall> &calls) {
    for (uint32_t base : kLioPlanes) std::memset(&main_memory[base], 0, kPlaneSize);
    std::memset(lio_data(0), 0, 0x10000);
    std::memcpy(&main_memory[kProgram], lio_calls_program, lio_calls_program_size);
    memory_store16(&main_memory[kDone], 0);
    memory_store16(&main_memory[kList], uint16_t(calls.size()));
    uint16_t block = kBlocks;
    for (size_t i = 0; i < calls.size(); i++) {
        const LioCall &c = calls[i];
        // An entry is 8 bytes: call index (A0h-AFh as 0-15, CEh as 16), AH, block offset, then two
        // answer words, zeroed here.
        uint8_t *entry = &main_memory[kList + 2 + 8 * i];
        entry[0] = uint8_t(c.interrupt == 0xCE ? 16 : c.interrupt - 0xA0);
        entry[1] = c.ah;
        memory_store16(entry + 2, block);
        memory_store32(entry + 4, 0);
        if (!c.block.bytes.empty()) std::memcpy(lio_data(block), c.block.bytes.data(), c.block.bytes.size());
        // Blocks sit 64 bytes apart, so a longer one would be overwritten by the next.
        block = uint16_t(block + 64);
    }
    call_count = calls.size();
    // Segment 0800h with EIP 0 is linear 8000h, kProgram.
    cpu_init_segment_real(SEG_CS, 0x0800, &cpu_state.sreg_cache[SEG_CS]);
    cpu_state.eip = 0;
    cpu_state.halted = 0;
}

bool lio_rig_done() {
    return main_memory[kDone] != 0;
}

bool lio_rig_run(int frames) {
    for (int frame = 0; frame < frames && !lio_rig_done(); frame++) pccore_exec_frame(0);
    return lio_rig_done();
}

std::vector<LioAnswer> lio_rig_answers() {
    std::vector<LioAnswer> answers;
    for (size_t i = 0; i < call_count; i++) {
        const uint8_t *entry = &main_memory[kList + 2 + 8 * i];
        answers.push_back(LioAnswer{memory_load16(entry + 4), memory_load16(entry + 6)});
    }
    return answers;
}

std::vector<LioAnswer> lio_rig_call(const std::vector<LioCall> &calls, int frames) {
    lio_rig_start(calls);
    // Does not stop the test, so after a timeout the answers are still returned, zero for calls
    // not reached.
    EXPECT_TRUE(lio_rig_run(frames)) << "the calls did not return";
    return lio_rig_answers();
}

uint8_t lio_plane_byte(int plane, int x, int y) {
    return main_memory[kLioPlanes[plane] + uint32_t(y * 80 + (x >> 3))];
}

// Dot (10, 1) is bit 5 (mask 20h) of byte 81 in each plane.
uint8_t lio_dot(int x, int y) {
    uint8_t colour = 0;
    for (int p = 0; p < 4; p++)
        if (lio_plane_byte(p, x, y) & (0x80 >> (x & 7))) colour |= uint8_t(1 << p);
    return colour;
}

// Counts bytes, not dots: eight dots in one byte add 1.
uint32_t lio_ink_bytes() {
    uint32_t n = 0;
    for (uint32_t base : kLioPlanes)
        for (uint32_t i = 0; i < kPlaneSize; i++) n += main_memory[base + i] != 0;
    return n;
}
