// The guest's calendar: host local time moved by a kept offset, advanced by
// emulated time (or host local time outright in real-time mode).
#include <algorithm>
#include <cstdint>
#include <ctime>

#include "board/calendar.h"
#include "core/pccore.h"
#include "util/text.h"

CalendarState calendar_state;

namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kDaysPer400Years = 146097;
// The fraction of a second counts in 1/564 s (the saved record's unit), and
// what the frames ran past it in 1/65536 of that, kept in the high half of
// `stale` (saved with the record; a file of a build that kept none holds 0
// there, and such a build reads any non-zero `stale` as stale): the calendar
// keeps machine time whatever a frame's length.
constexpr uint32_t kSubsecondPerSecond = 564;
constexpr uint32_t kStale = 1;
constexpr int kPartShift = 16;
// Beyond this the calendar would no longer fit its 16-bit year.
constexpr int64_t kMaxYear = 65535;

constexpr uint8_t kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

constexpr CalendarTime kFallbackTime = {2000, 1, 6, 1, 0, 0, 0, 0}; // a Saturday

int libc_localtime(CalendarTime *out) {
    if (!out) return 1;
    timespec ts{};
    tm local{};
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || !localtime_r(&ts.tv_sec, &local)) return 1;
    *out = CalendarTime{static_cast<uint16_t>(local.tm_year + 1900),
                        static_cast<uint16_t>(local.tm_mon + 1),
                        static_cast<uint16_t>(local.tm_wday),
                        static_cast<uint16_t>(local.tm_mday),
                        static_cast<uint16_t>(local.tm_hour),
                        static_cast<uint16_t>(local.tm_min),
                        static_cast<uint16_t>(std::min(local.tm_sec, 59)), // no leap seconds on a PC-98
                        static_cast<uint16_t>(ts.tv_nsec / 1000000)};
    return 0;
}

CalendarTime host_now() {
    CalendarTime t{};
    if (calendar_host_localtime(&t) != 0) t = kFallbackTime;
    return t;
}

bool is_leap(int64_t year) {
    return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
}

int64_t days_in_year(int64_t year) {
    return is_leap(year) ? 366 : 365;
}

// Days from 1 January of year 0 to 1 January of `year` (year 0 is a leap year).
int64_t days_before_year(int64_t year) {
    if (year <= 0) return 0;
    const int64_t n = year - 1;
    return 365 * year + n / 4 - n / 100 + n / 400 + 1;
}

// The full leap rule, for converting to and from seconds.
int64_t month_length(int64_t month, int64_t year) {
    return (month == 2 && is_leap(year)) ? 29 : kDaysInMonth[month - 1];
}

// The simple rule the running calendar uses when it turns the day: February
// has 29 days every fourth year, and a month the guest wrote outside 1-12 has 30.
uint32_t tick_month_length(const CalendarTime &t) {
    if (t.month < 1 || t.month > 12) return 30;
    if (t.month == 2 && (t.year & 3) == 0) return 29;
    return kDaysInMonth[t.month - 1];
}

int64_t floor_div(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// The date `days` after 1 January of year 0 and the time `seconds` into it.
void set_from_seconds(CalendarTime &t, int64_t total) {
    total = std::clamp<int64_t>(total, 0, days_before_year(kMaxYear + 1) * kSecondsPerDay - 1);
    int64_t days = total / kSecondsPerDay;
    const int64_t rest = total % kSecondsPerDay;
    t.hour = static_cast<uint16_t>(rest / 3600);
    t.minute = static_cast<uint16_t>(rest / 60 % 60);
    t.second = static_cast<uint16_t>(rest % 60);

    int64_t year = days / kDaysPer400Years * 400;
    days %= kDaysPer400Years;
    while (days >= days_in_year(year))
        days -= days_in_year(year++);
    int64_t month = 1;
    while (days >= month_length(month, year))
        days -= month_length(month++, year);
    t.year = static_cast<uint16_t>(year);
    t.month = static_cast<uint16_t>(month);
    t.day = static_cast<uint16_t>(days + 1);
}

void advance_second(CalendarTime &t) {
    if (++t.second < 60) return;
    t.second = 0;
    if (++t.minute < 60) return;
    t.minute = 0;
    if (++t.hour < 24) return;
    t.hour = 0;
    t.weekday = static_cast<uint16_t>((t.weekday + 1) % 7);
    if (++t.day <= tick_month_length(t)) return;
    t.day = 1;
    if (++t.month <= 12) return;
    t.month = 1;
    ++t.year;
}

// What the guest reads: its calendar, or in real-time mode host local time
// taken at most once per frame.
const CalendarTime &read_source() {
    CalendarState &c = calendar_state;
    if (!machine_config.calendar_realtime) return c.now;
    if (c.stale & kStale) {
        c.snapshot = host_now();
        c.stale &= ~kStale;
    }
    return c.snapshot;
}

} // namespace

