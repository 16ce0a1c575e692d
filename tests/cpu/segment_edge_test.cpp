// Data and stack accesses at the edges of segments, by a guest program
// (segment_edges.asm) at CPL 3: every access width and form, at offsets on
// and around the ends of expand-down segments with 4 KB granularity (the
// limit is (raw limit << 12) | FFFh, so the lowest valid offset is the raw
// limit's next 4 KB boundary), big (top FFFFFFFFh) and small (top FFFFh),
// through DS (#GP) and SS (#SS), with byte-granular and expand-up segments
// beside them. Each case must pass or fault as the architecture's rule
// says, the same single-stepped, in slices with the decoded-instruction
// cache off, and with it on.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cpu/decoded.h"
#include "tests/cpu/segment_tables.h"

extern const uint8_t segment_edges_program[];
extern const size_t segment_edges_program_size;

namespace {

constexpr uint32_t kBlob = 0x110000;
constexpr uint32_t kDone = kBlob + 2;
constexpr uint32_t kCases = 0x200000;
constexpr uint32_t kResults = 0x300000;
constexpr uint32_t kErrors = 0x2FFF04;
constexpr uint32_t kArea = 0x800000; // where the lowest valid offset lies
constexpr uint16_t kFirstEdge = 0x80;

struct Edge {
    uint32_t raw_limit;
    bool granular, big, expand_down;
};

const Edge kEdges[] = {
    // 4 KB granular expand-down, big and small.
    {0x00000, true, true, true},  {0x00001, true, true, true},  {0x00010, true, true, true},
    {0x003FF, true, true, true},  {0x7FFFF, true, true, true},  {0xFFFFE, true, true, true},
    {0xFFFFF, true, true, true},  {0x00000, true, false, true}, {0x00001, true, false, true},
    {0x0000E, true, false, true}, {0x0000F, true, false, true},
    // Byte granular expand-down, and granular expand-up.
    {0x00000, false, true, true}, {0x00000, false, false, true}, {0x01FFF, false, true, true},
    {0xFFFFE, false, true, true}, {0x01000, false, false, true},
    {0x0FFFE, false, false, true}, {0x00001, true, true, false}, {0x0000F, true, false, false},
};

enum class Kind { Data, Stack, Push, Pop };
struct Form {
    const char *name;
    uint32_t size;
    Kind kind;
};
// In the order of the program's table.
const Form kForms[] = {
    {"MOV AL,[ESI]", 1, Kind::Data},     {"MOV AX,[ESI]", 2, Kind::Data},
    {"MOV EAX,[ESI]", 4, Kind::Data},    {"MOV [ESI],BL", 1, Kind::Data},
    {"MOV [ESI],BX", 2, Kind::Data},     {"MOV [ESI],EBX", 4, Kind::Data},
    {"INC BYTE [ESI]", 1, Kind::Data},   {"ADD [ESI],EBX", 4, Kind::Data},
    {"FLD QWORD [ESI]", 8, Kind::Data},  {"FLD TWORD [ESI]", 10, Kind::Data},
    {"FSTP TWORD [ESI]", 10, Kind::Data}, {"LODSW", 2, Kind::Data},
    {"BTS DWORD [ESI],3", 4, Kind::Data}, {"MOV EAX,[SS:ESI]", 4, Kind::Stack},
    {"MOV [SS:ESI],BX", 2, Kind::Stack}, {"INC BYTE [SS:ESI]", 1, Kind::Stack},
    {"PUSH EBX", 4, Kind::Push},         {"PUSH BX", 2, Kind::Push},
    {"POP EAX", 4, Kind::Pop},
};

uint32_t limit_of(const Edge &e) {
    return e.granular ? e.raw_limit << 12 | 0xFFF : e.raw_limit;
}
uint32_t top_of(const Edge &e) {
    return e.big ? 0xFFFFFFFFu : 0xFFFFu;
}
// The first offset past the raw limit's 4 KB (the raw limit itself when
// byte granular).
uint32_t edge_of(const Edge &e) {
    return e.granular ? e.raw_limit << 12 : e.raw_limit;
}

// Offsets on and around the raw edge, the limit and the top.
std::vector<uint32_t> offsets(const Edge &e) {
    const uint32_t x = edge_of(e), l = limit_of(e), u = top_of(e);
    return {x - 1, x, x + 1, x + 2, l - 3, l - 1, l,     l + 1, l + 2, l + 3,
            l + 7, l + 8, l + 9, u - 9, u - 7, u - 3, u - 1, u,     u + 1};
}

// The architecture's rule: an expand-down segment holds the offsets above
// its limit up to its top, an expand-up one those up to its limit. A push
// or pop on a 16-bit stack takes SP, the low 16 bits.
uint8_t expected(const Edge &e, uint32_t offset, const Form &f) {
    const uint64_t o = (!e.big && (f.kind == Kind::Push || f.kind == Kind::Pop)) ? offset & 0xFFFF : offset;
    const uint64_t last = o + f.size - 1;
    const bool inside = e.expand_down ? o > limit_of(e) && last <= top_of(e) : last <= limit_of(e);
    return inside ? 0 : uint8_t(f.kind == Kind::Data ? EXC_GP : EXC_SS);
}

struct Table {
    std::vector<uint8_t> want;
    std::vector<std::string> names;
};

// The GDT entries, the gates and the case table; CPL 3 at the program.
Table prepare() {
    pm::setup();
    Table t;
    uint32_t at = kCases;
    for (size_t i = 0; i < std::size(kEdges); i++) {
        const Edge &e = kEdges[i];
        const uint16_t selector = uint16_t(kFirstEdge + 8 * i) | 3;
        // The base puts the lowest valid offset (or the limit, expand-up)
        // at kArea, so that what passes lands in plain memory of its own.
        const uint32_t base = kArea - (e.expand_down ? limit_of(e) + 1 : limit_of(e));
        const uint8_t flags = uint8_t((e.granular ? 8 : 0) | (e.big ? 4 : 0));
        pm::set_gdt(selector, pm::descriptor(base, e.raw_limit, e.expand_down ? 0xF6 : 0xF2, flags));
        for (const uint32_t offset : offsets(e)) {
            for (uint32_t form = 0; form < std::size(kForms); form++) {
                memory_write32(at, selector);
                memory_write32(at + 4, offset);
                memory_write32(at + 8, form);
                at += 12;
                t.want.push_back(expected(e, offset, kForms[form]));
                char name[96];
                std::snprintf(name, sizeof name, "%s at %08X, raw limit %05X%s%s%s", kForms[form].name, offset,
                              e.raw_limit, e.granular ? " G" : "", e.big ? " B" : "",
                              e.expand_down ? " expand-down" : " expand-up");
                t.names.push_back(name);
            }
        }
    }
    memory_write32(at, 0);
    cpu_state.gdtr_limit = uint16_t(kFirstEdge + 8 * std::size(kEdges) - 1);
    pm::set_idt(EXC_GP, pm::gate(pm::kCode0, kBlob + 0x200, 14, 0));
    pm::set_idt(EXC_SS, pm::gate(pm::kCode0, kBlob + 0x210, 14, 0));
    for (uint32_t i = 0; i < segment_edges_program_size; i++)
        memory_write8(kBlob + i, segment_edges_program[i]);
    pm::enter_ring(3);
    cpu_state.eip = kBlob;
    return t;
}

enum class Way { SingleSteps, CacheOff, CacheOn };

std::vector<uint8_t> run(Way how, size_t cases) {
    cpu_decode_cache = how == Way::CacheOn;
    for (int i = 0; i < 2000000 && cpu_state.eip != kDone && !cpu_state.halted; i++) {
        if (how == Way::SingleSteps)
            testbus::step();
        else
            testbus::execute(how == Way::CacheOn ? 53 : 37);
    }
    cpu_decode_cache = true;
    EXPECT_EQ(cpu_state.eip, kDone) << cpu_register_dump();
    EXPECT_EQ(memory_read32(kErrors), 0u); // every fault's error code is 0
    std::vector<uint8_t> got(cases);
    for (size_t i = 0; i < cases; i++)
        got[i] = memory_read8(kResults + uint32_t(i));
    return got;
}

TEST(SegmentEdges, EveryFormAtEveryEdgeFaultsAsTheArchitectureSays) {
    std::vector<uint8_t> first;
    for (const Way how : {Way::SingleSteps, Way::CacheOff, Way::CacheOn}) {
        SCOPED_TRACE(how == Way::SingleSteps ? "single steps" : how == Way::CacheOff ? "cache off" : "cache on");
        const Table t = prepare();
        const std::vector<uint8_t> got = run(how, t.want.size());
        int wrong = 0;
        for (size_t i = 0; i < got.size(); i++) {
            if (got[i] == t.want[i]) continue;
            if (++wrong <= 20) ADD_FAILURE() << t.names[i] << ": " << int(got[i]) << ", want " << int(t.want[i]);
        }
        EXPECT_EQ(wrong, 0) << "of " << got.size();
        if (first.empty())
            first = got;
        else
            EXPECT_TRUE(got == first);
    }
}

} // namespace
