// The uPD765A floppy disk controller: both interfaces (1 MB at 90h-94h, 640 KB
// at C8h-CCh), the interface switch at BEh, the drive mode port 4BEh, the
// command, parameter, data and result phases, DMA and the interrupt. Data
// phases move whole sectors between the image layer and the 32 KB buffer.
#include "storage/fdc.h"

#include <cstring>

#include "core/host_platform.h"
#include "bus/dmac.h"
#include "bus/event.h"
#include "bus/iocore.h"
#include "core/machine_config.h"
#include "core/pccore.h"
#include "bus/pic.h"
#include "storage/fdd.h"
#include "storage/storage.h"

// Runs the controller as a phase machine driven by port and DMA accesses. data_write collects a
// command and its parameters, run_command starts it, and sector bytes then pass through
// read_data_byte or write_data_byte until enter_result lays out seven result bytes for data_read.
// The per-drive status words carry ST0 to ST2 between these steps, and fdc.msr has to change with
// the phase because it decides which accesses count. Seeks finish later, in fdc_frame_tick. The
// seek functions at the end keep head positions and busy times of their own for the floppy BIOS.
FdcState fdc;

namespace {

// Drives installed from the start, and those a mount has added since.
uint8_t equipped = 0x03;
// Per drive, not saved: frames the motor keeps running after an access.
uint8_t motor[4];

// data_write acts only with RQM set and DIO clear, data_read only with both set. Clearing RQM
// therefore shuts out the guest while a command or a full buffer is being handled.
constexpr uint8_t kRqm = 0x80;
constexpr uint8_t kDio = 0x40; // bit 20h (non-DMA execution) stays clear: data always moves by DMA
constexpr uint8_t kBusy = 0x10;

// Effects the platform may map to sounds.
constexpr int kEffectSeek = 0;
constexpr int kEffectStep = 1;

bool seek_sound() {
    return machine_config.seek_sound != 0;
}

// The count leaves out the command byte. 0 makes data_write run the command at once, which also
// covers unknown codes.
uint8_t param_count(uint8_t code) {
    switch (code) {
    case 0x02: case 0x05: case 0x06: case 0x09: case 0x0C:
    case 0x11: case 0x19: case 0x1D: return 8;
    case 0x03: case 0x0F: return 2;
    case 0x04: case 0x07: case 0x0A: return 1;
    case 0x0D: return 5;
    default: return 0;
    }
}

// Has to match the channels attached in fdc_reset: 2 for the 1 MB interface, 3 for the 640 KB one.
uint32_t active_channel() {
    return (fdc.mode & 1) ? 2 : 3;
}

void dma_request(bool on) {
    dmac.ch[active_channel()].ready = on ? 1 : 0;
    dmac_check();
}

uint8_t unit_bits() {
    // Head 1 of drive 2 gives 6.
    return uint8_t((fdc.hd & 1) << 2 | (fdc.us & 3));
}

void set_status(uint8_t st0, uint8_t st1 = 0, uint8_t st2 = 0) {
    // ST0 41h with ST1 02h is stored as 0241h. A word that is not zero also counts as a waiting
    // interrupt in cmd_sense_interrupt.
    fdc.status[fdc.us & 3] = uint32_t(st0) | uint32_t(st1) << 8 | uint32_t(st2) << 16;
}

void enter_result(uint8_t st0, uint8_t st1, uint8_t st2) {
    // A terminal count belongs to the command that ends here; left set, it would cut the next
    // transfer short at its first byte.
    fdc.tc = 0;
    fdc.phase = FDC_PHASE_RESULT;
    const uint8_t bytes[7] = {st0, st1, st2, fdc.c, fdc.h, fdc.r, fdc.n};
    // Results share the buffer with sector data, so whatever the buffer still held is lost from
    // here on.
    std::memcpy(fdc.buffer, bytes, sizeof(bytes));
    fdc.buf_index = 0;
    fdc.buf_left = 7;
    // D0h is RQM, DIO and busy: the guest has to read the result before it can send a command.
    fdc.msr = uint8_t((fdc.msr & 0x0F) | (1u << (fdc.us & 3)) | 0xD0);
    // The result bytes now carry the status. Left in place, it would be reported a second time by
    // cmd_sense_interrupt.
    fdc.status[fdc.us & 3] = 0;
    dma_request(false);
    fdc_queue_interrupt();
}

// One or two result bytes without an interrupt (SENSE DRIVE STATUS, SENSE
// INTERRUPT STATUS, invalid commands).
void short_result(const uint8_t *bytes, uint32_t count, bool drive_bit) {
    fdc.phase = FDC_PHASE_RESULT;
    std::memcpy(fdc.buffer, bytes, count);
    fdc.buf_index = 0;
    fdc.buf_left = count;
    // The same register state as in enter_result, but status words, terminal count and DMA request
    // are left alone.
    fdc.msr = uint8_t((fdc.msr & 0x0F) | (drive_bit ? (1u << (fdc.us & 3)) : 0) | 0xD0);
}

// The drive refuses the write: abnormal termination, ST1 "not writable".
void end_not_writable() {
    set_status(uint8_t(0x40 | unit_bits()), 0x02);
    fdc_result_from_status();
}

// A FORMAT whose track the image could not take because it could not be
// written (a new layout with no way into the file), or a write to an image
// whose earlier changes could not be written, ends as a write the drive
// refused, not as a track formatted or a sector written: the guest sees "not
// writable", the answer it knows from a protected disk (the disk BIOS gives
// 70h for the same failure), and the disk keeps what it had. The image layer
// has logged why. False for any other outcome.
bool refused_as_not_writable() {
    if (fdd_image_status.last_status != FDD_STATUS_WRITE_PROTECTED) return false;
    // This already enters the result phase, so on true the caller must return without ending the
    // command again.
    end_not_writable();
    return true;
}

void fail_no_data() {
    set_status(uint8_t(0x40 | unit_bits()), 0x04);
    fdc_result_from_status();
}

void motor_access_sound() {
    const int d = fdc.us & 3;
    if (seek_sound()) {
        if (motor[d] == 0) {
            host_audio_effect_stop(kEffectStep);
            host_audio_effect_play(kEffectStep, 0);
        } else {
            host_audio_effect_play(kEffectSeek, 0);
        }
    }
    // fdc_frame_tick counts this down, so an access within the next 60 frames finds the motor
    // still running and plays the other effect.
    motor[d] = 60;
}

// Head and unit, C, H, R, N, EOT, GPL of the read, write and scan commands.
void take_id_params() {
    fdc.hd = (fdc.params[0] >> 2) & 1;
    fdc.us = fdc.params[0] & 3;
    fdc.c = fdc.params[1];
    fdc.h = fdc.params[2];
    fdc.r = fdc.params[3];
    fdc.n = fdc.params[4];
    fdc.eot = fdc.params[5];
    fdc.gpl = fdc.params[6];
}

void take_transfer_params() {
    take_id_params();
    fdc.dtl = fdc.params[7];
    // cmd_recalibrate moves pcn but not seek_cylinder. After a seek to 10, a recalibrate and a
    // read with C = 5, the two are 10 and 0, so the head is taken to be at 5.
    if (fdc.seek_cylinder[fdc.us] != fdc.pcn[fdc.us]) fdc.pcn[fdc.us] = fdc.c;
}

// A size code past the buffer ends the command before any byte moves.
bool size_fits() {
    // 128 << 8 is 32768 bytes, exactly the buffer; a code of 9 would need twice that.
    if (fdc.n <= 8) return true;
    fail_no_data();
    return false;
}

// Loads a whole sector before a byte is offered. It serves the first sector of a command and,
// through read_sector_done, each later one, so a drive that is no longer ready is noticed between
// sectors.
void start_read_sector() {
    set_status(unit_bits());
    if (!fdc_check_ready(false)) return;
    // Zeroed before the call, since what it holds afterwards is taken as the number of bytes to
    // hand out.
    fdc.buf_left = 0;
    if (fdd_read_data()) {
        fail_no_data();
        return;
    }
    if (fdc.buf_left > kFdcBufferSize) fdc.buf_left = kFdcBufferSize;
    motor_access_sound();
    fdc.phase = FDC_PHASE_DATA_OUT;
    fdc.buf_index = 0;
    fdc.msr = uint8_t((fdc.msr & 0x0F) | (1u << fdc.us) | (fdc.nd ? 0xF0 : 0xD0));
    // Raised last, so that a transfer it starts finds phase, index and msr ready.
    dma_request(true);
}

void read_sector_done() {
    fdc.phase = FDC_PHASE_END_SECTOR;
    // R is compared before it counts up, so sector EOT is still transferred. With EOT 8 and MT
    // set, sector 8 of head 0 is followed by sector 1 of head 1; after sector 8 there, the head
    // returns to 0, C goes up by one and the command ends.
    const uint8_t old = fdc.r++;
    if (old != fdc.eot) {
        start_read_sector();
        return;
    }
    fdc.r = 1;
    if (fdc.mt) {
        fdc.hd ^= 1;
        fdc.h ^= 1;
        if (fdc.hd) {
            start_read_sector();
            return;
        }
    }
    fdc.c++;
    fdc_result_phase();
}

uint8_t read_data_byte() {
    if (fdc.buf_left && fdc.buf_index < kFdcBufferSize) {
        fdc.last_byte = fdc.buffer[fdc.buf_index++];
        fdc.buf_left--;
    } else {
        fdc.buf_left = 0;
    }
    // The byte has been taken already when the terminal count is looked at. If the sector still
    // has bytes left they are dropped, and the sector number is not advanced first.
    if (fdc.tc) {
        if (!fdc.buf_left) {
            // With MT, a sector number past the end of the track moves the
            // reported ID to the other head (and cylinder, from head 1).
            fdc.r++;
            if (fdc.mt && fdd_seek_sector() != 0) {
                fdc.c = uint8_t(fdc.c + fdc.hd);
                fdc.h = fdc.hd ^ 1;
            }
        }
        fdc.r = 1;
        fdc_result_phase();
    } else if (!fdc.buf_left) {
        read_sector_done();
    }
    // Not read from the buffer, because the calls above may have replaced its contents with the
    // next sector or the result.
    return fdc.last_byte;
}

void open_write_buffer() {
    fdc.phase = FDC_PHASE_DATA_IN;
    fdc.buf_index = 0;
    // N = 2 gives 512 bytes and N = 3 gives 1024. size_fits must have passed before, or the count
    // would exceed the buffer.
    fdc.buf_left = 128u << fdc.n;
    fdc.msr = uint8_t((fdc.msr & 0x0F) | (1u << fdc.us) | (fdc.nd ? 0xB0 : 0x90));
    dma_request(true);
}

void write_sector_done() {
    // Readiness and write protection are checked again for every sector, as the disk may have
    // changed since the command began.
    set_status(unit_bits());
    if (!fdc_check_ready(true)) return;
    if (fdd_write_data()) {
        if (!refused_as_not_writable()) fail_no_data();
        return;
    }
    motor_access_sound();
    // Taken before the DMA request goes up again, so that the decisions below concern the sector
    // just written.
    const bool tc = fdc.tc;
    // Opened before it is known whether another sector follows. If none does, enter_result
    // overrides the phase and withdraws the DMA request.
    open_write_buffer();
    if (!tc) {
        const uint8_t old = fdc.r++;
        if (old != fdc.eot) return;
    }
    fdc.r = 1;
    if (fdc.mt) {
        fdc.hd ^= 1;
        fdc.h ^= 1;
        set_status(unit_bits());
        // Past EOT on head 0 with MT set, the buffer is already open for sector 1 of head 1, so
        // nothing more is needed.
        if (fdc.hd && !tc) return;
    }
    fdc.c++;
    fdc_result_phase();
}

void format_group_done() {
    uint8_t id[4];
    // Each group of four bytes is the ID of one sector. It is copied out first because the buffer
    // is shared with other uses.
    std::memcpy(id, fdc.buffer, 4);
    const bool refused = fdd_format_track(id) != 0;
    if (refused && refused_as_not_writable()) return;
    // Formatting goes on with another four bytes until the image layer has enough, a terminal
    // count arrives or the track is refused.
    if (refused || fdc.tc || !fdd_is_formatting()) {
        fdc_result_phase();
        return;
    }
    fdc.buf_index = 0;
    fdc.buf_left = 4;
    fdc.msr = uint8_t((fdc.msr & 0x0F) | (1u << fdc.us) | (fdc.nd ? 0xB0 : 0x90));
    dma_request(true);
}

void write_data_byte(uint8_t value) {
    if (fdc.buf_left && fdc.buf_index < kFdcBufferSize) {
        fdc.buffer[fdc.buf_index++] = value;
        fdc.buf_left--;
    } else {
        fdc.buf_left = 0;
    }
    // A terminal count ends the group early, and the sector is then written with the buffer as it
    // stands.
    if (fdc.buf_left && !fdc.tc) return;
    // Dropped while the group is handled; the function called next sets msr anew for more data or
    // for the result.
    fdc.msr &= uint8_t(~kRqm);
    if ((fdc.command & 0x1F) == 0x0D)
        format_group_done();
    else
        write_sector_done();
}

// The parked state after SEEK and RECALIBRATE: the interrupt comes from the
// frame countdown.
void seek_finish() {
    // Six frames later fdc_frame_tick moves change_st0 into the status word and queues the
    // interrupt, so the caller must have set change_st0 before.
    fdc.change_countdown[fdc.us] = 6;
    fdc.phase = FDC_PHASE_COMMAND;
    // Busy is cleared, so another command can be sent while this drive's bit still shows it
    // seeking.
    fdc.msr = uint8_t((((fdc.msr & 0x0F) | (1u << fdc.us)) & 0x6F) | 0x80);
}

void cmd_read() {
    take_transfer_params();
    if (!size_fits()) return;
    start_read_sector();
}

void cmd_write() {
    take_transfer_params();
    if (!size_fits()) return;
    set_status(unit_bits());
    // A missing or protected disk is refused before the guest has sent any data.
    if (!fdc_check_ready(true)) return;
    open_write_buffer();
}

void cmd_specify() {
    fdc.srt = fdc.params[0] >> 4;
    fdc.hut = fdc.params[0] & 0x0F;
    fdc.hlt = fdc.params[1] >> 1;
    fdc.nd = fdc.params[1] & 1;
    set_status(unit_bits());
    fdc.phase = FDC_PHASE_COMMAND;
    fdc.msr = uint8_t((fdc.msr & 0x0F) | 0x80);
}

void cmd_sense_drive() {
    const uint8_t p = fdc.params[0] & 7;
    fdc.hd = (p >> 2) & 1;
    fdc.us = p & 3;
    set_status(p);
    // Starts from the head and drive bits. Drive 0 with a writable disk, at cylinder 0 and head 0,
    // gives 08h + 10h + 20h = 38h.
    uint8_t st3 = p;
    if (fdc.equip & (1u << fdc.us)) {
        st3 |= 0x08;
        if (fdc.pcn[fdc.us] == 0) st3 |= 0x10;
        if (fdd_is_ready(fdc.us) || (fdc.control & 0x40)) st3 |= 0x20;
        if (fdd_is_write_protected(fdc.us)) st3 |= 0x40;
    } else {
        st3 |= 0x80;
    }
    short_result(&st3, 1, true);
}

void cmd_recalibrate() {
    fdc.hd = (fdc.params[0] >> 2) & 1;
    fdc.us = fdc.params[0] & 3;
    const int d = fdc.us;
    // 20h marks the end of a seek. Drive 1 without a disk gives 29h, unless bit 40h of the control
    // register makes it count as ready.
    uint8_t st0 = uint8_t(0x20 | d);
    if (fdc.equip & (1u << d)) {
        fdc.ncn = 0;
        fdc.r = 1;
        fdc.id_counter = 1;
        if (fdd_is_ready(d)) {
            fdc.pcn[d] = 0;
            if (seek_sound()) host_audio_effect_play(kEffectStep, 0);
        } else if (fdc.control & 0x40) {
            fdc.pcn[d] = 0;
        } else {
            st0 |= 0x08;
        }
    } else {
        st0 = uint8_t(((fdc.control & 0x40) ? 0x70 : 0x68) | d);
    }
    fdc.change_st0[d] = st0;
    seek_finish();
}

void cmd_seek() {
    fdc.hd = (fdc.params[0] >> 2) & 1;
    fdc.us = fdc.params[0] & 3;
    const int d = fdc.us;
    uint8_t st0 = uint8_t(0x20 | d);
    if (fdd_is_ready(d)) {
        const uint8_t old = fdc.pcn[d];
        fdc.ncn = fdc.pcn[d] = fdc.params[1];
        fdc.r = 1;
        fdc.id_counter = 1;
        if (seek_sound()) {
            const int distance = old > fdc.ncn ? old - fdc.ncn : fdc.ncn - old;
            if (distance == 1 && motor[d]) {
                host_audio_effect_play(kEffectSeek, 0);
            } else {
                host_audio_effect_stop(kEffectStep);
                host_audio_effect_play(kEffectStep, 0);
            }
        }
        motor[d] = 60;
        // Kept equal to pcn, so take_transfer_params leaves the head position alone in the
        // commands that follow.
        fdc.seek_cylinder[d] = fdc.pcn[d];
    } else {
        st0 |= 0x48;
    }
    fdc.change_st0[d] = st0;
    seek_finish();
}

void cmd_sense_interrupt() {
    // The current drive goes first, then the lowest one with a status. One call reports one drive,
    // so the guest repeats the command until it gets 80h.
    int d = fdc.us & 3;
    if (!fdc.status[d]) {
        d = -1;
        for (int i = 0; i < 4 && d < 0; ++i)
            if (fdc.status[i]) d = i;
    }
    if (d < 0) {
        const uint8_t invalid = 0x80;
        short_result(&invalid, 1, false);
        return;
    }
    const uint8_t bytes[2] = {uint8_t(fdc.status[d]), fdc.pcn[d]};
    fdc.status[d] = 0;
    // With this bit already set, a following control_write that sets it is no rising edge and does
    // not announce the ready drives again.
    fdc.control |= 0x08;
    short_result(bytes, 2, false);
}

void cmd_read_id() {
    fdc.hd = (fdc.params[0] >> 2) & 1;
    fdc.us = fdc.params[0] & 3;
    set_status(unit_bits());
    if (fdd_read_id()) {
        fail_no_data();
        return;
    }
    if (seek_sound()) host_audio_effect_play(kEffectStep, 0);
    fdc_result_phase();
}

void cmd_format() {
    fdc.hd = (fdc.params[0] >> 2) & 1;
    fdc.us = fdc.params[0] & 3;
    fdc.n = fdc.params[1];
    fdc.sc = fdc.params[2];
    fdc.gpl = fdc.params[3];
    fdc.fill = fdc.params[4];
    set_status(unit_bits());
    if (!fdc_check_ready(true)) return;
    if (fdd_format_start()) {
        // A track the image cannot take ends abnormally, as a read of a
        // sector it lacks does.
        if (!refused_as_not_writable()) fail_no_data();
        return;
    }
    // The image layer may be finished without asking for sector IDs; the command then ends here
    // and no data phase is opened.
    if (!fdd_is_formatting()) {
        fdc.id_counter = 1;
        fdc_result_phase();
        return;
    }
    fdc.phase = FDC_PHASE_DATA_IN;
    fdc.buf_index = 0;
    fdc.buf_left = 4;
    fdc.msr = uint8_t((fdc.msr & 0x0F) | (1u << fdc.us) | (fdc.nd ? 0xB0 : 0x90));
    dma_request(true);
}

// Compares nothing and never completes: the controller stays busy.
void cmd_scan() {
    take_id_params();
    fdc.stp = fdc.params[7];
}

void run_command() {
    switch (fdc.command & 0x1F) {
    case 0x02: case 0x06: case 0x0C: cmd_read(); break;
    case 0x03: cmd_specify(); break;
    case 0x04: cmd_sense_drive(); break;
    case 0x05: case 0x09: cmd_write(); break;
    case 0x07: cmd_recalibrate(); break;
    case 0x08: cmd_sense_interrupt(); break;
    case 0x0A: cmd_read_id(); break;
    case 0x0D: cmd_format(); break;
    case 0x0F: cmd_seek(); break;
    case 0x11: case 0x19: case 0x1D: cmd_scan(); break;
    default: {
        const uint8_t invalid = 0x80;
        short_result(&invalid, 1, false);
        break;
    }
    }
}

void data_write(uint8_t value) {
    if ((fdc.msr & (kRqm | kDio)) != kRqm) return;
    switch (fdc.phase) {
    case FDC_PHASE_PARAMS:
        if (fdc.param_index < 8) fdc.params[fdc.param_index++] = value;
        if (fdc.param_left) fdc.param_left--;
        if (!fdc.param_left) {
            fdc.msr &= uint8_t(~kRqm);
            run_command();
        }
        break;
    case FDC_PHASE_DATA_IN:
        write_data_byte(value);
        break;
    // In the remaining phases a byte that gets past the msr test starts a new command.
    default:
        fdc.command = value;
        fdc.mt = value >> 7;
        fdc.mf = value & 0x40;
        fdc.sk = (value >> 5) & 1;
        fdc.param_index = 0;
        fdc.param_left = param_count(value & 0x1F);
        if (fdc.param_left) {
            fdc.phase = FDC_PHASE_PARAMS;
            fdc.msr |= 0x90;
        } else {
            // RQM is cleared before the command runs, as it is after the last parameter, and the
            // command sets it again when it is ready for the guest.
            fdc.msr = uint8_t((fdc.msr & 0x6F) | kBusy);
            run_command();
        }
        break;
    }
}

uint8_t data_read() {
    // A read at the wrong moment repeats the last byte and changes nothing.
    if ((fdc.msr & (kRqm | kDio)) != (kRqm | kDio)) return fdc.last_byte;
    if (fdc.phase == FDC_PHASE_DATA_OUT) return read_data_byte();
    if (fdc.phase != FDC_PHASE_RESULT) return fdc.last_byte;
    if (fdc.buf_left && fdc.buf_index < kFdcBufferSize) {
        fdc.last_byte = fdc.buffer[fdc.buf_index++];
        fdc.buf_left--;
    } else {
        fdc.buf_left = 0;
    }
    if (!fdc.buf_left) {
        fdc.phase = FDC_PHASE_COMMAND;
        // The last result byte clears DIO, busy and the drive's seek bit, which opens the port for
        // the next command.
        fdc.msr = uint8_t((fdc.msr & ~(1u << (fdc.us & 3)) & 0x2F) | kRqm);
    }
    // The interrupt stays pending while any drive still has a status to be sensed.
    if (!(fdc.status[0] | fdc.status[1] | fdc.status[2] | fdc.status[3])) fdc.int_pending = 0;
    return fdc.last_byte;
}

void control_write(uint8_t value) {
    // A change of this bit in either direction abandons the command in progress.
    if ((value ^ fdc.control) & 0x10) {
        fdc.phase = FDC_PHASE_COMMAND;
        fdc.msr = kRqm;
        dma_request(false);
    }
    if (!(fdc.control & 0x80) && (value & 0x80)) {
        fdc.phase = FDC_PHASE_COMMAND;
        fdc.msr = kRqm;
        // On release from reset the status of each drive is saved and comes back through
        // fdc_frame_tick six frames later, with an interrupt if a countdown runs out.
        if (value & 0x08) {
            for (int d = 0; d < 4; ++d) {
                fdc.change_countdown[d] = 6;
                fdc.change_st0[d] = uint8_t(fdc.status[d]);
            }
        }
    }
    // Comes after the reset step, so for ready drives C0h plus the drive number replaces the
    // status saved there.
    if (!(fdc.control & 0x08) && (value & 0x08) && (fdc.mode & 0x04)) {
        for (int d = 0; d < 4; ++d) {
            if (!fdd_is_ready(d)) continue;
            fdc.change_st0[d] = uint8_t(0xC0 | d);
            fdc.change_countdown[d] = 6;
            fdc.msr |= uint8_t(1u << d);
        }
    }
    // Stored last, because the tests above compare the new value with the old one.
    fdc.control = value;
}

bool is_active(uint16_t port) {
    const bool one_mb = (port & 0xFF) < 0xC0;
    // The same handlers serve both port groups. The group that mode bit 0 does not select ignores
    // writes and reads as FFh.
    return one_mb == bool(fdc.mode & 1);
}

void o_data(uint16_t port, uint8_t value) {
    if (is_active(port)) data_write(value);
}
void o_control(uint16_t port, uint8_t value) {
    if (is_active(port)) control_write(value);
}
uint8_t i_status(uint16_t port) {
    return is_active(port) ? fdc.msr : 0xFF;
}
uint8_t i_data(uint16_t port) {
    return is_active(port) ? data_read() : 0xFF;
}
uint8_t i_switches(uint16_t port) {
    if (!is_active(port)) return 0xFF;
    const bool bit3 = pccore.dip_sw[0] & 0x08;
    if ((port & 0xFF) < 0xC0) return bit3 ? 0x44 : 0x48;
    return bit3 ? 0x74 : 0x78;
}
void o_be(uint16_t, uint8_t value) {
    // Bit 0 selects port group, DMA channel and interrupt line together; bit 2 lets control_write
    // announce the ready drives.
    fdc.mode = value;
    fdc.density = (value & 0x02) ? 2 : 1;
}
uint8_t i_be(uint16_t) {
    return uint8_t((fdc.mode & 0x03) | 0xF8);
}
void o_4be(uint16_t, uint8_t value) {
    fdc.reg_4be = value;
    // Bits 5 and 6 name the drive, and bit 4 says whether bit 0 is stored: 31h sets drive 1 to 1,
    // while 20h only selects drive 1 for the next read.
    if (value & 0x10) fdc.drive144[(value >> 5) & 3] = value & 1;
}
uint8_t i_4be(uint16_t) {
    return uint8_t((fdc.drive144[(fdc.reg_4be >> 5) & 3] & 1) | 0xFE);
}

void bind_pair(uint32_t port, IoOutHandler out, IoInHandler in) {
    const IoOutHandler outs[1] = {out};
    const IoInHandler ins[1] = {in};
    iocore_attach_out_masked(port, 0xFF, outs, 1);
    iocore_attach_in_masked(port, 0xFF, ins, 1);
}

// Seek mechanics of the floppy BIOS.
struct SeekRecord {
    uint8_t busy;
    uint8_t head[4];
    uint32_t sound_end; // host ms
    uint32_t sound_kind;
};
SeekRecord seek_record;

} // namespace

