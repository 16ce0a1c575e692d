#pragma once
// The guest side of the host drive for tests and benchmarks: a DOS guest's
// structures (SDA, CDS, SFT, DTA) built in the memory of a powered-on
// machine, and every redirector request typed as "intr_hostdrv" through the
// system port with its register block at SS:BP.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bus/iocore.h"
#include "bus/memory.h"
#include "cpu/cpu.h"
#include "cpu/cpu_state.h"

// Guest memory used by the tests.
constexpr uint16_t kSdaSeg = 0x2000, kCdsSeg = 0x2100, kDtaSeg = 0x2200, kSftSeg = 0x2300, kStackSeg = 0x3000,
                   kBp = 0x0100, kAttachSeg = 0x2400;
constexpr uint8_t kDrive = 7; // H:

struct Dos {
    uint16_t version;
    uint32_t fn1, fn2, sdb, fcb_name, search_attr, cds_pointer;
};
constexpr Dos kDos3{3, 0x92, 0x112, 0x192, 0x218, 0x23A, 0x26C};
constexpr Dos kDos5{5, 0x9E, 0x11E, 0x19E, 0x22B, 0x24D, 0x282};

struct Answer {
    bool carry;
    bool zf;
    uint16_t ax, bx, cx, dx, di;
};

class HostDriveGuest {
  public:
    Dos dos = kDos5;
    bool letter = false;

    static void send(const char *text) {
        for (const char *p = text; *p; p++)
            iocore_out8(0x07EF, uint8_t(*p));
    }
    static std::string command(const char *text) {
        send(text);
        std::string answer;
        for (int i = 0; i < 16; i++) {
            const uint8_t c = iocore_inp8(0x07EF);
            if (!c) break;
            answer += char(c);
        }
        return answer;
    }

    // Attach block, SDA, CDS ("\\HOSTDRV\" or "H:\"), DTA; "ok" expected.
    std::string attach(Dos d, bool letter_naming = false) {
        dos = d;
        letter = letter_naming;
        memory_segoff_write16(0, 0x600, 0x0000);
        memory_segoff_write16(0, 0x602, kAttachSeg);
        const uint8_t block[7] = {kDrive,           uint8_t(d.version),   0, 0, 0,
                                  uint8_t(kSdaSeg), uint8_t(kSdaSeg >> 8)};
        memory_segoff_write_block(kAttachSeg, 0, block, sizeof block);
        std::vector<uint8_t> zero(0x400);
        memory_segoff_write_block(kSdaSeg, 0, zero.data(), uint32_t(zero.size()));
        memory_segoff_write_block(kCdsSeg, 0, zero.data(), 0x80);
        memory_segoff_write16(kSdaSeg, 0x0C, 0);
        memory_segoff_write16(kSdaSeg, 0x0E, kDtaSeg);
        memory_segoff_write16(kSdaSeg, uint16_t(d.cds_pointer), 0);
        memory_segoff_write16(kSdaSeg, uint16_t(d.cds_pointer + 2), kCdsSeg);
        std::string answer = command("open_hostdrv");
        if (letter) command("setn_hostdrv");
        set_cds(letter ? "H:\\" : "\\\\HOSTDRV\\", letter ? 2 : 9);
        return answer;
    }
    void set_cds(const std::string &path, uint16_t root_length) {
        std::vector<uint8_t> cds(0x58, 0);
        std::memcpy(cds.data(), path.c_str(), std::min<size_t>(path.size(), 67));
        memory_segoff_write_block(kCdsSeg, 0, cds.data(), uint32_t(cds.size()));
        memory_segoff_write16(kCdsSeg, 0x4F, root_length);
    }
    std::string cds_path() {
        char text[68] = {};
        memory_segoff_read_block(kCdsSeg, 0, text, 67);
        return text;
    }
    void set_name(uint32_t offset, const std::string &path) {
        const std::string full = (letter ? std::string("H:") : std::string("\\\\HOSTDRV")) + path;
        std::vector<uint8_t> buffer(128, 0);
        std::memcpy(buffer.data(), full.data(), std::min<size_t>(full.size(), 127));
        memory_segoff_write_block(kSdaSeg, uint16_t(offset), buffer.data(), 128);
    }
    void set_dta(const std::string &data) {
        memory_segoff_write_block(kDtaSeg, 0, data.data(), uint32_t(data.size()));
    }
    std::string dta(size_t n) {
        std::string out(n, '\0');
        memory_segoff_read_block(kDtaSeg, 0, out.data(), uint32_t(n));
        return out;
    }
    uint32_t sft32(uint16_t offset) {
        return memory_segoff_read16(kSftSeg, offset) | uint32_t(memory_segoff_read16(kSftSeg, offset + 2))
                                                           << 16;
    }
    void set_sft32(uint16_t offset, uint32_t v) {
        memory_segoff_write16(kSftSeg, offset, uint16_t(v));
        memory_segoff_write16(kSftSeg, uint16_t(offset + 2), uint16_t(v >> 16));
    }

