// The SCSI board: its ports, the two commands the SCSI BIOS needs, the ROM
// window, and the low-level SCSI BIOS call.
#include "storage/scsi.h"

#include <algorithm>
#include <cstring>

#include "cpu/cpu.h"
#include "cpu/cpu_state.h"
#include "bus/event.h"
#include "util/file.h"
#include "bus/iocore.h"
#include "bus/memory.h"
#include "core/pccore.h"
#include "bus/pic.h"
#include "storage/storage.h"
#include "storage/sxsi.h"

ScsiState scsi_state;

namespace {

constexpr uint32_t kRomWindow = 0xD2000;
constexpr uint32_t kRomClearArea = 0xD4000;
constexpr uint16_t kWindowPageBits = 0x000C; // D2000h and D3000h writable
constexpr int32_t kCompletionClocks = 4000;

// Controller registers.
constexpr uint32_t kRegCdb = 0x03; // 03h-0Eh command descriptor block
constexpr uint32_t kRegLun = 0x0F;
constexpr uint32_t kRegTarget = 0x15; // destination ID, bits 0-2
constexpr uint32_t kRegStatus = 0x17;
constexpr uint32_t kRegCommand = 0x18;
// Board registers.
constexpr uint32_t kBoardControl = 0x30; // bit 2 interrupt enable, bit 6 ROM bank
constexpr uint32_t kBoardReg31 = 0x31;
constexpr uint32_t kBoardIrq = 0x33; // bits 3-5 interrupt select
constexpr uint32_t kBoardReg36 = 0x36;
constexpr uint32_t kBoardMask = 0x3F;

constexpr uint8_t kIrqLines[8] = {3, 5, 6, 9, 12, 13, 3, 3};

// The BIOS work byte holding the last answer (bit 7: a pending status).
constexpr uint32_t kWorkAnswer = 0x483;

constexpr uint8_t kInquiry[32] = {0x00, 0x00, 0x02, 0x02, 0x1C, 0x00, 0x00, 0x18, 'N', 'E', 'C',
                                  ' ',  ' ',  ' ',  ' ',  ' ',  'R',  'Q',  '7',  '-', 'H', 'D',
                                  'D',  ' ',  ' ',  ' ',  ' ',  ' ',  ' ',  ' ',  ' ', ' '};

// A 16-bit ROM used when no "scsi.rom" can be read: an entry table of far
// returns, the ROM signature, a routine that hands the ROM segment to the
// BIOS work area and initialises through INT 1Bh, and one that forwards a
// call to the emulator's system port, followed by the two command texts.
constexpr uint8_t kRomStub[164] = {
    0xCB, 0x90, 0x90, 0xCB, 0x90, 0x90, 0xCB, 0x90, 0x90, 0x55, 0xAA, 0x02, 0xEB, 0x22, 0x90, 0xEB, 0x24,
    0x90, 0xCB, 0x90, 0x90, 0xEB, 0x59, 0x90, 0xEB, 0x2F, 0x90, 0xCB, 0x90, 0x90, 0xCB, 0x90, 0x90, 0xCB,
    0x90, 0x90, 0xCB, 0x90, 0x90, 0xCB, 0x90, 0x90, 0xCB, 0x90, 0x90, 0xCB, 0x90, 0x90, 0xC7, 0x07, 0xC2,
    0x82, 0xCB, 0x8C, 0xC8, 0x88, 0x26, 0xB2, 0x04, 0x88, 0x26, 0xBA, 0x04, 0x88, 0x26, 0xBC, 0x04, 0xB8,
    0x20, 0x03, 0xCD, 0x1B, 0xCB, 0xFC, 0x8C, 0xCA, 0x8E, 0xDA, 0xB9, 0x08, 0x00, 0xBE, 0x94, 0x00, 0xF6,
    0x46, 0x00, 0x40, 0x74, 0x03, 0x8D, 0x74, 0x08, 0xBA, 0xEF, 0x07, 0xFA, 0xAC, 0xEE, 0xE2, 0xFC, 0xFB,
    0x58, 0x5B, 0x59, 0x5A, 0x5D, 0x07, 0x5F, 0x5E, 0x1F, 0xCF, 0x3C, 0x0C, 0x75, 0x1F, 0xB8, 0x20, 0x46,
    0xB9, 0xC0, 0x1F, 0x8E, 0xC1, 0x31, 0xED, 0xBB, 0x00, 0x04, 0x31, 0xC9, 0x31, 0xD2, 0xCD, 0x1B, 0x72,
    0x0A, 0x0C, 0x80, 0xA2, 0x84, 0x05, 0x9A, 0x00, 0x00, 0xC0, 0x1F, 0xCB, 's',  'c',  's',  'i',  'b',
    'i',  'o',  's',  's',  'c',  's',  'i',  '_',  'd',  'e',  'v'};

// The BIOS answer's high nibble becomes the phase code the SCSI BIOS reads.
constexpr uint8_t kAnswerHigh[16] = {0x40, 0x00, 0x10, 0x00, 0x20, 0x00, 0x10, 0x00,
                                     0x30, 0x00, 0x10, 0x00, 0x20, 0x00, 0x10, 0x00};

bool board_present() {
    return (pccore.disk_if & kDiskIfScsi) != 0;
}

bool target_has_image(uint32_t target) {
    const SxsiDevice *slot = sxsi_get_device(0x20 + (target & 7));
    return slot && slot->device_type != SXSI_DEVICE_NONE && (slot->flags & kSxsiAttached);
}

void show_rom_bank() {
    const uint32_t bank = (scsi_state.reg30 & 0x40) ? 1 : 0;
    std::memcpy(main_memory + kRomWindow, scsi_state.buffer + kScsiRomImage + bank * kScsiRomBank,
                kScsiRomBank);
}

// Select and transfer on a target: 16h done, 42h no such target or LUN,
// -1 for a command block the board does not carry out.
int select_and_transfer(uint32_t target, uint32_t lun, const uint8_t *cdb) {
    if (lun != 0 || !target_has_image(target)) return 0x42;
    switch (cdb[0]) {
    case 0x00: // TEST UNIT READY
        return 0x16;
    case 0x12: // INQUIRY
        std::memcpy(scsi_state.buffer, kInquiry, std::min<size_t>(cdb[4], sizeof kInquiry));
        return 0x16;
    default: return -1;
    }
}

void finish(uint8_t status) {
    scsi_state.scsi_status = status;
    event_set(EVENT_SCSI, kCompletionClocks, scsi_irq_event, EVENT_FROM_NOW);
}

void run_command(uint8_t command) {
    const uint32_t target = scsi_state.regs[kRegTarget] & 7;
    const uint32_t lun = scsi_state.regs[kRegLun] & 7;
    switch (command) {
    case 0x00: return finish(0x00);
    case 0x03: scsi_state.phase = 0; return finish(0x85);
    case 0x07: return finish(target_has_image(target) && lun == 0 ? 0x11 : 0x42);
    case 0x09: {
        const int status = select_and_transfer(target, lun, scsi_state.regs + kRegCdb);
        if (status >= 0) finish(uint8_t(status));
        return;
    }
    default: return;
    }
}

// ---- Ports -------------------------------------------------------------------------------

void out_index(uint16_t, uint8_t value) {
    scsi_state.index = value;
}

uint8_t in_aux_status(uint16_t) {
    const uint8_t value = scsi_state.aux_status;
    scsi_state.aux_status = 0;
    return value;
}

void out_register(uint16_t, uint8_t value) {
    ScsiState &s = scsi_state;
    const uint32_t index = s.index & 0xFF;
    if (index < kScsiRegisters) {
        s.regs[index] = value;
        s.index = index + 1;
        if (index == kRegCommand && value <= 0x09) run_command(value);
        return;
    }
    if (index == kBoardControl) {
        s.reg30 = value;
        show_rom_bank();
    } else if (index == kBoardMask) {
        // Bit 3 sets mask bit n = value AND 7; clearing a set bit 5 rewinds
        // the read position, bit 1 the write position.
        const uint32_t n = value & 7;
        if (value & 0x08) {
            s.reg3f |= uint8_t(1u << n);
        } else if (s.reg3f & (1u << n)) {
            s.reg3f &= uint8_t(~(1u << n));
            if (n == 5) s.read_count = 0;
            if (n == 1) s.write_count = 0;
        }
    }
}

uint8_t in_register(uint16_t) {
    ScsiState &s = scsi_state;
    const uint32_t index = s.index & 0xFF;
    switch (index) {
    case kRegStatus: s.index = kRegCommand; return s.scsi_status;
    case kBoardControl: return s.reg30;
    case kBoardReg31: return s.reg31;
    case kBoardIrq: return s.reg33;
    case kBoardReg36: return 0;
    default:
        if (index >= kScsiRegisters) return 0xFF;
        s.index = index + 1;
        return s.regs[index];
    }
}

uint8_t in_zero(uint16_t) {
    return 0;
}
void out_ignored(uint16_t, uint8_t) {}

uint8_t in_data(uint16_t) {
    const uint8_t value = scsi_state.buffer[scsi_state.read_count & kScsiRingMask];
    scsi_state.read_count = (scsi_state.read_count + 1) & kScsiRingMask;
    return value;
}

void out_data(uint16_t, uint8_t value) {
    scsi_state.buffer[scsi_state.write_count & kScsiRingMask] = value;
    scsi_state.write_count = (scsi_state.write_count + 1) & kScsiRingMask;
}

// ---- The low-level BIOS call --------------------------------------------------------------

uint8_t &reg_ah() {
    return cpu_reg8(REG_EAX + 4);
}

// Guest memory at segment:offset (the offset wraps in its segment) through
// the physical memory dispatch; at most the data ring's 32 KB.
void guest_to_ring(uint16_t segment, uint16_t offset, uint32_t bytes) {
    bytes = std::min(bytes, kScsiRingMask + 1);
    for (uint32_t i = 0; i < bytes; ++i)
        scsi_state.buffer[i] = memory_read8((uint32_t(segment) << 4) + uint16_t(offset + i));
}

void ring_to_guest(uint16_t segment, uint16_t offset, uint32_t bytes) {
    bytes = std::min(bytes, kScsiRingMask + 1);
    for (uint32_t i = 0; i < bytes; ++i)
        memory_write8((uint32_t(segment) << 4) + uint16_t(offset + i), scsi_state.buffer[i]);
}

void read_guest(uint16_t segment, uint16_t offset, uint8_t *out, uint32_t bytes) {
    for (uint32_t i = 0; i < bytes; ++i)
        out[i] = memory_read8((uint32_t(segment) << 4) + uint16_t(offset + i));
}

uint16_t seg(uint32_t which) {
    return cpu_state.sreg[which];
}

// Function 09h: the 16-byte parameter block at DS:DX names the LUN, the
// direction of the data (8: to the device, from ES:BX first; 4: to memory,
// to ES:BX afterwards) and the command block.
uint8_t transfer_with_block(uint32_t target) {
    uint8_t block[16];
    read_guest(seg(SEG_DS), cpu_reg16(REG_EDX), block, sizeof block);
    scsi_state.regs[kRegLun] = block[0];
    std::memcpy(scsi_state.cdb, block + 4, sizeof scsi_state.cdb);
    std::memcpy(scsi_state.regs + kRegCdb, scsi_state.cdb, sizeof scsi_state.cdb);
    const uint8_t direction = block[1] & 0x0C;
    const uint16_t es = seg(SEG_ES), bx = cpu_reg16(REG_EBX), cx = cpu_reg16(REG_ECX);
    if (direction == 0x08) guest_to_ring(es, bx, cx);
    const int status = select_and_transfer(target, block[0] & 7, scsi_state.cdb);
    if (status < 0) return 0xFF;
    if (status == 0x16 && direction == 0x04) ring_to_guest(es, bx, cx);
    return uint8_t(status);
}

// Functions 18h-1Fh: one step of the phase sequence the previous answer
// announced in its low nibble.
uint8_t phase_step(uint8_t function, uint32_t target) {
    const uint16_t es = seg(SEG_ES), bx = cpu_reg16(REG_EBX), cx = cpu_reg16(REG_ECX);
    switch (function) {
    case 0x19: // data in
        ring_to_guest(es, bx, cx);
        scsi_state.phase = 0x1B;
        return 0x8B;
    case 0x1A: { // command
        read_guest(es, bx, scsi_state.cdb, sizeof scsi_state.cdb);
        std::memcpy(scsi_state.regs + kRegCdb, scsi_state.cdb, sizeof scsi_state.cdb);
        const int status = select_and_transfer(target, scsi_state.regs[kRegLun] & 7, scsi_state.cdb);
        if (status == 0x42) return 0x42;
        if (status < 0) return 0xFF;
        if (scsi_state.cdb[0] == 0x12) {
            scsi_state.phase = 0x19;
            return 0x89;
        }
        return 0x8B;
    }
    case 0x1B: // status
        scsi_state.phase = 0x1F;
        return 0x8F;
    case 0x1F: // message in
        scsi_state.phase = 0;
        return 0x80;
    default: return 0x42;
    }
}

} // namespace

