// The floppy disk BIOS: INT 1Bh for the floppy device classes, worked
// straight on the image layer and the controller record; the floppy wait
// that holds the caller until its own interrupt service has taken the
// result; the host-side FDC interrupt services; the equipment word.
#include <algorithm>
#include <cstring>

#include "bios/bios_internal.h"
#include "bios/bios_services.h"
#include "bios/fdd_bios.h"
#include "bios/rom_image.h"
#include "cpu/cpu.h"
#include "cpu/cpu_state.h"
#include "bus/iocore.h"
#include "bus/memory.h"
#include "core/pccore.h"
#include "bus/pic.h"
#include "storage/fdc.h"
#include "storage/fdd.h"

namespace {

// Work area (0000:xxxx).
constexpr uint32_t kEquipment = 0x055C;   // word: bits 0-3 1 MB drives, 12-15 640 KB drives
constexpr uint32_t kServiced1M = 0x055E;  // bit n: drive n's 1 MB interrupt was serviced
constexpr uint32_t kServiced640 = 0x055F; // bit 4 + n: the same on the 640 KB interface
constexpr uint32_t kMode1M = 0x0493;      // drive mode bytes: bit 4 + n set = single step
constexpr uint32_t kMode640 = 0x05CA;
constexpr uint32_t kResult1M = 0x0564;  // 8 result bytes per drive
constexpr uint32_t kResult640 = 0x05D0; // read/write results
constexpr uint32_t kSense640 = 0x05D8;  // ST0, cylinder per drive
constexpr uint32_t kCount640 = 0x05D7;
constexpr uint32_t kCount1M = 0x0485;
constexpr uint32_t kPointers640 = 0x05CC; // far pointer to the per-drive table words
constexpr uint32_t kPointers1M = 0x05F8;
constexpr uint16_t kPointers144 = 0x2361; // FD80:2361, the 1.44 MB table words

// The floppy wait trap: a call that leaves the controller with a pending
// interrupt returns through it.
constexpr uint16_t kWaitIp = 0x00B4;

// Clocks the wait has spent in virtual-8086 mode (not saved: a wait does
// not outlive the call that started it).
uint32_t wait_clocks;

enum class Completion { none, normal, seek, seek_failed, read_error, write_error, not_ready, not_writable };

uint8_t ah() {
    return cpu_reg8(REG_EAX + 4);
}
uint8_t al() {
    return cpu_reg8(REG_EAX);
}
uint16_t ax() {
    return cpu_reg16(REG_EAX);
}

bool one_mb_interface() {
    return fdc.mode & 1;
}

// Bit of the drive in its interface's serviced byte.
uint32_t serviced_address(bool one_mb) {
    return one_mb ? kServiced1M : kServiced640;
}
uint8_t serviced_bit(bool one_mb, int drive) {
    return uint8_t(one_mb ? 1u << drive : 0x10u << drive);
}
void set_serviced(bool one_mb, int drive, bool on) {
    uint8_t &byte = main_memory[serviced_address(one_mb)];
    byte = on ? uint8_t(byte | serviced_bit(one_mb, drive)) : uint8_t(byte & ~serviced_bit(one_mb, drive));
}

uint32_t sector_size(uint8_t n) {
    return n < 8 ? 128u << n : 0x8000u;
}

// The caller's buffer ES:BP as a physical address; transfers go on past the
// end of the segment, as the DMA controller would.
uint32_t buffer_address() {
    return uint32_t(cpu_state.sreg[SEG_ES]) * 16 + cpu_reg16(REG_EBP);
}

// The controller as a real command would have left it, and the caller sent
// to wait for its interrupt service.
void complete(Completion kind) {
    if (kind == Completion::none) return;
    const int drive = fdc.us & 3;
    // ST0 names the drive and head that were asked for, whatever an image
    // recorded there: the interrupt service files the result, and the wait
    // releases the caller, by those bits.
    const uint32_t unit = uint32_t(drive | (fdc.hd & 1) << 2);
    fdc.status[drive] = fdd_has_result() ? (fdc.status[drive] & ~7u) | unit : unit;
    switch (kind) {
    case Completion::normal: fdc_result_phase(); break;
    case Completion::seek:
    case Completion::seek_failed:
        // Seek end: the interrupt comes, SENSE INTERRUPT STATUS collects it.
        fdc.status[drive] |= 0x20;
        fdc.phase = FDC_PHASE_COMMAND;
        fdc.msr = 0x80;
        fdc_queue_interrupt();
        break;
    case Completion::read_error:
        fdc.status[drive] |= 0x0440;
        fdc_result_from_status();
        break;
    case Completion::write_error:
        fdc.status[drive] |= 0x8040;
        fdc_result_from_status();
        break;
    case Completion::not_ready:
        fdc.status[drive] |= 0x48;
        fdc_result_from_status();
        break;
    case Completion::not_writable:
        fdc.status[drive] |= 0x0240;
        fdc_result_from_status();
        break;
    case Completion::none: break;
    }
    set_serviced(one_mb_interface(), drive, false);
    cpu_state.eip = kWaitIp;
}

// The functions that leave a not-ready result in the controller.
bool not_ready_reaches_controller(uint8_t function) {
    switch (function) {
    case 0x0:
    case 0x1:
    case 0x2:
    case 0x5:
    case 0x6:
    case 0xA:
    case 0xD: return true;
    default: return false;
    }
}

struct Call {
    uint8_t kind;
    bool is_144;
    uint8_t target; // cylinder a seek goes to
    bool sought;    // a seek ran before the operation
};

// The seek that AH bit 4 asks for before an operation: false when it failed.
bool optional_seek(Call &call) {
    if (!(ah() & 0x10)) return true;
    call.sought = true;
    fdc.ncn = call.target;
    return fdd_seek() == 0;
}

// Where the track under the head ends: the table's EOT, or the last sector
// the track holds when that comes first (a 640 KB disk's 8 sectors under a
// table made for 9). Whether the track is the shorter.
uint8_t track_end(uint8_t eot, bool &short_track) {
    const int last = fdd_last_sector();
    short_track = last > 0 && last < eot;
    return short_track ? uint8_t(last) : eot;
}

// After a sector: the next R; at the end of the track with MT on head 0 the
// other head from R = 1, on the same cylinder. False when that seek fails.
// A transfer never runs past the last sector of a track: there it ends as
// at the end of the cylinder, whatever the table's EOT says.
enum class Step { next, end_of_cylinder, failed };
Step step_sector(uint8_t table_eot, bool stop_at_eot) {
    bool short_track = false;
    const uint8_t eot = track_end(table_eot, short_track);
    const uint8_t old = fdc.r++;
    if (old != eot) return Step::next;
    if ((ah() & 0x80) && (fdc.hd & 1) == 0) {
        fdc.hd = 1;
        fdc.h = 1;
        fdc.r = 1;
        fdc.ncn = fdc.pcn[fdc.us & 3];
        return fdd_seek() == 0 ? Step::next : Step::failed;
    }
    if (!stop_at_eot && !short_track) return Step::next;
    fdc.c++;
    fdc.r = 1;
    return Step::end_of_cylinder;
}

// What verify, read and write do first: the seek AH bit 4 asks for, the ID
// registers from CL, DH, DL, CH and the end of track from the parameter
// table. A status when the call ends there.
bool begin_transfer(Call &call, Completion &completion, uint8_t &status) {
    if (!optional_seek(call)) {
        completion = Completion::seek_failed;
        status = 0xE0;
        return false;
    }
    fdc.c = cpu_reg8(REG_ECX);
    fdc.h = cpu_reg8(REG_EDX + 4);
    fdc.r = cpu_reg8(REG_EDX);
    fdc.n = cpu_reg8(REG_ECX + 4);
    fdc.eot = uint8_t(bios_fdd_get_parameter(call.kind, call.is_144, false));
    if (fdc.eot == 0) {
        completion = call.sought ? Completion::seek : Completion::none;
        status = 0xD0;
        return false;
    }
    return true;
}

// Verify (1h), read diagnostic (2h) and read (6h).
uint8_t read_sectors(Call &call, Completion &completion, uint8_t function) {
    uint8_t status = 0x00;
    if (!begin_transfer(call, completion, status)) return status;
    const uint8_t eot = fdc.eot;
    const bool store = function != 0x1;
    const uint32_t size = sector_size(fdc.n);
    uint32_t address = buffer_address();
    uint32_t left = cpu_reg16(REG_EBX);
    completion = Completion::normal;
    while (left) {
        if (fdd_read_data()) {
            completion = Completion::read_error;
            return function == 0x2 ? 0x00 : fdd_image_status.last_status;
        }
        const uint32_t n = std::min(left, size);
        if (store) memory_write_block(address, fdc.buffer, n);
        address += n;
        left -= n;
        const Step step = step_sector(eot, function != 0x1);
        if (step == Step::failed) {
            completion = Completion::read_error;
            return fdd_image_status.last_status;
        }
        if (step == Step::end_of_cylinder) {
            if (left) completion = Completion::read_error;
            break;
        }
    }
    return fdd_image_status.last_status;
}

uint8_t write_sectors(Call &call, Completion &completion) {
    uint8_t status = 0x00;
    if (!begin_transfer(call, completion, status)) return status;
    const uint8_t eot = fdc.eot;
    if (fdd_is_write_protected(fdc.us & 3)) {
        completion = Completion::not_writable;
        return 0x70;
    }
    const uint32_t size = std::min(sector_size(fdc.n), kFdcBufferSize);
    uint32_t address = buffer_address();
    uint32_t left = cpu_reg16(REG_EBX);
    completion = Completion::normal;
    while (left) {
        const uint32_t n = std::min(left, size);
        memory_read_block(address, fdc.buffer, n);
        std::memset(fdc.buffer + n, 0, size - n);
        if (fdd_write_data()) {
            completion = Completion::write_error;
            return fdd_image_status.last_status;
        }
        address += n;
        left -= n;
        const Step step = step_sector(eot, false);
        if (step == Step::failed) {
            completion = Completion::write_error;
            return fdd_image_status.last_status;
        }
        if (step == Step::end_of_cylinder) {
            if (left) completion = Completion::write_error;
            break;
        }
    }
    return 0x00;
}

uint8_t sense(const Call &call) {
    const int drive = fdc.us & 3;
    uint8_t status = fdd_is_write_protected(drive) ? 0x10 : 0x00;
    if (al() & 0x80) {
        status |= 0x01;
    } else {
        const uint8_t mode = main_memory[(call.kind & 1) ? kMode1M : kMode640];
        status |= uint8_t((mode >> drive) & 1);
        if (mode & (0x10u << drive)) status |= 0x04;
    }
    if ((ax() & 0x8F40) == 0x8400) {
        status |= 0x08;
        if (fdc.port_4be && (ah() & 0x40)) status |= 0x04;
    }
    return status;
}

uint8_t read_id(Call &call, Completion &completion) {
    fdc.mf = ah() & 0x40;
    if (!optional_seek(call)) {
        completion = Completion::seek_failed;
        return 0xE0;
    }
    if (fdd_read_id()) {
        completion = call.sought ? Completion::seek : Completion::none;
        return fdd_image_status.last_status;
    }
    cpu_reg8(REG_ECX) = fdc.c;
    cpu_reg8(REG_EDX + 4) = fdc.h;
    cpu_reg8(REG_EDX) = fdc.r;
    cpu_reg8(REG_ECX + 4) = fdc.n;
    completion = Completion::normal;
    return 0x00;
}

uint8_t format_track(Call &call) {
    optional_seek(call);
    if (fdd_is_write_protected(fdc.us & 3)) return 0x70;
    fdc.fill = cpu_reg8(REG_EDX);
    fdc.n = cpu_reg8(REG_ECX + 4);
    const uint16_t parameter = bios_fdd_get_parameter(call.kind, call.is_144, true);
    fdc.sc = uint8_t(parameter);
    fdc.gpl = uint8_t(parameter >> 8);
    if (fdc.sc == 0) return 0xD0;
    // A track the image cannot take (a geometry its file cannot hold, a
    // write the host refused) is the image's error, not a format done.
    if (fdd_format_start()) return fdd_image_status.last_status ? fdd_image_status.last_status : 0xC0;
    uint32_t address = buffer_address();
    for (uint32_t i = 0; i < fdc.sc; ++i, address += 4) {
        uint8_t id[4];
        memory_read_block(address, id, sizeof id);
        // A track the image could not take (its new layout could not be
        // written) is a write fault, not a format done.
        if (fdd_format_track(id) && fdd_image_status.last_status == FDD_STATUS_WRITE_PROTECTED) return 0x70;
    }
    return 0x00;
}

void set_mode_nibble() {
    uint8_t &mode = main_memory[one_mb_interface() ? kMode1M : kMode640];
    const uint8_t value = ah() & 0x0F;
    mode = (ah() & 0x80) ? uint8_t((mode & 0x0F) | value << 4) : uint8_t((mode & 0xF0) | value);
}

// The interface, the drive's 1.44 MB mode and the density of a drive kind.
void select_kind(uint8_t kind, bool is_144, int drive) {
    fdc.mode = uint8_t((fdc.mode & ~3u) | kind);
    fdc.drive144[drive] = is_144 ? 1 : 0;
    fdc.density = (kind & 2) ? 2 : 1;
}

} // namespace

