#pragma once
// An OPL3 chip driven the way a board drives it: register writes through the
// four ports, blocks generated at an output rate, the four lines read back.
// At an output rate of 50,000 Hz (the native rate) output frame i is native
// frame i, halved.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sound/opl3_chip.h"
#include "sound/opl3_engine.h"
#include "tests/sound/audio_measure.h"

inline constexpr uint32_t kOpl3Native = 50000;
// Where the 512 registers and the envelope counter sit in the engine's blob.
inline constexpr size_t kOpl3BlobEnvCounter = 2;
inline constexpr size_t kOpl3BlobRegisters = 22;

struct Opl3Lines {
    std::array<std::vector<int16_t>, 4> line;
    AudioChannel channel(int k) const { return AudioChannel(line[k].begin(), line[k].end()); }
    double peak(int k) const { return audio_peak(channel(k)); }
};

class Opl3Rig {
  public:
    explicit Opl3Rig(uint32_t host_rate) : chip(opl3_create(kOpl3BoardClock, host_rate)) {}
    ~Opl3Rig() { opl3_destroy(chip); }
    Opl3Rig(const Opl3Rig &) = delete;
    Opl3Rig &operator=(const Opl3Rig &) = delete;

    // Register `reg` (bank 1 at 100h, through ports 2/3) = value.
    void reg(uint16_t reg, uint8_t value) const {
        const uint32_t port = (reg & 0x100) ? 2 : 0;
        opl3_write(chip, port, uint8_t(reg));
        opl3_write(chip, port + 1, value);
    }
    void opl3_mode(bool on) const { reg(0x105, on ? 1 : 0); }

    // Channel c (0-8) of `bank`: operator 2 a held tone of waveform `wave`
    // and frequency multiple field `mult`, operator 1 silent (attack rate 0);
    // C0h = `c0` (additive, both left and right by default). Keys it on.
    void tone(uint32_t bank, uint32_t c, uint16_t fnum, uint8_t block, uint8_t mult = 1, uint8_t c0 = 0x31,
              uint8_t wave = 0) const {
        const uint16_t b = uint16_t(bank << 8);
        const uint16_t o1 = uint16_t(c % 3 + 8 * (c / 3)), o2 = uint16_t(o1 + 3);
        op(b | o1, 0x20, 0x3F, 0x00, 0x00, 0);
        op(b | o2, uint8_t(0x20 | mult), 0x00, 0xF0, 0x00, wave);
        reg(b | (0xC0 + c), c0);
        key(bank, c, fnum, block, true);
    }
    // Operator registers 20h, 40h, 60h, 80h, E0h of operator offset `o`.
    void op(uint16_t o, uint8_t r20, uint8_t r40, uint8_t r60, uint8_t r80, uint8_t wave) const {
        reg(uint16_t(0x20 + o), r20);
        reg(uint16_t(0x40 + o), r40);
        reg(uint16_t(0x60 + o), r60);
        reg(uint16_t(0x80 + o), r80);
        reg(uint16_t(0xE0 + o), wave);
    }
    void key(uint32_t bank, uint32_t c, uint16_t fnum, uint8_t block, bool on) const {
        const uint16_t b = uint16_t(bank << 8);
        reg(uint16_t(b | (0xA0 + c)), uint8_t(fnum));
        reg(uint16_t(b | (0xB0 + c)), uint8_t((on ? 0x20 : 0) | (block << 2) | (fnum >> 8)));
    }

    // `frames` output frames in calls of at most `piece`.
    Opl3Lines render(uint32_t frames, uint32_t piece = 4096) const {
        Opl3Lines out;
        for (auto &l : out.line) l.resize(frames);
        for (uint32_t at = 0; at < frames; at += piece) {
            int16_t *const lines[4] = {&out.line[0][at], &out.line[1][at], &out.line[2][at], &out.line[3][at]};
            opl3_generate(chip, lines, std::min(piece, frames - at));
        }
        return out;
    }

    std::vector<uint8_t> save() const {
        std::vector<uint8_t> image(opl3_save_state(chip, nullptr));
        opl3_save_state(chip, image.data());
        return image;
    }
    uint8_t saved_register(uint16_t reg) const { return save()[kOpl3BlobRegisters + reg]; }
    uint32_t env_counter() const {
        uint32_t v;
        std::memcpy(&v, save().data() + kOpl3BlobEnvCounter, 4);
        return v;
    }
    Opl3ChipState wrapper_block() const {
        Opl3ChipState s;
        std::memcpy(&s, save().data() + kOpl3EngineStateSize, sizeof s);
        return s;
    }

    Opl3Chip *chip;
};
