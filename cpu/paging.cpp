// The paging unit: two-level 4 KB page walk, accessed and dirty bits, a
// four-way TLB with separate data and code sets, #PF with CR2, and the
// splitting of accesses that cross a page boundary.
#include "cpu/paging.h"

#include <cstring>

#include "cpu/exception.h"
#include "cpu/exec.h"
#include "bus/memory.h"

namespace {

constexpr uint32_t kPresent = 0x001;
constexpr uint32_t kRights = 0x006; // R/W (bit 1) and U/S (bit 2)
constexpr uint32_t kAccessed = 0x020;
constexpr uint32_t kDirty = 0x040;
constexpr uint32_t kGlobal = 0x100;
constexpr uint32_t kFrame = 0xFFFFF000u;
constexpr uint32_t kOffset = 0xFFF;
constexpr uint32_t kPageSize = 0x1000;

using TlbEntry = CpuTlbEntry;
auto &tlb = cpu_tlb;
// Ways 1-3 of each slot (way 0 is cpu_tlb), the most recently used first.
constexpr uint32_t kOlderWays = 3;
TlbEntry older[2][kCpuTlbSlots][kOlderWays];

// The slots that may hold a valid entry in some way (set << 8 | slot), so
// that a flush (a CR3 load) costs what the guest used since the last one,
// not the size of the TLB.
static_assert(kCpuTlbSlots == 256);
uint16_t used_slots[2 * kCpuTlbSlots];
uint32_t used_count;
bool slot_used[2][kCpuTlbSlots];

inline bool holds(const TlbEntry &e, uint32_t linear) {
    return (e.tag & (kFrame | 1)) == ((linear & kFrame) | 1);
}

inline bool rights_allow(uint32_t kind, uint32_t rights) {
    const uint32_t index = (kind & 9) | (rights & kRights) | cpu_state.page_wp;
    return (kCpuPageRightsAllowed >> index) & 1;
}

[[noreturn]] void page_fault(uint32_t linear, uint32_t kind, uint32_t protection) {
    cpu_state.cr2 = linear;
    exception(EXC_PF, protection | ((kind & 1) << 1) | ((kind >> 1) & 4));
}

// Reads a paging-structure entry, sets its accessed bit (and `extra`) when
// missing, and returns it with those bits.
uint32_t touch_entry(uint32_t address, uint32_t entry, uint32_t bits) {
    if ((entry & bits) != bits) {
        entry |= bits;
        memory_write_table32(address, entry);
    }
    return entry;
}

uint32_t walk(uint32_t linear, uint32_t kind) {
    const uint32_t dir_address = cpu_state.pdbr + ((linear >> 22) << 2);
    uint32_t dir = memory_read_table32(dir_address);
    if (!(dir & kPresent)) page_fault(linear, kind, 0);
    dir = touch_entry(dir_address, dir, kAccessed);

    const uint32_t pte_address = (dir & kFrame) + ((linear >> 10) & 0xFFC);
    uint32_t pte = memory_read_table32(pte_address);
    if (!(pte & kPresent)) page_fault(linear, kind, 0);

    // The page's accessed and dirty bits record accesses that happened: a
    // protection fault leaves them as they were.
    const uint32_t rights = dir & pte & kRights;
    if (!rights_allow(kind, rights)) page_fault(linear, kind, 1);
    pte = touch_entry(pte_address, pte, kind & 1 ? kAccessed | kDirty : kAccessed);

    const uint32_t set = (kind >> 1) & 1, slot = cpu_tlb_slot(linear);
    TlbEntry &entry = tlb[set][slot];
    // A valid entry of another page moves to way 1, the others one way on.
    // What leaves the TLB, that page's entry or the one from way 3, may
    // hold up the code window (code) or a page remembered elsewhere (data:
    // the decoded instructions' last page), and the guest may have remapped
    // its page since: the next access there must walk, so those go too.
    // Entries that only move keep their translation, and what rests on them
    // stays good.
    bool leaves = false;
    if (entry.tag & 1) {
        if ((entry.tag & kFrame) == (linear & kFrame)) {
            leaves = true;
        } else {
            TlbEntry *ways = older[set][slot];
            leaves = (ways[kOlderWays - 1].tag & 1) != 0;
            for (uint32_t k = kOlderWays - 1; k > 0; k--)
                ways[k] = ways[k - 1];
            ways[0] = entry;
        }
    }
    if (leaves) {
        if (kind & 2)
            cpu_code_window_drop();
        else
            cpu_host_epoch++;
    }
    if (!slot_used[set][slot]) {
        slot_used[set][slot] = true;
        used_slots[used_count++] = uint16_t(set << 8 | slot);
    }
    entry.tag = (linear & kFrame) | rights | (pte & (kDirty | kGlobal)) | 1;
    entry.physical = pte & kFrame;
    entry.read_host = nullptr;
    entry.write_host = nullptr;
    if (cpu_tlb_host_pages) {
        entry.read_host = memory_host_page(entry.physical, 0);
        if (pte & kDirty) entry.write_host = memory_host_page(entry.physical, 1);
    }
    return entry.physical | (linear & kOffset);
}

// Which of 1, 2 or 4 bytes the piece at `address` moves, with `left` bytes
// left in its page part: the widest naturally aligned one that fits.
inline uint32_t piece_size(uint32_t address, uint32_t left) {
    if (!(address & 3) && left >= 4) return 4;
    if (!(address & 1) && left >= 2) return 2;
    return 1;
}

// A page-crossing access: `first` of its n bytes lie at physical p, the rest
// at q. Both translations are done; nothing has moved yet. 80-bit operands
// go byte by byte, the others in aligned pieces.
template <bool Fetch> void read_split(uint8_t *out, uint32_t p, uint32_t q, uint32_t first, uint32_t n) {
    for (uint32_t pos = 0; pos < n;) {
        const bool low = pos < first;
        const uint32_t a = low ? p + pos : q + (pos - first);
        const uint32_t size = n == 10 ? 1 : piece_size(a, low ? first - pos : n - pos);
        if (size == 4) {
            memory_store32(out + pos, Fetch ? memory_fetch32(a) : memory_read32(a));
        } else if (size == 2) {
            memory_store16(out + pos, Fetch ? memory_fetch16(a) : memory_read16(a));
        } else {
            out[pos] = Fetch ? memory_fetch8(a) : memory_read8(a);
        }
        pos += size;
    }
}

void write_split(const uint8_t *in, uint32_t p, uint32_t q, uint32_t first, uint32_t n) {
    for (uint32_t pos = 0; pos < n;) {
        const bool low = pos < first;
        const uint32_t a = low ? p + pos : q + (pos - first);
        const uint32_t size = n == 10 ? 1 : piece_size(a, low ? first - pos : n - pos);
        if (size == 4)
            memory_write32(a, memory_load32(in + pos));
        else if (size == 2)
            memory_write16(a, memory_load16(in + pos));
        else
            memory_write8(a, in[pos]);
        pos += size;
    }
}

// Both pages of a crossing access, translated before any byte moves.
struct SplitPages {
    uint32_t p, q, first;
};
inline SplitPages translate_split(uint32_t linear, uint32_t kind) {
    SplitPages s;
    s.p = cpu_paging_translate(linear, kind);
    s.q = cpu_paging_translate((linear & kFrame) + kPageSize, kind);
    s.first = kPageSize - (linear & kOffset);
    return s;
}

// Whether an n-byte access at `linear` stays inside its page. (A 10-byte
// operand fits up to offset FF6h: its last byte is then FFFh.)
inline bool fits(uint32_t linear, uint32_t n) {
    return (linear & kOffset) <= kPageSize - n;
}

template <typename T, T (*Physical)(uint32_t), bool Fetch> T read_linear(uint32_t linear, uint32_t kind) {
    if (const uint8_t *host = cpu_tlb_host(linear, kind, sizeof(T))) return memory_load<T>(host);
    if (fits(linear, sizeof(T))) return Physical(cpu_paging_translate(linear, kind));
    const SplitPages s = translate_split(linear, kind);
    uint8_t bytes[sizeof(T)];
    read_split<Fetch>(bytes, s.p, s.q, s.first, sizeof(T));
    return memory_load<T>(bytes);
}

template <typename T, void (*Physical)(uint32_t, T)>
void write_linear(uint32_t linear, T value, uint32_t kind) {
    if (uint8_t *host = cpu_tlb_host(linear, kind, sizeof(T))) return memory_store<T>(host, value);
    if (fits(linear, sizeof(T))) return Physical(cpu_paging_translate(linear, kind), value);
    const SplitPages s = translate_split(linear, kind);
    uint8_t bytes[sizeof(T)];
    memory_store<T>(bytes, value);
    write_split(bytes, s.p, s.q, s.first, sizeof(T));
}

// Read, kernel and write on one translation (two for a crossing operand).
template <typename T, T (*Read)(uint32_t), void (*Write)(uint32_t, T)>
T rmw_linear(uint32_t linear, T (*kernel)(T, uint32_t), uint32_t arg) {
    const uint32_t kind = cpu_state.user_mode | 5;
    if (uint8_t *host = cpu_tlb_host(linear, kind, sizeof(T))) {
        const T old = memory_load<T>(host);
        memory_store<T>(host, kernel(old, arg));
        return old;
    }
    if (fits(linear, sizeof(T))) {
        const uint32_t p = cpu_paging_translate(linear, kind);
        const T old = Read(p);
        Write(p, kernel(old, arg));
        return old;
    }
    const SplitPages s = translate_split(linear, kind);
    uint8_t bytes[sizeof(T)];
    read_split<false>(bytes, s.p, s.q, s.first, sizeof(T));
    const T old = memory_load<T>(bytes);
    memory_store<T>(bytes, kernel(old, arg));
    write_split(bytes, s.p, s.q, s.first, sizeof(T));
    return old;
}

} // namespace