void fdc_queue_interrupt() {
    event_set(EVENT_FDC, 512, fdc_irq_event, EVENT_FROM_NOW);
}

void fdc_irq_event(EventItem *) {
    fdc.int_pending = 1;
    // The line is chosen when the event fires, from the interface selected at that moment.
    pic_raise_irq((fdc.mode & 1) ? 11 : 10);
}

void fdc_result_phase() {
    uint8_t st0 = unit_bits(), st1 = 0, st2 = 0;
    if (fdd_has_result()) {
        // The recorded ST0 with this drive's unit bits, not the ones of the
        // drive the image was taken from.
        const uint32_t word = fdc.status[fdc.us & 3];
        // A recorded 45h on head 0 of drive 1 is reported as 41h. Without a recorded result ST0
        // holds only the unit bits, which is a normal end.
        st0 |= uint8_t(word & ~7u);
        st1 = uint8_t(word >> 8);
        st2 = uint8_t(word >> 16);
    }
    enter_result(st0, st1, st2);
}

void fdc_result_from_status() {
    // Takes the word as it is, so set_status has to come right before this call.
    const uint32_t word = fdc.status[fdc.us & 3];
    enter_result(uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16));
}

// On 0 the command has already ended with its result and interrupt, so the caller just returns.
int fdc_check_ready(bool write) {
    if (!fdd_is_ready(fdc.us & 3)) {
        set_status(uint8_t(0x48 | unit_bits()));
        fdc_result_from_status();
        return 0;
    }
    if (write && fdd_is_write_protected(fdc.us & 3)) {
        end_not_writable();
        return 0;
    }
    return 1;
}

