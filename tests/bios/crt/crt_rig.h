#pragma once
// A plain machine booted to the system-disk message with nothing to boot,
// and one INT 18h call run as a guest program from 0000:8000h (int18_call.asm)
// through whole frames.
#include <cstddef>
#include <cstdint>

struct GuestRegs {
    uint16_t ax, bx, cx, dx, si, di, bp, ds, es;
};

struct GuestCall {
    GuestRegs out; // registers after INT 18h
    uint16_t flags;
    bool done; // the call returned within the frames allowed
};

// Guest RAM of the block the program reads and writes (0000:0600h-0629h).
inline constexpr uint32_t kGuestBlock = 0x0600;

// Powers the machine on and runs it to the message routine (once per
// program; later calls only check it still stands).
void crt_rig_boot();
void crt_rig_shutdown();
// Loads the program with `in`, runs `frames` frames or until it is done.
GuestCall crt_rig_start(const GuestRegs &in);
GuestCall crt_rig_run(int frames);
inline GuestCall crt_rig_call(const GuestRegs &in, int frames = 10) {
    crt_rig_start(in);
    return crt_rig_run(frames);
}
// Loads another program of the same shape (the block cleared, done at
// 0000:0628h), to be run by crt_rig_run.
void crt_rig_load(const uint8_t *program, size_t size);
// Runs whole frames whether or not the program is done.
void crt_rig_frames(int frames);
// Puts key words in the BIOS key buffer as INT 09h would have.
void crt_rig_put_keys(const uint16_t *words, int count);
