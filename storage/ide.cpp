// The IDE controller: bank registers, the ATA task file and its commands,
// sector transfers through the SxSI layer, the interrupt with its optional
// delay, software reset, IDENTIFY, and the optional IDE BIOS ROM.
#include "storage/ide.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "cpu/cpu_state.h"
#include "core/bios_path.h"
#include "bus/event.h"
#include "util/file.h"
#include "bus/iocore.h"
#include "core/machine_config.h"
#include "bus/memory.h"
#include "core/pccore.h"
#include "bus/pic.h"
#include "util/text.h"
#include "sound/stream.h"
#include "storage/storage.h"
#include "storage/sxsi.h"

// Emulates a two-channel IDE controller as a state machine driven by guest port accesses. Task
// file writes fill the registers of the selected bank, and a write to the command register runs
// the command, which either finishes at once or opens a data phase. The data port then moves words
// through the device's buffer, and the last word of each buffer triggers the next sector, the
// packet command or the end of the transfer. Completions raise the interrupt directly or leave the
// device busy until an event does so. Everything lives in ide_state, so ide_reset must fill it
// before the ports are used.
IdeState ide_state;

namespace {

// Shared by all four units, so reading the status register of one present device lowers the line
// for the whole controller.
constexpr uint32_t kIdeIrq = 9;

// BIOS work area bytes the controller touches.
constexpr uint32_t kWorkIrqFlag = 0x55F; // bit 0: an interrupt came (while no ROM is loaded)
constexpr uint32_t kWorkDevices = 0x5BA; // device bits the disk BIOS reports
constexpr uint32_t kWorkPending = 0x5BB; // bits waiting to move into 05BAh

// IDE BIOS ROM: segment byte (D8h: D8000h), size, and the D0000h-DFFFFh
// write-enable bits of its two 4 KB pages.
constexpr uint32_t kRomSegment = 0xD8;
constexpr uint32_t kRomSize = 8192;
constexpr uint16_t kRomPageBits = 0x0300;
constexpr const char *kRomNames[] = {"ide.rom", "d8000.rom", "bank3.bin", "bios9821.rom"};
// Port 1E8Eh: pages DA000h-DC000h writable.
constexpr uint16_t kRamPageBits = 0x1C00;

// No option sets the completion delays; the system port may change them
// until the next reset.
constexpr uint32_t kConfiguredDelay = 0;

// Clocks that FLUSH CACHE stays busy; unlike the read and write delays it is fixed and applies
// even when those are 0.
constexpr int32_t kFlushClocks = 20000;

// More than this many sectors: the IDENTIFY block of a large disk.
constexpr int64_t kLargeDiskSectors = 267382800;
// Sectors per cylinder in the geometry reported for large disks: 255 heads of 255 sectors, 65025
// in all.
constexpr int64_t kLargeDiskTrackBlock = 255 * 255;

bool has_ide() {
    return (pccore.disk_if & kDiskIfIde) != 0;
}

// The bank register can hold values above 1, because out_bank also keeps bits 4-6. Such a bank has
// no channel, so callers must expect null: 01h gives the second channel, 11h gives none.
IdeChannel *current_channel() {
    const uint8_t bank = ide_state.bank[1] & 0x7F;
    return bank < 2 ? &ide_state.channel[bank] : nullptr;
}

IdeDevice *current_device() {
    IdeChannel *ch = current_channel();
    return ch ? &ch->device[ch->selected & 1] : nullptr;
}

// The selected device when it exists; registers of anything else read FFh.
IdeDevice *present_device() {
    // A missing slave stays selectable, so the type has to be tested as well as the bank.
    IdeDevice *d = current_device();
    return d && d->type != kIdeNone ? d : nullptr;
}

// The unit's slot when it is a hard disk of 512-byte sectors with an image.
SxsiDevice *disk_slot(const IdeDevice &d) {
    SxsiDevice *slot = sxsi_get_device(d.drive);
    if (!slot || slot->device_type != SXSI_DEVICE_HDD || !(slot->flags & kSxsiAttached)) return nullptr;
    return slot->sector_size == kIdeSectorSize ? slot : nullptr;
}

SxsiDevice *cd_slot(uint32_t drive) {
    SxsiDevice *slot = sxsi_get_device(drive);
    return slot && slot->device_type == SXSI_DEVICE_CDROM ? slot : nullptr;
}

// Yields 0 for an absent or detached unit and for a negative size, so callers that subtract 1 must
// clamp the result again.
int64_t total_sectors(const IdeDevice &d) {
    const SxsiDevice *slot = sxsi_get_device(d.drive);
    return slot && (slot->flags & kSxsiAttached) ? std::max<int64_t>(slot->total_sectors, 0) : 0;
}

// ---- Signatures and set-up ------------------------------------------------------

void ata_signature(IdeDevice &d) {
    d.count = 1;
    d.sector = 1;
    d.cylinder = 0;
}

// The cylinder value EB14h is what ATAPI defines for a guest to recognise a packet device, read as
// 14h from cylinder low and EBh from cylinder high.
void atapi_signature(IdeDevice &d) {
    d.dev_high = 0x10;
    d.head = 0;
    d.count = 1;
    d.sector = 1;
    d.cylinder = 0xEB14;
}

// Rebuilds one unit from the configured type and the image now in its slot; both must agree,
// otherwise the unit becomes kIdeNone. The whole record is cleared first, including the control
// register, so a running transfer is dropped.
void setup_device(IdeDevice &d, uint32_t unit) {
    d = IdeDevice{};
    // Must be set before disk_slot(d) below, which finds the slot through d.drive.
    d.drive = uint8_t(unit);
    d.audio_status = 0x15;
    const uint8_t configured = machine_config.ide_type[unit];
    const SxsiDevice *slot = sxsi_get_device(unit);
    if (configured == kIdeHardDisk && disk_slot(d)) {
        d.type = kIdeHardDisk;
        d.status = kIdeDrdy | kIdeDsc;
        d.error = 0x01;
        // slot cannot be null here: disk_slot() has just accepted the same unit. The translation
        // geometry starts out equal to the image's own, until INITIALIZE DEVICE PARAMETERS changes
        // it.
        d.log_heads = slot->heads;
        d.log_sectors = slot->sectors;
        // A block size is in force from the start, so the multiple-sector commands work before any
        // SET MULTIPLE MODE.
        d.multiple = 128;
    } else if (configured == kIdeCdrom && cd_slot(unit)) {
        d.type = kIdeCdrom;
        atapi_signature(d);
        d.status = 0x00;
        d.error = 0x00;
        // 83h means a disc is in and its arrival has not been reported yet; 80h means an empty
        // drive.
        d.media = (slot->flags & kSxsiAttached) ? 0x83 : 0x80;
    } else {
        d.type = kIdeNone;
        d.status = 0x01;
        d.error = 0x02;
    }
}

// ---- Interrupt ------------------------------------------------------------------------

void delayed_interrupt(IdeDevice &d, uint32_t delay) {
    d.status = kIdeBsy | kIdeDrdy | kIdeDsc;
    // The delay is capped at kEventMaxSlice before the conversion to a signed count, so a huge
    // setting cannot be passed on as it is.
    event_set(EVENT_IDE, int32_t(std::min<uint32_t>(delay, kEventMaxSlice)), ide_irq_event, EVENT_FROM_NOW);
}

// Ends the command wherever it stands. Clearing the direction closes the data port, so a sector
// error in the middle of a transfer leaves no half-open data phase behind.
void abort_command(IdeDevice &d) {
    d.status = kIdeDrdy | kIdeErr;
    d.error = kIdeAbrt;
    d.lba48 = 0;
    d.direction = 0;
    ide_raise_interrupt(d);
}

// A non-data command done. Where the command's own rule leaves the status
// alone, the device reports ready without the error of an earlier command.
void complete(IdeDevice &d) {
    d.status = kIdeDrdy | kIdeDsc;
    d.error = 0;
    ide_raise_interrupt(d);
}

// ---- Addresses ---------------------------------------------------------------------

int64_t address_of(const IdeDevice &d) {
    if (d.lba48) {
        int64_t lba = 0;
        // hob[3..5] hold the earlier write of each register and form the upper 24 bits, hob[0..2]
        // the later write and the lower 24. Sector number written as 01h then 56h puts 01h in bits
        // 24-31 and 56h in bits 0-7.
        for (int i = 5; i >= 3; --i)
            lba = (lba << 8) | d.hob[i];
        for (int i = 2; i >= 0; --i)
            lba = (lba << 8) | d.hob[i];
        return lba;
    }
    if (d.dev_high & 0x40) return int64_t(d.head & 0x0F) << 24 | int64_t(d.cylinder) << 8 | d.sector;
    // CHS sectors count from 1, hence the final subtraction. With 8 heads and 17 sectors, cylinder
    // 2, head 3, sector 5 gives (2 * 8 + 3) * 17 + 5 - 1 = 327.
    return (int64_t(d.cylinder) * d.log_heads + d.head) * d.log_sectors + d.sector - 1;
}

// Moves the guest-visible address registers to the next sector, in the form the running command
// uses. The transfer code keeps no separate position: the next address_of() reads these registers
// back.
void advance(IdeDevice &d) {
    if (d.lba48 || (d.dev_high & 0x40)) {
        const int64_t next = address_of(d) + 1;
        if (d.lba48) {
            // Splits the new address back into the layout address_of() reads: bytes 0-2 go to
            // hob[0..2], bytes 3-5 to hob[3..5].
            for (int i = 0; i < 3; ++i) {
                d.hob[i] = uint8_t(next >> (8 * i));
                d.hob[3 + i] = uint8_t(next >> (24 + 8 * i));
            }
            // The plain registers mirror the low 24 bits, so that a guest reading the task file
            // sees the progress of a 48-bit command too.
            d.sector = d.hob[0];
            d.cylinder = uint16_t(d.hob[1] | d.hob[2] << 8);
        } else {
            d.sector = uint8_t(next);
            d.cylinder = uint16_t(next >> 8);
            d.head = uint8_t((next >> 24) & 0x0F);
        }
        return;
    }
    if (++d.sector > d.log_sectors) {
        d.sector = 1;
        d.head = (d.head + 1) & 0x0F;
        // The head is a 4-bit register, so with 16 heads it wraps from 15 to 0 and never reaches
        // log_heads; the test for 0 catches that carry. With 8 heads the second test does, at head
        // 8.
        if (d.head == 0 || d.head >= d.log_heads) {
            d.head = 0;
            ++d.cylinder;
        }
    }
}

// Counts one sector off the running command; true when it was the last. A
// count written as 0 runs 256 sectors (65536 for the 48-bit commands).
bool last_sector_done(IdeDevice &d) {
    if (d.lba48) return --d.count48 == 0;
    return --d.count == 0;
}

// The low 24 bits and the next 24 bits of the last sector's address.
void put_max_address(IdeDevice &d, bool high) {
    const int64_t last = std::max<int64_t>(total_sectors(d) - 1, 0);
    const uint32_t v = uint32_t((high ? last >> 24 : last) & 0xFFFFFF);
    d.sector = uint8_t(v);
    d.cylinder = uint16_t(v >> 8);
}

// ---- IDENTIFY -------------------------------------------------------------------------

void put_word(uint8_t *b, uint32_t word, uint16_t value) {
    b[2 * word] = uint8_t(value);
    b[2 * word + 1] = uint8_t(value >> 8);
}

void put_dword(uint8_t *b, uint32_t word, uint32_t value) {
    put_word(b, word, uint16_t(value));
    put_word(b, word + 1, uint16_t(value >> 16));
}

// Bytes stored as they are (already in the order the host reads them).
void put_raw(uint8_t *b, uint32_t word, uint32_t words, const char *bytes, size_t n) {
    std::memset(b + 2 * word, ' ', 2 * words);
    std::memcpy(b + 2 * word, bytes, std::min<size_t>(n, 2 * words));
}

// Text in reading order: the first character of each pair in the high byte.
void put_text(uint8_t *b, uint32_t word, uint32_t words, const char *text) {
    const size_t n = std::strlen(text);
    for (uint32_t i = 0; i < 2 * words; ++i) {
        const char c = i < n ? text[i] : ' ';
        // The exclusive-or swaps the two characters of each pair: "AB" is stored as 'B', 'A', and
        // the guest reads the word 4142h.
        b[2 * word + (i ^ 1)] = uint8_t(c);
    }
}

// Builds the 512-byte IDENTIFY block in the device buffer; offer_block must follow to open it to
// the host. The slot is used without a test, so the caller has to check disk_slot() first, as
// command ECh does.
void identify_disk(IdeDevice &d, bool slave) {
    uint8_t *b = d.buffer;
    std::memset(b, 0, kIdeSectorSize);
    const SxsiDevice *slot = sxsi_get_device(d.drive);
    const int64_t total = total_sectors(d);
    const bool large = total > kLargeDiskSectors;
    put_word(b, 0, 0x0040);
    put_word(b, 1, slot->cylinders);
    put_word(b, 3, slot->heads);
    put_word(b, 4, uint16_t(slot->sectors * kIdeSectorSize));
    put_word(b, 6, slot->sectors);
    // The drive number becomes one digit of the serial, which keeps two disks of the same size
    // apart for the guest.
    const char serial[] = {'2', '8', '9', '4', char('0' + d.drive), 0, '4', '3', '1', '1', '2', '9'};
    put_raw(b, 10, 10, serial, sizeof serial);
    put_word(b, 22, 0x0004);
    put_raw(b, 23, 4, "5A.U2100", 8);
    put_text(b, 27, 20, large ? "NYANTUM YARNBALL CR" : "QUANTUM FIREBALL CR");
    put_word(b, 47, 0x8080);
    put_word(b, 49, 0x0200);
    put_word(b, 51, 0x0278);
    put_word(b, 53, 0x0003);
    if (large) {
        // A disk of 300,000,000 sectors gives 300,000,000 / 65025 = 4613 cylinders, and the CHS
        // capacity below becomes 4613 * 65025 = 299,960,325. The count stops at FFFFh because the
        // field is one word.
        const uint16_t cylinders = uint16_t(std::min<int64_t>(total / kLargeDiskTrackBlock, 0xFFFF));
        put_word(b, 54, cylinders);
        put_word(b, 55, 255);
        put_word(b, 56, 255);
        put_dword(b, 57, uint32_t(cylinders * kLargeDiskTrackBlock));
        // Words 60-61 hold the capacity for 28-bit commands and cannot go beyond 0FFFFFFFh; the
        // full count goes into words 100-103 below.
        put_dword(b, 60, uint32_t(std::min<int64_t>(total, 0x0FFFFFFF)));
        put_word(b, 80, 0x007E);
        put_word(b, 82, 0x0200);
        put_word(b, 83, 0x4400);
        put_word(b, 86, 0x4400);
        for (uint32_t i = 0; i < 4; ++i)
            put_word(b, 100 + i, uint16_t(uint64_t(total) >> (16 * i)));
    } else {
        // Uses the translation set by INITIALIZE DEVICE PARAMETERS, not the image's geometry, so
        // the block follows that command. With 8 heads and 17 sectors, 1,000,000 sectors make 7352
        // cylinders of 136. A translation with 0 sectors would divide by zero, hence the test
        // below.
        const uint32_t per_cylinder = uint32_t(d.log_heads) * d.log_sectors;
        const uint16_t cylinders =
            per_cylinder ? uint16_t(std::min<int64_t>(total / per_cylinder, 0xFFFF)) : 0;
        put_word(b, 54, cylinders);
        put_word(b, 55, d.log_heads);
        put_word(b, 56, d.log_sectors);
        put_dword(b, 57, uint32_t(cylinders) * per_cylinder);
        put_dword(b, 60, uint32_t(total));
        put_word(b, 80, 0x003E);
        put_word(b, 82, 0x4200);
        put_word(b, 83, 0x0000);
    }
    // Bit 8 marks the block size in the low byte as valid; the starting value of 128 gives 0180h.
    put_word(b, 59, uint16_t(0x0100 | d.multiple));
    put_word(b, 64, 0x0003);
    put_word(b, 93, slave ? 0x4B00 : 0x407B);
}

void identify_packet(IdeDevice &d, bool slave) {
    uint8_t *b = d.buffer;
    std::memset(b, 0, kIdeSectorSize);
    put_word(b, 0, 0x8580);
    const char serial[] = {'.', '1', ' ', '0', char('0' + d.drive), 0};
    put_raw(b, 10, 10, serial, sizeof serial);
    put_raw(b, 23, 4, "", 0);
    put_text(b, 27, 20, "NEC CD-ROM DRIVE:98");
    put_word(b, 49, 0x0200);
    put_word(b, 51, 0x0278);
    put_word(b, 53, 0x0003);
    put_word(b, 64, 0x0003);
    put_word(b, 80, 0x003E);
    put_word(b, 82, 0x0214);
    put_word(b, 83, 0x0000);
    put_word(b, 93, slave ? 0x4B00 : 0x407B);
}

// Opens a data phase towards the host. The buffer must already be filled, because ide_read_data
// serves it as soon as direction and DRQ are set. The interrupt is left to the caller, which may
// delay or skip it.
void offer_block(IdeDevice &d, uint32_t size) {
    d.direction = kIdeToHost;
    d.buf_pos = 0;
    d.buf_size = size;
    d.status = kIdeDrdy | kIdeDsc | kIdeDrq;
}

// ---- Sector transfers -------------------------------------------------------------

bool is_read_command(uint8_t command) {
    return command == 0x20 || command == 0x21 || command == 0x24 || command == 0x29 || command == 0xC4;
}

// Reads the sector at the current address and offers it; the first sector
// of each block interrupts (at once, or after the read delay).
void read_sector(IdeDevice &d) {
    const SxsiDevice *slot = disk_slot(d);
    const uint8_t status = slot ? sxsi_read(d.drive, address_of(d), d.buffer, kIdeSectorSize) : kSxsiNotReady;
    if (status != kSxsiOk) return abort_command(d);
    offer_block(d, kIdeSectorSize);
    // Tested before the position moves on. With a block of 4 and 6 sectors to read, sectors 1 and
    // 5 interrupt; with a block of 1 each sector does.
    const bool first = d.block_pos == 0;
    if (++d.block_pos >= d.block) d.block_pos = 0;
    if (!first) return;
    // offer_block has already set the direction, so the event brings back the DRQ that the busy
    // status hides.
    if (ide_state.read_delay) return delayed_interrupt(d, ide_state.read_delay);
    ide_raise_interrupt(d);
}

void start_read(IdeDevice &d, uint8_t block, bool lba48) {
    d.lba48 = lba48;
    d.block = block;
    d.block_pos = 0;
    read_sector(d);
}

// Opens the buffer for the first sector without an interrupt: the guest waits for DRQ and sends
// data. Nothing reaches the image until write_sector sees a full buffer.
void start_write(IdeDevice &d, uint8_t block, bool lba48) {
    d.lba48 = lba48;
    d.block = block;
    d.block_pos = 0;
    d.direction = kIdeToDevice;
    d.buf_pos = 0;
    d.buf_size = kIdeSectorSize;
    d.status = kIdeDrdy | kIdeDsc | kIdeDrq;
}

// The host filled the sector buffer.
void write_sector(IdeDevice &d) {
    d.status = uint8_t((d.status & ~kIdeDrq) | kIdeBsy);
    const SxsiDevice *slot = disk_slot(d);
    const uint8_t status =
        slot ? sxsi_write(d.drive, address_of(d), d.buffer, kIdeSectorSize) : kSxsiNotReady;
    if (status != kSxsiOk) return abort_command(d);
    // Comes after the write, since address_of() reads the same registers.
    advance(d);
    const bool last = last_sector_done(d);
    // With a block of 4 and 6 sectors to write, the interrupts come after sector 4, when the block
    // is full, and after sector 6, when the command ends.
    const bool block_done = ++d.block_pos >= d.block;
    if (block_done) d.block_pos = 0;
    if (last) {
        // Cleared before the delay is queued, so that ide_irq_event ends the command instead of
        // asking for another sector.
        d.direction = 0;
        d.lba48 = 0;
        if (ide_state.write_delay) return delayed_interrupt(d, ide_state.write_delay);
        d.status = kIdeDrdy | kIdeDsc;
        return ide_raise_interrupt(d);
    }
    d.buf_pos = 0;
    d.buf_size = kIdeSectorSize;
    // The direction is still kIdeToDevice here, so the event raises DRQ for the next sector.
    if (block_done && ide_state.write_delay) return delayed_interrupt(d, ide_state.write_delay);
    d.status = kIdeDrdy | kIdeDsc | kIdeDrq;
    if (block_done) ide_raise_interrupt(d);
}

// The host read the whole buffer.
void read_done(IdeDevice &d) {
    d.status &= uint8_t(~kIdeDrq);
    if (d.type == kIdeCdrom && d.command == 0xA0) {
        // More sectors of a packet READ follow, so the closing status below waits until the last
        // one has been read.
        if (d.packet_more) return atapi_read_next(d);
        d.direction = 0;
        // Interrupt reason with C/D and I/O both set: the packet command is over and the status
        // can be read.
        d.count = 3;
        d.status = uint8_t((d.status & 0x26) | kIdeDrdy | kIdeDsc);
        d.error = 0;
        return ide_raise_interrupt(d);
    }
    d.direction = 0;
    if (!is_read_command(d.command) || d.type != kIdeHardDisk) return;
    advance(d);
    if (last_sector_done(d)) {
        d.lba48 = 0;
        return;
    }
    // Refills the buffer and sets direction and DRQ again; a failed read ends in abort_command
    // instead.
    read_sector(d);
}

// ---- Commands ---------------------------------------------------------------------

bool valid_multiple(uint8_t count) {
    // Accepts 2, 4, 8, 16, 32, 64 and 128. A power of two shares no bit with the number below it:
    // 8 & 7 is 0, but 6 & 5 is 4, so 6 is refused.
    return count >= 2 && count <= 128 && (count & (count - 1)) == 0;
}

void device_reset(IdeChannel &ch, IdeDevice &d) {
    if (d.type == kIdeCdrom) {
        atapi_signature(d);
        d.status = 0x00;
        d.error = 0x01;
    } else {
        ata_signature(d);
        d.status = kIdeDrdy | kIdeDsc;
        d.error = 0x01;
        // Bit 7 in the master's error register tells the guest that no slave answered, so 81h
        // instead of 01h.
        if (&d == &ch.device[0] && ch.device[1].type == kIdeNone) d.error |= 0x80;
    }
    ide_raise_interrupt(d);
}

// Covers both devices of the bank whichever is selected, and runs even when the selected one does
// not exist, because run_command calls it before testing the type.
void execute_diagnostic(IdeChannel &ch) {
    for (IdeDevice &d : ch.device) {
        if (d.type == kIdeCdrom) {
            atapi_signature(d);
            d.status = 0x00;
        } else {
            ata_signature(d);
            d.status = kIdeDrdy | kIdeDsc;
        }
        d.error = d.type != kIdeNone ? 0x01 : 0x00;
        d.direction = 0;
        d.lba48 = 0;
    }
    if (ch.device[1].type == kIdeNone) ch.device[0].error |= 0x80;
}

// Commands that both kinds of device answer alike; false when `command` is
// not one of them.
bool common_command(IdeDevice &d, uint8_t command) {
    const bool busy = d.status & kIdeBsy;
    switch (command) {
    case 0x27: // READ NATIVE MAX ADDRESS EXT
        if (busy) return true;
        // The HOB bit of the control register picks the half of the address at the moment the
        // command runs; changing it later does not alter the registers.
        put_max_address(d, d.control & kIdeHob);
        complete(d);
        return true;
    case 0x40:
    case 0x41:
    case 0x42: // READ VERIFY
        d.status &= uint8_t(~kIdeBsy);
        ide_raise_interrupt(d);
        return true;
    case 0xE0: // STANDBY IMMEDIATE
        if (!busy) complete(d);
        return true;
    case 0xE1: // IDLE IMMEDIATE
        if (!(d.status & kIdeDrdy))
            abort_command(d);
        else
            complete(d);
        return true;
    case 0xE5: // CHECK POWER MODE
        d.count = 0xFF;
        d.status &= uint8_t(~kIdeBsy);
        ide_raise_interrupt(d);
        return true;
    case 0xE7:
    case 0xEA: // FLUSH CACHE (EXT)
        if (busy) return true;
        // Queued whatever nIEN says: the interrupt honours it, and a device
        // left busy for good would hang a guest that polls instead.
        d.status = kIdeBsy | kIdeDrdy;
        d.error = 0;
        event_set(EVENT_IDE, kFlushClocks, ide_irq_event, EVENT_FROM_NOW);
        return true;
    case 0xF8: { // READ NATIVE MAX ADDRESS
        if (busy) return true;
        // Capped at 28 bits because only four address bits fit in the head register, above sector
        // and cylinder.
        const int64_t last = std::min<int64_t>(std::max<int64_t>(total_sectors(d) - 1, 0), 0x0FFFFFFF);
        d.sector = uint8_t(last);
        d.cylinder = uint16_t(last >> 8);
        d.head = uint8_t((last >> 24) & 0x0F);
        complete(d);
        return true;
    }
    default: return false;
    }
}

void disk_command(IdeChannel &ch, IdeDevice &d, uint8_t command) {
    const bool slave = &d == &ch.device[1];
    switch (command) {
    case 0x08: return device_reset(ch, d);
    case 0x20:
    case 0x21: return start_read(d, 1, false);
    case 0x24: return start_read(d, 1, true);
    case 0x29: return start_read(d, d.multiple, true);
    case 0x30:
    case 0x31: return start_write(d, 1, false);
    case 0x34: return start_write(d, 1, true);
    case 0x39: return start_write(d, d.multiple, true);
    case 0x91: // INITIALIZE DEVICE PARAMETERS
        // The head register holds the highest head number, the count register the sectors per
        // track: head 7 and count 17 set 8 by 17. From here on address_of() and advance() use the
        // new values for CHS.
        d.log_heads = uint8_t(d.head + 1);
        d.log_sectors = d.count;
        d.status = uint8_t((d.status & 0x16) | kIdeDrdy);
        return ide_raise_interrupt(d);
    case 0xC4: return start_read(d, d.multiple, false);
    case 0xC5: return start_write(d, d.multiple, false);
    case 0xC6: // SET MULTIPLE MODE
        if (!valid_multiple(d.count)) return abort_command(d);
        d.multiple = d.count;
        return complete(d);
    case 0xEC: // IDENTIFY DEVICE
        if (!disk_slot(d)) return abort_command(d);
        identify_disk(d, slave);
        offer_block(d, kIdeSectorSize);
        return ide_raise_interrupt(d);
    case 0xEF: // SET FEATURES: 8-bit transfers off/on, write cache on
        if (d.features != 0x02 && d.features != 0x03 && d.features != 0x82) return abort_command(d);
        return complete(d);
    default:
        if (command >= 0x10 && command <= 0x1F) { // RECALIBRATE
            d.cylinder = 0;
            d.status = kIdeDrdy | kIdeDsc;
            return ide_raise_interrupt(d);
        }
        return abort_command(d);
    }
}

void cdrom_command(IdeChannel &ch, IdeDevice &d, uint8_t command) {
    const bool slave = &d == &ch.device[1];
    switch (command) {
    case 0x08: return device_reset(ch, d);
    case 0xA0: // PACKET: the 12 command bytes come through the data port
        // Bit 0 set with bits 1 and 2 clear asks the host for the command packet. No interrupt is
        // raised; DRQ alone tells the guest to send it.
        d.count = uint8_t((d.count & 0xF8) | 0x01);
        d.status = uint8_t((d.status & 0x06) | kIdeDrdy | kIdeDsc | kIdeDrq);
        d.error = 0;
        d.direction = kIdeToDevice;
        d.buf_pos = 0;
        // ide_write_data hands the packet over once these 12 bytes, six words, have arrived.
        d.buf_size = 12;
        return;
    case 0xA1: // IDENTIFY PACKET DEVICE
        identify_packet(d, slave);
        offer_block(d, kIdeSectorSize);
        return ide_raise_interrupt(d);
    case 0xDE:
    case 0xDF: // DOOR LOCK / UNLOCK
        d.status = uint8_t((d.status & 0x16) | kIdeDrdy);
        return ide_raise_interrupt(d);
    case 0xEC: // IDENTIFY DEVICE: a packet device shows its signature and refuses
        atapi_signature(d);
        return abort_command(d);
    default: return abort_command(d);
    }
}

void run_command(uint8_t command) {
    IdeChannel *ch = current_channel();
    if (!ch) return;
    if (command == 0x90) return execute_diagnostic(*ch);
    IdeDevice &d = ch->device[ch->selected & 1];
    if (d.type == kIdeNone || command == 0x00) return;
    // Kept because the data port handlers look at it later to decide what a full or empty buffer
    // means.
    d.command = command;
    // Drops what an unfinished earlier command left behind, so a new command always starts without
    // a data phase. The handlers below set again what they need.
    d.direction = 0;
    d.lba48 = 0;
    d.packet_more = 0;
    if (common_command(d, command)) return;
    if (d.type == kIdeHardDisk) return disk_command(*ch, d, command);
    cdrom_command(*ch, d, command);
}

// ---- Ports -----------------------------------------------------------------------------

// Bank registers 430h/432h (a write with bit 7 set is not for them).
void out_bank(uint16_t port, uint8_t value) {
    if (value & 0x80) return;
    // Bits 1-3 are dropped, so writing 02h selects bank 0, while bits 4-6 stay and select a bank
    // without devices.
    ide_state.bank[port == 0x430 ? 0 : 1] = value & 0x71;
    // A write to either bank register publishes the waiting device bits once; clearing them keeps
    // later writes from overwriting 05BAh.
    if (main_memory[kWorkPending]) {
        main_memory[kWorkDevices] = main_memory[kWorkPending];
        main_memory[kWorkPending] = 0;
    }
}

// Computes the answer afresh for banks 0 and 1 and stores it, which replaces the interrupt mark
// ide_raise_interrupt left in bank[0]. With disks on units 0 and 1 and the only CD-ROM on unit 2,
// bank 0 reads 40h.
uint8_t in_bank_presence(uint16_t) {
    const uint8_t bank = ide_state.bank[1] & 0x7F;
    if (bank > 1) return ide_state.bank[0] & 0x7F;
    bool other_cdrom = false;
    for (uint32_t unit : {0u, 1u, 3u})
        other_cdrom |= ide_unit(unit).type == kIdeCdrom;
    // Bit 0 clear: the only CD-ROM is unit 2; bit 6: a slave on this bank.
    const bool lone_cdrom = ide_unit(2).type == kIdeCdrom && !other_cdrom;
    const uint8_t value =
        uint8_t((lone_cdrom ? 0x00 : 0x01) | (ide_state.channel[bank].device[1].type ? 0x40 : 0x00));
    ide_state.bank[0] = value;
    return value;
}

uint8_t in_bank_select(uint16_t) {
    return ide_state.bank[1] & 0x7F;
}

uint8_t in_433(uint16_t) {
    const IdeChannel &ch = ide_state.channel[1];
    const bool any = ch.device[0].type != kIdeNone || ch.device[1].type != kIdeNone;
    // Reads 2 only while an odd bank value is selected and the second channel has a device.
    return any ? uint8_t((ide_state.bank[1] & 1) * 2) : 0;
}

uint8_t in_zero(uint16_t) {
    return 0;
}
void out_ignored(uint16_t, uint8_t) {}

// Task file writes reach both devices of the bank, as on the cable.
template <typename F> void to_both(F f) {
    if (IdeChannel *ch = current_channel())
        for (IdeDevice &d : ch->device)
            f(d);
}

void out_task(uint16_t port, uint8_t value) {
    switch (port) {
    case 0x642: // features
        to_both([&](IdeDevice &d) { d.features = value; });
        break;
    case 0x644: // sector count
        to_both([&](IdeDevice &d) {
            d.count = value;
            // Two writes build the 48-bit count: 01h then 00h gives 0100h, 256 sectors. The 8-bit
            // count holds only the last write.
            d.count48 = uint16_t(d.count48 << 8 | value);
        });
        break;
    case 0x646: // sector number
        to_both([&](IdeDevice &d) {
            d.sector = value;
            // The old value must move up before the new one replaces it; the order of the two
            // writes is what separates high from low address bytes.
            d.hob[3] = d.hob[0];
            d.hob[0] = value;
        });
        break;
    case 0x648: // cylinder low
        to_both([&](IdeDevice &d) {
            d.cylinder = uint16_t((d.cylinder & 0xFF00) | value);
            d.hob[4] = d.hob[1];
            d.hob[1] = value;
        });
        break;
    case 0x64A: // cylinder high
        to_both([&](IdeDevice &d) {
            d.cylinder = uint16_t((d.cylinder & 0x00FF) | value << 8);
            d.hob[5] = d.hob[2];
            d.hob[2] = value;
        });
        break;
    case 0x64C: // device/head: bit 4 picks the device
        if (IdeChannel *ch = current_channel()) {
            // Selected first, so the head and mode bits go to the newly chosen device alone; the
            // other one keeps its own.
            ch->selected = (value >> 4) & 1;
            IdeDevice &d = ch->device[ch->selected];
            d.dev_high = value & 0xF0;
            d.head = value & 0x0F;
        }
        break;
    case 0x64E: // command
        run_command(value);
        break;
    default: break;
    }
}

uint8_t in_task(uint16_t port) {
    IdeDevice *d = present_device();
    if (!d) return 0xFF;
    switch (port) {
    case 0x642: { // error; reading it clears ERR
        d->status &= uint8_t(~kIdeErr);
        return d->error;
    }
    case 0x644: return d->count;
    case 0x646: return d->sector;
    case 0x648: return uint8_t(d->cylinder);
    case 0x64A: return uint8_t(d->cylinder >> 8);
    case 0x64C: return uint8_t(d->dev_high | d->head);
    case 0x64E: // status: acknowledges the interrupt
        // With nIEN set this device raised no interrupt itself, so a request pending on the shared
        // line is left alone.
        if (!(d->control & kIdeNien)) pic_clear_irq(kIdeIrq);
        main_memory[kWorkIrqFlag] &= uint8_t(~1u);
        return d->status;
    default: return 0xFF;
    }
}

// Device control, written to both devices of the bank. Leaving software
// reset gives each device its signature.
void out_control(uint16_t, uint8_t value) {
    IdeChannel *ch = current_channel();
    if (!ch) return;
    for (IdeDevice &d : ch->device) {
        const uint8_t before = d.control;
        d.control = value;
        // Acts on changes of the reset bit, not on its level: writing it set twice clears the
        // device once, and changing nIEN or HOB alone leaves the registers untouched.
        if (!(before & kIdeSrst) && (value & kIdeSrst)) {
            d.status = 0;
            d.error = 0;
            d.direction = 0;
            d.lba48 = 0;
            d.packet_more = 0;
        } else if ((before & kIdeSrst) && !(value & kIdeSrst)) {
            if (d.type == kIdeCdrom) {
                atapi_signature(d);
                d.status = kIdeDrdy | kIdeDsc | kIdeErr;
                d.error = 0x01;
            } else {
                ata_signature(d);
                d.status = kIdeDrdy | kIdeDsc;
                if (d.type != kIdeNone) d.error = 0x01;
            }
        }
    }
    // A completion queued before the reset would otherwise fire afterwards and change the status
    // of a device that runs nothing.
    if (value & kIdeSrst) event_cancel(EVENT_IDE);
}

// Same value as the status register, but neither the interrupt nor the work area flag is touched,
// so a guest can poll here without losing an interrupt.
uint8_t in_alt_status(uint16_t) {
    const IdeDevice *d = present_device();
    return d ? d->status : 0xFF;
}

// Drive address: bits 0/1 low for the selected device, bits 2-5 the
// inverted head, bits 6-7 high.
uint8_t in_drive_address(uint16_t) {
    const IdeChannel *ch = current_channel();
    const IdeDevice *d = present_device();
    if (!d) return 0xFF;
    const uint8_t select = (ch->selected & 1) ? 0x01 : 0x02;
    // The slave with head 3 reads C0h | 0Ch << 2 | 01h = F1h. ch needs no test, since
    // present_device() returned a device of that channel.
    return uint8_t(0xC0 | ((~d->head & 0x0F) << 2) | select);
}

void out_1e8e(uint16_t, uint8_t value) {
    if (value == 0x81) cpu_state.ram_write_mask |= kRamPageBits;
}

uint8_t in_1e8e(uint16_t) {
    // Reports 81h only when all three pages are writable; one page still protected gives 80h.
    return (cpu_state.ram_write_mask & kRamPageBits) == kRamPageBits ? 0x81 : 0x80;
}

// ---- IDE BIOS ROM ------------------------------------------------------------------

bool rom_geometry_allowed(const MachineConfig &c) {
    if (!c.auto_ide_bios) return true;
    for (uint32_t unit = 0; unit < 4; ++unit) {
        if (c.ide_type[unit] != kIdeHardDisk) continue;
        const SxsiDevice *slot = sxsi_get_device(unit);
        if (!slot || slot->device_type != SXSI_DEVICE_HDD || !(slot->flags & kSxsiAttached)) continue;
        if (slot->heads != 8 || slot->sectors != 17) return false;
    }
    return true;
}

void load_rom(const MachineConfig &c) {
    if (!has_ide() || !kRomSegment || !c.ide_bios || !c.use_external_bios || !rom_geometry_allowed(c)) return;
    for (const char *name : kRomNames) {
        char path[kConfigPathSize];
        pccore_bios_path(path, name, sizeof path);
        FileHandle *file = path[0] ? file_open_read(path) : nullptr;
        if (!file) continue;
        uint8_t rom[kRomSize];
        const size_t got = file_read(file, rom, sizeof rom);
        file_close(file);
        // Only the first file that opens counts, and only when whole.
        if (got != kRomSize) return;
        // D8h * 4096 is D8000h; the 8192 bytes fill the two pages up to D9FFFh.
        std::memcpy(main_memory + kRomSegment * 4096, rom, kRomSize);
        // From now on ide_raise_interrupt leaves the flag at 055Fh alone.
        ide_state.rom_loaded = 1;
        text_copy(ide_state.rom_name, name, sizeof ide_state.rom_name);
        // Write-protects the two ROM pages, so that guest writes cannot change the image just
        // copied.
        cpu_state.ram_write_mask &= uint16_t(~kRomPageBits);
        return;
    }
}

} // namespace