CalendarHostClock calendar_host_localtime = libc_localtime;

int64_t calendar_to_seconds(const CalendarTime &t) {
    // A month the guest wrote outside 1-12 must not reach the month table.
    const int64_t month = std::clamp<int64_t>(t.month, 1, 12);
    int64_t days = days_before_year(t.year);
    for (int64_t m = 1; m < month; ++m)
        days += month_length(m, t.year);
    days += int64_t{t.day} - 1;
    return days * kSecondsPerDay + int64_t{t.hour} * 3600 + int64_t{t.minute} * 60 + t.second;
}

void calendar_reset() {
    CalendarState &c = calendar_state;
    const CalendarTime host = host_now();
    c = CalendarState{};
    c.now = host;
    c.now.millisecond = 0;
    const int64_t host_seconds = calendar_to_seconds(host);
    int64_t guest_seconds = 0;
    if (__builtin_add_overflow(host_seconds, machine_config.calendar_offset, &guest_seconds)) {
        guest_seconds = machine_config.calendar_offset < 0 ? 0 : INT64_MAX;
    }
    set_from_seconds(c.now, guest_seconds);
    // The weekday moves with the date, so a guest that set another day keeps
    // the weekday that goes with it (with no offset it stays the host's).
    const int64_t day_shift =
        floor_div(calendar_to_seconds(c.now), kSecondsPerDay) - floor_div(host_seconds, kSecondsPerDay);
    c.now.weekday = static_cast<uint16_t>(((host.weekday % 7 + day_shift % 7) % 7 + 7) % 7);
    c.subsecond = 0;
    c.stale = kStale;
}

void calendar_tick(uint32_t clocks) {
    CalendarState &c = calendar_state;
    const uint32_t real = pccore.real_clock ? pccore.real_clock : 1;
    const uint64_t parts =
        (uint64_t{clocks} * kSubsecondPerSecond << kPartShift) / real + (c.stale >> kPartShift);
    c.subsecond += static_cast<uint32_t>(parts >> kPartShift);
    c.stale = static_cast<uint32_t>(parts & 0xFFFF) << kPartShift | kStale;
    if (c.subsecond >= kSubsecondPerSecond) {
        c.subsecond -= kSubsecondPerSecond;
        advance_second(c.now);
    }
}

void calendar_set_bcd(const uint8_t bcd[6]) {
    CalendarTime &t = calendar_state.now;
    const uint32_t year = bcd_decode(bcd[0]);
    t.year = static_cast<uint16_t>(year < 80 ? 2000 + year : 1900 + year);
    t.weekday = bcd[1] & 0x0F;
    t.month = bcd[1] >> 4; // stored as written, even 0 or above 12
    t.day = static_cast<uint16_t>(bcd_decode(bcd[2]));
    t.hour = static_cast<uint16_t>(bcd_decode(bcd[3]));
    t.minute = static_cast<uint16_t>(bcd_decode(bcd[4]));
    t.second = static_cast<uint16_t>(bcd_decode(bcd[5]));
    if (!machine_config.calendar_realtime) {
        machine_config.calendar_offset = calendar_to_seconds(t) - calendar_to_seconds(host_now());
    }
}

void calendar_get_bcd(uint8_t bcd[6]) {
    const CalendarTime &t = read_source();
    bcd[0] = static_cast<uint8_t>(bcd_encode(t.year % 100));
    bcd[1] = static_cast<uint8_t>(t.month * 16 + t.weekday);
    bcd[2] = static_cast<uint8_t>(bcd_encode(t.day & 0xFF));
    bcd[3] = static_cast<uint8_t>(bcd_encode(t.hour & 0xFF));
    bcd[4] = static_cast<uint8_t>(bcd_encode(t.minute & 0xFF));
    bcd[5] = static_cast<uint8_t>(bcd_encode(t.second & 0xFF));
}

void calendar_get_datetime(CalendarTime *out) {
    if (out) *out = read_source();
}