CpuTlbEntry cpu_tlb[2][kCpuTlbSlots];
bool cpu_tlb_host_pages = true;

namespace {
inline bool answers(const TlbEntry &e, uint32_t linear, uint32_t kind) {
    return holds(e, linear) && rights_allow(kind, e.tag) && (!(kind & 1) || (e.tag & kDirty));
}
// Way 0 missed: the page's entry in the other ways, brought to way 0 (the
// ways between move one on), else the walk.
[[gnu::noinline]] uint32_t translate_older(uint32_t linear, uint32_t kind) {
    const uint32_t set = (kind >> 1) & 1, slot = cpu_tlb_slot(linear);
    TlbEntry &entry = tlb[set][slot];
    if (!holds(entry, linear)) {
        TlbEntry *ways = older[set][slot];
        for (uint32_t k = 0; k < kOlderWays; k++) {
            if (!holds(ways[k], linear)) continue;
            const TlbEntry found = ways[k];
            for (; k > 0; k--)
                ways[k] = ways[k - 1];
            ways[0] = entry;
            entry = found;
            if (answers(entry, linear, kind)) return entry.physical | (linear & kOffset);
            break;
        }
    }
    return walk(linear, kind);
}
} // namespace

uint32_t cpu_paging_translate(uint32_t linear, uint32_t kind) {
    const TlbEntry &entry = tlb[(kind >> 1) & 1][cpu_tlb_slot(linear)];
    if (answers(entry, linear, kind)) return entry.physical | (linear & kOffset);
    return translate_older(linear, kind);
}