uint16_t bios_fdd_get_parameter(uint8_t kind_bits, bool is_144, bool format) {
    uint16_t segment = kBiosStubSegment, words = kPointers144;
    if (!is_144) {
        const uint32_t pointer = (kind_bits & 2) ? kPointers1M : kPointers640;
        words = memory_load16(&main_memory[pointer]);
        segment = memory_load16(&main_memory[pointer + 2]);
    }
    const uint16_t table = memory_segoff_read16(segment, uint16_t(words + (fdc.us & 3) * 2));
    const uint32_t n = std::min<uint32_t>(fdc.n, 3);
    const uint32_t offset = n * 8 + ((ah() & 0x40) ? 0 : 4) + (format ? 2 : 0);
    return memory_segoff_read16(segment, uint16_t(table + offset));
}

uint8_t bios_fdd_call(uint8_t kind_bits, bool is_144, bool double_step) {
    fdc.mf = 0xFF;
    if (is_144 && !fdc.port_4be) return 0x40;
    if ((kind_bits ^ fdc.mode) & 1) return 0x40;
    const int drive = al() & 3;
    select_kind(kind_bits, is_144, drive);
    const uint8_t function = ah() & 0x0F;
    if (function != 0xA) fdc.id_counter = 0;

    if (function == 0x3) {
        bios_set_fdd_equipment(kind_bits & 1, false);
        return 0x00;
    }
    const uint8_t irq_mask_bit = (kind_bits & 2) ? 0x08 : 0x04;
    if (pic.unit[kPicSlave].imr & irq_mask_bit) return 0x40;
    const uint8_t head = ((al() >> 2) ^ cpu_reg8(REG_EDX + 4)) & 1;
    if ((fdc.us & 3) != drive || (fdc.hd & 1) != head) fdc.id_counter = 0;
    fdc.us = uint8_t(drive);
    fdc.hd = head;
    if (!fdd_is_ready(drive)) {
        if (not_ready_reaches_controller(function)) complete(Completion::not_ready);
        if ((ax() & 0x8F40) != 0x8400) return 0x60;
        return fdc.port_4be && (ah() & 0x40) ? 0x6C : 0x68;
    }

    const uint8_t mode = main_memory[(kind_bits & 1) ? kMode1M : kMode640];
    const bool two_steps = double_step || (!(al() & 0x80) && !(mode & (0x10u << drive)));
    const uint8_t cl = cpu_reg8(REG_ECX);
    Call call{kind_bits, is_144, two_steps ? uint8_t(cl >= 42 ? 84 : cl * 2) : cl, false};
    const uint8_t target_before = fdc.ncn;

    Completion completion = Completion::none;
    uint8_t status = 0x60;
    uint32_t moved = 0;
    switch (function) {
    case 0x0:
        status = 0x00;
        if (ah() & 0x10) {
            fdc.ncn = call.target;
            const bool ok = fdd_seek() == 0;
            completion = ok ? Completion::seek : Completion::seek_failed;
            status = ok ? 0x00 : 0xE0;
        }
        break;
    case 0x1:
    case 0x2:
    case 0x6: status = read_sectors(call, completion, function); break;
    case 0x4: status = sense(call); break;
    case 0x5: status = write_sectors(call, completion); break;
    case 0x7:
        fdc.ncn = 0;
        fdd_seek();
        status = 0x00;
        break;
    case 0xA: status = read_id(call, completion); break;
    case 0xD: status = format_track(call); break;
    case 0xE:
        set_mode_nibble();
        status = 0x00;
        break;
    default: break;
    }
    // What a transfer moved sets the head's busy time.
    if (function == 0x1 || function == 0x2 || function == 0x5 || function == 0x6) moved = cpu_reg16(REG_EBX);
    complete(completion);
    if (fdc.ncn != target_before) fdd_seek_move(drive, fdc.ncn, moved);
    return status;
}

