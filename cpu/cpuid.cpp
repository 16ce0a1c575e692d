// CPUID (0F A2). Every model answers it, the 80386 and i486 presets included.
#include "cpu/cpuid.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cpu/cpu.h"
#include "cpu/exec.h"
#include "core/pccore.h"

// Answers CPUID from one shared identity record and the machine clock. The handler takes the leaf
// from EAX, and for a known leaf it overwrites EAX, EBX, ECX and EDX with vendor text, a packed
// signature, masked feature words or a slice of the brand text. The record is only read here, so
// it must be filled before the guest runs the instruction.
CpuidInfo cpuid_info;

namespace {

// Copies through memcpy because the offset need not be aligned for a uint32_t. On a little-endian
// host "Genu" becomes 0x756E6547. The caller keeps offset + 4 inside the array.
uint32_t word_at(const char *bytes, int offset) {
    uint32_t value;
    std::memcpy(&value, bytes + offset, 4);
    return value;
}

bool is_amd() {
    return std::memcmp(cpuid_info.vendor, "AuthenticAMD", 12) == 0;
}

uint32_t signature() {
    const CpuidInfo &id = cpuid_info;
    // Family 6, model 0x1A, stepping 5 packs to 0x106A5: the model's high nibble goes to bits
    // 16-19.
    uint32_t eax = (id.stepping & 0xF) | ((id.model & 0xF) << 4) |
                   ((id.family >= 15 ? 0xF : id.family & 0xF) << 8) | (((id.model >> 4) & 0xF) << 16);
    // The base field stops at 15 and the excess goes here, so family 16 gives 0xF00 plus 0x100000.
    if (id.family > 15) eax |= ((id.family - 15) & 0xFF) << 20;
    return eax;
}

// The extended signature AMD parts report: K6-2 and later count one family up.
uint32_t amd_signature() {
    const CpuidInfo &id = cpuid_info;
    uint32_t family = id.family << 8;
    // Family 5, model 8, stepping 12 gives 0x68C, while model 4 keeps family 5.
    if (id.family > 5 || (id.family == 5 && id.model >= 6)) family += 0x100;
    return family | (id.model << 4) | id.stepping;
}

} // namespace

void cpu_format_brand(char *buffer, const char *brand, uint32_t mhz) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%u MHz", mhz);
    const size_t brand_length = strnlen(brand, kCpuBrandSize - 1);
    // brand_length is at most 63, so the subtraction cannot wrap. A 60-character brand leaves room
    // for three characters, and "733 MHz" is cut to "733".
    const size_t digits_length = std::min(std::strlen(digits), size_t(kCpuBrandSize - 1) - brand_length);
    std::memcpy(buffer, brand, brand_length);
    std::memcpy(buffer + brand_length, digits, digits_length);
    buffer[brand_length + digits_length] = 0;
}

void cpu_cpuid() {
    uint32_t *r = cpu_state.regs;
    const CpuidInfo &id = cpuid_info;
    switch (r[REG_EAX]) {
    case 0:
        r[REG_EAX] = 1;
        r[REG_EBX] = word_at(id.vendor, 0);
        r[REG_EDX] = word_at(id.vendor, 4);
        r[REG_ECX] = word_at(id.vendor, 8);
        break;
    case 1:
        r[REG_EAX] = signature();
        r[REG_EBX] = id.brand_id | ((id.features & CPUID_EDX_CLFSH) ? 0x800 : 0);
        r[REG_ECX] = id.features_ecx & kCpuidEcxMask;
        r[REG_EDX] = id.features & kCpuidEdxMask;
        break;
    case 2: // one descriptor byte on P6 and later
        r[REG_EAX] = id.family >= 6 ? 1 : 0;
        r[REG_EBX] = 0;
        r[REG_ECX] = 0;
        r[REG_EDX] = id.family >= 6 ? 0x43 : 0;
        break;
    case 0x80000000: {
        const bool amd = is_amd();
        r[REG_EAX] = 0x80000004;
        r[REG_EBX] = amd ? word_at(id.vendor, 0) : 0;
        r[REG_ECX] = amd ? word_at(id.vendor, 8) : 0;
        r[REG_EDX] = amd ? word_at(id.vendor, 4) : 0;
        break;
    }
    case 0x80000001:
        r[REG_EAX] = is_amd() ? amd_signature() : 0;
        r[REG_EBX] = 0;
        r[REG_ECX] = id.features_ext_ecx & kCpuidExtEcxMask;
        r[REG_EDX] = id.features_ext & kCpuidExtEdxMask;
        break;
    case 0x80000002:
    case 0x80000003:
    case 0x80000004: {
        // Rebuilt at every call so the text follows clock changes.
        char text[kCpuBrandSize] = {};
        cpu_format_brand(text, id.brand, pccore.real_clock / 1000000);
        // Must be computed before EAX is overwritten. Leaf 0x80000003 gives 16, so it returns
        // bytes 16-31; the three leaves together expose the first 48 bytes.
        const int base = int(r[REG_EAX] - 0x80000002) * 16;
        r[REG_EAX] = word_at(text, base);
        r[REG_EBX] = word_at(text, base + 4);
        r[REG_ECX] = word_at(text, base + 8);
        r[REG_EDX] = word_at(text, base + 12);
        break;
    }
    default: break; // unknown leaves change nothing
    }
}

void install_identity() {
    // Operand size does not affect the answer, so both tables get the same handler.
    opcode_table_0f[0][0xA2] = cpu_cpuid;
    opcode_table_0f[1][0xA2] = cpu_cpuid;
}
