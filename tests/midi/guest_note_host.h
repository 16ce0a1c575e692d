#pragma once
// End to end: a guest program (midi/mpu_uart_guest.asm) plays A4 on the
// ocarina through a MIDI interface; the headless host runs it from a saved
// state with a real General MIDI SoundFont and writes the sound as a WAV
// file, which must hold the note in tune where the program plays it and
// silence before. The state is made by an in-process session: powered on
// to the BIOS's start screen, then the program placed in memory and started.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "engine/core_descriptor.h"
#include "tests/engine/session_support.h"
#include "tests/midi/synth_fixture.h"
#include "tests/sound/audio_measure.h"
#include "tests/sound/host_wav.h"

class GuestNoteHost {
  public:
    static constexpr const char *kFont = "/usr/share/sounds/sf2/TimGM6mb.sf2"; // timgm6mb-soundfont
    static constexpr uint32_t kRate = 44100;
    static constexpr uint32_t kSilentFrames = 10; // as the guest program waits
    static constexpr uint32_t kNoteFrames = 60;   // as the guest program holds the note
    static constexpr uint32_t kProgramAddress = 0x8000;
    static constexpr double kA4 = 440.0;

    // Makes the state of a session with `options_json` running `program`.
    void make(const char *tag, const uint8_t *program, size_t size, const char *options_json) {
        namespace fs = std::filesystem;
        dir = fs::temp_directory_path() / (std::string(tag) + "_" + std::to_string(getpid()));
        fs::create_directories(dir);
        state = (dir / "guest.sav").string();
        options = options_json ? options_json : "";
        Pc98Session *session = create_plain_session(nullptr, options_json);
        ASSERT_NE(session, nullptr);
        ASSERT_EQ(session_start(session), 0);
        for (int frame = 0; frame < 300; ++frame)
            ASSERT_EQ(session_step_frame(session), 0);
        start_session_program(program, size, kProgramAddress);
        ASSERT_EQ(session_save_state(session, state.c_str()), 0);
        session_destroy(session);
    }
    void remove() const { std::filesystem::remove_all(dir); }

    // `tail` frames run on after the program releases the note.
    AudioChannel run(const std::string &arguments, uint32_t tail = 10) const {
        const std::string with_options = options.empty() ? "" : " --options '" + options + "'";
        return host_run_wav("--load '" + state + "'" + with_options + " " + arguments,
                            kSilentFrames + kNoteFrames + tail, (dir / "sound.wav").string());
    }

    // Frames after the release in which the note must have died away.
    static constexpr uint32_t kReleaseFrames = 60;

    // Only the note sounds (no other pitch stands out of the spectrum) and it
    // stops once released: a copy of each byte interleaved into the same
    // parser would play other notes, one of them held for ever.
    static void expect_only_the_note_released(const AudioChannel &left) {
        const AudioSpan span = audible_span(left, 0);
        ASSERT_LT(span.begin, span.end);
        const AudioChannel note = audio_slice(left, span.begin + kRate / 10, kRate * 8 / 10);
        const SpectralPeak peak = dft_peak(note, kRate, 100.0, 8000.0);
        EXPECT_NEAR(cents_between(peak.frequency, kA4), 0.0, 10.0) << peak.frequency << " Hz";
        const size_t released = size_t{kSilentFrames + kNoteFrames} * kHostBlock;
        EXPECT_LT(span.end, released + size_t{kReleaseFrames - 10} * kHostBlock) << "still sounding at the end";
    }

    // The note sounds from the program's start of it, holds its length in
    // tune, and nothing sounds before.
    static void expect_note_in_tune(const AudioChannel &left) {
        const AudioSpan span = audible_span(left, 0);
        ASSERT_LT(span.begin, span.end);
        EXPECT_NEAR(double(span.begin), double(kSilentFrames * kHostBlock), 2.0 * kHostBlock);
        EXPECT_GT(span.end - span.begin, kNoteFrames * kHostBlock);
        EXPECT_EQ(audio_peak(audio_slice(left, 0, span.begin)), 0.0);

        // The held note, from 0.1 s after its start for 0.8 s.
        const AudioChannel note = audio_slice(left, span.begin + kRate / 10, kRate * 8 / 10);
        EXPECT_GT(audio_peak(note), 1000.0);
        std::vector<double> x = band(note, kA4, kRate);
        x.erase(x.begin(), x.begin() + kRate / 20); // the filters settle
        EXPECT_NEAR(cents_between(zero_crossing_hz(x, kRate), kA4), 0.0, 5.0);
    }

    std::filesystem::path dir;
    std::string state;
    std::string options;
};
