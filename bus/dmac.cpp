// The 8237 DMA controller: channel registers, bank registers, device
// registration, start/stop by mask and ready, and the byte-per-instruction
// transfer.
#include "bus/dmac.h"

#include "bus/event.h"
#include "bus/iocore.h"
#include "bus/memory.h"
#include "bus/wiring.h"

DmacState dmac;

namespace {

constexpr uint32_t kMaxRegistrations = 8;

constexpr DmacProcedures kDummySet = {dmac_dummy_out, dmac_dummy_in, dmac_dummy_ext};

// The channel takes the set of the last device still registered on it.
void reassign(uint32_t channel) {
    DmacProcedures set = kDummySet;
    for (uint32_t i = 0; i < dmac.devices; i++)
        if (dmac.registered[i].channel == channel) set = dmac_wiring_procedures(dmac.registered[i].device);
    DmacChannel &ch = dmac.ch[channel];
    ch.out = set.out;
    ch.in = set.in;
    ch.ext = set.ext;
}

// Byte of a 16-bit register selected by the flip-flop, which then toggles.
uint8_t flip_read(uint32_t value) {
    const uint32_t high = dmac.flip_flop;
    dmac.flip_flop ^= 1;
    return uint8_t(value >> (8 * high));
}

uint16_t flip_write(uint16_t value, uint8_t byte) {
    const uint32_t high = dmac.flip_flop;
    dmac.flip_flop ^= 1;
    return high ? uint16_t((value & 0x00FF) | byte << 8) : uint16_t((value & 0xFF00) | byte);
}

// Ports 01h-0Fh: bits 2-3 the channel, bit 1 address (0) or count (1).
DmacChannel &channel_of(uint16_t port) {
    return dmac.ch[(port >> 2) & 3];
}

void address_write(uint16_t port, uint8_t v) {
    DmacChannel &ch = channel_of(port);
    const uint16_t low = flip_write(uint16_t(ch.address), v);
    ch.address = (ch.address & 0xFFFF0000) | low;
    ch.base_address_low = low;
    ch.base_address = ch.address;
}

void count_write(uint16_t port, uint8_t v) {
    DmacChannel &ch = channel_of(port);
    ch.count = flip_write(ch.count, v);
    ch.base_count_copy = ch.count;
    dmac.status &= uint8_t(~(1u << ((port >> 2) & 3)));
    ch.base_count = ch.count;
    ch.last_address = ch.count + ch.base_address;
}

uint8_t address_read(uint16_t port) {
    return flip_read(channel_of(port).address);
}
uint8_t count_read(uint16_t port) {
    return flip_read(channel_of(port).count);
}

uint8_t status_read(uint16_t) {
    const uint8_t v = dmac.status;
    dmac.status &= 0xF0;
    return v;
}

void request_write(uint16_t, uint8_t v) {
    dmac.ch[v & 3].request = v;
    dmac_check();
}

void single_mask_write(uint16_t, uint8_t v) {
    const uint8_t bit = uint8_t(1u << (v & 3));
    if (v & 4)
        dmac.mask |= bit;
    else
        dmac.mask &= uint8_t(~bit);
    dmac_check();
}

void mode_write(uint16_t, uint8_t v) {
    dmac.ch[v & 3].mode = v;
}

void flip_flop_clear(uint16_t, uint8_t) {
    dmac.flip_flop = 0;
}

// Master clear: every channel masked and cleared. The check stops a channel
// that was transferring, so it neither signals a terminal count nor writes.
void master_clear(uint16_t, uint8_t) {
    dmac.mask = 0x0F;
    for (DmacChannel &ch : dmac.ch) {
        ch.address = 0;
        ch.count = 0;
    }
    dmac_check();
}

void clear_mask(uint16_t, uint8_t) {
    dmac.mask = 0;
    dmac_check();
}

void all_mask_write(uint16_t, uint8_t v) {
    dmac.mask = v & 0x0F;
    dmac_check();
}

// Bank registers 21h, 23h, 25h, 27h belong to channels 1, 2, 3, 0.
void bank_write(uint16_t port, uint8_t v) {
    DmacChannel &ch = dmac.ch[((port >> 1) + 1) & 3];
    ch.address = (ch.address & 0xFFFF) | uint32_t(v) << 16;
    ch.base_address = ch.address;
    ch.last_address |= uint32_t(v) << 16;
}

void bank_mode_write(uint16_t, uint8_t v) {
    dmac.ch[v & 3].bank_mode = (v >> 2) & 3;
}

// High address registers E05h, E07h, E09h, E0Bh: channels 0-3.
void high_address_write(uint16_t port, uint8_t v) {
    DmacChannel &ch = dmac.ch[((port - 0xE05) >> 1) & 3];
    ch.address = (ch.address & 0x00FFFFFF) | uint32_t(v) << 24;
    ch.base_address = ch.address;
    ch.last_address |= uint32_t(v & 0x7F) << 24;
}

void advance(DmacChannel &ch, uint32_t n) {
    if (ch.mode & kDmacModeDecrement)
        ch.address -= n;
    else
        ch.address += n;
}

// The channel's block is done: its terminal-count bit goes up, and an
// auto-initialise channel takes its programmed address and count again
// while any other is masked, as the 8237 masks it, so the device gets
// nothing more from it until the guest unmasks it. Masked, not stopped:
// the next check stops it (a device that dropped its request at the
// terminal count has had it stopped already).
void end_block(uint32_t channel) {
    DmacChannel &ch = dmac.ch[channel];
    const uint8_t bit = uint8_t(1u << channel);
    dmac.status |= bit;
    if (ch.mode & kDmacModeAutoInit) {
        ch.address = ch.base_address;
        ch.count = uint16_t(ch.base_count);
    } else {
        dmac.mask |= bit;
        dmac.working &= uint8_t(~bit);
    }
}

} // namespace

