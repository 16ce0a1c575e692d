// libFuzzer target: any bytes as a standard MIDI file, parsed as `pc98host
// midi` parses it, and every message it yields played on a synthesiser of a
// small generated font (melodic and drum presets, a looped, a released and a
// filtered zone), with a short render between messages. Besides never
// crashing or hanging: a parse that fails yields no events, the times never
// go back, and the active voices never pass the table.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "midi/midi_file.h"
#include "midi/soundfont_synth.h"
#include "tests/midi/sf2_writer.h"

namespace {

constexpr size_t kMaxEvents = 2048;
constexpr uint32_t kFrames = 64;

SoundFontSynth *make_synth() {
    Sf2Font font = sf2_simple_font(400);
    font.instruments.push_back({"shaped",
                                {{{sf2_range(SF2_KEY_RANGE, 0, 63), sf2_gen(8, 3000), sf2_gen(9, 300), sf2_gen(5, 200),
                                   sf2_gen(22, 100), sf2_gen(57, 1), sf2_gen(54, 3), sf2_gen(SF2_SAMPLE, 0)}},
                                 {{sf2_range(SF2_KEY_RANGE, 64, 127), sf2_gen(11, -2000), sf2_gen(7, 1200),
                                   sf2_gen(26, -3000), sf2_gen(38, -2000), sf2_gen(57, 1), sf2_gen(SF2_SAMPLE, 0)}}}});
    font.presets.push_back({"drums", 0, 128, {{{sf2_gen(SF2_INSTRUMENT, 1)}}}});
    font.presets.push_back({"shaped", 5, 0, {{{sf2_gen(SF2_INSTRUMENT, 1)}}}});
    const std::vector<uint8_t> bytes = sf2_bytes(font);
    const std::string path = fuzz_scratch_dir() + "/synth.sf2";
    fuzz_write_file(path, bytes.data(), bytes.size());
    SoundFontStatus status = -1;
    SoundFontFile *file = soundfont_open(path.c_str(), 0, &status);
    if (!file) fuzz_fail("the generated font does not open");
    SoundFontSynth *synth = soundfont_synth_create(file, 22050, &status, 0.0f);
    soundfont_release(file);
    if (!synth) fuzz_fail("no synthesiser on the generated font");
    return synth;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static SoundFontSynth *const synth = make_synth();
    std::vector<MidiFileEvent> events;
    std::string error;
    const bool ok = midi_file_parse(data, size, events, error);
    if (!ok && (!events.empty() || error.empty())) fuzz_fail("a failed parse without its reason");
    soundfont_synth_reset(synth);
    int16_t out[2 * kFrames];
    double last = 0;
    for (size_t i = 0; i < events.size() && i < kMaxEvents; ++i) {
        const MidiFileEvent &e = events[i];
        if (!(e.seconds >= last)) fuzz_fail("an event earlier than the one before");
        if (e.bytes.empty() || e.bytes[0] < 0x80) fuzz_fail("a message without a status byte");
        if (e.seconds > last) soundfont_synth_render(synth, out, kFrames, i & 1);
        last = e.seconds;
        soundfont_synth_midi(synth, e.bytes.data(), static_cast<uint32_t>(e.bytes.size()));
        if (soundfont_synth_active_voices(synth) > kSynthVoices) fuzz_fail("more voices than the table holds");
    }
    soundfont_synth_render(synth, out, kFrames, 0);
    return 0;
}
