// Random x87 sequences run twice from the same start state: on the host's
// own x87 (a generated code page: FRSTOR, the sequence, FNSAVE) and in the
// test bus (the same bytes with 16-bit addressing, then FNSAVE). Control
// word, status word, register emptiness, TOP, the eight registers and every
// memory result must match.
//
// The sequences keep to what the unit does as the hardware does:
// - control words mask every exception and select 64-bit precision: the
//   unit only records exceptions and always rounds to 64 bits;
// - no read of an empty register and no stack overflow or underflow: the
//   unit reports stack faults differently (stack-fault IE);
// - compares only through FUCOM, FUCOMP, FUCOMPP: FCOM, FTST and the
//   integer compares signal IE on a quiet NaN on the hardware, not here;
// - loads are normal numbers only: no signalling NaN in FLD m32/m64, no
//   denormal (the unit never sets DE, and FXAM of a denormal differs);
// - no FST m32/m64 (the unit does not report their rounding), no FBSTP (out
//   of range it keeps 18 digits) and FBLD only of decimal digits;
// - no FPREM, FPREM1 (stepped against the host in x87_remainder_test), no
//   FSCALE, FXTRACT and no transcendental (double-precision libm), no
//   constant but FLD1 and FLDZ
//   (the others are widened doubles);
// - C1 is masked out of the status word: the unit clears it where the
//   hardware reports a round-up;
// - tags are compared as empty or not: the unit keeps 0 for every non-empty
//   register (1 only after FLDZ), the hardware classifies the contents;
// - the pointer fields of the save image are not compared.
#include <gtest/gtest.h>

#if defined(__x86_64__)
#include <sys/mman.h>

#include <cstring>
#include <random>
#include <string>

#include "tests/fpu_simd/x87_fixture.h"

namespace {

using namespace x87test;

constexpr uint16_t kData = 0x100; // operand slots, 16 bytes apart
constexpr int kSlots = 24;
constexpr uint16_t kStartImage = 0x800; // 108-byte save images
constexpr uint16_t kEndImage = 0x900;

struct Insn {
    uint8_t op;
    uint8_t modrm; // register form, or the reg field (bits 3-5) of a memory form
    bool memory;
    uint8_t slot; // memory operand slot
};

struct Generator {
    std::mt19937 rng;
    uint32_t next(uint32_t n) { return rng() % n; }
    uint64_t next64() { return uint64_t(rng()) << 32 | rng(); }

