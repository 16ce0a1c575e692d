// The frame's audio follows machine time: over a run, the frames a session
// puts in its ring equal the machine clocks run x output rate / real clock
// within one frame, at every output rate and emulation speed. A fixed block
// per frame (782 at 44.1 kHz where a frame holds 781.57) runs ahead by a
// frame every two or three machine frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/pccore.h"
#include "engine/core_descriptor.h"
#include "engine/session.h"
#include "sound/stream.h"
#include "tests/engine/session_support.h"

namespace {

// Seconds of machine time per case; PC98_AUDIO_TIME_SECONDS=600 makes the
// ten-minute run.
double run_seconds() {
    const char *text = std::getenv("PC98_AUDIO_TIME_SECONDS");
    const double seconds = text ? std::atof(text) : 0.0;
    return seconds > 0.0 ? seconds : 2.0;
}

TEST(AudioTime, FramesMadeEqualMachineTimeTimesRate) {
    const uint32_t rates[] = {22050, 44100, 48000, 88200, 96000};
    const uint32_t speeds[] = {50, 100, 400};
    for (const uint32_t rate : rates) {
        for (const uint32_t speed : speeds) {
            SCOPED_TRACE(testing::Message() << rate << " Hz at " << speed << " %");
            const std::string options = "{\"emu_speed\":\"" + std::to_string(speed) + "\"}";
            SessionCreateParams params{};
            params.size = sizeof params;
            params.sample_rate = static_cast<int32_t>(rate);
            params.options_json = options.c_str();
            Pc98Session *session = session_create(&params, nullptr);
            ASSERT_NE(session, nullptr);
            ASSERT_EQ(session_start(session), 0);
            ASSERT_EQ(session->sample_rate, rate);
            ASSERT_FLOAT_EQ(session->speed, float(speed) / 100.0f);
            park_session_cpu(0x7000);
            // One frame per call, as a host that writes every frame's sound.
            const double call = session_next_frame_seconds() * 100.0 / speed * (1.0 + 1e-9);
            const uint64_t made_before = session->audio_frames_made;
            uint32_t clock = sound_cpu_clock();
            uint64_t clocks = 0;
            const auto frames = static_cast<uint32_t>(run_seconds() * 56.4);
            int64_t worst = 0;
            for (uint32_t f = 0; f < frames; ++f) {
                ASSERT_EQ(session_advance(session, call), 1);
                const uint32_t now = sound_cpu_clock();
                clocks += now - clock; // across the wrap of the 32-bit count
                clock = now;
                const auto owed = static_cast<int64_t>(clocks * rate / pccore.real_clock);
                const auto made = static_cast<int64_t>(session->audio_frames_made - made_before);
                worst = std::max<int64_t>(worst, made > owed ? made - owed : owed - made);
            }
            EXPECT_LE(worst, 1) << "frames made against machine time, the worst over " << frames << " frames";
            session_destroy(session);
        }
    }
}

} // namespace