// ---- Exported -------------------------------------------------------------------------

IdeDevice &ide_unit(uint32_t unit) {
    // Wraps larger numbers instead of failing: unit 2 is the master of the second channel, unit 3
    // its slave.
    unit &= 3;
    return ide_state.channel[unit >> 1].device[unit & 1];
}

// Callers set status and error first, as the guest may read them as soon as the interrupt arrives.
// With nIEN set nothing happens at all: bank[0] and the work area flag stay as they were.
void ide_raise_interrupt(IdeDevice &d) {
    if (d.control & kIdeNien) return;
    ide_state.bank[0] = ide_state.bank[1] | 0x80;
    pic_raise_irq(kIdeIrq);
    if (!ide_state.rom_loaded) main_memory[kWorkIrqFlag] |= 1;
}

// Clears BSY and the old DRQ with 77h, then sets DRQ again if a direction is set: D0h becomes 58h
// for a waiting data phase and 50h for a finished command.
void ide_irq_event(EventItem *) {
    IdeDevice *d = current_device();
    if (!d) return;
    // A data phase waits: offer the block; otherwise the command is over.
    if (d->direction)
        d->status = uint8_t((d->status & 0x77) | kIdeDrq);
    else
        d->status &= 0x77;
    ide_raise_interrupt(*d);
}

