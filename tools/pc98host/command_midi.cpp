// midi: a MIDI file through the SoundFont synthesiser alone, with no
// machine (the one part of the engine this host links directly).
#include <cstdio>

#include "arguments.h"
#include "commands.h"
#include "midi/midi_file.h"
#include "outputs.h"
#include "wav_writer.h"

namespace pc98host {

// Renders a MIDI file through a SoundFont into a WAV file, without using the engine it is passed.
// Usage errors return 2 before a file is touched; the inputs are then checked and the three paths
// compared before the output is opened. The renderer hands its sound over in blocks to a callback
// that appends them to the writer. A stop signal ends the render through that same callback and
// decides the exit status.
int command_midi(const Engine &, const char *, const std::vector<std::string> &args) {
    std::string midi_path, soundfont_path, wav_path;
    std::vector<std::string> given;
    long rate = 44100;
    long max_seconds = static_cast<long>(kMidiRenderDefaultSeconds);
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        const bool option = arg == "--soundfont" || arg == "--wav" || arg == "--rate" || arg == "--max-seconds";
        if (option && !given_once(given, arg, "midi")) return 2;
        if (!option) {
            // A word with a leading dash is taken for an option, so a file named -a.mid has to be
            // given as ./-a.mid.
            if (arg.starts_with("-") || !midi_path.empty()) {
                fail(arg.starts_with("-") ? "midi: unknown option %s (try --help)" : "midi: unexpected argument %s",
                     arg.c_str());
                return 2;
            }
            midi_path = arg;
            continue;
        }
        if (i + 1 >= args.size()) {
            fail("midi: %s needs a value", arg.c_str());
            return 2;
        }
        // The value is taken as it stands, even with a leading dash: "--wav --rate" names the
        // output file --rate.
        const std::string &value = args[++i];
        if (arg == "--soundfont") {
            soundfont_path = value;
        } else if (arg == "--wav") {
            wav_path = value;
        } else if (arg == "--max-seconds") {
            if (!parse_count(value, 1, 86400, max_seconds)) {
                fail("midi: --max-seconds takes a length from 1 to 86400 s, not %s", value.c_str());
                return 2;
            }
        } else if (!parse_count(value, 8000, 192000, rate)) {
            fail("midi: --rate takes a sample rate from 8000 to 192000 Hz, not %s", value.c_str());
            return 2;
        }
    }
    if (midi_path.empty() || soundfont_path.empty() || wav_path.empty()) {
        fail("midi: FILE.mid, --soundfont SF and --wav OUT are required");
        return 2;
    }
    if (!check_readable(midi_path, "MIDI file", "midi") || !check_soundfont(soundfont_path, "midi")) return 1;
    // The flag marks the file that is written, as opposed to the two that are read.
    std::vector<NamedFile> files(3);
    files[0] = {midi_path, "the MIDI file", false};
    files[1] = {soundfont_path, "--soundfont", false};
    files[2] = {wav_path, "--wav", true};
    if (!check_distinct(files, "midi")) return 1;
    keep_text_off(wav_path);
    catch_stop_signals();
    WavWriter wav;
    // A signal may arrive before the open or while it waits, so the flag is read again to choose
    // the status.
    if (stop_signal || !wav.open(wav_path, static_cast<uint32_t>(rate), "midi"))
        return stop_signal ? stopped_status("midi") : 1;
    std::string error;
    // The lambda captures nothing, so that it converts to a plain function pointer; the writer
    // reaches it through user instead.
    const auto keep = [](void *user, const int16_t *frames, uint32_t count) {
        return !stop_signal && static_cast<WavWriter *>(user)->append(frames, count);
    };
    if (!midi_file_render(midi_path.c_str(), soundfont_path.c_str(), static_cast<uint32_t>(rate),
                          static_cast<double>(max_seconds), keep, &wav, error)) {
        // Tested before the error, because a stop also makes the render return false. What was
        // rendered so far is finished as a file.
        if (stop_signal) {
            wav.finish();
            return stopped_status("midi");
        }
        // A write that failed stopped the render: that is the reason given.
        if (wav.discard()) fail("midi: %s", error.c_str());
        return 1;
    }
    // The success line waits for this, so a file that cannot be completed is not reported as
    // rendered.
    if (!wav.finish()) return 1;
    std::fprintf(text_out, "rendered %llu frames at %ld Hz\n", static_cast<unsigned long long>(wav.frames()), rate);
    return 0;
}

} // namespace pc98host