// ---- Exported ---------------------------------------------------------------------------------

void scsi_reset(const MachineConfig &) {
    std::memset(&scsi_state, 0, sizeof scsi_state);
    if (!board_present()) return;
    scsi_state.reg31 = 0x01;
    scsi_state.reg33 = 0x1F;
    cpu_state.ram_write_mask |= kWindowPageBits;
    uint8_t *image = scsi_state.buffer + kScsiRomImage;
    size_t got = 0;
    if (FileHandle *file = file_open_read_current("scsi.rom")) {
        got = file_read(file, image, kScsiRomImageSize);
        file_close(file);
    }
    if (got == 0) {
        std::memset(main_memory + kRomClearArea, 0, kScsiRomBank);
        std::memcpy(image, kRomStub, sizeof kRomStub);
    }
    show_rom_bank();
}

void scsi_bind() {
    if (!board_present()) return;
    iocore_attach_out(0xCC0, out_index);
    iocore_attach_in(0xCC0, in_aux_status);
    iocore_attach_out(0xCC2, out_register);
    iocore_attach_in(0xCC2, in_register);
    iocore_attach_out(0xCC4, out_ignored);
    iocore_attach_in(0xCC4, in_zero);
    iocore_attach_out(0xCC6, out_data);
    iocore_attach_in(0xCC6, in_data);
}