void ide_setup_devices() {
    for (uint32_t unit = 0; unit < 4; ++unit)
        setup_device(ide_unit(unit), unit);
}

// The clearing comes first because the later steps fill in what it wipes: the device records, the
// delays, and rom_loaded with the ROM name.
void ide_reset(const MachineConfig &config) {
    std::memset(&ide_state, 0, sizeof ide_state);
    ide_setup_devices();
    ide_state.read_delay = kConfiguredDelay;
    ide_state.write_delay = kConfiguredDelay;
    load_rom(config);
}

void ide_bind() {
    if (!has_ide()) return;
    iocore_attach_out(0x430, out_bank);
    iocore_attach_out(0x432, out_bank);
    iocore_attach_in(0x430, in_bank_presence);
    iocore_attach_in(0x432, in_bank_select);
    iocore_attach_in(0x433, in_433);
    iocore_attach_out(0x433, out_ignored);
    iocore_attach_in(0x435, in_zero);
    iocore_attach_out(0x435, out_ignored);
    // Starts past 640h, the 16-bit data port; the registers sit on even ports only.
    for (uint32_t port = 0x642; port <= 0x64E; port += 2) {
        iocore_attach_out(port, out_task);
        iocore_attach_in(port, in_task);
    }
    iocore_attach_out(0x74C, out_control);
    iocore_attach_in(0x74C, in_alt_status);
    iocore_attach_out(0x74E, out_ignored);
    iocore_attach_in(0x74E, in_drive_address);
    iocore_attach_out(0x1E8E, out_1e8e);
    iocore_attach_in(0x1E8E, in_1e8e);
    // CD audio plays through the sound stream; a state load binds again, so
    // the renderer comes back with it.
    sound_register_stream(nullptr, ide_cdda_mix);
}

