// Repairs of raw records read from a state file. A file may carry any bytes;
// these bring back into range every field that the chipset uses to index,
// shift or map memory, before the binds run on them.
#include <algorithm>
#include <iterator>

#include "bios/bios.h"
#include "cpu/cpu_state.h"
#include "board/calendar.h"
#include "bus/dmac.h"
#include "bus/event.h"
#include "board/mouse.h"
#include "core/pccore.h"
#include "bus/pic.h"
#include "board/pit.h"
#include "machine/statsave.h"
#include "board/sysports.h"

namespace {
// The largest extended memory the "ram_mb" option offers.
constexpr uint16_t kExtMemOptionMaxMb = 1024;
constexpr uint32_t kDmacRegistrations = 8;
} // namespace

void pccore_sanitize_loaded(PcCoreState &core) {
    if (core.base_clock != kBaseClock8MHzLine && core.base_clock != kBaseClock5MHzLine)
        core.base_clock = (core.cpu_mode & kCpuMode8MHzLine) ? kBaseClock8MHzLine : kBaseClock5MHzLine;
    core.cpu_mode = core.base_clock == kBaseClock8MHzLine ? kCpuMode8MHzLine : 0;
    core.multiplier = std::clamp<uint32_t>(core.multiplier, 1, kMultiplierMax);
    // Files of older writers have no maximum: it takes the multiplier.
    if (core.max_multiplier == 0) core.max_multiplier = core.multiplier;
    core.max_multiplier = std::min<uint32_t>(core.max_multiplier, kMultiplierMax);
    core.real_clock = core.base_clock * core.multiplier;
    core.ext_mem_mb = std::min(core.ext_mem_mb, kExtMemOptionMaxMb);
    if (core.model & kPcModelEpsonBit) core.model = kPcModelEpson;
    else if (core.model != kPcModelVM) core.model = kPcModelVX;
}

void cpu_sanitize_loaded() {
    CpuState &s = cpu_state;
    // The operand and address sizes pick an opcode table, the segment of the
    // memory operand an entry of the segment caches; every instruction starts
    // from the defaults.
    s.default_op32 = s.default_op32 ? 1 : 0;
    s.default_addr32 = s.default_addr32 ? 1 : 0;
    s.default_rep_prefix = 0;
    s.default_seg_override = 0;
    s.default_ea_seg = 0xFFFFFFFF;
    s.op32 = s.op32 ? 1 : 0;
    s.addr32 = s.addr32 ? 1 : 0;
    if (s.rep_prefix != 0xF2 && s.rep_prefix != 0xF3) s.rep_prefix = 0;
    s.seg_override = s.seg_override ? 1 : 0;
    // Single-step follows TF alone (older writers also required IF).
    s.trap = (s.eflags & FLAG_TF) ? 1 : 0;
    if (s.ea_seg > SEG_GS) s.ea_seg = 0xFFFFFFFF;
    // Both join the page rights index: user 8, write protect 10h.
    s.user_mode &= 8;
    s.page_wp &= 0x10;
    // Between frames the slice is the wait for the next event, at most the
    // scheduler's longest slice, and what is left of it at most the slice
    // (less by an overrun). A file granting billions of clocks would keep
    // the next frame running for minutes.
    s.slice_clock = std::clamp(s.slice_clock, int32_t{1}, kEventMaxSlice);
    s.remain_clock = std::clamp(s.remain_clock, -kEventMaxSlice, s.slice_clock);
}

void pic_sanitize_loaded() {
    for (PicUnit &u : pic.unit) {
        u.pri &= 7;
        // ICW2-ICW4 are icw[1..3]: a step beyond them would write past the record.
        if (u.icw_step > 3) u.icw_step = 0;
    }
}

void pit_sanitize_loaded() {
    // A channel's kind is its place in the record; it picks the minimum count.
    for (uint8_t n = 0; n < std::size(pit.ch); ++n) pit.ch[n].kind = n;
}

void dmac_sanitize_loaded() {
    dmac.devices = std::min(dmac.devices, kDmacRegistrations);
    for (uint32_t i = 0; i < kDmacRegistrations; ++i) {
        if (i >= dmac.devices) dmac.registered[i] = {};
        dmac.registered[i].channel &= 3;
    }
    dmac.flip_flop &= 1;
    for (DmacChannel &ch : dmac.ch) ch.bank_mode &= 3;
}

void mouse_sanitize_loaded() {
    mouse_state.rate &= 3;
}

void calendar_sanitize_loaded() {
    for (CalendarTime *t : {&calendar_state.now, &calendar_state.snapshot}) {
        // The chip's month register is four bits wide; the tick copes with
        // any of those 16 values, nothing wider.
        t->month &= 0x0F;
    }
    upd4990_state.position &= 63;
    upd4990_state.command &= 7;
}

void emsio_sanitize_loaded() {
    emsio_state.bank &= 0x0F;
    emsio_state.limit = static_cast<uint8_t>(std::min<uint32_t>(emsio_state.limit, std::min<uint32_t>(pccore.ext_mem_mb, 255)));
}

void biosioemu_sanitize_loaded() {
    // The owner's own check on a copy: a queue count beyond its entries
    // leaves the replay empty.
    const BiosIoEmuState loaded = biosioemu;
    biosioemu_load(&loaded, sizeof(loaded));
}