void bios_fdd_wait() {
    if (fdd_seek_busy()) {
        cpu_state.remain_clock = -1;
        cpu_state.eip = (cpu_state.eip - 1) & 0xFFFF;
        return;
    }
    const bool one_mb = one_mb_interface();
    const int drive = fdc.us & 3;
    const bool vm86 = cpu_state.protected_mode && (cpu_state.eflags & FLAG_VM);
    if ((main_memory[serviced_address(one_mb)] & serviced_bit(one_mb, drive)) ||
        (vm86 && wait_clocks > 3 * pccore.real_clock)) {
        set_serviced(one_mb, drive, false);
        wait_clocks = 0;
        return;
    }
    cpu_state.remain_clock -= 1000;
    if (vm86) wait_clocks += 1000;
    cpu_state.eip = (cpu_state.eip - 1) & 0xFFFF;
}

namespace {

// Both interrupt services: end of interrupt, then every result the
// controller offers, each stored for its drive and marked serviced.
void collect_results(bool one_mb) {
    iocore_out8(0x08, 0x20);
    if (!pic.unit[kPicSlave].isr) iocore_out8(0x00, 0x20);
    if (!one_mb && one_mb_interface()) return;
    const uint16_t status_port = one_mb ? 0x90 : 0xC8;
    const uint16_t data_port = uint16_t(status_port + 2);
    // Four drives' worth, with room: a controller that never runs dry must
    // not hold the service forever.
    for (int round = 0; round < 8; ++round) {
        uint8_t status = iocore_inp8(status_port);
        if (!(status & 0x10)) {
            if ((status & 0xC0) != 0x80) break;
            iocore_out8(data_port, 0x08); // SENSE INTERRUPT STATUS
            status = iocore_inp8(status_port);
        }
        if ((status & 0xD0) != 0xD0) break;
        const uint8_t first = iocore_inp8(data_port);
        if (first == 0x80) break;
        const int drive = first & 3;
        uint32_t at, room;
        if (one_mb) {
            at = kResult1M + 8 * uint32_t(drive);
            room = 8;
        } else if (first & 0xA0) {
            at = kSense640 + 2 * uint32_t(drive);
            room = 2;
        } else {
            at = kResult640;
            room = 7;
        }
        main_memory[at] = first;
        for (uint32_t i = 1; (iocore_inp8(status_port) & 0xD0) == 0xD0 && i < 16; ++i) {
            const uint8_t byte = iocore_inp8(data_port);
            if (i < room) main_memory[at + i] = byte;
        }
        set_serviced(one_mb, drive, true);
    }
}

} // namespace