uint8_t cpu_linear_memory_read_b(uint32_t a, uint32_t k) {
    return read_linear<uint8_t, memory_read8, false>(a, k);
}
uint16_t cpu_linear_memory_read_w(uint32_t a, uint32_t k) {
    return read_linear<uint16_t, memory_read16, false>(a, k);
}
uint32_t cpu_linear_memory_read_d(uint32_t a, uint32_t k) {
    return read_linear<uint32_t, memory_read32, false>(a, k);
}
uint64_t cpu_linear_memory_read_q(uint32_t a, uint32_t k) {
    return read_linear<uint64_t, memory_read64, false>(a, k);
}
Float80 cpu_linear_memory_read_f80(uint32_t a, uint32_t k) {
    Float80 value{};
    if (fits(a, 10)) {
        memory_read80(cpu_paging_translate(a, k), &value.significand, &value.sign_exponent);
        return value;
    }
    const SplitPages s = translate_split(a, k);
    uint8_t bytes[10];
    read_split<false>(bytes, s.p, s.q, s.first, 10);
    std::memcpy(&value.significand, bytes, 8);
    std::memcpy(&value.sign_exponent, bytes + 8, 2);
    return value;
}
uint8_t cpu_linear_memory_fetch_b(uint32_t a, uint32_t k) {
    return read_linear<uint8_t, memory_fetch8, true>(a, k);
}
uint16_t cpu_linear_memory_fetch_w(uint32_t a, uint32_t k) {
    return read_linear<uint16_t, memory_fetch16, true>(a, k);
}
uint32_t cpu_linear_memory_fetch_d(uint32_t a, uint32_t k) {
    return read_linear<uint32_t, memory_fetch32, true>(a, k);
}
void cpu_linear_memory_write_b(uint32_t a, uint8_t v, uint32_t k) {
    write_linear<uint8_t, memory_write8>(a, v, k);
}
void cpu_linear_memory_write_w(uint32_t a, uint16_t v, uint32_t k) {
    write_linear<uint16_t, memory_write16>(a, v, k);
}
void cpu_linear_memory_write_d(uint32_t a, uint32_t v, uint32_t k) {
    write_linear<uint32_t, memory_write32>(a, v, k);
}
void cpu_linear_memory_write_q(uint32_t a, uint64_t v, uint32_t k) {
    write_linear<uint64_t, memory_write64>(a, v, k);
}
void cpu_linear_memory_write_f80(uint32_t a, const Float80 &v, uint32_t k) {
    if (fits(a, 10)) return memory_write80(cpu_paging_translate(a, k), v.significand, v.sign_exponent);
    const SplitPages s = translate_split(a, k);
    uint8_t bytes[10];
    std::memcpy(bytes, &v.significand, 8);
    std::memcpy(bytes + 8, &v.sign_exponent, 2);
    write_split(bytes, s.p, s.q, s.first, 10);
}

