// EGC: registers, bit shifter, raster operations and the memory handlers of
// its family.
#include "display/egc.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "display/display.h"
#include "display/vram_access.h"
#include "display/vramctrl.h"
#include "bus/iocore.h"

EgcState egc;
uint64_t egc_shifter_output;

namespace {

// Plane p of the EGC: 0 A8000h, 1 B0000h, 2 B8000h, 3 E0000h.
constexpr uint32_t kPlaneBase[4] = {0xA8000, 0xB0000, 0xB8000, 0xE0000};

// Replicated CPU data or the raster operation result of the write in
// progress, plane p in bits 16p-16p+15.
uint64_t egc_result;

uint32_t page_offset() {
    return gdc_screen.access_page ? kVramPage1Offset : 0;
}
uint8_t page_bit() {
    return gdc_screen.access_page ? kVramDirtyPage1 : kVramDirtyPage0;
}
uint8_t *plane(int p, uint32_t offset) {
    return main_memory + kPlaneBase[p] + page_offset() + offset;
}

// 16-bit lane p all ones when colour bit p is set.
uint64_t expand_colour(uint16_t colour) {
    uint64_t r = 0;
    for (int p = 0; p < 4; ++p)
        if (colour & (1u << p)) r |= uint64_t{0xFFFF} << (16 * p);
    return r;
}

uint64_t pack(const uint16_t *w) {
    return w[0] | uint64_t{w[1]} << 16 | uint64_t{w[2]} << 32 | uint64_t{w[3]} << 48;
}
void unpack(uint16_t *w, uint64_t v) {
    for (int p = 0; p < 4; ++p)
        w[p] = static_cast<uint16_t>(v >> (16 * p));
}

uint16_t lane(uint64_t v, int p) {
    return static_cast<uint16_t>(v >> (16 * p));
}
uint8_t lane_byte(uint64_t v, int p, int b) {
    return static_cast<uint8_t>(v >> (16 * p + 8 * b));
}
void set_lane_byte(uint64_t &v, int p, int b, uint8_t x) {
    const int s = 16 * p + 8 * b;
    v = (v & ~(uint64_t{0xFF} << s)) | uint64_t{x} << s;
}

// The four planes' bytes (words) at a plane offset, as lanes.
uint64_t planes_byte(uint32_t offset) {
    const int b = offset & 1;
    uint64_t v = 0;
    for (int p = 0; p < 4; ++p)
        v |= uint64_t{*plane(p, offset)} << (16 * p + 8 * b);
    return v;
}
uint64_t planes_word(uint32_t offset) {
    uint64_t v = 0;
    for (int p = 0; p < 4; ++p)
        v |= uint64_t{memory_load<uint16_t>(plane(p, offset))} << (16 * p);
    return v;
}

bool descending() {
    return egc.func & kEgcShiftDescending;
}

// Work-buffer byte of plane p at position i. The four planes share the
// buffer at a stride of 4, which holds because at most three bytes are ever
// in flight.
uint8_t &work(int64_t i, int p) {
    const int64_t index = i + 4 * p;
    assert(index >= 0 && index < static_cast<int64_t>(kEgcBufferSize));
    return egc.buf[index];
}

void move_in(int64_t n) {
    egc.inptr = static_cast<uint64_t>(static_cast<int64_t>(egc.inptr) + (descending() ? -n : n));
}
void move_out(int64_t n) {
    egc.outptr = static_cast<uint64_t>(static_cast<int64_t>(egc.outptr) + (descending() ? -n : n));
}

void set_src_mask_byte(int b, uint8_t m) {
    egc.srcmask = static_cast<uint16_t>(b ? (egc.srcmask & 0x00FF) | m << 8 : (egc.srcmask & 0xFF00) | m);
}

// Mask of the bits this output byte carries, and the bits left afterwards.
uint8_t take_bits() {
    const uint32_t d = egc.dstbit;
    uint32_t m;
    if (!descending()) {
        if (d + egc.remain >= 8) {
            m = 0xFFu >> d;
            egc.remain -= 8 - d;
        } else {
            m = ((0xFF00u >> egc.remain) & 0xFF) >> d;
            egc.remain = 0;
        }
    } else {
        if (d + egc.remain >= 8) {
            m = 0xFFu << d;
            egc.remain -= 8 - d;
        } else {
            m = ((1u << egc.remain) - 1) << d;
            egc.remain = 0;
        }
    }
    egc.dstbit = 0;
    return static_cast<uint8_t>(m);
}

// One output byte b of the shifter (the bit-offset and stack test already
// passed). True when the transfer ended with it.
bool output_byte(int b) {
    if (egc.dstbit >= 8) {
        // The first destination byte lies wholly before the start bit.
        egc.dstbit -= 8;
        set_src_mask_byte(b, 0);
        return egc.remain == 0;
    }
    const bool partial = egc.dstbit != 0;
    set_src_mask_byte(b, take_bits());

    const int64_t o = static_cast<int64_t>(egc.outptr);
    const uint32_t l = egc.sft8bitl;
    const uint32_t r = egc.sft8bitr;
    bool step = true;
    for (int p = 0; p < 4; ++p) {
        uint32_t v;
        switch (egc.func) {
        case 0: // no shift, ascending
        case kEgcShiftDescending: v = work(o, p); break;
        case kEgcShiftRight:
            if (partial) {
                v = work(o, p) >> r;
                step = false;
            } else {
                v = work(o, p) << l | work(o + 1, p) >> r;
            }
            break;
        case kEgcShiftRight | kEgcShiftDescending:
            if (partial) {
                v = work(o, p) << r;
                step = false;
            } else {
                v = work(o, p) >> l | work(o - 1, p) << r;
            }
            break;
        case kEgcShiftLeft: v = work(o, p) << l | work(o + 1, p) >> r; break;
        default: v = work(o, p) >> l | work(o - 1, p) << r; break; // left, descending
        }
        set_lane_byte(egc_shifter_output, p, b, static_cast<uint8_t>(v));
    }
    if (step) move_out(1);
    return egc.remain == 0;
}

// Stacked-bit test of an output step: false (and the source mask bits of
// the step cleared) when the shifter does not hold enough bits yet. The
// subtraction runs with a signed need: a destination start in the second
// byte adds the bits that the skipped byte gives back.
bool take_stack(int need, uint16_t clear_mask) {
    if (static_cast<int>(egc.stack) < need) {
        egc.srcmask &= static_cast<uint16_t>(~clear_mask);
        return false;
    }
    egc.stack = static_cast<uint32_t>(static_cast<int>(egc.stack) - need);
    return true;
}

void byte_step(int b) {
    if (!take_stack(8 - egc.dstbit, static_cast<uint16_t>(0xFF << (8 * b)))) return;
    if (output_byte(b)) egc_shift_init();
}

void word_step() {
    if (!take_stack(16 - egc.dstbit, 0xFFFF)) return;
    const int first = descending() ? 1 : 0;
    if (output_byte(first)) {
        set_src_mask_byte(1 - first, 0);
        egc_shift_init();
        return;
    }
    if (output_byte(1 - first)) egc_shift_init();
}

// Shifter input of one byte per plane (lanes' byte b) at an address of
// parity b.
void shift_in_byte(uint64_t v, int b) {
    const int64_t i = static_cast<int64_t>(egc.inptr);
    for (int p = 0; p < 4; ++p)
        work(i, p) = lane_byte(v, p, b);
    if (egc.stack <= 16) {
        if (egc.srcbit >= 8) {
            egc.srcbit -= 8;
        } else {
            egc.stack += 8u - egc.srcbit;
            egc.srcbit = 0;
        }
        move_in(1);
    }
    set_src_mask_byte(b, 0xFF);
    byte_step(b);
}

void shift_in_word(uint64_t v) {
    const int64_t i = static_cast<int64_t>(egc.inptr);
    const int64_t lo = descending() ? i - 1 : i;
    for (int p = 0; p < 4; ++p) {
        work(lo, p) = lane_byte(v, p, 0);
        work(lo + 1, p) = lane_byte(v, p, 1);
    }
    if (egc.stack <= 16) {
        move_in(2);
        if (egc.srcbit >= 8) move_out(1);
        egc.stack += 16u - egc.srcbit;
        egc.srcbit = 0;
    }
    egc.srcmask = 0xFFFF;
    word_step();
}

// Pattern source of the raster operation.
uint64_t pattern_source() {
    switch (egc.fgbg & 0x6000) {
    case 0x2000: return egc.bgc;
    case 0x4000: return egc.fgc;
    default: return (egc.ope & 0x0300) == 0x0100 ? egc_shifter_output : pack(egc.patreg);
    }
}

// Raster operation on all four planes at once: result bit = bit
// (S << 2 | D << 1 | P) of the code, S the shifter output, D the
// destination at the (even) offset, P the pattern source.
uint64_t raster_op(uint32_t even_offset) {
    const uint8_t code = static_cast<uint8_t>(egc.ope);
    if (code == 0x00) return 0;
    if (code == 0xFF) return ~uint64_t{0};
    const uint64_t s = egc_shifter_output;
    const uint64_t d = planes_word(even_offset);
    const uint64_t p = pattern_source();
    uint64_t r = 0;
    for (int k = 0; k < 8; ++k)
        if (code & (1 << k)) r |= ((k & 4) ? s : ~s) & ((k & 2) ? d : ~d) & ((k & 1) ? p : ~p);
    return r;
}

uint64_t replicate_byte(uint8_t v, int b) {
    return (uint64_t{0x0001000100010001} * v) << (8 * b);
}
uint64_t replicate_word(uint16_t v) {
    return uint64_t{0x0001000100010001} * v;
}

void mark_write(uint32_t offset, int width) {
    const uint8_t bit = page_bit();
    vram_dirty_map[offset] |= bit;
    if (width == 2) vram_dirty_map[(offset + 1) & kGvramPlaneMask] |= bit;
    gdc_screen.graph_update |= bit;
}

int window_plane(uint32_t address) {
    switch ((address >> 15) & 0x1F) {
    case 0xA8000 >> 15: return 0;
    case 0xB0000 >> 15: return 1;
    case 0xB8000 >> 15: return 2;
    default: return 3;
    }
}

void sft_or_leng_written() {
    egc_shift_init();
    egc.srcmask = 0xFFFF;
}

// Register index (port AND 0Fh) / 2: access, fgbg, ope, fg, mask, bg, sft, leng.
uint16_t *register_at(int index) {
    switch (index) {
    case 0: return &egc.access;
    case 1: return &egc.fgbg;
    case 2: return &egc.ope;
    case 3: return &egc.fg;
    case 4: return &egc.mask;
    case 5: return &egc.bg;
    case 6: return &egc.sft;
    default: return &egc.leng;
    }
}

// Stores `value` under `keep` (the bits the write leaves) and runs what the
// register write sets off.
void write_register(int index, uint16_t value, uint16_t keep, bool low_changed) {
    if (index == 4 && (egc.fgbg & 0x6000)) return; // the mask follows the colour source
    uint16_t *reg = register_at(index);
    *reg = static_cast<uint16_t>((*reg & keep) | (value & ~keep));
    if (index == 3 && low_changed) egc.fgc = expand_colour(egc.fg);
    if (index == 5 && low_changed) egc.bgc = expand_colour(egc.bg);
    if (index >= 6) sft_or_leng_written();
}

bool egc_enabled() {
    return vram_control.mode & kVramEgc;
}

// Odd-address word: two byte accesses in the transfer direction.
uint16_t read16_split(uint32_t a) {
    if (!descending()) {
        const uint8_t lo = egc_vram_read8(a);
        return static_cast<uint16_t>(lo | egc_vram_read8(a + 1) << 8);
    }
    const uint8_t hi = egc_vram_read8(a + 1);
    return static_cast<uint16_t>(egc_vram_read8(a) | hi << 8);
}
void write16_split(uint32_t a, uint16_t v) {
    if (!descending()) {
        egc_vram_write8(a, static_cast<uint8_t>(v));
        egc_vram_write8(a + 1, static_cast<uint8_t>(v >> 8));
    } else {
        egc_vram_write8(a + 1, static_cast<uint8_t>(v >> 8));
        egc_vram_write8(a, static_cast<uint8_t>(v));
    }
}
uint16_t read16_any(uint32_t a) {
    return (a & 1) ? read16_split(a) : egc_vram_read16(a);
}
void write16_any(uint32_t a, uint16_t v) {
    if (a & 1) {
        write16_split(a, v);
    } else {
        egc_vram_write16(a, v);
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Life cycle and ports

void egc_shift_init() {
    egc.remain = (egc.leng & 0xFFFu) + 1;
    egc.func = (egc.sft >> 12) & 1;
    egc.inptr = egc.outptr = descending() ? kEgcStartDescending : kEgcStartAscending;
    egc.srcbit = egc.sft & 0x0F;
    egc.dstbit = (egc.sft >> 4) & 0x0F;
    const uint8_t s = egc.srcbit & 7;
    const uint8_t d = egc.dstbit & 7;
    egc.sft8bitl = egc.sft8bitr = 0;
    if (s < d) {
        egc.func |= kEgcShiftRight;
        egc.sft8bitr = static_cast<uint8_t>(d - s);
        egc.sft8bitl = static_cast<uint8_t>(8 - egc.sft8bitr);
    } else if (s > d) {
        egc.func |= kEgcShiftLeft;
        egc.sft8bitl = static_cast<uint8_t>(s - d);
        egc.sft8bitr = static_cast<uint8_t>(8 - egc.sft8bitl);
    }
    egc.stack = 0;
}

void egc_reset(const MachineConfig &) {
    egc = EgcState{};
    egc_shifter_output = 0;
    egc_result = 0;
    egc.access = 0xFFF0;
    egc.fgbg = 0x00FF;
    egc.mask = 0xFFFF;
    egc.leng = 0x000F;
    egc_shift_init();
    egc.srcmask = 0xFFFF;
}

void egc_bind() {
    for (uint16_t port = 0x4A0; port <= 0x4AF; ++port)
        iocore_attach_out(port, egc_write8);
}

void egc_write8(uint16_t port, uint8_t value) {
    if (!egc_enabled()) return;
    const int reg = port & 0x0F;
    const bool high = reg & 1;
    write_register(reg >> 1, static_cast<uint16_t>(high ? value << 8 : value), high ? 0x00FF : 0xFF00, !high);
}

void egc_write16(uint16_t port, uint16_t value) {
    if (!egc_enabled() || (port & 1)) return;
    write_register((port & 0x0F) >> 1, value, 0, true);
}

// ---------------------------------------------------------------------------
// Accesses

uint8_t egc_vram_read8(uint32_t address) {
    const uint32_t o = address & kGvramPlaneMask;
    const int b = o & 1;
    const uint64_t v = planes_byte(o);
    uint64_t last = pack(egc.lastvram);
    for (int p = 0; p < 4; ++p)
        set_lane_byte(last, p, b, lane_byte(v, p, b));
    unpack(egc.lastvram, last);
    if (!(egc.ope & 0x0400)) shift_in_byte(v, b);
    if ((egc.ope & 0x0300) == 0x0100) {
        uint64_t pat = pack(egc.patreg);
        for (int p = 0; p < 4; ++p)
            set_lane_byte(pat, p, b, lane_byte(v, p, b));
        unpack(egc.patreg, pat);
    }
    if (egc.ope & 0x2000) return *plane(window_plane(address), o);
    const int n = (egc.fgbg >> 8) & 3;
    if (egc.ope & 0x0400) return lane_byte(v, n, b);
    return lane_byte(egc_shifter_output, n, b);
}

uint16_t egc_vram_read16(uint32_t address) {
    const uint32_t o = address & kGvramPlaneMask;
    assert(!(o & 1));
    const uint64_t v = planes_word(o);
    unpack(egc.lastvram, v);
    if (!(egc.ope & 0x0400)) shift_in_word(v);
    if ((egc.ope & 0x0300) == 0x0100) unpack(egc.patreg, v);
    if (egc.ope & 0x2000) return memory_load<uint16_t>(plane(window_plane(address), o));
    const int n = (egc.fgbg >> 8) & 3;
    if (egc.ope & 0x0400) return lane(v, n);
    return lane(egc_shifter_output, n);
}

void egc_vram_write8(uint32_t address, uint8_t value) {
    const uint32_t o = address & kGvramPlaneMask;
    const int b = o & 1;
    mark_write(o, 1);
    if ((egc.ope & 0x0300) == 0x0200) {
        uint64_t pat = pack(egc.patreg);
        const uint64_t v = planes_byte(o);
        for (int p = 0; p < 4; ++p)
            set_lane_byte(pat, p, b, lane_byte(v, p, b));
        unpack(egc.patreg, pat);
    }
    egc.mask2 = egc.mask;
    switch (egc.ope & 0x1800) {
    case 0x0800: // raster operation
        if (egc.ope & 0x0400) shift_in_byte(replicate_byte(value, b), b);
        egc.mask2 &= egc.srcmask;
        egc_result = raster_op(o & ~1u);
        break;
    case 0x1000: // colour or pattern
        if ((egc.fgbg & 0x6000) == 0x2000) {
            egc_result = egc.bgc;
        } else if ((egc.fgbg & 0x6000) == 0x4000) {
            egc_result = egc.fgc;
        } else {
            if (egc.ope & 0x0400) shift_in_byte(replicate_byte(value, b), b);
            egc.mask2 &= egc.srcmask;
            egc_result = egc_shifter_output;
        }
        break;
    default: egc_result = replicate_byte(value, b); break; // CPU data
    }
    const uint8_t m = static_cast<uint8_t>(egc.mask2 >> (8 * b));
    if (!m) return;
    for (int p = 0; p < 4; ++p) {
        if (egc.access & (1u << p)) continue;
        uint8_t &dst = *plane(p, o);
        dst = static_cast<uint8_t>((dst & ~m) | (lane_byte(egc_result, p, b) & m));
    }
}

void egc_vram_write16(uint32_t address, uint16_t value) {
    const uint32_t o = address & kGvramPlaneMask;
    assert(!(o & 1));
    mark_write(o, 2);
    if ((egc.ope & 0x0300) == 0x0200) unpack(egc.patreg, planes_word(o));
    egc.mask2 = egc.mask;
    switch (egc.ope & 0x1800) {
    case 0x0800: // raster operation
        if (egc.ope & 0x0400) shift_in_word(replicate_word(value));
        egc.mask2 &= egc.srcmask;
        egc_result = raster_op(o);
        break;
    case 0x1000: // colour or pattern
        shift_in_word(replicate_word(value));
        egc.mask2 &= egc.srcmask;
        switch (egc.fgbg & 0x6000) {
        case 0x2000: egc_result = egc.bgc; break;
        case 0x4000: egc_result = egc.fgc; break;
        default: egc_result = pack(egc.patreg); break;
        }
        break;
    default: // CPU data
        shift_in_word(replicate_word(value));
        egc.mask2 &= egc.srcmask;
        egc_result = replicate_word(value);
        break;
    }
    const uint16_t m = egc.mask2;
    if (!m) return;
    for (int p = 0; p < 4; ++p) {
        if (egc.access & (1u << p)) continue;
        uint8_t *dst = plane(p, o);
        const uint16_t old = memory_load<uint16_t>(dst);
        memory_store<uint16_t>(dst, static_cast<uint16_t>((old & ~m) | (lane(egc_result, p) & m)));
    }
}

// ---------------------------------------------------------------------------
// Memory handlers of the EGC family

uint8_t egc_mem_read8(uint32_t a) {
    vram_charge(vram_control.grcg_wait);
    return egc_vram_read8(a);
}
uint16_t egc_mem_read16(uint32_t a) {
    vram_charge(vram_control.grcg_wait);
    return read16_any(a);
}
uint32_t egc_mem_read32(uint32_t a) {
    vram_charge(vram_control.grcg_wait);
    const uint16_t lo = read16_any(a);
    vram_charge(vram_control.grcg_wait);
    return lo | uint32_t{read16_any(a + 2)} << 16;
}
void egc_mem_write8(uint32_t a, uint8_t v) {
    vram_charge(vram_control.grcg_wait);
    egc_vram_write8(a, v);
}
void egc_mem_write16(uint32_t a, uint16_t v) {
    vram_charge(vram_control.grcg_wait);
    write16_any(a, v);
}
void egc_mem_write32(uint32_t a, uint32_t v) {
    vram_charge(vram_control.grcg_wait);
    write16_any(a, static_cast<uint16_t>(v));
    vram_charge(vram_control.grcg_wait);
    write16_any(a + 2, static_cast<uint16_t>(v >> 16));
}

// ---------------------------------------------------------------------------
// State chunk

void egc_save_chunk(uint8_t *out) {
    std::memcpy(out, &egc, sizeof(egc));
}

namespace {

// A shifter whose positions, counters and offsets stay such that every work
// buffer index of the rest of the transfer lies inside the buffer: the
// positions at most a few bytes apart and far enough from the buffer's ends
// for the bits still to come.
bool shifter_is_sane(const EgcState &s) {
    if (s.func > 5 || s.remain > 0x1000 || s.stack > 32 || s.srcbit > 15 || s.dstbit > 15 ||
        s.sft8bitl > 8 || s.sft8bitr > 8)
        return false;
    if (s.inptr >= kEgcBufferSize || s.outptr >= kEgcBufferSize) return false;
    const int64_t in = static_cast<int64_t>(s.inptr);
    const int64_t outp = static_cast<int64_t>(s.outptr);
    if (in > outp + 4 || outp > in + 4) return false;
    const int64_t travel = (s.remain + 7) / 8 + 2; // bytes the positions may still move
    const int64_t last = static_cast<int64_t>(kEgcBufferSize) - 1 - 12; // plane 3 sits 12 bytes up
    if (s.func & kEgcShiftDescending) return std::min(in, outp) - travel >= 0 && std::max(in, outp) + 1 <= last;
    return std::max(in, outp) + travel + 1 <= last;
}

} // namespace

bool egc_load_chunk(const uint8_t *data, size_t size) {
    if (size != sizeof(EgcState)) return false;
    std::memcpy(&egc, data, sizeof(egc));
    if (!shifter_is_sane(egc)) egc_shift_init();
    egc.fgc = expand_colour(egc.fg);
    egc.bgc = expand_colour(egc.bg);
    return true;
}