void bios_fdc_interrupt_2dd() {
    collect_results(false);
    if (one_mb_interface()) return;
    if (main_memory[kCount640]) main_memory[kCount640]--;
}

void bios_fdc_interrupt_2hd() {
    collect_results(true);
    if (main_memory[kCount1M] && (main_memory[0x0480] & 0x10)) {
        if (--main_memory[kCount1M] == 0) main_memory[0x05A4] |= 0x0F;
    }
}

void bios_set_fdd_equipment(int mode, bool keep) {
    uint16_t word = memory_load16(&main_memory[kEquipment]);
    if (keep) word &= 0x0F00;
    const uint16_t mask = fdc.equip & 0x0F;
    word = (mode & 1) ? uint16_t((word & ~0x000Fu) | mask) : uint16_t((word & ~0xF000u) | mask << 12);
    memory_store16(&main_memory[kEquipment], word);
}

int bios_fdc_equipment() {
    return fdc.equip & 0x0F;
}

uint16_t bios_fdd_load_ipl(uint8_t kind_bits, bool is_144) {
    const int drive = fdc.us;
    if (drive > 3) return 0;
    if (is_144 && !fdc.port_4be) return 0;
    if ((fdc.mode ^ kind_bits) & 1) return 0;
    select_kind(kind_bits, is_144, drive);
    fdc.ncn = 0;
    if (fdd_seek()) return 0;
    fdc.hd = 0;
    fdc.mt = 0;
    fdc.id_counter = 0;
    fdc.mf = 0x40;
    bool fm = false;
    if (fdd_read_id()) {
        fdc.mf = 0x00;
        fdc.id_counter = 0;
        if (fdd_read_id()) return 0;
        fm = true;
    }
    fdc.r = 1;
    const bool small = is_144 || fm || fdc.n == 0;
    const uint32_t length = small ? 512 : 1024;
    const uint32_t address = small ? 0x1FE00 : 0x1FC00;
    for (uint32_t filled = 0; filled < length; fdc.r++) {
        fdc.buf_left = 0;
        if (fdd_read_data()) return 0;
        const uint32_t take = std::min({sector_size(fdc.n), 1024u, length - filled});
        memory_write_block(address + filled, fdc.buffer, take);
        filled += take;
    }
    return small ? 0x1FE0 : 0x1FC0;
}