    // A normal number near 1 (exponent within +-20) in each format.
    void fill_slot(uint8_t *slot, uint8_t kind) {
        const uint64_t r = next64();
        switch (kind) {
        case 0: { // m32real
            const uint32_t v = uint32_t(r & 0x807FFFFF) | uint32_t(127 - 20 + next(41)) << 23;
            std::memcpy(slot, &v, 4);
            break;
        }
        case 1: { // m64real
            const uint64_t v = (r & 0x800FFFFFFFFFFFFFull) | uint64_t(1023 - 20 + next(41)) << 52;
            std::memcpy(slot, &v, 8);
            break;
        }
        case 2: { // m80real
            const uint64_t sig = r | 0x8000000000000000ull;
            const uint16_t se = uint16_t((next(2) << 15) | (0x3FFF - 20 + next(41)));
            std::memcpy(slot, &sig, 8);
            std::memcpy(slot + 8, &se, 2);
            break;
        }
        case 3: // integers of every width
            std::memcpy(slot, &r, 8);
            break;
        case 4: // packed decimal, 18 digits
            for (int i = 0; i < 9; i++)
                slot[i] = uint8_t(next(10) << 4 | next(10));
            slot[9] = uint8_t(next(2) << 7);
            break;
        default: { // a control word: masks all, 64-bit precision, any RC
            const uint16_t cw = uint16_t(0x037F | next(4) << 10);
            std::memcpy(slot, &cw, 2);
            break;
        }
        }
    }
};

// One random instruction valid at stack depth `depth`; returns the new depth.
// Every memory operand gets a slot of its own.
int pick(Generator &g, int depth, std::vector<Insn> &out, uint8_t kinds[kSlots]) {
    auto memory = [&](uint8_t op, uint8_t reg, uint8_t kind) {
        const uint8_t slot = uint8_t(out.size());
        kinds[slot] = kind;
        out.push_back({op, uint8_t(reg << 3), true, slot});
    };
    auto reg = [&](uint8_t op, uint8_t modrm) { out.push_back({op, modrm, false, 0}); };
    const uint32_t arith[6] = {0, 1, 4, 5, 6, 7};
    for (;;) {
        switch (g.next(16)) {
        case 0: // loads
            if (depth >= 8) break;
            switch (g.next(8)) {
            case 0: memory(0xD9, 0, 0); break;                  // FLD m32
            case 1: memory(0xDD, 0, 1); break;                  // FLD m64
            case 2: memory(0xDB, 5, 2); break;                  // FLD m80
            case 3: memory(0xDF, 0, 3); break;                  // FILD m16
            case 4: memory(0xDB, 0, 3); break;                  // FILD m32
            case 5: memory(0xDF, 5, 3); break;                  // FILD m64
            case 6: memory(0xDF, 4, 4); break;                  // FBLD
            default: reg(0xD9, g.next(2) ? 0xE8 : 0xEE); break; // FLD1, FLDZ
            }
            return depth + 1;
        case 1:
            if (depth >= 8 || depth < 1) break;
            reg(0xD9, uint8_t(0xC0 + g.next(uint32_t(depth)))); // FLD ST(i)
            return depth + 1;
        case 2:
        case 3: { // arithmetic with memory
            if (depth < 1) break;
            const uint8_t ops[4] = {0xD8, 0xDA, 0xDC, 0xDE};
            const uint8_t kind[4] = {0, 3, 1, 3};
            const uint32_t k = g.next(4);
            memory(ops[k], uint8_t(arith[g.next(6)]), kind[k]);
            return depth;
        }
        case 4:
        case 5: { // register arithmetic, D8 and DC
            if (depth < 1) break;
            const uint8_t i = uint8_t(g.next(uint32_t(depth)));
            reg(g.next(2) ? 0xD8 : 0xDC, uint8_t(0xC0 | arith[g.next(6)] << 3 | i));
            return depth;
        }
        case 6: { // DE: arithmetic and pop
            if (depth < 2) break;
            const uint8_t i = uint8_t(1 + g.next(uint32_t(depth - 1)));
            reg(0xDE, uint8_t(0xC0 | arith[g.next(6)] << 3 | i));
            return depth - 1;
        }
        case 7: // unordered compares
            if (depth < 2) break;
            switch (g.next(3)) {
            case 0: reg(0xDD, uint8_t(0xE0 + g.next(uint32_t(depth)))); return depth;
            case 1: reg(0xDD, uint8_t(0xE8 + g.next(uint32_t(depth)))); return depth - 1;
            default: reg(0xDA, 0xE9); return depth - 2;
            }
        case 8: { // one-operand forms
            if (depth < 1) break;
            const uint8_t forms[4] = {0xE0, 0xE1, 0xE5, 0xFC}; // FCHS FABS FXAM FRNDINT
            reg(0xD9, forms[g.next(4)]);
            return depth;
        }
        case 9: // FABS, FSQRT
            if (depth < 1) break;
            reg(0xD9, 0xE1);
            reg(0xD9, 0xFA);
            return depth;
        case 10: // FXCH ST(i)
            if (depth < 1) break;
            reg(0xD9, uint8_t(0xC8 + g.next(uint32_t(depth))));
            return depth;
        case 11: // FST ST(i), FSTP ST(i)
            if (depth < 1) break;
            if (g.next(2)) {
                reg(0xDD, uint8_t(0xD0 + g.next(uint32_t(depth))));
                return depth;
            }
            reg(0xDD, uint8_t(0xD8 + g.next(uint32_t(depth))));
            return depth - 1;
        case 12:
        case 13: { // integer stores
            if (depth < 1) break;
            struct {
                uint8_t op, reg;
                int pops;
            } forms[] = {
                {0xDF, 2, 0}, {0xDB, 2, 0}, {0xDF, 3, 1}, {0xDB, 3, 1},
                {0xDF, 7, 1}, {0xDF, 1, 1}, {0xDB, 1, 1}, {0xDD, 1, 1},
            };
            const auto &f = forms[g.next(8)];
            memory(f.op, f.reg, 3);
            return depth - f.pops;
        }
        case 14: // FST m80 is FSTP only
            if (depth < 1) break;
            memory(0xDB, 7, 3);
            return depth - 1;
        default: // FLDCW
            memory(0xD9, 5, 5);
            return depth;
        }
    }
}

using HostRun = void (*)(const void *start, void *end, void *data);

TEST(X87Native, RandomSequencesMatchTheHost) {
    void *page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    insn::setup();
    Generator g{std::mt19937(0x87)};
    for (int round = 0; round < 1500; round++) {
        // The start state: TOP, depth, registers, a rounding mode.
        uint8_t start[108] = {};
        const uint32_t top = g.next(8);
        const int depth0 = int(g.next(5));
        const uint16_t cw = uint16_t(0x037F | g.next(4) << 10);
        const uint16_t sw = uint16_t(top << 11);
        uint16_t tags = 0;
        for (int i = 0; i < 8; i++) {
            const uint32_t physical = (top + uint32_t(i)) & 7;
            if (i >= depth0) tags = uint16_t(tags | 3u << (2 * physical));
            g.fill_slot(start + 28 + 10 * i, 2);
        }
        std::memcpy(start, &cw, 2);
        std::memcpy(start + 4, &sw, 2);
        std::memcpy(start + 8, &tags, 2);
        // The sequence and its operands.
        std::vector<Insn> seq;
        uint8_t kinds[kSlots];
        for (auto &k : kinds)
            k = 3;
        int depth = depth0;
        const uint32_t length = 1 + g.next(20);
        while (seq.size() < length)
            depth = pick(g, depth, seq, kinds);
        uint8_t data[kSlots * 16];
        for (int s = 0; s < kSlots; s++)
            g.fill_slot(data + 16 * s, kinds[s]);

        // Host: FRSTOR [rdi]; sequence with [rdx + disp32]; FNSAVE [rsi]; RET.
        std::vector<uint8_t> host = {0xDD, 0x27};
        Code guest = {0x66, 0xDD, 0x26, uint8_t(kStartImage), uint8_t(kStartImage >> 8)};
        std::string listing;
        for (const Insn &x : seq) {
            char text[32];
            if (x.memory) {
                const uint32_t disp = uint32_t(kData + 16 * x.slot);
                host.insert(host.end(),
                            {x.op, uint8_t(0x82 | x.modrm), uint8_t(disp), uint8_t(disp >> 8), 0, 0});
                guest.insert(guest.end(), {x.op, uint8_t(0x06 | x.modrm), uint8_t(disp), uint8_t(disp >> 8)});
                std::snprintf(text, sizeof text, "%02X /%d [%d] ", x.op, x.modrm >> 3, x.slot);
            } else {
                host.insert(host.end(), {x.op, x.modrm});
                guest.insert(guest.end(), {x.op, x.modrm});
                std::snprintf(text, sizeof text, "%02X %02X ", x.op, x.modrm);
            }
            listing += text;
        }
        host.insert(host.end(), {0xDD, 0x36, 0xC3});
        guest.insert(guest.end(), {0x66, 0xDD, 0x36, uint8_t(kEndImage), uint8_t(kEndImage >> 8)});

        ASSERT_EQ(mprotect(page, 4096, PROT_READ | PROT_WRITE), 0);
        std::memcpy(page, host.data(), host.size());
        ASSERT_EQ(mprotect(page, 4096, PROT_READ | PROT_EXEC), 0);
        uint8_t host_end[108] = {};
        uint8_t host_data[kData + sizeof data];
        std::memcpy(host_data + kData, data, sizeof data);
        reinterpret_cast<HostRun>(page)(start, host_end, host_data);

        put_bytes(kStartImage, start, sizeof start);
        put_bytes(kData, data, sizeof data);
        run(guest);
        ASSERT_EQ(cpu_state.eip, guest.size()) << listing;
        uint8_t guest_end[108];
        for (uint32_t i = 0; i < 108; i++)
            guest_end[i] = data8(kEndImage + i);

        auto word = [](const uint8_t *image, int at) { return uint16_t(image[at] | image[at + 1] << 8); };
        EXPECT_EQ(word(guest_end, 0), word(host_end, 0)) << "control word: " << listing;
        EXPECT_EQ(word(guest_end, 4) & 0xFDFF, word(host_end, 4) & 0xFDFF) << "status word: " << listing;
        for (int i = 0; i < 8; i++) {
            const bool guest_empty = ((word(guest_end, 8) >> (2 * i)) & 3) == 3;
            const bool host_empty = ((word(host_end, 8) >> (2 * i)) & 3) == 3;
            EXPECT_EQ(guest_empty, host_empty) << "tag of R" << i << ": " << listing;
        }
        EXPECT_EQ(std::memcmp(guest_end + 28, host_end + 28, 80), 0) << "registers: " << listing;
        for (uint32_t i = 0; i < sizeof data; i++) {
            if (data8(kData + i) != host_data[kData + i]) {
                ADD_FAILURE() << "memory at slot " << i / 16 << ": " << listing;
                break;
            }
        }
        if (HasFailure()) break;
    }
    munmap(page, 4096);
}

} // namespace
#endif