void fdc_reset(const MachineConfig &) {
    fdc = FdcState{};
    // The set of installed drives lives outside fdc, so drives added by a mount survive the reset.
    fdc.equip = equipped;
    // fdc_bind tests this flag, so the reset has to run before the ports are bound.
    fdc.port_4be = 1;
    fdc.msr = kRqm;
    fdc.density = 2;
    fdc.mode = 0x03;
    std::memset(motor, 0, sizeof(motor));
    dmac_attach(DMAC_DEVICE_FDC, 2);
    dmac_attach(DMAC_DEVICE_FDC_640K, 3);
}

void fdc_bind() {
    bind_pair(0x90, nullptr, i_status);
    bind_pair(0x92, o_data, i_data);
    bind_pair(0x94, o_control, i_switches);
    bind_pair(0xC8, nullptr, i_status);
    bind_pair(0xCA, o_data, i_data);
    bind_pair(0xCC, o_control, i_switches);
    const IoOutHandler be_out[1] = {o_be};
    const IoInHandler be_in[1] = {i_be};
    iocore_attach_out_masked(0xBE, 0xCFF, be_out, 1);
    iocore_attach_in_masked(0xBE, 0xCFF, be_in, 1);
    if (fdc.port_4be) {
        iocore_attach_out(0x4BE, o_4be);
        iocore_attach_in(0x4BE, i_4be);
    }
}

