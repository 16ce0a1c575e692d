// Calendar clock and the uPD4990's serial view of it, with host local time
// replaced by a fixture.
#include <gtest/gtest.h>

#include <array>

#include "board/calendar.h"
#include "board/sysports.h"
#include "core/pccore.h"
#include "sysports_test_rig.h"

namespace {

using Bcd = std::array<uint8_t, 6>;

const CalendarHostClock kDefaultHostClock = calendar_host_localtime;

// Wednesday 28 February 2024, one second before midnight.
constexpr CalendarTime kHostStart = {2024, 2, 3, 28, 23, 59, 59, 0};
CalendarTime host_time;

int fixed_host_clock(CalendarTime *out) {
    *out = host_time;
    return 0;
}

Bcd get_bcd() {
    Bcd b{};
    calendar_get_bcd(b.data());
    return b;
}

void set_bcd(const Bcd &b) {
    calendar_set_bcd(b.data());
}

class CalendarTest : public BoardTest {
  protected:
    void SetUp() override {
        set_clock(2457600, 16);
        power_on();
        host_time = kHostStart;
        calendar_host_localtime = fixed_host_clock;
        calendar_reset();
    }
    void TearDown() override {
        calendar_host_localtime = kDefaultHostClock;
        BoardTest::TearDown();
    }
};

// CPU clocks of one frame at `hz` frames a second.
uint32_t clocks_per_frame(double hz) {
    return static_cast<uint32_t>(pccore.real_clock / hz);
}

// The calendar counts machine time, whatever a frame's length: the second
// turns when the frames' clocks reach a second's, on every display timing.
TEST_F(CalendarTest, ASecondOfMachineTimeMakesASecondOnEveryTiming) {
    static constexpr struct {
        const char *timing;
        double hz;
        int frames; // the frame that turns the first second
    } kCases[] = {{"24 kHz", 56.4236, 57}, {"15 kHz", 61.47, 62}, {"31 kHz, 640x400", 71.76, 72},
                  {"31 kHz, 640x480", 65.6, 66}, {"31 kHz, long total", 67.7, 68}};
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.timing);
        calendar_reset();
        const uint32_t clocks = clocks_per_frame(c.hz);
        for (int frame = 1; frame < c.frames; ++frame)
            calendar_tick(clocks);
        EXPECT_EQ(get_bcd(), (Bcd{0x24, 0x23, 0x28, 0x23, 0x59, 0x59}));
        calendar_tick(clocks); // the fraction carries
        EXPECT_EQ(get_bcd(), (Bcd{0x24, 0x24, 0x29, 0x00, 0x00, 0x00})); // leap day, Thursday

        // An hour of frames later the calendar is an hour on, within a second.
        const auto hour = static_cast<int>(3600 * c.hz);
        for (int frame = 0; frame < hour; ++frame)
            calendar_tick(clocks);
        CalendarTime t{};
        calendar_get_datetime(&t);
        EXPECT_EQ(t.day, 29);
        EXPECT_EQ(t.weekday, 4);
        EXPECT_NEAR(t.hour * 3600 + t.minute * 60 + t.second, 3600, 1);
    }
}

TEST_F(CalendarTest, TwoDigitYearsSplitAtEighty) {
    static constexpr struct {
        uint8_t bcd;
        uint16_t year;
    } kCases[] = {{0x00, 2000}, {0x24, 2024}, {0x79, 2079}, {0x80, 1980}, {0x99, 1999}};
    for (const auto &c : kCases) {
        SCOPED_TRACE(testing::Message() << "year byte " << std::hex << int{c.bcd});
        set_bcd({c.bcd, 0x15, 0x01, 0x12, 0x00, 0x00});
        EXPECT_EQ(calendar_state.now.year, c.year);
        EXPECT_EQ(get_bcd()[0], c.bcd);
    }
}

TEST_F(CalendarTest, GuestTimeSurvivesPowerOnThroughTheOffset) {
    // Friday 31 December 1999, 23:59:50, while the host says 2024.
    set_bcd({0x99, 0xC5, 0x31, 0x23, 0x59, 0x50});
    EXPECT_NE(machine_config.calendar_offset, 0);
    calendar_reset();
    EXPECT_EQ(get_bcd(), (Bcd{0x99, 0xC5, 0x31, 0x23, 0x59, 0x50}));

    // An hour of host time later the guest is into 2000, a Saturday.
    host_time.day = 29;
    host_time.weekday = 4;
    host_time.hour = 0;
    calendar_reset();
    EXPECT_EQ(get_bcd(), (Bcd{0x00, 0x16, 0x01, 0x00, 0x59, 0x50}));
}