    // One redirector request: AL, the register words, FN1 (and FN2).
    Answer request(uint8_t al, const std::string &fn1 = "", const std::string &fn2 = "", uint16_t cx = 0,
                   uint16_t dx = 0, bool carry_in = true) {
        set_name(dos.fn1, fn1);
        set_name(dos.fn2, fn2);
        const uint16_t regs[13] = {kSftSeg, 0, 0, 0, kBp, 0, 0, dx, cx, uint16_t(0x1100 | al), 0, 0, 0};
        memory_segoff_write_block(kStackSeg, kBp, regs, sizeof regs);
        cpu_state.sreg[SEG_SS] = kStackSeg;
        cpu_reg16(REG_EBP) = kBp;
        if (carry_in)
            cpu_state.eflags |= FLAG_CF;
        else
            cpu_state.eflags &= ~FLAG_CF;
        send("intr_hostdrv");
        uint16_t out[13];
        memory_segoff_read_block(kStackSeg, kBp, out, sizeof out);
        return {
            (out[12] & 1) != 0, (cpu_state.eflags & FLAG_ZF) != 0, out[9], out[6], out[8], out[7], out[2]};
    }
    // A fresh SFT with the open mode given, then open (16h), create (17h).
    Answer open_file(const std::string &name, uint16_t mode, uint8_t al = 0x16) {
        std::vector<uint8_t> sft(43, 0);
        sft[0] = 1;
        sft[2] = uint8_t(mode);
        memory_segoff_write_block(kSftSeg, 0, sft.data(), 43);
        return request(al, name);
    }
    // Find first then find next until the end, at most `limit` entries: the
    // 32-byte directory entries found.
    std::vector<std::string> find_entries(const std::string &pattern, uint8_t attr, size_t limit) {
        memory_segoff_write8(kSdaSeg, uint16_t(dos.search_attr), attr);
        std::vector<std::string> entries;
        for (Answer a = request(0x1B, pattern); !a.carry; a = request(0x1C)) {
            std::string entry(32, '\0');
            memory_segoff_read_block(kSdaSeg, uint16_t(dos.sdb + 21), entry.data(), 32);
            entries.push_back(entry);
            if (entries.size() >= limit) break;
            // DOS keeps the search block in the DTA between the two calls.
            uint8_t sdb[21];
            memory_segoff_read_block(kSdaSeg, uint16_t(dos.sdb), sdb, 21);
            memory_segoff_write_block(kDtaSeg, 0, sdb, 21);
        }
        return entries;
    }
    // The same, the 11-byte names of at most 101 entries.
    std::vector<std::string> find_all(const std::string &pattern, uint8_t attr) {
        std::vector<std::string> names;
        for (const std::string &entry : find_entries(pattern, attr, 101))
            names.push_back(entry.substr(0, std::min(entry.find('\0'), size_t(11))));
        return names;
    }
};
