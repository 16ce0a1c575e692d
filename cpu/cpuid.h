#pragma once
// Identity and feature record of the emulated processor model, filled by the
// power-on reset from the configuration, and the CPUID instruction built on
// it. The record is the state chunk "CPUID", so its layout is binding.
#include <cstddef>
#include <cstdint>

// Feature bits the rest of the CPU reads.
inline constexpr uint32_t CPUID_EDX_FPU = 1u << 0;
inline constexpr uint32_t CPUID_EDX_VME = 1u << 1;
inline constexpr uint32_t CPUID_EDX_TSC = 1u << 4;
inline constexpr uint32_t CPUID_EDX_CX8 = 1u << 8;
inline constexpr uint32_t CPUID_EDX_SEP = 1u << 11;
inline constexpr uint32_t CPUID_EDX_CMOV = 1u << 15;
inline constexpr uint32_t CPUID_EDX_CLFSH = 1u << 19;
inline constexpr uint32_t CPUID_EDX_MMX = 1u << 23;
inline constexpr uint32_t CPUID_EDX_FXSR = 1u << 24;
inline constexpr uint32_t CPUID_EDX_SSE = 1u << 25;
inline constexpr uint32_t CPUID_EDX_SSE2 = 1u << 26;
inline constexpr uint32_t CPUID_ECX_SSE3 = 1u << 0;
inline constexpr uint32_t CPUID_ECX_SSSE3 = 1u << 9; // also gates the 0F 38 and 0F 3A opcode spaces
inline constexpr uint32_t CPUID_ECX_SSE41 = 1u << 19;
inline constexpr uint32_t CPUID_ECX_SSE42 = 1u << 20;
inline constexpr uint32_t CPUID_ECX_POPCNT = 1u << 23;
inline constexpr uint32_t CPUID_EXT_ECX_SSE4A = 1u << 6;
inline constexpr uint32_t CPUID_EXT_EDX_3DNOWEXT = 1u << 30;
inline constexpr uint32_t CPUID_EXT_EDX_3DNOW = 1u << 31;

// What CPUID exposes of each feature word; everything else reads as 0.
inline constexpr uint32_t kCpuidEdxMask = 0x07888913;
inline constexpr uint32_t kCpuidEcxMask = 0x00980201;
inline constexpr uint32_t kCpuidExtEdxMask = 0xC0000000;
inline constexpr uint32_t kCpuidExtEcxMask = 0x00000040;

inline constexpr int kCpuBrandSize = 64;

struct CpuidInfo {
    uint32_t version;          // 1, set by cpu_init
    char vendor[16];           // 12 characters used ("GenuineIntel", "AuthenticAMD")
    uint32_t family;           // family number
    uint32_t model;            // model number
    uint32_t stepping;         // stepping
    uint32_t features;         // leaf 1 EDX
    uint32_t features_ext;     // leaf 80000001h EDX
    char brand[kCpuBrandSize]; // brand text without the clock, e.g. "... III CPU "
    uint32_t brand_id;         // leaf 1 EBX brand index
    uint32_t features_ecx;     // leaf 1 ECX
    uint32_t eflags_mask;      // EFLAGS bits the model lacks (AC on the 80386)
    uint8_t mov_cs_allowed;    // MOV to CS executes instead of raising #UD
    uint8_t reserved_117[3];   // 117
    uint32_t features_ext_ecx; // leaf 80000001h ECX
    uint8_t reserved_124[116]; // 124
    uint8_t fpu_format;        // layout of saved x87 registers; 0 after power-on
    uint8_t reserved_241[3];   // 241
};
static_assert(sizeof(CpuidInfo) == 244);
static_assert(offsetof(CpuidInfo, vendor) == 4);
static_assert(offsetof(CpuidInfo, family) == 20);
static_assert(offsetof(CpuidInfo, model) == 24);
static_assert(offsetof(CpuidInfo, stepping) == 28);
static_assert(offsetof(CpuidInfo, features) == 32);
static_assert(offsetof(CpuidInfo, features_ext) == 36);
static_assert(offsetof(CpuidInfo, brand) == 40);
static_assert(offsetof(CpuidInfo, brand_id) == 104);
static_assert(offsetof(CpuidInfo, features_ecx) == 108);
static_assert(offsetof(CpuidInfo, eflags_mask) == 112);
static_assert(offsetof(CpuidInfo, mov_cs_allowed) == 116);
static_assert(offsetof(CpuidInfo, features_ext_ecx) == 120);
static_assert(offsetof(CpuidInfo, fpu_format) == 240);

extern CpuidInfo cpuid_info;

// 0F A2, both operand sizes: answers the leaf in EAX from cpuid_info and the
// machine clock. Unknown leaves leave all four registers alone.
void cpu_cpuid();
// "%s%u MHz" into a 64-byte buffer (cut at 63 characters).
void cpu_format_brand(char *buffer, const char *brand, uint32_t mhz);