// Registers the renderer by itself, for callers that need the sound stream back without attaching
// the ports again.
void ide_register_cdda() {
    if (has_ide()) sound_register_stream(nullptr, ide_cdda_mix);
}

// Accepts a word only in an open phase towards the device; anything else is dropped without a
// change of state. The word that fills the buffer starts the sector write or the packet command
// within this call.
void ide_write_data(uint16_t, uint16_t value) {
    if (!has_ide()) return;
    IdeDevice *d = present_device();
    if (!d || d->direction != kIdeToDevice || !(d->status & kIdeDrq) || d->buf_pos >= d->buf_size) return;
    d->buffer[d->buf_pos] = uint8_t(value);
    // For an odd buffer size the high byte of the last word has no place and is dropped.
    if (d->buf_pos + 1 < d->buf_size) d->buffer[d->buf_pos + 1] = uint8_t(value >> 8);
    d->buf_pos += 2;
    if (d->buf_pos < d->buf_size) return;
    if (d->type == kIdeCdrom && d->command == 0xA0) {
        d->status &= uint8_t(~kIdeDrq);
        d->direction = 0;
        uint8_t cdb[12];
        // The packet is copied out because it arrived in the same buffer that carries the answer
        // data.
        std::memcpy(cdb, d->buffer, sizeof cdb);
        return atapi_packet_command(*d, cdb);
    }
    if (d->type == kIdeHardDisk) write_sector(*d);
}

