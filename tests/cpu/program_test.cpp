// A whole real-mode program: it installs an interrupt handler in the vector
// table, builds a 1 KB pattern with STOSB/LOOP, computes its CRC-16 in a
// subroutine (CALL, ENTER, LOOP, LEAVE, RET), copies, clears and compares
// with REP MOVSW, REP STOSD and REPE CMPSB, goes through its handler with
// INT/IRET and writes the result with OUT DX,AX. The final memory and
// registers must be right, and the clocks consumed must be exactly the sum
// of the instructions' costs, both one instruction at a time (the element
// loop of REP) and in slices (the REP fast paths).
#include <gtest/gtest.h>

#include <vector>

#include "tests/cpu/insn_fixture.h"

namespace {

using testbus::bus;
using testbus::PortWrite;

// nasm -f bin, org 0; offset, bytes, source as in the listing. Loaded at
// 1000:0000 with SS:SP = 3000:1000. BUF = 0, COPY = 400h, ZEROS = 800h,
// RESULT = C00h, PORT = D00h.
// clang-format off
const std::vector<uint8_t> kProgram = {
    /* 0000 */ 0x31, 0xC0,                              // start: xor ax, ax
    /* 0002 */ 0x8E, 0xC0,                              // mov es, ax
    /* 0004 */ 0x26, 0xC7, 0x06, 0x80, 0x01, 0x82, 0x00, // mov word [es:0x60*4], int60
    /* 000B */ 0x26, 0x8C, 0x0E, 0x82, 0x01,            // mov [es:0x60*4+2], cs
    /* 0010 */ 0xB8, 0x00, 0x20,                        // mov ax, 0x2000
    /* 0013 */ 0x8E, 0xD8,                              // mov ds, ax
    /* 0015 */ 0x8E, 0xC0,                              // mov es, ax
    /* 0017 */ 0xFC,                                    // cld
    /* 0018 */ 0x31, 0xFF,                              // xor di, di
    /* 001A */ 0xB9, 0x00, 0x04,                        // mov cx, 1024
    /* 001D */ 0xB0, 0x03,                              // mov al, 3
    /* 001F */ 0xAA,                                    // .fill: stosb
    /* 0020 */ 0x04, 0x07,                              // add al, 7
    /* 0022 */ 0xE2, 0xFB,                              // loop .fill
    /* 0024 */ 0x31, 0xF6,                              // xor si, si
    /* 0026 */ 0xB9, 0x00, 0x04,                        // mov cx, 1024
    /* 0029 */ 0xE8, 0x2D, 0x00,                        // call crc16
    /* 002C */ 0xA3, 0x00, 0x0C,                        // mov [RESULT], ax
    /* 002F */ 0x31, 0xF6,                              // xor si, si
    /* 0031 */ 0xBF, 0x00, 0x04,                        // mov di, COPY
    /* 0034 */ 0xB9, 0x00, 0x02,                        // mov cx, 512
    /* 0037 */ 0xF3, 0xA5,                              // rep movsw
    /* 0039 */ 0xBF, 0x00, 0x08,                        // mov di, ZEROS
    /* 003C */ 0x66, 0x31, 0xC0,                        // xor eax, eax
    /* 003F */ 0xB9, 0x40, 0x00,                        // mov cx, 64
    /* 0042 */ 0xF3, 0x66, 0xAB,                        // rep stosd
    /* 0045 */ 0x31, 0xF6,                              // xor si, si
    /* 0047 */ 0xBF, 0x00, 0x04,                        // mov di, COPY
    /* 004A */ 0xB9, 0x00, 0x04,                        // mov cx, 1024
    /* 004D */ 0xF3, 0xA6,                              // repe cmpsb
    /* 004F */ 0xA1, 0x00, 0x0C,                        // mov ax, [RESULT]
    /* 0052 */ 0xCD, 0x60,                              // int 0x60
    /* 0054 */ 0xBA, 0x00, 0x0D,                        // mov dx, PORT
    /* 0057 */ 0xEF,                                    // out dx, ax
    /* 0058 */ 0xF4,                                    // done: hlt
    /* 0059 */ 0xC8, 0x02, 0x00, 0x00,                  // crc16: enter 2, 0
    /* 005D */ 0xC7, 0x46, 0xFE, 0xFF, 0xFF,            // mov word [bp-2], 0xFFFF
    /* 0062 */ 0xAC,                                    // .byte: lodsb
    /* 0063 */ 0x30, 0x46, 0xFF,                        // xor [bp-1], al
    /* 0066 */ 0x8B, 0x56, 0xFE,                        // mov dx, [bp-2]
    /* 0069 */ 0x51,                                    // push cx
    /* 006A */ 0xB9, 0x08, 0x00,                        // mov cx, 8
    /* 006D */ 0xD1, 0xE2,                              // .bit: shl dx, 1
    /* 006F */ 0x73, 0x04,                              // jnc .next
    /* 0071 */ 0x81, 0xF2, 0x21, 0x10,                  // xor dx, 0x1021
    /* 0075 */ 0xE2, 0xF6,                              // .next: loop .bit
    /* 0077 */ 0x59,                                    // pop cx
    /* 0078 */ 0x89, 0x56, 0xFE,                        // mov [bp-2], dx
    /* 007B */ 0xE2, 0xE5,                              // loop .byte
    /* 007D */ 0x8B, 0x46, 0xFE,                        // mov ax, [bp-2]
    /* 0080 */ 0xC9,                                    // leave
    /* 0081 */ 0xC3,                                    // ret
    /* 0082 */ 0x01, 0xC8,                              // int60: add ax, cx
    /* 0084 */ 0x35, 0x5A, 0x5A,                        // xor ax, 0x5A5A
    /* 0087 */ 0xCF,                                    // iret
};
// clang-format on
constexpr uint32_t kDone = 0x58;
constexpr uint32_t kData = 0x20000;

// The pattern and its CRC-16/CCITT, and how many of the 8192 shifts carried
// (each carry runs the XOR instead of taking the JNC).
std::vector<uint8_t> pattern() {
    std::vector<uint8_t> p(1024);
    for (uint32_t i = 0; i < p.size(); i++)
        p[i] = uint8_t(7 * i + 3);
    return p;
}
uint16_t crc16(const std::vector<uint8_t> &data, int32_t *carries) {
    uint16_t crc = 0xFFFF;
    *carries = 0;
    for (uint8_t byte : data) {
        crc ^= uint16_t(byte << 8);
        for (int bit = 0; bit < 8; bit++) {
            const bool carry = crc & 0x8000;
            crc = uint16_t(crc << 1);
            if (carry) {
                crc ^= 0x1021;
                (*carries)++;
            }
        }
    }
    return crc;
}

// The sum of the costs of every instruction the program runs.
int32_t expected_clocks(int32_t carries) {
    const int32_t setup = 2 + 2 + 7 + 3 + 2 + 2 + 2 + 2 + 2 + 2 + 2; // 0000-001D
    const int32_t fill = 1024 * (3 + 2) + 1023 * 8 + 4;              // STOSB, ADD; LOOP taken 1023 times
    const int32_t call = 2 + 2 + 7;                                  // XOR, MOV, CALL
    const int32_t shifts = 8192 * 2 + carries * (2 + 2) + (8192 - carries) * 7 + 1024 * (7 * 8 + 4);
    const int32_t per_byte = 5 + 7 + 5 + 3 + 2 + 5 + 3;                  // LODSB XOR MOV PUSH MOV, POP MOV
    const int32_t crc = 11 + 7 + 1024 * per_byte + shifts + 1023 * 8 + 4 // ENTER MOV, the bytes, LOOP
                        + 5 + 4 + 11;                                    // MOV LEAVE RET
    const int32_t blocks = 3                                             // MOV [RESULT],AX
                           + 2 + 2 + 2 + (5 + 512 * 5)                   // REP MOVSW
                           + 2 + 2 + 2 + (5 + 64 * 3)                    // REP STOSD
                           + 2 + 2 + 2 + (5 + 1024 * 8);                 // REPE CMPSB
    const int32_t interrupt = 5 + (37 + 20) + (2 + 3 + 22);              // MOV, INT 60h, the handler
    const int32_t output = 2 + 10;                                       // MOV DX, OUT
    return setup + fill + call + crc + blocks + interrupt + output;
}

bool stopped;
// The HLT at `done` stops the run: it stays on itself and ends the slice.
void STOP() {
    stopped = true;
    cpu_state.eip = cpu_state.prev_eip;
    cpu_end_slice();
}

// Runs the program to its HLT and returns the clocks consumed: one
// instruction at a time, or in slices with the fast paths. The slices are
// long enough that no REP is cut (a cut one pays its 5 clocks again when it
// restarts); the IRET ends one of them.
int32_t run_program(bool in_slices) {
    insn::setup();
    testbus::poke(insn::kCode, kProgram);
    for (uint32_t i = 0; i < 0x101; i++) // the 64 dwords to clear and one byte past them
        testbus::poke(kData + 0x800 + i, {0xCC});
    testbus::install(0xF4, STOP);
    stopped = false;
    int64_t total = 0;
    for (int guard = 0; !stopped && guard < 200000; guard++) {
        if (in_slices) {
            testbus::execute(insn::kClocks);
        } else {
            cpu_state.remain_clock = cpu_state.slice_clock = insn::kClocks;
            EXPECT_EQ(testbus::step(), 0);
        }
        total += cpu_state.slice_clock - cpu_state.remain_clock;
    }
    EXPECT_TRUE(stopped);
    return int32_t(total);
}

TEST(Program, CrcCopyCompareAndOutput) {
    const std::vector<uint8_t> data = pattern();
    int32_t carries;
    const uint16_t crc = crc16(data, &carries);
    const uint16_t ax = uint16_t(crc ^ 0x5A5A);
    for (bool in_slices : {false, true}) {
        const int32_t clocks = run_program(in_slices);
        EXPECT_EQ(clocks, expected_clocks(carries)) << "in slices " << in_slices;
        EXPECT_EQ(cpu_first_fault.vector, 0xFFFFFFFFu) << "no fault on the way";

        EXPECT_EQ(cpu_state.eip, kDone);
        EXPECT_EQ(cpu_state.regs[REG_EAX], ax);
        EXPECT_EQ(cpu_state.regs[REG_ECX], 0u);
        EXPECT_EQ(cpu_state.regs[REG_EDX], 0x0D00u);
        EXPECT_EQ(cpu_state.regs[REG_ESI], 0x400u);
        EXPECT_EQ(cpu_state.regs[REG_EDI], 0x800u);
        EXPECT_EQ(cpu_state.regs[REG_EBP], 0u);
        EXPECT_EQ(cpu_state.regs[REG_ESP], insn::kStackTop);
        EXPECT_EQ(cpu_state.sreg[SEG_DS], 0x2000);
        EXPECT_EQ(cpu_state.sreg[SEG_ES], 0x2000);

        EXPECT_EQ(testbus::peek16(0x60 * 4), 0x0082);
        EXPECT_EQ(testbus::peek16(0x60 * 4 + 2), insn::kCodeSeg);
        for (uint32_t i = 0; i < 1024; i++) {
            ASSERT_EQ(testbus::peek8(kData + i), data[i]) << i;
            ASSERT_EQ(testbus::peek8(kData + 0x400 + i), data[i]) << i;
        }
        for (uint32_t i = 0; i < 0x100; i++)
            ASSERT_EQ(testbus::peek8(kData + 0x800 + i), 0) << i;
        EXPECT_EQ(testbus::peek8(kData + 0x900), 0xCC);
        EXPECT_EQ(testbus::peek16(kData + 0xC00), crc);
        EXPECT_EQ(bus.port_writes, (std::vector<PortWrite>{{0xD00, uint8_t(ax)}, {0xD01, uint8_t(ax >> 8)}}));
    }
}

} // namespace
