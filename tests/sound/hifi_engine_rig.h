#pragma once
// One high-accuracy OPNA engine for the engine's tests, made through the
// flat calls as the chip front end makes it, with FM at 0 dB.
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "sound/hifi.h"
#include "sound/hifi_opna.h"
#include "sound/opna.h"

// One engine as the chip front end makes it, FM at 0 dB.
class HifiEngine {
  public:
    explicit HifiEngine(uint32_t rate = 44100) : rate_(rate), e_(hifi_create()) {
        hifi_init(e_, kOpnaClock, rate);
        hifi_reset(e_);
        hifi_set_fm_volume(e_, 0);
    }
    ~HifiEngine() { hifi_destroy(e_); }
    HifiEngine(const HifiEngine &) = delete;
    HifiEngine &operator=(const HifiEngine &) = delete;

    HifiOpna *operator->() const { return e_; }
    HifiOpna *get() const { return e_; }
    uint32_t rate() const { return rate_; }
    void reg(uint32_t r, uint8_t v) const { hifi_set_reg(e_, r, v); }
    std::vector<int32_t> render(uint32_t frames) const {
        std::vector<int32_t> pcm(2 * size_t{frames});
        hifi_mix(e_, pcm.data(), frames);
        return pcm;
    }

    // Channel 0-5 as one carrier: algorithm 7, the operator `op` (register
    // slot 0-3: OP1, OP3, OP2, OP4) at TL 0 with an instant attack and no
    // decay; the others untouched. Keyed on with `keys` (bits 0-3 = OP1-OP4).
    void carrier(uint32_t ch, uint32_t slot, uint32_t fnum, uint32_t block, uint32_t mul,
                 uint32_t keys) const {
        const uint32_t base = ch < 3 ? 0 : 0x100;
        const uint32_t c = ch % 3;
        const uint32_t o = c + slot * 4;
        reg(base + 0xB0 + c, 0x07);
        reg(base + 0xB4 + c, 0xC0);
        reg(base + 0x30 + o, uint8_t(mul));
        reg(base + 0x40 + o, 0x00);
        reg(base + 0x50 + o, 0x1F);
        reg(base + 0x60 + o, 0x00);
        reg(base + 0x70 + o, 0x00);
        reg(base + 0x80 + o, 0x0F);
        reg(base + 0xA4 + c, uint8_t(block << 3 | fnum >> 8));
        reg(base + 0xA0 + c, uint8_t(fnum));
        reg(0x28, uint8_t(keys << 4 | (ch < 3 ? ch : ch + 1)));
    }

  private:
    uint32_t rate_;
    HifiOpna *e_;
};

// The ADPCM clock: the chip clock / 72 nibbles per second at delta-N 65536.
inline constexpr double kHifiNibbleClock = 7987200.0 / 2 / 72;

// Registers 100h-110h as a guest driver writes them, to an engine or
// through whatever `write` (register 0-1FFh, value) reaches.
class AdpcmDriver {
  public:
    using Write = std::function<void(uint32_t reg, uint8_t value)>;
    explicit AdpcmDriver(const HifiEngine &e) : write_([&e](uint32_t r, uint8_t v) { e.reg(r, v); }) {}
    explicit AdpcmDriver(Write write) : write_(std::move(write)) {}

    // `data` from address 0 (in the register's units: 32 bytes with the
    // planes, 4 bytes without).
    void store(const std::vector<uint8_t> &data, bool planes) const {
        const uint32_t unit = planes ? 32 : 4;
        const uint32_t stop = uint32_t(data.size() + unit - 1) / unit - 1;
        reg(0x10, 0x00);
        reg(0x00, 0x01); // reset
        reg(0x00, 0x60); // memory write
        reg(0x01, planes ? 0xC2 : 0xC0);
        reg(0x02, 0);
        reg(0x03, 0);
        reg(0x04, uint8_t(stop));
        reg(0x05, uint8_t(stop >> 8));
        reg(0x0C, 0xFF);
        reg(0x0D, 0xFF);
        for (uint8_t b : data)
            reg(0x08, b);
        reg(0x00, 0x00);
    }
    void play(double nibbles_per_second, bool repeat = false) const {
        const uint32_t delta_n = uint32_t(std::lround(nibbles_per_second * 65536 / kHifiNibbleClock));
        reg(0x09, uint8_t(delta_n));
        reg(0x0A, uint8_t(delta_n >> 8));
        reg(0x0B, 0xFF);
        reg(0x02, 0);
        reg(0x03, 0);
        reg(0x00, repeat ? 0xB0 : 0xA0);
    }
    void reg(uint32_t n, uint8_t v) const { write_(0x100 + n, v); }

  private:
    Write write_;
};