// Reads FFFFh outside an open phase towards the host, without moving the position. The last word
// is fetched before read_done runs, since that may load the next sector over the buffer.
uint16_t ide_read_data(uint16_t) {
    if (!has_ide()) return 0xFFFF;
    IdeDevice *d = present_device();
    if (!d || d->direction != kIdeToHost || !(d->status & kIdeDrq) || d->buf_pos >= d->buf_size)
        return 0xFFFF;
    const uint8_t low = d->buffer[d->buf_pos];
    const uint8_t high = d->buf_pos + 1 < d->buf_size ? d->buffer[d->buf_pos + 1] : 0;
    d->buf_pos += 2;
    if (d->buf_pos >= d->buf_size) read_done(*d);
    return uint16_t(low | high << 8);
}

// Updates the media bits when a disc comes or goes; drive numbers outside units 0-3 are ignored.
void ide_set_cd_media(uint32_t drive, int present) {
    if ((drive & 0x20) || (drive & 0x0F) > 3) return;
    const SxsiDevice *slot = cd_slot(drive);
    if (!slot || !(slot->flags & kSxsiAttached)) return;
    IdeDevice &d = ide_unit(drive & 0x0F);
    if (!present) {
        // Removes the disc, data and audio bits but keeps bit 1, so an unreported change stays
        // pending.
        d.media &= uint8_t(~0x0D);
        return;
    }
    // Marks a disc that has not been reported yet; the type bits are added to it, so an empty
    // drive at 80h becomes 87h with a data disc.
    d.media |= 0x03;
    if (slot->media_type & 0x10) d.media |= 0x04;
    if (slot->media_type & 0x20) d.media |= 0x08;
}

