#pragma once
// Paging and the TLB: the linear-address layer under the segmented
// accessors when CR0.PG is on. Accesses that cross a 4 KB page are split,
// both pages translated before any byte moves; faults raise #PF with CR2.
#include <cstdint>

#include "cpu/cpu_state.h"
#include "fpu_simd/float80.h"

using RmwCallback8 = uint8_t (*)(uint8_t old, uint32_t arg);
using RmwCallback16 = uint16_t (*)(uint16_t old, uint32_t arg);
using RmwCallback32 = uint32_t (*)(uint32_t old, uint32_t arg);

// One TLB entry. Beside the translation it keeps the host address of the
// page when the page is plain RAM (bus/memory.h memory_host_page): for
// reads, and for writes once the page is known dirty. A hit on such an entry
// is a load or store at host + page offset, the memory dispatch skipped.
struct CpuTlbEntry {
    uint32_t tag;        // linear page | rights | dirty seen | global | valid
    uint32_t physical;   // physical page
    uint8_t *read_host;  // host address of the page for reads and fetches, or null
    uint8_t *write_host; // the same for writes (dirty pages only), or null
};
// Each of the two sets (0 data, 1 code fetches) has 256 slots of four ways;
// cpu_tlb holds way 0 of each slot, the page used last there, which is all
// the inline lookups below ask. The other ways are the paging unit's own: a
// miss looks there before it walks, and brings what it finds to way 0.
inline constexpr uint32_t kCpuTlbSlots = 256;
extern CpuTlbEntry cpu_tlb[2][kCpuTlbSlots];
inline uint32_t cpu_tlb_slot(uint32_t linear) {
    return (linear >> 12) & (kCpuTlbSlots - 1);
}

// Whether new TLB entries record host addresses (on by default). Off, every
// access goes through the memory dispatch: the differential tests compare
// the two.
extern bool cpu_tlb_host_pages;

// The code window: the CS offsets start .. start + size - 1 whose bytes lie
// in one page of plain RAM at `host` (the byte of offset `start`), inside the
// CS limit, and below the offset where EIP wraps, so that the fetch at EIP
// is a load without segment checks, translation or dispatch. Built by the
// ordinary fetch path from what it just used, with the same switch as the
// TLB's host addresses. Dropped whenever what it was built from may change:
// CS or CPL, CR0/CR3/CR4 writes, INVLPG, a code walk that refills a TLB
// entry, the A20 gate, the memory map, and at the start of every slice (the
// machine, the BIOS and tests change the record between slices). Guest
// writes go to the same host memory, so self-modifying code is seen at once.
struct CpuCodeWindow {
    uint32_t start;      // first CS offset inside
    uint32_t size;       // bytes; 0 = empty
    const uint8_t *host; // host address of the byte at `start`
};
extern CpuCodeWindow cpu_code_window;
// Counts the drops of the code window (dropping the flat pages below drops
// it too): a host address remembered with the count's value (the decoded
// instructions' last data page) stays good while the count is unchanged,
// since every change of paging, rights, CPL, the A20 gate or the memory map
// drops one of the two.
extern uint64_t cpu_host_epoch;
inline void cpu_code_window_drop() {
    cpu_code_window.size = 0;
    cpu_host_epoch++;
}

// Plain RAM reached without paging at or above the inline accessors' direct
// range (extended memory in flat protected mode): the host address of each
// page seen lately, so that such an access is a load or store like one below
// A0000h. Tagged by page | 1; a page that is not plain RAM is remembered with
// null host addresses. Emptied with the TLB's host addresses (memory map,
// extended memory, A20 gate) and at the start of every slice; an address the
// A20 gate folds never takes it.
struct CpuFlatPage {
    uint32_t tag;
    uint8_t *read_host;
    uint8_t *write_host;
};
extern CpuFlatPage cpu_flat_pages[64];
// Empties them, and the code window with them.
void cpu_flat_pages_drop();
// Fills the entry of `linear`'s page; returns it.
const CpuFlatPage &cpu_flat_page_fill(uint32_t linear);
// The host address an entry gives an n-byte access at `linear`, or null.
inline uint8_t *cpu_flat_page_host(const CpuFlatPage &e, uint32_t linear, int write, uint32_t n) {
    uint8_t *host = write ? e.write_host : e.read_host;
    const uint32_t offset = linear & 0xFFF;
    if (host && offset <= 0x1000 - n) return host + offset;
    return nullptr;
}
// The host address of an n-byte access at physical `linear` (no paging) when
// it lies inside one page of plain RAM, else null.
inline uint8_t *cpu_flat_host(uint32_t linear, int write, uint32_t n) {
    // A closed A20 gate folds the page: the ordinary path does that.
    if (linear & ~cpu_state.a20_mask) return nullptr;
    const CpuFlatPage *e = &cpu_flat_pages[(linear >> 12) & 63];
    if (e->tag != ((linear & 0xFFFFF000u) | 1)) [[unlikely]]
        e = &cpu_flat_page_fill(linear);
    return cpu_flat_page_host(*e, linear, write, n);
}
// The same from the entries already filled, without filling one. The A20
// gate needs no test: closing it empties the entries, and only
// cpu_flat_host, which refuses folded addresses, fills them again.
inline uint8_t *cpu_flat_host_seen(uint32_t linear, int write, uint32_t n) {
    const CpuFlatPage &e = cpu_flat_pages[(linear >> 12) & 63];
    if (e.tag != ((linear & 0xFFFFF000u) | 1)) return nullptr;
    return cpu_flat_page_host(e, linear, write, n);
}

