// A front-end of the tests' own, as a front-end author writes one: it loads
// the built library with dlopen, drives it only through the exported core
// descriptor on a simulated clock (deterministic: the host's ticks jitter
// by +-2 ms from a fixed sequence and now and then one comes 40 ms late),
// and pulls the audio of a guest that plays a 1 kHz sine on the PCM86 (the
// guest halts between its FIFO interrupts, so a frame costs little) in each
// way a host may:
//
//   callback  the audio device's thread asks for a fixed block at the
//             device's own steady pace;
//   vsync     the host's loop reads the device rate's share of each vsync
//             tick it saw;
//   format    after each frame run, AudioFormat.samples_per_frame;
//   counted   after each call, what VideoFrameInfo.reserved[0] says was made.
//
// Once the tone has played a second, every pulled sample must follow the
// sine: a sample of silence, a lost or a repeated one breaks the sine's
// recurrence y(n) = 2 cos(w) y(n-1) - y(n-2), which a pitch a cent off does
// not. What the ring holds (the information JSON's "audio_held") must
// neither grow nor shrink by a tenth of a second. Both display timings, 24 and 31 kHz; PC98_HOST_PULL_MINUTES sets the
// simulated minutes of every row (the rows' own lengths by default), and
// PC98_HOST_PULL_LIBRARY another build of the library to measure.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include "engine/core_descriptor.h"
#include "tests/sound/guest_floppy.h"

extern const uint8_t host_pull_guest_program[];
extern const size_t host_pull_guest_program_size;

namespace {

enum class Pull { Callback, Vsync, Format, Counted };

struct PullRow {
    const char *name;
    Pull pull;
    uint32_t rate;    // the device's
    uint32_t block;   // callback: frames per call
    double tick_hz;   // the host loop's
    bool crt_31khz;   // the 31 kHz display timing
    double minutes;   // simulated
};

void PrintTo(const PullRow &row, std::ostream *os) {
    *os << row.name;
}

// The library as a front-end holds it: loaded once, never unloaded.
// PC98_HOST_PULL_LIBRARY names another build of it to measure.
const CoreDescriptor *library_core() {
    static const CoreDescriptor *core = [] {
        const char *other = std::getenv("PC98_HOST_PULL_LIBRARY");
        void *handle = dlopen(other && *other ? other : PC98_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!handle) return static_cast<const CoreDescriptor *>(nullptr);
        auto entry = reinterpret_cast<const CoreDescriptor *(*)()>(dlsym(handle, "qm_pc98_emulator_core"));
        return entry ? entry() : nullptr;
    }();
    return core;
}

// The simulated minutes of a row.
double row_minutes(const PullRow &row) {
    const char *text = std::getenv("PC98_HOST_PULL_MINUTES");
    const double minutes = text ? std::atof(text) : 0.0;
    return minutes > 0.0 ? minutes : row.minutes;
}

// Breaks of the sine in the left channel, counted from one second after the
// tone starts.
class ToneWatch {
  public:
    explicit ToneWatch(uint32_t rate)
        : rate_(rate), two_cos_(2.0 * std::cos(2.0 * std::numbers::pi * 1000.0 / rate)) {}

    void take(const int16_t *frames, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) {
            const double y = frames[2 * size_t(i)];
            if (started_ == 0 && std::fabs(y) > kStartLevel) started_ = seen_;
            if (started_ > 0 && seen_ >= started_ + rate_) {
                const double residual = std::fabs(y - two_cos_ * y1_ + y2_);
                if (residual > kBreak && seen_ > last_break_ + 1) ++breaks_;
                if (residual > kBreak) last_break_ = seen_;
                worst_ = std::max(worst_, residual);
                // Upward zero crossings, placed between their samples.
                if (y1_ < 0.0 && y >= 0.0) {
                    const double at = double(seen_) - y / (y - y1_);
                    if (crossings_++ == 0) first_crossing_ = at;
                    last_crossing_ = at;
                }
            }
            y2_ = y1_;
            y1_ = y;
            ++seen_;
        }
    }
    bool started() const { return started_ > 0; }
    uint64_t breaks() const { return breaks_; }
    double worst() const { return worst_; }
    // The tone's pitch against 1 kHz, in cents.
    double cents() const {
        if (crossings_ < 2) return 0.0;
        const double hz = (crossings_ - 1) * double(rate_) / (last_crossing_ - first_crossing_);
        return 1200.0 * std::log2(hz / 1000.0);
    }