void dmac_dummy_out(uint8_t) {}
uint8_t dmac_dummy_in() {
    return 0xFF;
}
uint8_t dmac_dummy_ext(uint8_t) {
    return 0;
}

void dmac_reset(const MachineConfig &) {
    dmac = DmacState{};
    dmac.mask = 0x0F;
    for (uint32_t n = 0; n < 4; n++)
        reassign(n);
}

void dmac_bind() {
    // Odd ports 01h-1Fh in ascending order.
    const IoOutHandler out[16] = {address_write,   count_write,   address_write,     count_write,
                                  address_write,   count_write,   address_write,     count_write,
                                  nullptr,         request_write, single_mask_write, mode_write,
                                  flip_flop_clear, master_clear,  clear_mask,        all_mask_write};
    const IoInHandler in[16] = {address_read, count_read, address_read, count_read, address_read, count_read,
                                address_read, count_read, status_read,  nullptr,    nullptr,      nullptr,
                                nullptr,      nullptr,    nullptr,      nullptr};
    iocore_attach_out_masked(0x01, 0xCE1, out, 16);
    iocore_attach_in_masked(0x01, 0xCE1, in, 16);
    // 21h-27h banks, 29h bank mode.
    const IoOutHandler banks[8] = {bank_write,      bank_write, bank_write, bank_write,
                                   bank_mode_write, nullptr,    nullptr,    nullptr};
    iocore_attach_out_masked(0x21, 0xCF1, banks, 8);
    for (uint32_t port = 0xE05; port <= 0xE0B; port += 2)
        iocore_attach_out(port, high_address_write);
}

void dmac_attach(uint32_t device, uint32_t channel) {
    if (device >= 7) device = DMAC_DEVICE_NONE;
    dmac_detach(device);
    if (dmac.devices >= kMaxRegistrations) return;
    dmac.registered[dmac.devices++] = {uint8_t(device), uint8_t(channel & 3)};
    reassign(channel & 3);
}

void dmac_detach(uint32_t device) {
    if (device >= 7) device = DMAC_DEVICE_NONE;
    for (uint32_t i = 0; i < dmac.devices; i++) {
        if (dmac.registered[i].device != device) continue;
        const uint32_t channel = dmac.registered[i].channel;
        for (uint32_t j = i + 1; j < dmac.devices; j++)
            dmac.registered[j - 1] = dmac.registered[j];
        dmac.devices--;
        dmac.registered[dmac.devices] = {};
        reassign(channel);
        return;
    }
}

void dmac_check() {
    bool changed = false;
    for (uint32_t n = 0; n < 4; n++) {
        DmacChannel &ch = dmac.ch[n];
        const uint8_t bit = uint8_t(1u << n);
        if (!(dmac.mask & bit) && ch.ready) {
            if (!(dmac.running & bit)) {
                dmac.running |= bit;
                if (ch.ext(kDmacStart)) {
                    dmac.status &= uint8_t(~bit);
                    dmac.working |= bit;
                    changed = true;
                }
            }
        } else if (dmac.running & bit) {
            dmac.running &= uint8_t(~bit);
            dmac.working &= uint8_t(~bit);
            ch.ext(kDmacStop);
            changed = true;
        }
    }
    // The CPU must drop to one instruction at a time (or leave it) at once.
    if (changed) event_force_exit();
}

void dmac_step() {
    for (uint32_t n = 0; n < 4; n++) {
        const uint8_t bit = uint8_t(1u << n);
        if (!(dmac.working & bit)) continue;
        DmacChannel &ch = dmac.ch[n];
        // The terminal-count notice comes before the last byte moves (the
        // device ends its command on that byte); the block ends after it.
        const bool last = ch.count == 0;
        if (last) {
            dmac.status |= bit;
            ch.ext(kDmacTerminalCount);
        }
        ch.count--;
        switch (ch.mode & kDmacModeTransfer) {
        case 0x00: ch.in(); break; // verify
        case kDmacModeToMemory: memory_write8(ch.address, ch.in()); break;
        default: ch.out(memory_read8(ch.address)); break;
        }
        advance(ch, 1);
        if (last) end_block(n);
    }
}

uint32_t dmac_fetch(uint32_t channel, uint8_t *buffer, uint32_t length) {
    DmacChannel &ch = dmac.ch[channel & 3];
    // A channel programmed with count N moves N + 1 bytes, in blocks as one
    // at a time.
    const uint32_t remaining = uint32_t{ch.count} + 1;
    const uint32_t n = remaining < length ? remaining : length;
    if (!n) return 0;
    const bool down = ch.mode & kDmacModeDecrement;
    for (uint32_t i = 0; i < n; i++)
        buffer[i] = memory_read8(down ? ch.address - i : ch.address + i);
    advance(ch, n);
    ch.count = uint16_t(ch.count - n);
    if (n == remaining) {
        end_block(channel & 3);
        ch.ext(kDmacTerminalCount);
    }
    return n;
}
