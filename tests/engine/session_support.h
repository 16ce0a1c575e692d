#pragma once
// A session of the in-process engine with no folders, media or options: the
// machine behind it is whatever the linked modules provide.
#include <cstdint>
#include <cstring>

#include "cpu/cpu_state.h"
#include "cpu/segments.h"
#include "engine/core_descriptor.h"
#include "engine/session.h"
#include "bus/memory.h"

// `options_json` (a flat object of option texts) may choose some options,
// `media_json` (bay: path) mount some media.
inline Pc98Session *create_plain_session(const CoreHostCallbacks *callbacks = nullptr,
                                         const char *options_json = nullptr, const char *media_json = nullptr) {
    SessionCreateParams params{};
    params.size = sizeof params;
    params.sample_rate = 44100;
    params.options_json = options_json;
    params.media_json = media_json;
    return session_create(&params, callbacks);
}

// Parks the guest in a closed loop (CLI; JMP $ at `address`, CS = 0) with
// interrupts off, so that nothing but the test writes to the machine (the
// BIOS's own screen would otherwise draw over it).
inline void park_session_cpu(uint32_t address) {
    static constexpr uint8_t kLoop[] = {0xFA, 0xEB, 0xFE};
    std::memcpy(main_memory + address, kLoop, sizeof kLoop);
    cpu_init_segment_real(SEG_CS, 0, &cpu_state.sreg_cache[SEG_CS]);
    cpu_state.eip = address;
    cpu_state.eflags &= ~FLAG_IF;
    cpu_state.halted = 0;
}

// Places a real-mode program at `address` (a multiple of 16) and starts it
// there with interrupts off: CS = address / 16, IP = 0.
inline void start_session_program(const uint8_t *program, size_t size, uint32_t address) {
    std::memcpy(main_memory + address, program, size);
    cpu_init_segment_real(SEG_CS, address >> 4, &cpu_state.sreg_cache[SEG_CS]);
    cpu_state.eip = 0;
    cpu_state.eflags &= ~FLAG_IF;
    cpu_state.halted = 0;
}
