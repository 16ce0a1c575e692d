// The graphics-area call (INT 18h AH = 42h) between a guest's own EGC
// switches: whichever order, the EGC is on exactly when the guest last
// switched it on through port 6Ah, and the GRCG fill that follows reaches the
// planes the way that switch says (egc_area.asm).
#include <gtest/gtest.h>

#include <array>

#include "crt_rig.h"
#include "bus/memory.h"

extern const uint8_t egc_area_program[];
extern const size_t egc_area_program_size;

namespace {

using Planes = std::array<uint8_t, 4>;
constexpr uint32_t kPlane[4] = {0xA8000, 0xB0000, 0xB8000, 0xE0000};

struct Outcome {
    Planes first, after; // bytes 0 and 10 of the top line in each plane
    uint8_t port6a;
};

Outcome run_sequence(uint8_t sequence) {
    for (uint32_t base : kPlane)
        for (uint32_t i = 0; i < 80; i++) main_memory[base + i] = 0;
    crt_rig_load(egc_area_program, egc_area_program_size);
    main_memory[kGuestBlock] = sequence;
    const GuestCall call = crt_rig_run(10);
    EXPECT_TRUE(call.done) << int(sequence);
    Outcome r{};
    for (int p = 0; p < 4; p++) {
        r.first[size_t(p)] = main_memory[kPlane[p]];
        r.after[size_t(p)] = main_memory[kPlane[p] + 10];
    }
    r.port6a = main_memory[kGuestBlock + 2];
    return r;
}

class EgcArea : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { crt_rig_boot(); }
    static void TearDownTestSuite() { crt_rig_shutdown(); }
};

TEST_F(EgcArea, TheCallLeavesTheEgcSwitchToTheGuest) {
    // Monochrome area first, then EGC on (from the EGC off of the boot).
    const Outcome on = run_sequence(1);
    // The reference: the EGC switched on with no BIOS call in between.
    const Outcome egc = run_sequence(2);
    EXPECT_EQ(egc.port6a & 0x04, 0x04);
    const Planes colour5 = {0xFF, 0x00, 0xFF, 0x00};
    ASSERT_NE(egc.first, colour5) << "the fill must tell the EGC path from the GRCG's";
    // The EGC did come on.
    EXPECT_EQ(on.port6a & 0x04, 0x04);
    EXPECT_EQ(on.first, egc.first);
    EXPECT_EQ(on.after, egc.after);

    // EGC on, area call, EGC off: the GRCG alone writes colour 5.
    const Outcome off = run_sequence(0);
    EXPECT_EQ(off.port6a & 0x04, 0);
    EXPECT_EQ(off.first, colour5);
    EXPECT_EQ(off.after, (Planes{0, 0, 0, 0}));
}

} // namespace
