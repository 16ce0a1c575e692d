// The synthesiser inside a running session: bytes written to the MPU-PC98II's
// MIDI port reach it through the session's byte sink, and the frame step
// mixes what it renders into the host audio, scaled by "vol_midi".
#include <algorithm>
#include <cmath>

#include "engine/audio_ring.h"
#include "core/host_platform.h"
#include "tests/engine/session_support.h"
#include "tests/midi/synth_fixture.h"

namespace {

class SessionMidi : public SoundFontFiles {
  protected:
    void SetUp() override {
        SoundFontFiles::SetUp();
        session = create_plain_session();
        ASSERT_NE(session, nullptr);
        ASSERT_EQ(session_start(session), 0);
        park_session_cpu(0x7000);
        ASSERT_TRUE(write_bytes(dir + "font.sf2", sf2_bytes(sine_font({}))));
        ASSERT_EQ(core->session_set_value(session, "soundfont_path", (dir + "font.sf2").c_str()), 0);
        port = host_comm_create(HOST_COMM_MPU98II, 0);
    }
    void TearDown() override {
        host_comm_release(port);
        core->session_destroy(session);
        SoundFontFiles::TearDown();
    }
    void write(std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes)
            EXPECT_EQ(port->write(port, b), 1u);
    }
    // The left channel of `frames` machine frames.
    std::vector<double> run_frames(int frames) {
        std::vector<int16_t> all;
        for (int i = 0; i < frames; ++i) {
            EXPECT_EQ(core->session_step_frame(session), 0);
            int16_t block[2 * 4096];
            while (const uint32_t n = audio_ring_pull(session->audio_ring, block, 4096))
                all.insert(all.end(), block, block + 2 * n);
        }
        return channel_of(all, 0);
    }

    const CoreDescriptor *core = core_descriptor();
    Pc98Session *session = nullptr;
    HostCommDevice *port = nullptr;
};

TEST_F(SessionMidi, PortBytesPlayThroughTheFrameStep) {
    ASSERT_NE(session->synth, nullptr);
    // The synthesiser is mixed into the machine's audio block: a frame step
    // that delivers no block is the very fault this test is for.
    ASSERT_FALSE(run_frames(1).empty()) << "the machine's sound stream delivers no audio";
    EXPECT_EQ(port->connection, HOST_COMM_MIDI);
    write({0x90, 69, 127, 76, 0}); // the second note (running status) is a note off
    EXPECT_EQ(soundfont_synth_active_voices(session->synth), 1u);
    const std::vector<double> loud = run_frames(60);
    ASSERT_GT(loud.size(), 44100u);
    EXPECT_NEAR(cents_between(zero_crossing_hz({loud.begin() + 2000, loud.end()}, 44100), 440), 0, 1);
    const double full = level_db({loud.begin() + 2000, loud.end()});
    EXPECT_GT(full, -32.0); // a sine at half scale, centred, at the synthesiser's mix gain

    ASSERT_EQ(core->session_set_value(session, "vol_midi", "50"), 0);
    const std::vector<double> half = run_frames(20);
    EXPECT_NEAR(level_db(half) - full, 20 * std::log10(0.5), 0.1);

    write({0xFF}); // system reset: every voice fades out within the next frame
    run_frames(1);
    EXPECT_EQ(soundfont_synth_active_voices(session->synth), 0u);
    const std::vector<double> quiet = run_frames(5);
    EXPECT_TRUE(std::all_of(quiet.begin(), quiet.end(), [](double v) { return v == 0; }));
}

TEST_F(SessionMidi, MutedMidiVolumeAndTheInterfaceReset) {
    ASSERT_EQ(core->session_set_value(session, "vol_midi", "0"), 0);
    write({0x90, 69, 127});
    const std::vector<double> muted = run_frames(10);
    EXPECT_TRUE(std::all_of(muted.begin(), muted.end(), [](double v) { return v == 0; }));
    // The interface's reset message sends General MIDI System On, which resets the synthesiser.
    EXPECT_EQ(soundfont_synth_active_voices(session->synth), 1u);
    port->message(port, HOST_COMM_RESET, 0);
    for (const SynthVoice &v : session->synth->voices) {
        if (v.preset_index >= 0) {
            EXPECT_EQ(v.volume_env.segment, kSegmentRelease) << "fading out";
        }
    }
}

} // namespace
