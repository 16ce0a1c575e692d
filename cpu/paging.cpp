// Stand-in for the paging unit until the page walk is built: the TLB exists
// and is flushed where the architecture flushes it, but any access made with
// CR0.PG on stops the machine through cpu_panic rather than run with a wrong
// translation. The paging unit replaces this file.
#include "cpu/paging.h"

#include <cstring>

#include "cpu/exec.h"
#include "machine/memory.h"

namespace {

struct TlbEntry {
    uint32_t tag;      // linear page | rights | dirty | global | valid
    uint32_t physical; // physical page
};
TlbEntry tlb[2][64]; // set 0 data, set 1 code

} // namespace

uint32_t cpu_paging_translate(uint32_t linear, uint32_t kind) {
    cpu_panic("paging: not implemented yet (linear %08x kind %x)", linear, kind);
}

uint8_t cpu_linear_memory_read_b(uint32_t a, uint32_t k) {
    return memory_read8(cpu_paging_translate(a, k));
}
uint16_t cpu_linear_memory_read_w(uint32_t a, uint32_t k) {
    return memory_read16(cpu_paging_translate(a, k));
}
uint32_t cpu_linear_memory_read_d(uint32_t a, uint32_t k) {
    return memory_read32(cpu_paging_translate(a, k));
}
uint64_t cpu_linear_memory_read_q(uint32_t a, uint32_t k) {
    return memory_read64(cpu_paging_translate(a, k));
}
Float80 cpu_linear_memory_read_f80(uint32_t a, uint32_t k) {
    Float80 value{};
    memory_read80(cpu_paging_translate(a, k), &value.significand, &value.sign_exponent);
    return value;
}
uint8_t cpu_linear_memory_fetch_b(uint32_t a, uint32_t k) {
    return memory_fetch8(cpu_paging_translate(a, k));
}
uint16_t cpu_linear_memory_fetch_w(uint32_t a, uint32_t k) {
    return memory_fetch16(cpu_paging_translate(a, k));
}
uint32_t cpu_linear_memory_fetch_d(uint32_t a, uint32_t k) {
    return memory_fetch32(cpu_paging_translate(a, k));
}
void cpu_linear_memory_write_b(uint32_t a, uint8_t v, uint32_t k) {
    memory_write8(cpu_paging_translate(a, k), v);
}
void cpu_linear_memory_write_w(uint32_t a, uint16_t v, uint32_t k) {
    memory_write16(cpu_paging_translate(a, k), v);
}
void cpu_linear_memory_write_d(uint32_t a, uint32_t v, uint32_t k) {
    memory_write32(cpu_paging_translate(a, k), v);
}
void cpu_linear_memory_write_q(uint32_t a, uint64_t v, uint32_t k) {
    memory_write64(cpu_paging_translate(a, k), v);
}
void cpu_linear_memory_write_f80(uint32_t a, const Float80 &v, uint32_t k) {
    memory_write80(cpu_paging_translate(a, k), v.significand, v.sign_exponent);
}
template <typename T, T (*Read)(uint32_t), void (*Write)(uint32_t, T)>
T rmw(uint32_t linear, T (*kernel)(T, uint32_t), uint32_t arg) {
    const uint32_t p = cpu_paging_translate(linear, cpu_state.user_mode | 5);
    const T old = Read(p);
    Write(p, kernel(old, arg));
    return old;
}

uint8_t cpu_linear_memory_rmw_b(uint32_t a, RmwCallback8 kernel, uint32_t arg) {
    return rmw<uint8_t, memory_read8, memory_write8>(a, kernel, arg);
}
uint16_t cpu_linear_memory_rmw_w(uint32_t a, RmwCallback16 kernel, uint32_t arg) {
    return rmw<uint16_t, memory_read16, memory_write16>(a, kernel, arg);
}
uint32_t cpu_linear_memory_rmw_d(uint32_t a, RmwCallback32 kernel, uint32_t arg) {
    return rmw<uint32_t, memory_read32, memory_write32>(a, kernel, arg);
}

void cpu_tlb_init() {
    std::memset(tlb, 0, sizeof tlb);
}
void cpu_tlb_flush_all() {
    cpu_tlb_init();
}
void cpu_tlb_flush() {
    for (auto &set : tlb)
        for (auto &entry : set)
            entry.tag &= ~1u;
}
void cpu_tlb_flush_page(uint32_t linear) {
    for (auto &set : tlb) {
        TlbEntry &entry = set[(linear >> 12) & 63];
        if ((entry.tag & 1) && (entry.tag & 0xFFFFF000u) == (linear & 0xFFFFF000u)) entry.tag &= ~1u;
    }
}