void fdc_equipment_initialize() {
    equipped = 0x03;
}

void fdc_equip_drive(int drive) {
    if (drive < 0 || drive > 3) return;
    // Both copies are needed: this one for the next reset, fdc.equip for the commands that run
    // before it.
    equipped |= uint8_t(1u << drive);
    fdc.equip |= uint8_t(1u << drive);
}

void fdc_frame_tick() {
    for (int d = 0; d < 4; ++d) {
        // The status is set before the interrupt is queued, so that the guest's SENSE INTERRUPT
        // STATUS finds it.
        if (fdc.change_countdown[d] && --fdc.change_countdown[d] == 0) {
            fdc.status[d] = fdc.change_st0[d];
            fdc_queue_interrupt();
        }
        if (motor[d]) motor[d]--;
    }
    // A write the guest was told of is in its image file by the end of the
    // frame, whatever happens to the process afterwards (a run of layout
    // changes once it pauses).
    fdd_frame_write_back();
}

void fdc_sanitize_loaded() {
    const uint32_t p = fdc.phase;
    const bool phase_ok = p == 0 || p == 1 || (p >= 3 && p <= 6);
    // The sums are formed in 64 bits, so that a huge index and count cannot wrap round to a value
    // below the limit. If a test fails, the controller falls back to idle and ready for a command.
    const bool ok = fdc.us < 4 && fdc.hd < 2 && phase_ok && uint64_t{fdc.param_index} + fdc.param_left <= 8 &&
                    uint64_t{fdc.buf_index} + fdc.buf_left <= kFdcBufferSize;
    std::memset(fdc.reserved, 0, sizeof(fdc.reserved));
    if (ok) return;
    fdc.us = 0;
    fdc.hd = 0;
    fdc.phase = FDC_PHASE_COMMAND;
    fdc.param_index = fdc.param_left = 0;
    fdc.buf_index = fdc.buf_left = 0;
    fdc.tc = 0;
    fdc.msr = kRqm;
}