  private:
    // The tone is about 11,500 at the peak; a sample of silence leaves a
    // residual of its size, a lost sample at 96 kHz about 750, while a pitch
    // a cent off leaves about 2.
    static constexpr double kStartLevel = 4000.0;
    static constexpr double kBreak = 300.0;
    uint32_t rate_;
    double two_cos_;
    double y1_ = 0.0, y2_ = 0.0;
    uint64_t seen_ = 0, started_ = 0, last_break_ = 0, breaks_ = 0;
    double worst_ = 0.0;
    uint64_t crossings_ = 0;
    double first_crossing_ = 0.0, last_crossing_ = 0.0;
};

// A fixed sequence for the host's jitter.
class Jitter {
  public:
    double next_ms() {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return (static_cast<double>(state_ >> 11) / 9007199254740992.0) * 4.0 - 2.0;
    }

  private:
    uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

class HostPull : public ::testing::TestWithParam<PullRow> {};

TEST_P(HostPull, EveryPullStyleHearsTheToneWithoutABreak) {
    const PullRow &row = GetParam();
    const CoreDescriptor *core = library_core();
    ASSERT_NE(core, nullptr) << dlerror();

    ScratchDir dir;
    const std::string floppy =
        write_boot_floppy(dir, "tone.hdm", host_pull_guest_program, host_pull_guest_program_size);
    const std::string media = "{\"fdd0\":\"" + floppy + "\"}";
    const std::string options = std::string("{\"dip_crt_31khz\":\"") + (row.crt_31khz ? "true" : "false") + "\"}";
    SessionCreateParams params{};
    params.size = sizeof params;
    params.sample_rate = static_cast<int32_t>(row.rate);
    params.options_json = options.c_str();
    params.media_json = media.c_str();
    Pc98Session *session = core->session_create(&params, nullptr);
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(core->session_start(session), 0);

    ToneWatch tone(row.rate);
    std::vector<int16_t> buffer(2 * 8192);
    uint64_t pulled = 0;
    const auto pull = [&](uint32_t n) {
        while (n > 0) {
            const uint32_t part = std::min<uint32_t>(n, 8192);
            ASSERT_EQ(core->session_read_audio(session, buffer.data(), part), part);
            tone.take(buffer.data(), part);
            pulled += part;
            n -= part;
        }
    };
    // What the ring holds, from the information JSON.
    const auto held = [&] {
        char info[2048];
        if (core->session_info_json(session, info, sizeof info) >= sizeof info) return 0.0;
        const char *at = std::strstr(info, "\"audio_held\":");
        return at ? std::atof(at + 13) / row.rate : 0.0;
    };
    const auto made = [&] {
        VideoFrameInfo video{};
        return core->session_get_video(session, &video) == 0 ? video.reserved[0] : 0;
    };

    const double seconds = row_minutes(row) * 60.0;
    const double tick = 1.0 / row.tick_hz;
    Jitter jitter;
    double host_time = 0.0; // when the host loop last advanced the session
    double device_time = 0.0; // when the device next asks (callback)
    uint64_t tick_index = 0, vsync_pulled_for = 0, counted = made();
    double lag_at_minute = 0.0, lag_most = -1e9, lag_least = 1e9, frame_rate = 0.0;
    bool lag_seen = false;
    double first_sum = 0.0, last_sum = 0.0;
    uint64_t first_count = 0, last_count = 0;
    uint64_t machine_frames = 0;
    // What the ring holds, in seconds, once a minute has passed: right after
    // a pull (a device call, or the loop's own reads), so that a block's
    // worth of swing between two pulls does not count.
    const auto note_held = [&](uint64_t count) {
        if (host_time < 60.0 || (count % 64 != 0 && lag_seen)) return;
        const double lag = held();
        // Averaged over the second minute and over the last one.
        if (host_time < 120.0) {
            first_sum += lag;
            ++first_count;
        }
        if (host_time >= seconds - 60.0) {
            last_sum += lag;
            ++last_count;
        }
        lag_seen = true;
        lag_most = std::max(lag_most, lag);
        lag_least = std::min(lag_least, lag);
    };
    uint64_t device_calls = 0;
    for (uint64_t k = 1; host_time < seconds; ++k) {
        // Tick k of the host loop: +-2 ms, and every 500th one 40 ms late;
        // ticks a late one overran are not seen.
        double at = k * tick + jitter.next_ms() / 1000.0 + (k % 500 == 0 ? 0.040 : 0.0);
        if (at <= host_time) continue;
        // The device's calls that come before it.
        if (row.pull == Pull::Callback) {
            for (; device_time < at; device_time += double(row.block) / row.rate) {
                pull(row.block);
                note_held(++device_calls);
            }
        }
        const int32_t ran = core->session_advance(session, at - host_time);
        ASSERT_GE(ran, 0);
        host_time = at;
        tick_index = k;
        machine_frames += uint64_t(ran);
        switch (row.pull) {
        case Pull::Callback: break;
        case Pull::Vsync: {
            // The device rate's share of every vsync since the last read.
            const auto owed = static_cast<uint64_t>(tick_index * row.rate / row.tick_hz);
            pull(static_cast<uint32_t>(owed - vsync_pulled_for));
            vsync_pulled_for = owed;
            break;
        }
        case Pull::Format:
            for (int32_t f = 0; f < ran; ++f) {
                AudioFormat format{};
                ASSERT_EQ(core->session_get_audio_format(session, &format), 0);
                pull(format.samples_per_frame);
            }
            break;
        case Pull::Counted: {
            const uint64_t now = made();
            pull(static_cast<uint32_t>(now - counted));
            counted = now;
            break;
        }
        }
        if (row.pull != Pull::Callback) note_held(k);
    }
    if (first_count) lag_at_minute = first_sum / first_count;
    if (!lag_seen) lag_least = lag_most = 0.0;
    const double lag_at_end = last_count ? last_sum / last_count : 0.0;
    VideoFrameInfo video{};
    ASSERT_EQ(core->session_get_video(session, &video), 0);
    frame_rate = double(video.reserved[1]) / 1e6;
    const double machine_seconds = double(made()) / row.rate;
    std::printf("[ %s ] %.0f s: %llu breaks (worst residual %.0f), pitch %+.2f cent, ring holds %.3f s in minute 2, %.3f in the last, %.3f..%.3f; "
                "%.4f frames/s reported, %.4f run; machine time %.3f s\n",
                row.name, seconds, static_cast<unsigned long long>(tone.breaks()), tone.worst(), tone.cents(),
                lag_at_minute, lag_at_end, lag_least, lag_most, frame_rate, machine_frames / host_time, machine_seconds);
    EXPECT_TRUE(tone.started()) << "the guest's tone never started";
    EXPECT_EQ(tone.breaks(), 0u);
    // A host that reads the format's rounded count after every frame hears
    // the rounding (0.93 cent at 44.1 kHz on the 24 kHz timing, more where
    // the count is smaller); every other one the tone as it was made.
    double rounding = 0.0;
    if (row.pull == Pull::Format) {
        AudioFormat format{};
        ASSERT_EQ(core->session_get_audio_format(session, &format), 0);
        rounding = 1200.0 * std::log2(double(row.rate) / (double(video.reserved[1]) / 1e6) / format.samples_per_frame);
    }
    // (Until what it leaves over has filled the ring's dead band, a host that
    // reads fewer than are made hears the tone as it was made.)
    if (rounding != 0.0) {
        EXPECT_GE(tone.cents(), std::min(rounding, 0.0) - 0.2) << "the pitch the host hears";
        EXPECT_LE(tone.cents(), std::max(rounding, 0.0) + 0.2) << "the pitch the host hears";
    } else {
        EXPECT_LT(std::fabs(tone.cents()), 1.0) << "the pitch the host hears";
    }
    if (row.pull == Pull::Format && row.rate == 44100 && !row.crt_31khz) {
        EXPECT_LT(std::fabs(tone.cents()), 1.0);
    }
    EXPECT_NEAR(machine_seconds, host_time, host_time * 0.001) << "machine time against host time";
    EXPECT_NEAR(frame_rate, machine_frames / host_time, frame_rate * 0.001) << "the reported frame rate";
    if (lag_seen && seconds > 90.0) {
        EXPECT_NEAR(lag_at_end, lag_at_minute, 0.1) << "what the ring holds moved";
    }
    core->session_destroy(session);
}

// A minute a row, an hour for one callback row (five minutes under the
// sanitizers, ten times slower); PC98_HOST_PULL_MINUTES=10 runs every row for
// ten. A row is no shorter than a minute: the machine's start (the first
// frames before the display timing settles) is a few hundredths of a second
// that a shorter row would take for a rate error.
constexpr double kMinutes = 1.0;
#ifdef PC98_HOST_PULL_SHORT
constexpr double kLong = 5.0;
#else
constexpr double kLong = 60.0;
#endif

INSTANTIATE_TEST_SUITE_P(
    Styles, HostPull,
    ::testing::Values(
        PullRow{"callback_512_44k_hour", Pull::Callback, 44100, 512, 60.0, false, kLong},
        PullRow{"callback_64_44k", Pull::Callback, 44100, 64, 60.0, false, kMinutes},
        PullRow{"callback_512_48k", Pull::Callback, 48000, 512, 60.0, false, kMinutes},
        PullRow{"callback_4096_22k", Pull::Callback, 22050, 4096, 60.0, false, kMinutes},
        PullRow{"callback_1024_96k", Pull::Callback, 96000, 1024, 60.0, false, kMinutes},
        PullRow{"vsync_30_44k", Pull::Vsync, 44100, 0, 30.0, false, kMinutes},
        PullRow{"vsync_60_44k", Pull::Vsync, 44100, 0, 60.0, false, kMinutes},
        PullRow{"vsync_120_48k", Pull::Vsync, 48000, 0, 120.0, false, kMinutes},
        PullRow{"format_44k", Pull::Format, 44100, 0, 60.0, false, kMinutes},
        PullRow{"format_48k", Pull::Format, 48000, 0, 60.0, false, kMinutes},
        PullRow{"counted_44k", Pull::Counted, 44100, 0, 60.0, false, kMinutes},
        PullRow{"callback_512_44k_31khz", Pull::Callback, 44100, 512, 60.0, true, kMinutes},
        PullRow{"callback_4096_96k_31khz", Pull::Callback, 96000, 4096, 60.0, true, kMinutes},
        PullRow{"vsync_60_44k_31khz", Pull::Vsync, 44100, 0, 60.0, true, kMinutes},
        PullRow{"format_44k_31khz", Pull::Format, 44100, 0, 60.0, true, kMinutes},
        PullRow{"format_22k_31khz", Pull::Format, 22050, 0, 60.0, true, kMinutes},
        PullRow{"counted_48k_31khz", Pull::Counted, 48000, 0, 60.0, true, kMinutes}),
    [](const ::testing::TestParamInfo<PullRow> &info) { return std::string(info.param.name); });

} // namespace