// Nothing waits on a CD insert attempt here: the media bits already changed.
void ide_cd_drive_changed(uint32_t) {}

// Checks the values that serve as indexes or limits, because a loaded state replaces the record
// byte for byte. One bad field sets the whole device up afresh and ends its transfer.
void ide_sanitize_loaded() {
    ide_state.rom_name[sizeof ide_state.rom_name - 1] = '\0';
    for (uint32_t unit = 0; unit < 4; ++unit) {
        IdeChannel &ch = ide_state.channel[unit >> 1];
        IdeDevice &d = ch.device[unit & 1];
        const bool bad = ch.selected > 1 || d.drive != unit || d.type > kIdeCdrom ||
                         d.direction > kIdeToHost || d.buf_size > kIdeBufferSize || d.buf_pos > d.buf_size ||
                         (d.block != 0 && d.block_pos >= d.block);
        // Does not touch the channel's selection, so a bad one also resets the second device of
        // the channel; the loop below then brings it back to 0 or 1.
        if (bad) setup_device(d, unit);
        // The audio buffer holds one sector: a larger count would play past it.
        if (d.audio_frames > kIdeAudioSectorSize / 4) d.audio_frames = 0;
    }
    for (IdeChannel &ch : ide_state.channel)
        ch.selected &= 1;
}

uint32_t ide_interrupt_delay(int write) {
    return write ? ide_state.write_delay : ide_state.read_delay;
}

void ide_set_interrupt_delay(int write, uint32_t clocks) {
    (write ? ide_state.write_delay : ide_state.read_delay) = clocks;
}