// Bit n says whether rights index n may go ahead. The index is kind bit 0
// (write) | page R/W << 1 | page U/S << 2 | kind bit 3 (user) | page_wp (10h).
// Supervisor accesses may do anything unless WP guards read-only pages;
// user accesses need U/S and, to write, R/W.
inline constexpr uint32_t kCpuPageRightsAllowed = 0xD0DDD0FFu;

// The host address of an n-byte access of `kind` at `linear` when the TLB
// answers it from a plain-RAM page without a walk, else null (the caller
// then takes the ordinary path, which may walk or fault).
[[gnu::always_inline]] inline uint8_t *cpu_tlb_host(uint32_t linear, uint32_t kind, uint32_t n) {
    const CpuTlbEntry &e = cpu_tlb[(kind >> 1) & 1][cpu_tlb_slot(linear)];
    uint8_t *host = (kind & 1) ? e.write_host : e.read_host;
    const uint32_t offset = linear & 0xFFF;
    if (host && (e.tag & 0xFFFFF001u) == ((linear & 0xFFFFF000u) | 1) && offset <= 0x1000 - n &&
        ((kCpuPageRightsAllowed >> ((kind & 9) | (e.tag & 6) | cpu_state.page_wp)) & 1) &&
        !(e.physical & ~cpu_state.a20_mask))
        return host + offset;
    return nullptr;
}

// The physical address of `linear` for an access of `kind` (bit 0 write,
// bit 1 code, bit 2 data, bit 3 user), or #PF.
uint32_t cpu_paging_translate(uint32_t linear, uint32_t kind);
inline uint32_t cpu_linear_translate(uint32_t linear, uint32_t kind) {
    return cpu_paging_translate(linear, kind);
}

uint8_t cpu_linear_memory_read_b(uint32_t linear, uint32_t kind);
uint16_t cpu_linear_memory_read_w(uint32_t linear, uint32_t kind);
uint32_t cpu_linear_memory_read_d(uint32_t linear, uint32_t kind);
uint64_t cpu_linear_memory_read_q(uint32_t linear, uint32_t kind);
Float80 cpu_linear_memory_read_f80(uint32_t linear, uint32_t kind);
uint8_t cpu_linear_memory_fetch_b(uint32_t linear, uint32_t kind);
uint16_t cpu_linear_memory_fetch_w(uint32_t linear, uint32_t kind);
uint32_t cpu_linear_memory_fetch_d(uint32_t linear, uint32_t kind);
void cpu_linear_memory_write_b(uint32_t linear, uint8_t value, uint32_t kind);
void cpu_linear_memory_write_w(uint32_t linear, uint16_t value, uint32_t kind);
void cpu_linear_memory_write_d(uint32_t linear, uint32_t value, uint32_t kind);
void cpu_linear_memory_write_q(uint32_t linear, uint64_t value, uint32_t kind);
void cpu_linear_memory_write_f80(uint32_t linear, const Float80 &value, uint32_t kind);
uint8_t cpu_linear_memory_rmw_b(uint32_t linear, RmwCallback8 kernel, uint32_t arg);
uint16_t cpu_linear_memory_rmw_w(uint32_t linear, RmwCallback16 kernel, uint32_t arg);
uint32_t cpu_linear_memory_rmw_d(uint32_t linear, RmwCallback32 kernel, uint32_t arg);

// Whole TLB cleared (CPU reset, CR0/CR4 writes).
void cpu_tlb_init();
void cpu_tlb_flush_all();
// Every valid entry of both sets (CR3 load).
void cpu_tlb_flush();
// The memory map changed: every entry's host addresses asked for again,
// translations kept; the code window dropped.
void cpu_tlb_refresh_host_pages();
// The entries of one page in each set (INVLPG).
void cpu_tlb_flush_page(uint32_t linear);
