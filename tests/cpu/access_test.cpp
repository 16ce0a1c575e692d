// The CPU memory access layers: real-mode addressing, the protected-mode
// segment checks (paging off) and the stack-frame checks. Segment caches are
// written directly, so no descriptor table is needed; the fault is read back
// from cpu_first_fault.
#include <gtest/gtest.h>

#include <vector>

#include "cpu/access.h"
#include "cpu/exception.h"
#include "tests/cpu/test_bus.h"

namespace {

// Runs single memory accesses and stack checks against hand-built descriptors and compares the
// resulting fault with a table. data_segment() and code_segment() build the descriptors,
// protected_mode_with() resets the machine and installs one, and try_access() performs one access
// and reports 0 or a vector. cpu_run_guarded() is handed a function without parameters, so the
// arguments travel through file globals that access() and stack_check() read. Those globals and
// cpu_first_fault are shared, so attempts run one after another and the fault has to be read
// before the next one starts.
SegmentDescriptor data_segment(uint32_t limit, bool writable, bool big = false, bool expand_down = false) {
    SegmentDescriptor d{};
    d.limit = limit;
    d.rw = writable;
    d.ec = expand_down;
    d.big = big;
    // All three have to be set for a usable segment. A value-initialized SegmentDescriptor has
    // them at zero, and the table below uses exactly that as the null selector, which faults on a
    // read at offset 0.
    d.valid = d.present = d.segment = 1;
    // The x86 type field for data: 4 is expand-down, 2 writable, 1 accessed. A writable expand-up
    // segment gives 3, a writable expand-down one 7 and a read-only one 1. It has to agree with ec
    // and rw above, since a check may look at either form.
    d.type = uint8_t((expand_down ? 4 : 0) | (writable ? 2 : 0) | 1);
    return d;
}

// For code, rw means readable instead of writable, so a segment built with readable set must still
// refuse writes. The type is 11 when readable and 9 when execute-only. Base, ec and big stay zero.
SegmentDescriptor code_segment(uint32_t limit, bool readable) {
    SegmentDescriptor d{};
    d.limit = limit;
    d.code = 1;
    d.rw = readable;
    d.valid = d.present = d.segment = 1;
    d.type = uint8_t(8 | (readable ? 2 : 0) | 1);
    return d;
}

// The digit is the width of the access in bytes. Failure messages print the operation as a number,
// counted from 0 in this order: op 4 is Read10, op 7 is Rmw2. Inserting an entry shifts those
// numbers.
enum class Op { Read1, Read2, Read4, Read8, Read10, Write1, Write2, Rmw2, Fetch1, Fetch4 };

uint32_t g_seg, g_offset;
Op g_op;

// The modify step of the read-modify-write access. The cast wraps the sum to 16 bits, and access()
// passes 1 as the argument, so a zero word in memory becomes 1.
uint16_t add_one(uint16_t old, uint32_t arg) {
    return uint16_t(old + arg);
}

// Performs the operation held in the globals. Values read are dropped, because the tests using it
// ask only whether the access passes or faults; the written constants are nonzero so that a stray
// write shows up in memory.
void access() {
    switch (g_op) {
    case Op::Read1: cpu_virtual_memory_read_b(g_seg, g_offset); break;
    case Op::Read2: cpu_virtual_memory_read_w(g_seg, g_offset); break;
    case Op::Read4: cpu_virtual_memory_read_d(g_seg, g_offset); break;
    case Op::Read8: cpu_virtual_memory_read_q(g_seg, g_offset); break;
    case Op::Read10: cpu_virtual_memory_read_f80(g_seg, g_offset); break;
    case Op::Write1: cpu_virtual_memory_write_b(g_seg, g_offset, 0x11); break;
    case Op::Write2: cpu_virtual_memory_write_w(g_seg, g_offset, 0x2222); break;
    case Op::Rmw2: cpu_virtual_memory_rmw_w(g_seg, g_offset, add_one, 1); break;
    // The fetch calls take no segment and ignore g_seg, so a fetch case has to install its
    // descriptor in SEG_CS to have any effect.
    case Op::Fetch1: cpu_code_fetch_b(g_offset); break;
    case Op::Fetch4: cpu_code_fetch_d(g_offset); break;
    }
}

// 0 when the access passed, else the fault vector.
uint32_t try_access(uint32_t seg, Op op, uint32_t offset, uint32_t *error_code = nullptr) {
    g_seg = seg, g_op = op, g_offset = offset;
    // Preset with a value that is no real vector or error code, so the record of an earlier
    // attempt cannot pass for the result of this one.
    cpu_first_fault = {0xFFFFFFFF, 0xFFFFFFFF};
    // Each attempt starts with no exception counted as being handled, since on x86 a fault during
    // another fault's delivery is treated differently from a first one.
    cpu_state.exception_nesting = 0;
    // On success error_code is left untouched, so a caller sees the value it put there. Returning
    // 0 for success is unambiguous here because the faults expected from these accesses, #SS and
    // #GP, have the nonzero vectors 12 and 13.
    if (cpu_run_guarded(access) == 0) return 0;
    if (error_code) *error_code = cpu_first_fault.error_code;
    return cpu_first_fault.vector;
}

// The reset comes first, as it would otherwise undo the mode and the descriptor. Writing the cache
// entry directly skips the checks of a segment load, which lets a test install combinations such
// as a read-only SS.
void protected_mode_with(uint32_t seg, const SegmentDescriptor &d) {
    testbus::reset();
    cpu_state.protected_mode = 1;
    cpu_state.sreg_cache[seg] = d;
}

struct Case {
    const char *name;
    uint32_t seg;
    SegmentDescriptor desc;
    Op op;
    uint32_t offset;
    uint32_t fault; // 0 none
};

TEST(SegmentChecks, ProtectedModeTable) {
    const SegmentDescriptor rw64k = data_segment(0xFFFF, true);
    // An expand-up limit is the last valid offset: with FFFFh a word at FFFEh passes, and one at
    // FFFFh faults because its second byte is at 10000h. Expand-down reverses this: limit 1000h
    // admits 1001h up to FFFFh, or up to FFFFFFFFh when big. A dword at FFFFFFFEh ends at offset 1
    // after wrapping, so comparing only the last byte with the limit would let it through. The
    // fetch with limit 2 catches a check that computes limit minus 3 and wraps below zero.
    const Case cases[] = {
        {"byte at the limit passes", SEG_DS, rw64k, Op::Read1, 0xFFFF, 0},
        {"byte at limit + 1 faults", SEG_DS, rw64k, Op::Read1, 0x10000, EXC_GP},
        {"byte at limit + 2 faults", SEG_DS, rw64k, Op::Read1, 0x10001, EXC_GP},
        {"word ending at the limit passes", SEG_DS, rw64k, Op::Read2, 0xFFFE, 0},
        {"word ending at limit + 1 faults", SEG_DS, rw64k, Op::Read2, 0xFFFF, EXC_GP},
        {"word past it faults", SEG_DS, rw64k, Op::Read2, 0x10000, EXC_GP},
        {"rmw word ending at limit + 1 faults", SEG_DS, rw64k, Op::Rmw2, 0xFFFF, EXC_GP},
        {"through SS the fault is #SS", SEG_SS, rw64k, Op::Read1, 0x10000, EXC_SS},
        {"qword inside", SEG_ES, rw64k, Op::Read8, 0xFFF8, 0},
        {"qword across the limit", SEG_ES, rw64k, Op::Read8, 0xFFFA, EXC_GP},
        {"80-bit inside", SEG_FS, rw64k, Op::Read10, 0xFFF6, 0},
        {"80-bit ending at limit + 1", SEG_FS, rw64k, Op::Read10, 0xFFF7, EXC_GP},
        {"offset wrap faults", SEG_DS, rw64k, Op::Read4, 0xFFFFFFFE, EXC_GP},
        {"read-only data: read", SEG_DS, data_segment(0xFFFF, false), Op::Read2, 0x10, 0},
        {"read-only data: write", SEG_DS, data_segment(0xFFFF, false), Op::Write1, 0x10, EXC_GP},
        {"read-only data: rmw", SEG_DS, data_segment(0xFFFF, false), Op::Rmw2, 0x10, EXC_GP},
        {"code segment: write", SEG_DS, code_segment(0xFFFF, true), Op::Write2, 0x10, EXC_GP},
        {"readable code: read", SEG_DS, code_segment(0xFFFF, true), Op::Read1, 0x10, 0},
        {"execute-only code: read", SEG_DS, code_segment(0xFFFF, false), Op::Read1, 0x10, EXC_GP},
        {"null selector", SEG_ES, SegmentDescriptor{}, Op::Read1, 0, EXC_GP},
        {"null SS is #GP too", SEG_SS, SegmentDescriptor{}, Op::Read1, 0, EXC_GP},
        {"expand-down: at limit + 1", SEG_DS, data_segment(0x1000, true, false, true), Op::Read1, 0x1001, 0},
        {"expand-down: at the limit", SEG_DS, data_segment(0x1000, true, false, true), Op::Read1, 0x1000,
         EXC_GP},
        {"expand-down: word over the limit", SEG_DS, data_segment(0x1000, true, false, true), Op::Write2, 0x1000,
         EXC_GP},
        {"expand-down: below it", SEG_DS, data_segment(0x1000, true, false, true), Op::Read1, 0x0FFF, EXC_GP},
        {"expand-down, big: at limit + 1", SEG_DS, data_segment(0x1000, true, true, true), Op::Read4, 0x1001, 0},
        {"expand-down, big: top dword", SEG_DS, data_segment(0x1000, true, true, true), Op::Read4, 0xFFFFFFFC,
         0},
        {"expand-down, big: at the limit", SEG_DS, data_segment(0x1000, true, true, true), Op::Read4, 0x1000,
         EXC_GP},
        {"expand-down: top byte", SEG_DS, data_segment(0x1000, true, false, true), Op::Read1, 0xFFFF, 0},
        {"expand-down: past the top", SEG_DS, data_segment(0x1000, true, false, true), Op::Read2, 0xFFFF,
         EXC_GP},
        {"expand-down limit 0: 16-bit top", SEG_DS, data_segment(0, true, false, true), Op::Read1, 0xFFFF, 0},
        {"expand-down limit 0: past 64K", SEG_DS, data_segment(0, true, false, true), Op::Read2, 0xFFFF,
         EXC_GP},
        {"expand-down limit 0, big", SEG_DS, data_segment(0, true, true, true), Op::Read4, 0xFFFFFFF0, 0},
        {"code fetch at the limit", SEG_CS, code_segment(0x100, false), Op::Fetch1, 0x100, 0},
        {"code fetch at limit + 1", SEG_CS, code_segment(0x100, false), Op::Fetch1, 0x101, EXC_GP},
        {"dword fetch ending at the limit", SEG_CS, code_segment(0x100, false), Op::Fetch4, 0xFD, 0},
        {"dword fetch past it", SEG_CS, code_segment(0x100, false), Op::Fetch4, 0xFE, EXC_GP},
        {"dword fetch, limit 2", SEG_CS, code_segment(2, false), Op::Fetch4, 0, EXC_GP},
    };
    for (const Case &c : cases) {
        // A fresh reset and descriptor per case also clears access_marks, so no case passes on a
        // check remembered from the one before.
        protected_mode_with(c.seg, c.desc);
        // Differs from the expected 0, so a fault that reports no error code is noticed. Limit and
        // rights faults on a memory access carry error code 0, unlike the selector-bearing codes
        // in the stack table below.
        uint32_t code = 0xFFFFFFFF;
        EXPECT_EQ(try_access(c.seg, c.op, c.offset, &code), c.fault) << c.name;
        if (c.fault) {
            EXPECT_EQ(code, 0u) << c.name;
        }
    }
}

TEST(SegmentChecks, MarksRememberPassedChecks) {
    // A flat segment is marked whole-range on its first access.
    protected_mode_with(SEG_DS, data_segment(0xFFFFFFFF, true, true));
    EXPECT_EQ(try_access(SEG_DS, Op::Read4, 0xFFFFFFF0), 0u);
    // A flat segment covers all offsets, so its marks include the whole-range and free ones. The
    // 64 KB segment further down gets neither, because its limit still matters on later reads.
    EXPECT_EQ(cpu_state.sreg_cache[SEG_DS].access_marks,
              ACCESS_READ_CHECKED | ACCESS_WHOLE_RANGE | ACCESS_READ_FREE | ACCESS_READ_UP);
    // There is no reset between the read and this write, so the value compared next is what both
    // accesses together leave behind: the low seven bits all set.
    EXPECT_EQ(try_access(SEG_DS, Op::Write1, 0x20), 0u);
    EXPECT_EQ(cpu_state.sreg_cache[SEG_DS].access_marks, 0x7F);

    // A read-only segment: reads mark it, writes still fault every time.
    protected_mode_with(SEG_DS, data_segment(0xFFFF, false));
    EXPECT_EQ(try_access(SEG_DS, Op::Read1, 0x10), 0u);
    EXPECT_EQ(cpu_state.sreg_cache[SEG_DS].access_marks, ACCESS_READ_CHECKED | ACCESS_READ_UP);
    // Tried twice on purpose: the first refused write must not leave a mark that lets the second
    // one through.
    EXPECT_EQ(try_access(SEG_DS, Op::Write1, 0x10), uint32_t(EXC_GP));
    EXPECT_EQ(try_access(SEG_DS, Op::Write1, 0x10), uint32_t(EXC_GP));
    // The limit is still tested after the full check has passed.
    EXPECT_EQ(try_access(SEG_DS, Op::Read1, 0x10001), uint32_t(EXC_GP));
}

// Once a segment is marked (its rights test passed, an expand-up one then
// tested inline against the limit) every access must pass or fault as on a
// segment never used before: same vector, same error code. Expand-up and
// expand-down, 16- and 32-bit, read-only and code, through DS and SS, the
// offsets around each edge and the wrap.
TEST(SegmentChecks, MarkedSegmentsPassAndFaultAsFreshOnes) {
    // The value of inside has to be valid for a one-byte access, or the warm-up read would fault
    // and leave nothing marked. Offset 0 serves for expand-up segments; expand-down ones need an
    // offset above the limit, such as 2000h over 1000h or 10h over 0.
    const struct {
        const char *name;
        SegmentDescriptor desc;
        uint32_t inside; // an offset a byte access passes at
    } segments[] = {
        {"64 KB", data_segment(0xFFFF, true), 0},
        {"4 KB", data_segment(0xFFF, true), 0},
        {"limit 0", data_segment(0, true), 0},
        {"read-only 64 KB", data_segment(0xFFFF, false), 0},
        {"readable code", code_segment(0xFFFF, true), 0},
        {"16 MB, big", data_segment(0xFFFFFF, true, true), 0},
        {"expand-down above 1000h", data_segment(0x1000, true, false, true), 0x2000},
        {"expand-down above 1000h, big", data_segment(0x1000, true, true, true), 0x2000},
        {"expand-down, limit 0", data_segment(0, true, false, true), 0x10},
    };
    // The two fetch operations are left out because they take no segment, while this test runs
    // everything through DS and SS.
    const Op ops[] = {Op::Read1, Op::Read2, Op::Read4, Op::Read8, Op::Read10, Op::Write1, Op::Write2, Op::Rmw2};
    // Offsets near the top of the 32-bit range: a 10-byte access at FFFFFFF6h ends exactly at
    // FFFFFFFFh, as does a dword at FFFFFFFCh, while a word at FFFFFFFFh wraps to 0.
    std::vector<uint32_t> offsets = {0xFFFFFFF6, 0xFFFFFFFC, 0xFFFFFFFE, 0xFFFFFFFF, 0};
    // Twelve offsets around each edge, from edge - 9 to edge + 2. For FFFFh that is FFF6h to
    // 10001h, so even the 10-byte read is tried both ending on the edge and passing it.
    for (const uint32_t edge : {0xFFFu, 0x1000u, 0xFFFFu, 0xFFFFFFu})
        for (uint32_t d = 0; d < 12; d++)
            offsets.push_back(edge - 9 + d);
    int faults = 0;
    // Reset once only; the empty descriptor is a filler that the loop overwrites before the first
    // access.
    protected_mode_with(SEG_DS, SegmentDescriptor{});
    for (const uint32_t seg : {SEG_DS, SEG_SS}) {
        for (const auto &s : segments) {
            for (const Op op : ops) {
                for (const uint32_t offset : offsets) {
                    // Copying the descriptor in also returns access_marks to zero, because the
                    // builders start from a zeroed structure. That is what makes the segment
                    // fresh, here and before the warm-up.
                    cpu_state.sreg_cache[seg] = s.desc;
                    uint32_t fresh_code = 0xFFFFFFFF, marked_code = 0xFFFFFFFF;
                    const uint32_t fresh = try_access(seg, op, offset, &fresh_code);
                    cpu_state.sreg_cache[seg] = s.desc;
                    // The warm-up accesses mark the segment. On read-only and code segments the
                    // write faults; the result is ignored, but such a fault must not change what
                    // the next access does either.
                    try_access(seg, Op::Read1, s.inside);
                    try_access(seg, Op::Write1, s.inside);
                    const uint32_t marked = try_access(seg, op, offset, &marked_code);
                    ASSERT_EQ(marked, fresh) << s.name << " op " << int(op) << " at " << std::hex << offset;
                    // When both accesses pass, the codes are still the equal presets, so this
                    // comparison holds without a special case.
                    ASSERT_EQ(marked_code, fresh_code) << s.name << " op " << int(op) << " at " << std::hex << offset;
                    faults += fresh != 0;
                }
            }
        }
    }
    // Guards against a vacuous pass: if the checks stopped faulting altogether, fresh and marked
    // results would still agree.
    EXPECT_GT(faults, 1000);
}

TEST(SegmentChecks, NothingIsWrittenByAFaultingAccess) {
    protected_mode_with(SEG_DS, data_segment(0xFFFF, true));
    // Set after the install because the builders leave the base at 0. The refused write at offset
    // 10000h would land at 40000h + 10000h = 50000h, the address looked at below.
    cpu_state.sreg_cache[SEG_DS].base = 0x40000;
    EXPECT_EQ(try_access(SEG_DS, Op::Write2, 0x10000), uint32_t(EXC_GP));
    EXPECT_EQ(testbus::peek16(0x50000), 0);
    // The counterpart that must pass: the word at FFFEh ends on the limit, and add_one turns the
    // zero at 4FFFEh into 1. Without it, the check above would also hold if writes went nowhere.
    EXPECT_EQ(try_access(SEG_DS, Op::Rmw2, 0xFFFE), 0u);
    EXPECT_EQ(testbus::peek16(0x4FFFE), 1);
}

TEST(SegmentChecks, RealModeHasNoLimits) {
    testbus::reset();
    testbus::set_segment(SEG_DS, 0x1000);
    // Segment 1000h has base 10000h, so offset FFFFh is 1FFFFh and the word continues at 20000h
    // instead of wrapping to the start of the segment.
    testbus::poke(0x1FFFF, {0x34, 0x12});
    EXPECT_EQ(cpu_virtual_memory_read_w(SEG_DS, 0xFFFF), 0x1234);
    EXPECT_EQ(try_access(SEG_DS, Op::Read4, 0xFFFFFFFF), 0u);
    // Without A20 the access past 1 MB wraps.
    testbus::set_segment(SEG_DS, 0xFFFF);
    // FFFFh:0010h is FFFF0h + 10h = 100000h. The two addresses hold different bytes, so the value
    // read tells which one was used; with A20 off, bit 20 is dropped and the address becomes 0.
    testbus::poke(0x100000, {0xAB});
    testbus::poke(0x000000, {0xCD});
    EXPECT_EQ(cpu_virtual_memory_read_b(SEG_DS, 0x10), 0xAB);
    testbus::set_a20(false);
    EXPECT_EQ(cpu_virtual_memory_read_b(SEG_DS, 0x10), 0xCD);
}

// ---- Stack-frame checks ---------------------------------------------------------

uint16_t g_selector;
SegmentDescriptor g_stack;
uint32_t g_esp, g_n;
// The pop check takes no operand-size argument, so g_is32 matters only for pushes.
int g_push, g_is32;
void stack_check() {
    if (g_push)
        cpu_stack_push_check(g_selector, &g_stack, g_esp, g_n, g_is32);
    else
        cpu_stack_pop_check(g_selector, &g_stack, g_esp, g_n);
}

// A push of n bytes covers esp - n to esp - 1, a pop covers esp to esp + n - 1. With limit FFFh a
// 2-byte push from 1000h uses FFEh and FFFh and passes, and from 1001h it reaches 1000h and
// faults. Expand-down with limit 8000h needs the lowest byte at 8001h, so a 4-byte push passes
// from 8005h but not from 8004h. A 6-byte push from 0 wraps to FFFAh.
TEST(StackChecks, Table) {
    struct {
        const char *name;
        SegmentDescriptor desc;
        int push, is32;
        uint32_t esp, n;
        bool fault;
    } cases[] = {
        {"16-bit expand-down, limit 0: a push reaching offset 0", data_segment(0, true, false, true), 1, 0, 0x0002, 6,
         true},
        {"16-bit expand-down, limit 0: a push from the top", data_segment(0, true, false, true), 1, 0, 0x0000, 6,
         false},
        {"expand-down: lowest byte below the limit", data_segment(0x8000, true, false, true), 1, 0, 0x8002, 4,
         true},
        {"expand-down: lowest byte at the limit", data_segment(0x8000, true, false, true), 1, 0, 0x8004, 4,
         true},
        {"expand-down: lowest byte at limit + 1", data_segment(0x8000, true, false, true), 1, 0, 0x8005, 4,
         false},
        {"expand-up 64K: wraps freely", data_segment(0xFFFF, true), 1, 0, 0x0000, 6, false},
        {"expand-up: top at the limit", data_segment(0x0FFF, true), 1, 0, 0x1000, 2, false},
        {"expand-up: top at limit + 1", data_segment(0x0FFF, true), 1, 0, 0x1001, 2, true},
        {"expand-up: top past it", data_segment(0x0FFF, true), 1, 0, 0x1002, 2, true},
        {"expand-up: push below 0", data_segment(0x0FFF, true), 1, 0, 0x0002, 4, true},
        {"32-bit flat push", data_segment(0xFFFFFFFF, true, true), 1, 1, 0x0000, 8, false},
        {"read-only stack", data_segment(0xFFFF, false), 1, 0, 0x100, 2, true},
        {"code as stack", code_segment(0xFFFF, true), 1, 0, 0x100, 2, true},
        {"pop inside", data_segment(0x0FFF, true), 0, 0, 0x0FFE, 2, false},
        {"pop ending at limit + 1", data_segment(0x0FFF, true), 0, 0, 0x0FFF, 2, true},
        {"pop past limit + 1", data_segment(0x0FFF, true), 0, 0, 0x1000, 2, true},
        {"pop wraps", data_segment(0x0FFF, true), 0, 0, 0xFFFFFFFF, 2, true},
        {"expand-down pop below the limit", data_segment(0x8000, true, false, true), 0, 0, 0x7FFF, 2, true},
        {"expand-down pop at the limit", data_segment(0x8000, true, false, true), 0, 0, 0x8000, 2, true},
        {"expand-down pop above it", data_segment(0x8000, true, false, true), 0, 0, 0x8001, 2, false},
        {"expand-down, limit 0, 16-bit pop at top", data_segment(0, true, false, true), 0, 0, 0xFFFE, 2,
         false},
        {"expand-down, limit 0, 16-bit pop past", data_segment(0, true, false, true), 0, 0, 0xFFFF, 2, true},
    };
    for (const auto &c : cases) {
        testbus::reset();
        // The descriptor is handed to the check by pointer rather than through the segment cache.
        // The selector has both low bits set so that their removal from the error code can be
        // seen.
        g_selector = 0x1237, g_stack = c.desc, g_push = c.push, g_is32 = c.is32, g_esp = c.esp, g_n = c.n;
        cpu_first_fault = {0xFFFFFFFF, 0xFFFFFFFF};
        const int result = cpu_run_guarded(stack_check);
        EXPECT_EQ(result != 0, c.fault) << c.name;
        if (c.fault) {
            EXPECT_EQ(cpu_first_fault.vector, uint32_t(EXC_SS)) << c.name;
            // 1237h without its two privilege bits is 1234h; the table-indicator bit, value 4,
            // stays in the error code.
            EXPECT_EQ(cpu_first_fault.error_code, 0x1234u) << c.name;
        }
    }
}

} // namespace