TEST_F(CalendarTest, RealTimeModeReadsHostTimeAndIgnoresASet) {
    machine_config.calendar_realtime = 1;
    set_bcd({0x95, 0x72, 0x04, 0x10, 0x20, 0x30});
    EXPECT_EQ(machine_config.calendar_offset, 0);
    EXPECT_EQ(get_bcd(), (Bcd{0x24, 0x23, 0x28, 0x23, 0x59, 0x59}));

    // Host time is taken once per frame.
    host_time.second = 58;
    EXPECT_EQ(get_bcd()[5], 0x59);
    calendar_tick(clocks_per_frame(56.4236));
    EXPECT_EQ(get_bcd()[5], 0x58);
}

TEST_F(CalendarTest, MonthOutsideTheYearIsKeptAndSafe) {
    static constexpr struct {
        uint8_t month_weekday;
        Bcd next_day; // after one more second
    } kCases[] = {
        {0x03, {0x24, 0x14, 0x01, 0x00, 0x00, 0x00}}, // month 0: 30 days, then January
        {0xF3, {0x25, 0x14, 0x01, 0x00, 0x00, 0x00}}, // month 15: into January of the next year
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(testing::Message() << "month byte " << std::hex << int{c.month_weekday});
        set_bcd({0x24, c.month_weekday, 0x31, 0x23, 0x59, 0x59});
        EXPECT_EQ(get_bcd()[1], c.month_weekday);
        calendar_reset(); // converts through seconds with the month clamped
        set_bcd({0x24, c.month_weekday, 0x31, 0x23, 0x59, 0x59});
        for (int frame = 0; frame < 57; ++frame)
            calendar_tick(clocks_per_frame(56.4236));
        EXPECT_EQ(get_bcd(), c.next_day);
    }
}

// The uPD4990 through its ports: commands and clock at 20h, DATA OUT at 33h bit 0.
class Upd4990Test : public CalendarTest {
  protected:
    void SetUp() override {
        CalendarTest::SetUp();
        upd4990_reset(machine_config);
        systemport_reset(machine_config);
        upd4990_bind();
        systemport_bind();
    }

    // A command: set up with strobe low, strobe high, strobe low.
    static void command(uint8_t c) {
        iocore_out8(0x20, c);
        iocore_out8(0x20, c | kUpd4990Strobe);
        iocore_out8(0x20, c);
    }

    // Time read, then shift out `bits` bits, least significant first.
    static Bcd read_serial(int bits) {
        command(3);
        command(1);
        Bcd out{};
        for (int i = 0; i < bits; ++i) {
            const int bit = iocore_inp8(0x33) & 1;
            out[5 - i / 8] |= static_cast<uint8_t>(bit << (i % 8)); // seconds come first
            iocore_out8(0x20, 0x01 | kUpd4990Clock);
            iocore_out8(0x20, 0x01);
        }
        return out;
    }
};

TEST_F(Upd4990Test, SerialReadShiftsOutTheBcdTime) {
    EXPECT_EQ(read_serial(48), (Bcd{0x24, 0x23, 0x28, 0x23, 0x59, 0x59}));

    // A guest that reads only the 40 bits without the year, and later reads
    // again, gets the whole new time: the bits it shifted in stay out of the
    // register that the next time read loads.
    EXPECT_EQ(read_serial(40), (Bcd{0x00, 0x23, 0x28, 0x23, 0x59, 0x59}));
    set_bcd({0x25, 0x13, 0x01, 0x00, 0x00, 0x01});
    EXPECT_EQ(read_serial(48), (Bcd{0x25, 0x13, 0x01, 0x00, 0x00, 0x01}));

    // The even mirrors of port 20h reach the chip too.
    iocore_out8(0x2E, 0x03);
    iocore_out8(0x2E, 0x03 | kUpd4990Strobe);
    EXPECT_EQ(upd4990_state.data[1], 0x01);
    EXPECT_EQ(upd4990_state.data[2], 0x25);
    EXPECT_EQ(upd4990_state.data[7], 0x01);
}

TEST_F(Upd4990Test, TimeSetCommandLeavesTheCalendarAlone) {
    command(1);
    for (int i = 0; i < 48; ++i) {
        iocore_out8(0x20, 0x21); // data in 1
        iocore_out8(0x20, 0x21 | kUpd4990Clock);
    }
    iocore_out8(0x20, 0x01);
    command(2);
    EXPECT_EQ(get_bcd(), (Bcd{0x24, 0x23, 0x28, 0x23, 0x59, 0x59}));
}

} // namespace