uint8_t cpu_linear_memory_rmw_b(uint32_t a, RmwCallback8 kernel, uint32_t arg) {
    return rmw_linear<uint8_t, memory_read8, memory_write8>(a, kernel, arg);
}
uint16_t cpu_linear_memory_rmw_w(uint32_t a, RmwCallback16 kernel, uint32_t arg) {
    return rmw_linear<uint16_t, memory_read16, memory_write16>(a, kernel, arg);
}
uint32_t cpu_linear_memory_rmw_d(uint32_t a, RmwCallback32 kernel, uint32_t arg) {
    return rmw_linear<uint32_t, memory_read32, memory_write32>(a, kernel, arg);
}

CpuFlatPage cpu_flat_pages[64];

void cpu_flat_pages_drop() {
    std::memset(cpu_flat_pages, 0, sizeof cpu_flat_pages);
    cpu_code_window_drop();
}

const CpuFlatPage &cpu_flat_page_fill(uint32_t linear) {
    const uint32_t page = linear & 0xFFFFF000u;
    CpuFlatPage &e = cpu_flat_pages[(linear >> 12) & 63];
    e.tag = page | 1;
    e.read_host = cpu_tlb_host_pages ? memory_host_page(page, 0) : nullptr;
    e.write_host = cpu_tlb_host_pages ? memory_host_page(page, 1) : nullptr;
    return e;
}

void cpu_tlb_init() {
    std::memset(tlb, 0, sizeof tlb);
    std::memset(older, 0, sizeof older);
    std::memset(slot_used, 0, sizeof slot_used);
    used_count = 0;
    cpu_flat_pages_drop();
}
void cpu_tlb_flush_all() {
    cpu_tlb_init();
}
namespace {
// Every entry, every way, of the slots that may hold a valid one.
template <typename Fn> void each_used_entry(Fn fn) {
    for (uint32_t i = 0; i < used_count; i++) {
        const uint32_t set = used_slots[i] >> 8, slot = used_slots[i] & 0xFF;
        fn(tlb[set][slot]);
        for (TlbEntry &e : older[set][slot])
            fn(e);
    }
}
} // namespace

// The global bit is recorded but spares no entry: a CR3 load empties the TLB.
void cpu_tlb_flush() {
    cpu_code_window_drop();
    each_used_entry([](TlbEntry &e) { e.tag &= ~1u; });
    for (uint32_t i = 0; i < used_count; i++)
        slot_used[used_slots[i] >> 8][used_slots[i] & 0xFF] = false;
    used_count = 0;
}
void cpu_tlb_refresh_host_pages() {
    each_used_entry([](TlbEntry &entry) {
        const bool known = cpu_tlb_host_pages && (entry.tag & 1);
        entry.read_host = known ? memory_host_page(entry.physical, 0) : nullptr;
        entry.write_host = known && (entry.tag & kDirty) ? memory_host_page(entry.physical, 1) : nullptr;
    });
    cpu_flat_pages_drop();
}
void cpu_tlb_flush_page(uint32_t linear) {
    cpu_code_window_drop();
    const uint32_t slot = cpu_tlb_slot(linear);
    for (uint32_t set = 0; set < 2; set++) {
        if (holds(tlb[set][slot], linear)) tlb[set][slot].tag &= ~1u;
        for (TlbEntry &e : older[set][slot])
            if (holds(e, linear)) e.tag &= ~1u;
    }
}