// ---- DMA procedures ------------------------------------------------------------------

void fdc_dma_out(uint8_t value) {
    // Bytes that arrive outside the data phase or while RQM is clear are dropped.
    if (fdc.phase == FDC_PHASE_DATA_IN && (fdc.msr & kRqm)) write_data_byte(value);
}

uint8_t fdc_dma_in() {
    if (fdc.phase == FDC_PHASE_DATA_OUT) return read_data_byte();
    return fdc.last_byte;
}

uint8_t fdc_dma_ext(uint8_t what) {
    if (what == kDmacTerminalCount) {
        // Only noted here. It takes effect in the next call of read_data_byte or write_data_byte,
        // or is cleared by enter_result.
        fdc.tc = 1;
        return 0;
    }
    return what == kDmacStart ? 1 : 0;
}

// ---- Seek mechanics of the floppy BIOS ------------------------------------------------

void fdd_busy_off_event(EventItem *) {
    seek_record.busy = 0;
}

void fdd_seek_move(int drive, uint8_t cylinder, uint32_t amount) {
    if (drive < 0 || drive > 3) return;
    const int old = seek_record.head[drive];
    seek_record.head[drive] = cylinder;
    const int distance = old > cylinder ? old - cylinder : cylinder - old;
    if (seek_sound()) {
        // Shifted right by 13 this gives milliseconds: an amount of 100 makes 16600 and so 2 ms,
        // and an amount below 50 gives none.
        const uint32_t t = amount * 166;
        // A single step does not interrupt an effect that is still being timed, while a longer
        // move takes over from a step but not from another long move.
        if (distance == 1 && !(seek_record.sound_end && seek_record.sound_kind >= 80)) {
            host_audio_effect_play(kEffectStep, 0);
            seek_record.sound_kind = 80;
            seek_record.sound_end = host_clock_ms() + 25;
        } else if (distance >= 2 && !(seek_record.sound_end && seek_record.sound_kind == 100)) {
            host_audio_effect_play(kEffectSeek, 1);
            seek_record.sound_kind = 100;
            seek_record.sound_end = host_clock_ms() + uint32_t(distance) * 15;
            // Moves of more than 31 cylinders keep the drive busy 166 ms longer and return early,
            // so the shorter time below does not replace that event.
            if (distance > 31) {
                seek_record.busy = 1;
                event_set_ms(EVENT_FDD_SEEK, int32_t((t >> 13) + 166), fdd_busy_off_event, EVENT_FROM_NOW);
                return;
            }
        }
        if ((t >> 13) >= 1) {
            seek_record.busy = 1;
            event_set_ms(EVENT_FDD_SEEK, int32_t(t >> 13), fdd_busy_off_event, EVENT_FROM_NOW);
        }
    } else if (amount) {
        seek_record.busy = 1;
        // Without sound the amount is scaled by the clock multiplier, and a multiplier of 0 counts
        // as 1 so that the wait does not vanish.
        event_set(EVENT_FDD_SEEK, int32_t(amount * (pccore.multiplier ? pccore.multiplier : 1)),
                  fdd_busy_off_event, EVENT_FROM_NOW);
    }
}

bool fdd_seek_busy() {
    return seek_record.busy != 0;
}

void fdd_seek_tick(uint32_t now_ms) {
    // The signed difference also holds when the millisecond counter wraps: an end of 5 seen at
    // FFFFFFFEh is -7, so still ahead.
    if (!seek_record.sound_end || int32_t(now_ms - seek_record.sound_end) < 0) return;
    if (seek_record.sound_kind == 100) host_audio_effect_stop(kEffectSeek);
    seek_record.sound_end = 0;
    seek_record.sound_kind = 0;
}

void fdd_seek_reset() {
    host_audio_effect_stop(kEffectSeek);
    host_audio_effect_stop(kEffectStep);
    seek_record = {};
    // The heads start away from cylinder 0, so the first move there covers 42 cylinders and counts
    // as a long one.
    std::memset(seek_record.head, 42, sizeof(seek_record.head));
}

void fdd_seek_after_load() {
    seek_record.busy = 0;
    // An event left from before the load could otherwise clear the busy flag of a later seek too
    // early.
    event_cancel(EVENT_FDD_SEEK);
}