void scsi_irq_event(EventItem *) {
    if (scsi_state.reg30 & 0x04) pic_raise_irq(kIrqLines[(scsi_state.reg33 >> 3) & 7]);
    scsi_state.aux_status = 0x80;
}

void scsi_sanitize_loaded() {
    scsi_state.index &= 0xFF;
    scsi_state.read_count &= kScsiRingMask;
    scsi_state.write_count &= kScsiRingMask;
}

void scsi_bios_call() {
    const uint8_t ah = reg_ah();
    if (ah & 0x80) return;
    const uint32_t target = cpu_reg8(REG_EAX) & 7;
    const uint8_t pending = main_memory[kWorkAnswer];
    uint8_t answer;
    bool sequence_error = false;
    if (pending & 0x80) {
        answer = pending & 0x7F;
    } else {
        const uint8_t function = ah & 0x1F;
        switch (function) {
        case 0x00: answer = 0x00; break;
        case 0x03:
            scsi_state.phase = 0;
            answer = 0x85;
            break;
        case 0x07:
            if (target_has_image(target) && (scsi_state.regs[kRegLun] & 7) == 0) {
                scsi_state.phase = 0x1A;
                answer = 0x8A;
            } else {
                answer = 0x42;
            }
            break;
        case 0x09: answer = transfer_with_block(target); break;
        default:
            if (function >= 0x18 && (function & 0x0F) != (pending & 0x0F)) {
                answer = function | 0x80;
                sequence_error = true;
            } else if (function >= 0x18) {
                answer = phase_step(function, target);
            } else {
                answer = 0x42;
            }
            break;
        }
    }
    uint8_t translated = uint8_t((answer & 0x0F) + kAnswerHigh[answer >> 4]);
    if (sequence_error) translated |= 0x80;
    main_memory[kWorkAnswer] = translated;
    reg_ah() = translated & 0x7F;
    // The caller's FLAGS image of the INT frame: carry = bit 7, zero = bit 6.
    const uint16_t ss = seg(SEG_SS), sp = cpu_reg16(REG_ESP);
    uint16_t flags = memory_segoff_read16(ss, uint16_t(sp + 4));
    flags =
        uint16_t((flags & ~0x0041) | ((translated & 0x80) ? 0x0001 : 0) | ((translated & 0x40) ? 0x0040 : 0));
    memory_segoff_write16(ss, uint16_t(sp + 4), flags);
}
