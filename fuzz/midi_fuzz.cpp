// libFuzzer target: any bytes as a standard MIDI file, parsed and rendered at
// its event times as `pc98host midi` does, on a synthesiser of a small
// generated font (melodic and drum presets, a looped, a released and a
// filtered zone), under a short length cap. Besides never crashing or
// hanging: a parse that fails yields no events, the times never go back, a
// song past the cap is refused before any audio, the audio never runs past
// the cap, and the active voices never pass the table.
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
constexpr uint32_t kRate = 8000;
constexpr double kCapSeconds = 0.5; // rendering stays cheap per input

struct Rendered {
    SoundFontSynth *synth;
    uint64_t frames;
};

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
    SoundFontSynth *synth = soundfont_synth_create(file, kRate, &status, 0.0f);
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
    double last = 0;
    for (const MidiFileEvent &e : events) {
        if (!(e.seconds >= last)) fuzz_fail("an event earlier than the one before");
        if (e.bytes.empty() || e.bytes[0] < 0x80) fuzz_fail("a message without a status byte");
        last = e.seconds;
    }
    const auto sink = [](void *user, const int16_t *, uint32_t count) {
        auto *r = static_cast<Rendered *>(user);
        r->frames += count;
        if (soundfont_synth_active_voices(r->synth) > kSynthVoiceSlots) fuzz_fail("more voices than the table holds");
        return true;
    };
    const uint64_t most = static_cast<uint64_t>(kCapSeconds * kRate) + 1024;

    // The whole song: refused untouched when it runs past the cap.
    soundfont_synth_reset(synth);
    Rendered whole{synth, 0};
    std::string why;
    const bool rendered = midi_events_render(synth, events, kRate, kCapSeconds, sink, &whole, why);
    if (rendered != (last <= kCapSeconds)) fuzz_fail("a song refused or rendered against its length");
    if (!rendered && (whole.frames != 0 || why.empty())) fuzz_fail("a refused song made audio or gave no reason");
    if (whole.frames > most) fuzz_fail("audio past the length cap");

    // A refused song's opening, under the cap, still plays.
    if (!rendered) {
        std::vector<MidiFileEvent> opening;
        for (size_t i = 0; i < events.size() && i < kMaxEvents && events[i].seconds <= kCapSeconds; ++i)
            opening.push_back(events[i]);
        soundfont_synth_reset(synth);
        Rendered part{synth, 0};
        if (!midi_events_render(synth, opening, kRate, kCapSeconds, sink, &part, why))
            fuzz_fail("the opening under the cap was refused");
        if (part.frames > most) fuzz_fail("audio past the length cap");
    }
    return 0;
}
