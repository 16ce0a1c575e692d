// The SoundFont synthesiser through its message and render calls, on
// generated fonts of one looped sine: pitch, gain, pan, envelopes, filter,
// message handling, the program fallback search and the voice rules.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <string>

#include "tests/midi/synth_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Messages = std::vector<Bytes>;

// Plays generated sine fonts through the synthesiser's message and render calls, then measures the
// audio or inspects the voices and channels. A test builds a font with sine_font, gets a
// synthesiser from make, sends raw MIDI bytes and renders; messages act at once, while envelopes
// and fades advance only as frames are rendered. Settings therefore go out before the note or to
// the sounding note on purpose, and a short render is often thrown away before measuring. Pitch is
// read from zero crossings and loudness in decibels, mostly as a difference, so that fixed gains
// cancel out. The later tests look directly at voice slots, where a negative preset_index marks a
// free one.
constexpr uint32_t kRate = 44100;

// Demands the result 1 for each message, so one that is ignored (0) or refused (-1) fails at once
// and not later as a puzzling sound.
void send_all(SoundFontSynth *s, const Messages &messages) {
    for (const Bytes &m : messages)
        EXPECT_EQ(send(s, m), 1) << "message " << std::hex << int{m[0]};
}

// Twelve semitones double the frequency: semitones(440, 12) is 880.
double semitones(double hz, double n) {
    return hz * std::exp2(n / 12.0);
}

// RPN `rpn` with data entry MSB and LSB on channel 0.
Messages rpn(uint8_t number, uint8_t msb, int lsb = -1) {
    // Controllers 101 and 100 select the parameter and must come before data entry 6 and 38, which
    // write to whatever is selected. rpn(0, 12, 50) sets a bend range of 12 semitones and 50
    // cents, 12.5 in all.
    Messages m = {{0xB0, 101, 0}, {0xB0, 100, number}, {0xB0, 6, msb}};
    // The default of -1 sends no LSB, so the low part of the parameter keeps its value.
    if (lsb >= 0) m.push_back({0xB0, 38, static_cast<uint8_t>(lsb)});
    return m;
}

TEST_F(SynthTest, PitchFollowsKeyTuningBendAndRegisteredParameters) {
    // A font, a key, the messages around the note and the frequency wanted. A half bend sends 95 x
    // 128 + 127 = 12287, and 12287 / 16383 x 4 - 2 is about 1 semitone. With key tracking 50, key
    // 81 is 12 keys above the root and rises only 6 semitones.
    struct Case {
        const char *name;
        SineFont font;
        Messages before; // sent before the note on channel 0
        uint8_t key;
        Messages after; // sent to the sounding note
        double hz;
    } cases[] = {
        {"root key", {}, {}, 69, {}, 440.0},
        {"octave below", {}, {}, 57, {}, 220.0},
        {"octave above", {}, {}, 81, {}, 880.0},
        {"coarse tune +2", {{sf2_gen(SF2_COARSE_TUNE, 2)}}, {}, 69, {}, semitones(440, 2)},
        {"fine tune -30", {{sf2_gen(SF2_FINE_TUNE, -30)}}, {}, 69, {}, semitones(440, -0.3)},
        {"pitch correction +25", {{}, 100, 25}, {}, 69, {}, semitones(440, 0.25)},
        {"overriding root key 57", {{sf2_gen(SF2_ROOT_KEY, 57)}}, {}, 69, {}, 880.0},
        {"bend up, range 12.5", {}, rpn(0, 12, 50), 69, {{0xE0, 0x7F, 0x7F}}, semitones(440, 12.5)},
        {"bend down, range 12.5", {}, rpn(0, 12, 50), 69, {{0xE0, 0x00, 0x00}}, semitones(440, -12.5)},
        {"bend half up, range 2", {}, {}, 69, {{0xE0, 0x7F, 0x5F}}, semitones(440, 12287.0 / 16383 * 4 - 2)},
        {"fine tuning +0.5", {}, rpn(1, 0x60, 0), 69, {}, semitones(440, 0.5)},
        {"coarse tuning -2", {}, rpn(2, 0x3E), 69, {}, semitones(440, -2)},
        // Each entry rewrites its own part, whatever the order and sign.
        {"coarse, then fine below centre", {}, [] {
             // 43h is 67, 3 above the centre of 64; 20h is 32, which makes (32 - 64) / 64 = -0.5.
             // The sum is 2.5 semitones.
             Messages m = rpn(2, 0x43);
             for (const Bytes &b : rpn(1, 0x20, 0)) m.push_back(b);
             return m;
         }(), 69, {}, semitones(440, 3 - 0.5)},
        {"fine below centre, then coarse", {}, [] {
             // 3Dh is 61, so -3. The fine part of -0.5 set first must survive the coarse entry,
             // for -3.5 in all.
             Messages m = rpn(1, 0x20, 0);
             for (const Bytes &b : rpn(2, 0x3D)) m.push_back(b);
             return m;
         }(), 69, {}, semitones(440, -3 - 0.5)},
        // Transpose and tune hold whatever the key tracking.
        {"key tracking 0", {{sf2_gen(SF2_SCALE_TUNING, 0), sf2_gen(SF2_COARSE_TUNE, 2), sf2_gen(SF2_FINE_TUNE, 50)}},
         {}, 81, {}, semitones(440, 2.5)},
        {"key tracking 100", {{sf2_gen(SF2_SCALE_TUNING, 100), sf2_gen(SF2_COARSE_TUNE, 2), sf2_gen(SF2_FINE_TUNE, 50)}},
         {}, 81, {}, semitones(440, 14.5)},
        {"key tracking 50", {{sf2_gen(SF2_SCALE_TUNING, 50)}}, {}, 81, {}, semitones(440, 6)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SoundFontSynth *s = make(sine_font(c.font));
        ASSERT_NE(s, nullptr);
        // The results are not checked here; a message that failed would show in the pitch.
        for (const Bytes &m : c.before)
            send(s, m);
        send_all(s, {{0x90, c.key, 127}});
        send_all(s, c.after);
        render(s, 64);
        // A full second of sound gives hundreds of crossings, which makes an error of one cent
        // visible.
        const double hz = zero_crossing_hz(channel_of(render(s, kRate), 0), kRate);
        // One cent is about 0.25 Hz at 440 Hz.
        EXPECT_NEAR(cents_between(hz, c.hz), 0.0, 1.0) << hz << " Hz";
    }
}

// Level changes against a note of velocity 127 at the default volume (100)
// and full expression.
TEST_F(SynthTest, GainFollowsVelocityVolumeExpressionAndAttenuation) {
    constexpr double kDefault = kSynthDefaultVolume * 128;
    // The factor 40, not 20, means that amplitude follows the square of volume times expression.
    // Volume 64 against 100 gives 40 log10(0.64), about -7.75 dB.
    const auto gain_db = [](double vol, double expr) { return 40 * std::log10(vol / kDefault * expr / 16383); };
    // Expression 32 alone counts as 32 x 128 + 127, because controller 11 replaces only the upper
    // seven bits and the lower ones keep their full default until controller 43 clears them.
    // Volume starts with lower bits of 0, so 64 counts as 64 x 128. An attenuation of 250 yields
    // 10 dB, 0.04 dB per unit.
    struct Case {
        const char *name;
        std::vector<Sf2Generator> zone;
        Messages before;
        uint8_t velocity;
        Messages after;
        double db;
        double tolerance; // wider 28 dB down, where the 16-bit truncation shows
    } cases[] = {
        {"velocity 64", {}, {}, 64, {}, -11.90, 0.05},
        {"attenuation 250 cB", {sf2_gen(SF2_ATTENUATION, 250)}, {}, 127, {}, -10.0, 0.05},
        {"volume 64", {}, {{0xB0, 7, 64}}, 127, {}, gain_db(64 * 128, 16383), 0.02},
        {"volume 64 to a sounding note", {}, {}, 127, {{0xB0, 7, 64}}, gain_db(64 * 128, 16383), 0.02},
        {"volume 127", {}, {{0xB0, 7, 127}}, 127, {}, gain_db(127 * 128, 16383), 0.02},
        {"volume LSB 127", {}, {{0xB0, 7, 64}, {0xB0, 39, 127}}, 127, {}, gain_db(64 * 128 + 127, 16383), 0.02},
        {"expression 32", {}, {{0xB0, 11, 32}}, 127, {}, gain_db(kDefault, 32 * 128 + 127), 0.08},
        {"expression 32 to a sounding note", {}, {}, 127, {{0xB0, 11, 32}}, gain_db(kDefault, 32 * 128 + 127),
         0.08},
        {"expression LSB", {}, {{0xB0, 11, 32}, {0xB0, 43, 0}}, 127, {}, gain_db(kDefault, 32 * 128), 0.08},
        // Controller 121 brings the expression back and keeps the volume.
        {"reset all controllers", {}, {{0xB0, 7, 64}, {0xB0, 11, 10}, {0xB0, 121, 0}}, 127, {},
         gain_db(64 * 128, 16383), 0.02},
        {"reset all controllers, sounding", {}, {{0xB0, 11, 10}}, 127, {{0xB0, 121, 0}}, 0.0, 0.02},
    };
    // The reference note uses the same key, font and rendering steps as the cases, so only the
    // change under test is left in the difference.
    SoundFontSynth *ref = make(sine_font({}));
    send(ref, {0x90, 69, 127});
    render(ref, 64);
    const double reference = level_db(channel_of(render(ref, kRate / 2), 0));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SoundFontSynth *s = make(sine_font({c.zone}));
        send_all(s, c.before);
        send_all(s, {{0x90, 69, c.velocity}});
        send_all(s, c.after);
        render(s, 64);
        EXPECT_NEAR(level_db(channel_of(render(s, kRate / 2), 0)) - reference, c.db, c.tolerance);
    }
}

TEST_F(SynthTest, PanLaw) {
    // The sine's own RMS at the output's mix gain, at full channel volume.
    const double full = 20 * std::log10(kSineAmplitude * kSynthMixGain / 32767.0 / std::sqrt(2.0));
    // The middle value gives both sides about 0.707: the squares of left and right add up to 1, so
    // the power stays the same across the range.
    struct Case {
        uint16_t pan; // 14 bits, through controllers 10 and 42
        double left, right;
    } cases[] = {
        {0, 1.0, 0.0},
        {8192, std::sqrt(0.5 - (8192.0 / 16383 - 0.5)), std::sqrt(8192.0 / 16383)},
        {16383, 0.0, 1.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pan);
        SoundFontSynth *s = make(sine_font({}));
        // Volume 127 with LSB 127 is the full 16383, which leaves only the mix gain and the pan.
        // The pan is sent after the note on and must move the sounding note; 8192 goes out as 64
        // and 0.
        send_all(s, {{0xB0, 7, 127}, {0xB0, 39, 127}, {0x90, 69, 127}, {0xB0, 10, static_cast<uint8_t>(c.pan >> 7)},
                     {0xB0, 42, static_cast<uint8_t>(c.pan & 0x7F)}});
        render(s, 64);
        const std::vector<int16_t> out = render(s, kRate / 4);
        for (const auto &[channel, factor] : {std::pair{0, c.left}, std::pair{1, c.right}}) {
            const std::vector<double> x = channel_of(out, channel);
            // The logarithm of 0 is no usable level, so the silent side must consist of exact
            // zeros.
            if (factor == 0.0)
                EXPECT_TRUE(std::all_of(x.begin(), x.end(), [](double v) { return v == 0; }));
            else
                EXPECT_NEAR(level_db(x), full + 20 * std::log10(factor), 0.02);
        }
    }
}

int32_t seconds_to_samples(double timecents) {
    return static_cast<int32_t>(static_cast<float>(std::exp2(timecents / 1200.0)) * kRate);
}

// Renders one control block at a time and records the frame at which the
// volume envelope enters each segment.
TEST_F(SynthTest, VolumeEnvelopeSegmentsEndOnTime) {
    // In samples: delay 2756, attack 5512, hold 2756, release 11025.
    const int32_t delay = seconds_to_samples(-4800), attack = seconds_to_samples(-3600),
                  hold = seconds_to_samples(-4800), release = seconds_to_samples(-2400);
    const int32_t decay_n = seconds_to_samples(-2400);
    const double sustain = std::pow(10.0, -60 / 10.0 / 20.0); // 60 cB
    // The decay falls as exp(-9.226 n / 11025) and ends once it reaches the sustain gain of about
    // 0.501, so it lasts 825 samples and not the full 11025.
    const int32_t decay = static_cast<int32_t>(std::log(sustain) / (-9.226 / decay_n));
    SoundFontSynth *s = make(sine_font({{sf2_gen(SF2_VOL_DELAY, -4800), sf2_gen(SF2_VOL_ATTACK, -3600),
                                         sf2_gen(SF2_VOL_HOLD, -4800), sf2_gen(SF2_VOL_DECAY, -2400),
                                         sf2_gen(SF2_VOL_SUSTAIN, 60), sf2_gen(SF2_VOL_RELEASE, -2400)}}));
    send(s, {0x90, 69, 127});
    // A reference to the voice in the synthesiser, so the loops below see it change as frames are
    // rendered.
    const SynthVoice &v = *voices(s).at(0);
    ASSERT_EQ(v.volume_env.segment, kSegmentDelay);
    // Indexed by segment number. The delay's entry stays 0, as the note starts in that segment at
    // frame 0.
    int32_t entered[8] = {};
    int32_t frame = 0;
    // Stops at the given frame or as soon as the voice is freed, whichever comes first.
    const auto run_until = [&](int32_t end) {
        while (frame < end && v.preset_index >= 0) {
            const uint8_t before = v.volume_env.segment;
            render(s, kSynthControlBlock);
            frame += kSynthControlBlock;
            // A change is seen only at the end of a control block, so the recorded frames are
            // multiples of the block length.
            if (v.volume_env.segment != before) entered[v.volume_env.segment] = frame;
        }
    };
    // One second is enough: the four segments take about 11850 samples together.
    run_until(kRate);
    EXPECT_EQ(v.volume_env.segment, kSegmentSustain);
    EXPECT_NEAR(v.volume_env.level, sustain, 1e-6);
    // Each segment lasts its count, rounded up to whole control blocks.
    const int32_t lengths[] = {0, delay, attack, hold, decay};
    // The first entry of lengths is a filler, so that the segment number can index it directly.
    for (int seg = kSegmentDelay; seg <= kSegmentDecay; ++seg) {
        SCOPED_TRACE(seg);
        const int32_t lasted = entered[seg + 1] - entered[seg];
        // One sample less is allowed for the cut-off fraction, and one block more for the rounding
        // up.
        EXPECT_GE(lasted, lengths[seg] - 1);
        EXPECT_LE(lasted, lengths[seg] + static_cast<int32_t>(kSynthControlBlock));
    }
    send(s, {0x80, 69, 0});
    // The note off itself starts the release; no rendering is needed in between.
    EXPECT_EQ(v.volume_env.segment, kSegmentRelease);
    const int32_t released = frame;
    run_until(frame + kRate);
    EXPECT_LT(v.preset_index, 0) << "freed when the release is done";
    // No earlier than the 11025 samples of the release. The upper limit leaves two blocks for the
    // rounding and for freeing the voice.
    EXPECT_GE(frame - released, release);
    EXPECT_LE(frame - released, release + 2 * static_cast<int32_t>(kSynthControlBlock));
}

TEST_F(SynthTest, TimesClampToTheLongestCount) {
    // 48695 x 44100 = 2147449500 still fits in 32 bits with a sign; 48696 x 44100 = 2147493600
    // does not and gives the largest count. Negative times give 0, and a time that is not a number
    // counts as the longest.
    const struct {
        double seconds, rate;
        int32_t samples;
    } cases[] = {
        {0.5, 44100, 22050}, {0, 44100, 0}, {-1, 44100, 0}, {48695.0, 44100, 2147449500},
        {48696.0, 44100, 0x7FFFFFFF}, {std::ldexp(1.0, 71), 192000, 0x7FFFFFFF}, {NAN, 44100, 0x7FFFFFFF},
    };
    for (const auto &c : cases)
        EXPECT_EQ(soundfont_time_samples(c.seconds, c.rate), c.samples) << c.seconds;

    // A hold of 5000 timecents scaled by 1200 per key below key 60: 2^64 s at key 0.
    SoundFontSynth *s = make(sine_font({{sf2_gen(SF2_VOL_HOLD, 5000), sf2_gen(SF2_KEY_TO_VOL_HOLD, 1200)}}));
    // Key 0 lies 60 keys below key 60, so the hold is 5000 + 60 x 1200 = 77000 timecents, far more
    // than a 32-bit count can hold.
    send(s, {0x90, 0, 127});
    ASSERT_EQ(voices(s).size(), 1u);
    EXPECT_EQ(voices(s)[0]->volume_env.segment, kSegmentHold);
    EXPECT_EQ(voices(s)[0]->volume_env.samples, 0x7FFFFFFF);
    // An attack too short to count still counts one sample on the modulation envelope.
    SynthEnvelope e{};
    e.params.attack = 1.5f / kRate;
    e.velocity = 127;
    // The delay is 0, so the envelope passes straight from no segment to the attack.
    soundfont_envelope_next(&e, kSegmentNone, kRate);
    EXPECT_EQ(e.segment, kSegmentAttack);
    EXPECT_EQ(e.samples, 1);
}

// |H| of the low-pass at `hz`, from the coefficients the voice uses.
double lowpass_db(double cutoff_cents, double hz, double rate) {
    // 8.176 Hz is the frequency of 0 cents; dividing by the rate gives the cutoff as a fraction of
    // it.
    const double fc = std::exp2(cutoff_cents / 1200) * 8.176 / rate;
    // The tangent makes up for the frequency warping of the bilinear transform, so the cutoff
    // falls where it was asked for.
    const double k = std::tan(std::numbers::pi * fc), kk = k * k, norm = 1 / (1 + k + kk);
    const double a0 = kk * norm, a1 = 2 * a0, b1 = 2 * (kk - 1) * norm, b2 = (1 - k + kk) * norm;
    // z1 is a delay of one sample at this frequency; putting it into the transfer function gives
    // the response to a steady sine.
    const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * hz / rate), z2 = z1 * z1;
    return 20 * std::log10(std::abs((a0 + a1 * z1 + a0 * z2) / (1.0 + b1 * z1 + b2 * z2)));
}

TEST_F(SynthTest, LowPassFilter) {
    // The widest cutoff at 8000 Hz lies above what the filter can place.
    SoundFontSynth *narrow = make(sine_font({}), 8000);
    // The default cutoff of 13500 cents is about 19.9 kHz, while a rate of 8000 can carry only 4
    // kHz, so the filter has to stay off.
    send(narrow, {0x90, 69, 127});
    EXPECT_FALSE(voices(narrow).at(0)->low_pass.active);

    // A 4 kHz tone (a period of 11 samples) through a 1 kHz cutoff, against the open filter.
    const int32_t cutoff = static_cast<int32_t>(std::lround(1200 * std::log2(1000 / 8.176)));
    double level[2];
    for (int filtered = 0; filtered < 2; ++filtered) {
        // Both runs differ only in the cutoff. A period of 11 samples is about 4009 Hz, near
        // enough to the 4000 Hz of the formula for a tolerance of half a decibel.
        SoundFontSynth *s = make(sine_font({{sf2_gen(SF2_CUTOFF, filtered ? cutoff : 13500)}, 11}));
        send(s, {0x90, 69, 127});
        // The note's start and the filter's settling are left out of the measurement.
        render(s, 4096);
        level[filtered] = level_db(channel_of(render(s, kRate / 2), 0));
    }
    // The open filter also shapes the tone a little at 4 kHz, so its own response is subtracted
    // from the prediction.
    const double expected = lowpass_db(cutoff, 4000, kRate) - lowpass_db(13500, 4000, kRate);
    // Makes sure that the case asks for a strong cut; two nearly equal levels could not pass.
    EXPECT_LT(expected, -20.0);
    EXPECT_NEAR(level[1] - level[0], expected, 0.5);
}

TEST_F(SynthTest, CreationChecksTheRate) {
    SoundFontStatus status;
    FontHandle font = open_font(sine_font({}), status);
    ASSERT_TRUE(font);
    // Both ends of the allowed range, 8000 and 192000, with the first value outside each.
    const struct {
        uint32_t rate;
        SoundFontStatus status;
    } cases[] = {{7999, kSoundFontInvalidArgument}, {8000, kSoundFontOk}, {192000, kSoundFontOk},
                 {192001, kSoundFontInvalidArgument}, {0, kSoundFontInvalidArgument}};
    for (const auto &c : cases) {
        SynthHandle s(soundfont_synth_create(font.get(), c.rate, &status, 0.0f));
        EXPECT_EQ(status, c.status) << c.rate;
        EXPECT_EQ(s != nullptr, c.status == kSoundFontOk) << c.rate;
        // A synthesiser holds its own reference to the font beside the handle's, so 2; a failed
        // creation leaves 1. The handle s goes at the end of each pass and gives its reference
        // back before the next.
        EXPECT_EQ(font->references.load(), s ? 2 : 1);
    }
    EXPECT_EQ(soundfont_synth_create(nullptr, 44100, &status, 0.0f), nullptr);
    EXPECT_EQ(status, kSoundFontInvalidArgument);
    // These three calls must accept null and do nothing.
    EXPECT_EQ(soundfont_synth_active_voices(nullptr), 0u);
    soundfont_synth_destroy(nullptr);
    soundfont_synth_reset(nullptr);
}

// Channel 3's volume is lowered first; a reset brings it back.
TEST_F(SynthTest, MessagesResetsAndMalformedInput) {
    // The result is 1 for a message acted on, 0 for one that is complete but ignored, and -1 for
    // one that is empty, cut short or starts without a status byte.
    struct Case {
        Bytes message;
        int32_t result;
        bool resets;
    } cases[] = {
        {{}, -1, false},
        {{0x45, 0x10}, -1, false},
        {{0x93, 0x3C}, -1, false}, // a note on needs two data bytes
        {{0xB3}, -1, false},
        {{0xC3}, -1, false},
        {{0xC3, 0x05}, 1, false},
        {{0xA3, 0x3C, 0x10}, 0, false},
        {{0xD3, 0x10}, 1, false}, // channel pressure, for the modulators
        {{0xF2, 0x00, 0x00}, 0, false},
        {{0xFE}, 0, false},
        {{0xFF}, 1, true},
        {{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, 1, true},
        {{0xF0, 0x7E, 0x00, 0x09, 0x02, 0xF7}, 1, true},
        {{0xF0, 0x7E, 0x7F, 0x09, 0x03, 0xF7}, 1, true},
        {{0xF0, 0x7E, 0x7F, 0x09, 0x04, 0xF7}, 0, false},
        {{0xF0, 0x7E, 0x7F, 0x08, 0x01, 0xF7}, 0, false},
        {{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0x00}, 0, false}, // no closing F7h
        {{0xF0, 0x7E, 0x7F, 0x09, 0xF7}, 0, false},       // five bytes
        {{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}, 1, true},
        {{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x00, 0xF7}, 1, true}, // checksum not checked
        {{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0xF7}, 0, false},       // cut to 10 bytes
        {{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x01, 0x41, 0xF7}, 0, false},
        {{0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}, 1, true},
        {{0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0xF7}, 0, false},
        {{0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7F, 0x00, 0xF7}, 0, false},
    };
    // One synthesiser serves all the cases, so each pass first lowers the volume and strikes a
    // note again to have something a reset can undo.
    SoundFontSynth *s = make(sine_font({}));
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.message));
        send(s, {0xB3, 7, 10});
        send(s, {0x93, 69, 100});
        render(s, 1024); // what an earlier case released has faded
        SynthChannel channels[kSynthChannels];
        // A copy of all the channels, to show later that a refused message changed none of them.
        std::memcpy(channels, s->channels, sizeof channels);
        const uint32_t voices_before = soundfont_synth_active_voices(s);
        // The empty case is passed as a null pointer with length 0.
        EXPECT_EQ(soundfont_synth_midi(s, c.message.empty() ? nullptr : c.message.data(),
                                       static_cast<uint32_t>(c.message.size())),
                  c.result);
        // Volume 10 is stored as 10 x 128 = 1280; only a reset brings back the default.
        EXPECT_EQ(s->channels[3].volume, c.resets ? kSynthDefaultVolume * 128 : 10 * 128);
        render(s, 1024); // a reset's fade is over
        // Without a reset the note must still sound, so the count is the one taken before the
        // message.
        EXPECT_EQ(soundfont_synth_active_voices(s), c.resets ? 0u : voices_before);
        if (c.result == -1) {
            EXPECT_EQ(std::memcmp(channels, s->channels, sizeof channels), 0);
        }
        // Ends this pass's note; it fades during the first render of the next pass, so notes do
        // not pile up.
        send(s, {0xB3, 120, 0});
    }
    // The sixth case is a valid program change, so the -1 can only come from the missing
    // synthesiser.
    EXPECT_EQ(soundfont_synth_midi(nullptr, cases[5].message.data(), 2), -1);
    const uint8_t note[] = {0x90, 0x40, 0x40};
    // A valid note, but with a length of 0 it counts as empty.
    EXPECT_EQ(soundfont_synth_midi(s, note, 0), -1);
}

TEST_F(SynthTest, ChannelDefaults) {
    SoundFontSynth *s = make(sine_font({}));
    for (int ch = 0; ch < kSynthChannels; ++ch) {
        const SynthChannel &c = s->channels[ch];
        // The drum channel starts on bank 128 and the others on bank 0.
        EXPECT_EQ(c.bank, ch == kSynthDrumChannel ? 128 : 0);
        EXPECT_EQ(c.pitch_wheel, 8192);
        EXPECT_EQ(c.pan, 8192);
        EXPECT_EQ(c.volume, kSynthDefaultVolume * 128);
        EXPECT_EQ(c.controllers[7], kSynthDefaultVolume);
        EXPECT_EQ(c.expression, 16383);
        EXPECT_EQ(c.rpn, kRpnNone);
        EXPECT_EQ(c.pitch_range, 2.0f);
    }
    // Only preset (0, 0): every melodic channel finds it, the drum channel nothing.
    EXPECT_EQ(s->enabled, 0xFFFF & ~(1u << kSynthDrumChannel));
    // The number is MSB x 128 + LSB, so 1 and 2 select 130. In the last case controller 121 drops
    // the selection but keeps the bend range of 12.5 that was set through it.
    const struct {
        Messages messages;
        uint16_t rpn;
        float range;
    } cases[] = {
        {{{0xB0, 101, 0}, {0xB0, 100, 0}}, 0, 2.0f},
        {{{0xB0, 100, 5}}, 5, 2.0f},                  // MSB taken as 0 from "none"
        {{{0xB0, 101, 1}, {0xB0, 100, 2}}, 130, 2.0f},
        {{{0xB0, 101, 0}, {0xB0, 100, 0}, {0xB0, 99, 1}}, kRpnNone, 2.0f}, // an NRPN deselects
        {{{0xB0, 101, 0}, {0xB0, 100, 0}, {0xB0, 6, 12}, {0xB0, 38, 50}}, 0, 12.5f},
        {{{0xB0, 101, 0}, {0xB0, 100, 0}, {0xB0, 6, 12}, {0xB0, 38, 50}, {0xB0, 121, 0}}, kRpnNone, 12.5f},
    };
    for (const auto &c : cases) {
        SoundFontSynth *t = make(sine_font({}));
        send_all(t, c.messages);
        EXPECT_EQ(t->channels[0].rpn, c.rpn);
        EXPECT_FLOAT_EQ(t->channels[0].pitch_range, c.range);
    }
}

// A channel that never sends controller 7 plays at the General MIDI default
// volume (100), as loud as one that sends it: at power-on and after each
// reset, whatever volume came before (once 4.1 dB louder, at 127).
TEST_F(SynthTest, ChannelVolumeDefaultsToOneHundred) {
    const struct {
        const char *name;
        Messages reset;
    } cases[] = {
        {"power-on", {}},
        {"system reset", {{0xFF}}},
        {"General MIDI on", {{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}}},
        {"GS reset", {{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}}},
        {"XG system on", {{0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}}},
        {"the reset call", {}},
    };
    // Measures a note on channel 2 after an optional reset, with or without an explicit volume of
    // 100. The two levels must match when the default really is 100.
    const auto level = [&](const Messages &before, bool reset_call, bool cc7) {
        SoundFontSynth *s = make(sine_font({}));
        // Full volume first, so that a reset which left the volume alone would be heard. The
        // power-on case skips this and hears the untouched default.
        if (!before.empty() || reset_call) send_all(s, {{0xB2, 7, 127}, {0xB2, 39, 127}});
        send_all(s, before);
        if (reset_call) soundfont_synth_reset(s);
        render(s, 1024);
        if (cc7) send(s, {0xB2, 7, 100});
        send(s, {0x92, 69, 100});
        render(s, 64);
        return level_db(channel_of(render(s, kRate / 4), 0));
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // This case has an empty message list just like power-on, so its name tells them apart.
        const bool call = std::strcmp(c.name, "the reset call") == 0;
        EXPECT_NEAR(level(c.reset, call, false), level(c.reset, call, true), 0.01);
    }
}

TEST_F(SynthTest, ProgramChangeFallbackSearch) {
    using Preset = std::pair<uint16_t, uint16_t>; // program, bank
    // The drum cases form a chain: each drops the preset that won the case before, so the next
    // choice in the search order has to be found. For program 25, preset 30 is 5 away and 10 is 15
    // away, so 30 wins; 20 and 30 are equally far, and the lower one wins.
    struct Case {
        const char *name;
        std::vector<Preset> presets;
        uint8_t channel;
        int bank_select; // -1: none
        uint8_t program;
        int found; // index into presets, -1: none
    } cases[] = {
        {"exact", {{0, 0}, {25, 8}}, 0, 8, 25, 1},
        {"same program, bank 0", {{0, 0}, {25, 0}}, 0, 8, 25, 1},
        {"program 0 of bank 0", {{0, 0}, {10, 0}, {30, 0}}, 0, 8, 25, 0},
        {"nearer above before farther below", {{10, 0}, {30, 0}}, 0, 8, 25, 1},
        {"below first at equal distance", {{20, 0}, {30, 0}}, 0, 8, 25, 0},
        {"melodic ignores other banks", {{25, 3}, {127, 0}}, 0, 8, 25, 1},
        {"drums: selected bank", {{16, 129}, {16, 128}, {0, 128}, {16, 1}, {0, 1}, {16, 127}, {0, 127}}, 9, 1, 16, 0},
        {"drums: program in 128", {{16, 128}, {0, 128}, {16, 1}, {0, 1}, {16, 127}, {0, 127}}, 9, 1, 16, 0},
        {"drums: program 0 in 128", {{0, 128}, {16, 1}, {0, 1}, {16, 127}, {0, 127}}, 9, 1, 16, 0},
        {"drums: program in bank & 7Fh", {{16, 1}, {0, 1}, {16, 127}, {0, 127}, {16, 0}}, 9, 1, 16, 0},
        {"drums: program 0 in bank & 7Fh", {{0, 1}, {16, 127}, {0, 127}, {16, 0}}, 9, 1, 16, 0},
        {"drums: program in 127", {{16, 127}, {0, 127}, {16, 0}}, 9, 1, 16, 0},
        {"drums: program 0 in 127", {{0, 127}, {16, 0}, {15, 0}}, 9, 1, 16, 0},
        {"drums: no melodic fallback", {{16, 0}, {15, 0}}, 9, 1, 16, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sf2Font font = sine_font({});
        // Without this the font's own preset would take part in the search as a fallback.
        font.presets.clear();
        for (const auto &[program, bank] : c.presets)
            add_preset(font, program, bank);
        SoundFontSynth *s = make(font);
        // The bank goes out before the program change, which is what starts the search under test.
        if (c.bank_select >= 0)
            send(s, {static_cast<uint8_t>(0xB0 | c.channel), 0, static_cast<uint8_t>(c.bank_select)});
        send(s, {static_cast<uint8_t>(0xC0 | c.channel), c.program});
        // enabled holds one bit for each channel, set when the search found a preset.
        EXPECT_EQ((s->enabled >> c.channel) & 1, c.found >= 0 ? 1 : 0);
        if (c.found < 0) {
            send(s, {static_cast<uint8_t>(0x90 | c.channel), 60, 100});
            EXPECT_EQ(soundfont_synth_active_voices(s), 0u) << "a silenced channel plays nothing";
            continue;
        }
        // The engine keeps its presets in sorted order, so its index differs from the one in the
        // case; program and bank are compared instead.
        const SoundFontPreset &p = s->engine->presets[s->channels[c.channel].preset_index];
        EXPECT_EQ(p.preset, c.presets[c.found].first);
        EXPECT_EQ(p.bank, c.presets[c.found].second);
    }
}

TEST_F(SynthTest, SustainPedalHoldsReleasedNotes) {
    // The second case lifts the pedal with a value of 10, not 0: a value that low already counts
    // as up.
    struct Case {
        const char *name;
        Messages held;  // after the note on and the pedal
        Messages lifts; // what ends the hold
    } cases[] = {
        {"note off, pedal up", {{0x80, 69, 0}}, {{0xB0, 64, 0}}},
        {"all notes off, pedal up", {{0xB0, 123, 0}}, {{0xB0, 64, 10}}},
        {"note off, reset all controllers", {{0x80, 69, 0}}, {{0xB0, 121, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SoundFontSynth *s = make(sine_font({}));
        send_all(s, {{0x90, 69, 100}, {0xB0, 64, 127}});
        send_all(s, c.held);
        // Time passes with the key up, so a note that the pedal failed to hold would have moved on
        // to its release.
        render(s, 1024);
        ASSERT_EQ(voices(s).size(), 1u);
        // sustained marks a note whose key is up but which a pedal holds; its envelope stays in
        // the sustain segment.
        EXPECT_EQ(voices(s)[0]->sustained, 1);
        EXPECT_EQ(voices(s)[0]->volume_env.segment, kSegmentSustain);
        send_all(s, c.lifts);
        // The release starts with the message itself, so the voice is still listed and can be read
        // without rendering.
        EXPECT_EQ(voices(s)[0]->volume_env.segment, kSegmentRelease);
        // The state of the pedal is a bit in the channel's data_entry and has to be cleared too.
        EXPECT_EQ(s->channels[0].data_entry & kSustainPedal, 0);
    }
}

// The sostenuto pedal (controller 66) holds exactly the notes whose keys are
// down when it goes down, until it comes up; with the sustain pedal each
// holds what it caught. Keys 60 and 64 on channel 0, key 67 on channel 1;
// after each step, which of them still sound unreleased.
TEST_F(SynthTest, SostenutoHoldsTheNotesSoundingWhenPressed) {
    // Steps of one case share a synthesiser, so pedals and notes carry over from one step to the
    // next.
    struct Step {
        Messages messages;
        bool a, b, c; // keys 60, 64, 67 not yet released
    };
    const struct {
        const char *name;
        std::vector<Step> steps;
    } cases[] = {
        {"a note held, a later one not",
         {{{{0x90, 60, 100}, {0xB0, 66, 127}, {0x90, 64, 100}, {0x80, 60, 0}, {0x80, 64, 0}}, true, false, false},
          {{{0x90, 64, 100}, {0x80, 64, 0}}, true, false, false},
          {{{0xB0, 66, 0}}, false, false, false}}},
        {"with the sustain pedal: each lets go of its own",
         {{{{0x90, 60, 100}, {0xB0, 66, 127}, {0xB0, 64, 127}, {0x90, 64, 100}, {0x80, 60, 0}, {0x80, 64, 0}},
           true, true, false},
          {{{0xB0, 64, 0}}, true, false, false},
          {{{0xB0, 66, 0}}, false, false, false}}},
        {"sostenuto up first, sustain still down",
         {{{{0x90, 60, 100}, {0xB0, 66, 127}, {0xB0, 64, 127}, {0x80, 60, 0}, {0xB0, 66, 0}}, true, false, false},
          {{{0xB0, 64, 0}}, false, false, false}}},
        {"a note only the sustain pedal holds is not caught",
         {{{{0x90, 60, 100}, {0xB0, 64, 127}, {0x80, 60, 0}, {0xB0, 66, 127}, {0xB0, 64, 0}}, false, false, false}}},
        {"a second press catches nothing new",
         {{{{0x90, 60, 100}, {0xB0, 66, 127}, {0x90, 64, 100}, {0xB0, 66, 100}, {0x80, 64, 0}}, true, false, false}}},
        {"all notes off keeps what it holds",
         {{{{0x90, 60, 100}, {0x90, 64, 100}, {0xB0, 66, 127}, {0xB0, 123, 0}}, true, true, false},
          {{{0xB0, 66, 0}}, false, false, false}}},
        {"reset all controllers lets go",
         {{{{0x90, 60, 100}, {0xB0, 66, 127}, {0x80, 60, 0}, {0xB0, 121, 0}}, false, false, false}}},
        {"another channel's pedal holds nothing here",
         {{{{0x91, 67, 100}, {0x90, 60, 100}, {0xB0, 66, 127}, {0x81, 67, 0}}, true, false, false}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A release of 1200 timecents is 2 s, so released notes are still in the table and must be
        // told apart by their segment.
        SoundFontSynth *s = make(sine_font({{sf2_gen(SF2_VOL_RELEASE, 1200)}}));
        int step = 0;
        for (const Step &st : c.steps) {
            SCOPED_TRACE("step " + std::to_string(step++));
            send_all(s, st.messages);
            render(s, 256);
            // Searches every voice, because a key struck twice has two: the old one in its release
            // and the new one. Any voice before the release segment counts as sounding.
            const auto sounding = [&](int channel, int key) {
                for (const SynthVoice *v : voices(s))
                    if (v->channel == channel && v->key == key && v->volume_env.segment < kSegmentRelease) return true;
                return false;
            };
            EXPECT_EQ(sounding(0, 60), st.a);
            EXPECT_EQ(sounding(0, 64), st.b);
            EXPECT_EQ(sounding(1, 67), st.c);
        }
    }
}

TEST_F(SynthTest, NotesOfOneKey) {
    // 0 timecents are a release of 1 s, which keeps the first note in the table while the second
    // plays.
    SoundFontSynth *s = make(sine_font({{sf2_gen(SF2_VOL_RELEASE, 0)}}));
    send(s, {0x90, 69, 100});
    send(s, {0x90, 69, 90}); // the first note is released before the second starts
    ASSERT_EQ(voices(s).size(), 2u);
    EXPECT_EQ(voices(s)[0]->volume_env.segment, kSegmentRelease);
    EXPECT_EQ(voices(s)[1]->volume_env.segment, kSegmentSustain);
    send(s, {0x90, 69, 0}); // velocity 0 releases and starts nothing
    ASSERT_EQ(voices(s).size(), 2u);
    EXPECT_EQ(voices(s)[1]->volume_env.segment, kSegmentRelease);
    // Two seconds outlast the release of 1 s, so both voices must have been freed.
    render(s, kRate * 2);
    EXPECT_EQ(soundfont_synth_active_voices(s), 0u);
    send(s, {0x90, 69, 100});
    send(s, {0xB0, 120, 0}); // all sound off: gone within a few milliseconds
    // 512 frames are about 11.6 ms, far less than the normal release of 1 s.
    render(s, 512);
    EXPECT_EQ(soundfont_synth_active_voices(s), 0u);
}

// All notes off and the four mode messages (omni off and on, mono, poly),
// which end the notes as all notes off does; the sustain pedal holds them.
TEST_F(SynthTest, ModeMessagesEndTheNotes) {
    for (const uint8_t controller : {123, 124, 125, 126, 127}) {
        for (const bool pedal : {false, true}) {
            SCOPED_TRACE(std::to_string(controller) + (pedal ? " with the pedal down" : ""));
            SoundFontSynth *s = make(sine_font({}));
            // The same key on channel 1 shows that the mode messages act on one channel only.
            // Without the pedal, controller 64 is sent with 0, which holds nothing.
            send_all(s, {{0x90, 69, 100}, {0x91, 69, 100}, {0xB0, 64, static_cast<uint8_t>(pedal ? 127 : 0)}});
            send_all(s, {{0xB0, controller, 0}});
            const auto v = voices(s);
            ASSERT_EQ(v.size(), 2u);
            EXPECT_EQ(v[0]->volume_env.segment, pedal ? kSegmentSustain : kSegmentRelease);
            EXPECT_EQ(v[0]->sustained, pedal ? 1 : 0);
            EXPECT_EQ(v[1]->volume_env.segment, kSegmentSustain) << "another channel plays on";
        }
    }
}

// Two zones of exclusive class 1 on keys 42 (closed) and 46 (open), and a
// stereo-like pair of class 2 on key 50 that start together.
TEST_F(SynthTest, ExclusiveClassCutsTheOtherNoteShort) {
    Sf2Font font = sine_font({});
    Sf2Zone &base = font.instruments[0].zones[0];
    // A copy, since base refers to a zone that is replaced below.
    const Sf2Generator sample = base.generators.back();
    const auto zone = [&](uint8_t key, int cls) {
        // The range comes first and the sample last, as the format wants. Sample mode 1 loops, so
        // a note lasts until it is cut, and the 2 s release makes a shorter cut easy to tell.
        return Sf2Zone{{sf2_range(SF2_KEY_RANGE, key, key), sf2_gen(SF2_EXCLUSIVE_CLASS, cls),
                        sf2_gen(SF2_VOL_RELEASE, 1200), sf2_gen(SF2_SAMPLE_MODES, 1), sample}};
    };
    font.instruments[0].zones = {zone(42, 1), zone(46, 1), zone(50, 2), zone(50, 2)};
    SoundFontSynth *s = make(font);
    send(s, {0x92, 46, 100}); // another channel, the same preset
    // The same key on a second channel: both notes are in class 1 of one preset, so key 42 must
    // end the two of them.
    send(s, {0x90, 46, 100});
    render(s, 256);
    send(s, {0x90, 42, 100});
    auto v = voices(s);
    ASSERT_EQ(v.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(v[i]->volume_env.segment, kSegmentRelease);
        // 0.01 x 44100 = 441 samples in place of the zone's own 88200, on both envelopes.
        EXPECT_EQ(v[i]->volume_env.samples, static_cast<int32_t>(0.01 * kRate));
        EXPECT_EQ(v[i]->mod_env.samples, static_cast<int32_t>(0.01 * kRate));
    }
    EXPECT_EQ(v[2]->volume_env.segment, kSegmentSustain);
    render(s, 512);
    EXPECT_EQ(voices(s).size(), 1u) << "the cut notes are gone after 0.01 s";
    // Two zones of class 2 start from one note on and must not cut each other.
    send(s, {0x90, 50, 100});
    v = voices(s);
    ASSERT_EQ(v.size(), 3u); // both halves of the pair, and key 42 of the other class
    for (const SynthVoice *voice : v)
        EXPECT_EQ(voice->volume_env.segment, kSegmentSustain);
}

// The slot of a voice on `channel` and `key` among the kSynthVoices, or -1.
int slot_of(const SoundFontSynth *s, int channel, int key) {
    // Looks only at the regular slots, so a voice that was moved to an extra slot to fade counts
    // as gone.
    for (int i = 0; i < kSynthVoices; ++i)
        if (s->voices[i].preset_index >= 0 && s->voices[i].channel == channel && s->voices[i].key == key) return i;
    return -1;
}

// The voices fading out in the extra slots after a take-over.
std::vector<const SynthVoice *> fading(const SoundFontSynth *s) {
    // The slots from kSynthVoices up to kSynthVoiceSlots hold only voices on their way out.
    std::vector<const SynthVoice *> v;
    for (int i = kSynthVoices; i < kSynthVoiceSlots; ++i)
        if (s->voices[i].preset_index >= 0) v.push_back(&s->voices[i]);
    return v;
}

// Every voice sounding: a new note takes over the releasing voice furthest
// into its release, else the quietest held voice (the oldest of equals),
// also when the pedals hold them all; the voice it took goes on fading out
// for a few milliseconds (it once was dropped, and the new note too).
TEST_F(SynthTest, FullTableTakesOverAVoiceWithAFade) {
    Sf2Font font = sine_font({{sf2_gen(SF2_VOL_RELEASE, 2400)}}); // 4 s
    add_preset(font, 0, 128);                                       // the drum channel plays too
    // Fills every regular slot. A quiet channel of 0xFF matches no note, so all of them are
    // equally loud; otherwise one note gets velocity 60 instead of 100.
    const auto fill = [&](SoundFontSynth *s, uint8_t quiet_channel, uint8_t quiet_key) {
        for (int i = 0; i < kSynthVoices; ++i) {
            // Gives each note its own pair of channel and key, so that none releases another: note
            // 35 is channel 3, key 4.
            const auto channel = static_cast<uint8_t>(i % 16), key = static_cast<uint8_t>(i / 16 * 2);
            send(s, {static_cast<uint8_t>(0x90 | channel), key,
                     static_cast<uint8_t>(channel == quiet_channel && key == quiet_key ? 60 : 100)});
        }
        EXPECT_EQ(soundfont_synth_active_voices(s), static_cast<uint32_t>(kSynthVoices));
        render(s, 64); // past the attack
    };
    // Strikes key 100 on channel 14 and checks that it took the given slot, while the old note
    // lives on in an extra slot.
    const auto expect_taken = [&](SoundFontSynth *s, int slot, uint8_t channel, uint8_t key) {
        ASSERT_GE(slot, 0);
        send(s, {0x9E, 100, 100});
        EXPECT_EQ(s->voices[slot].channel, 14);
        EXPECT_EQ(s->voices[slot].key, 100);
        EXPECT_EQ(s->voices[slot].volume_env.segment, kSegmentSustain);
        const auto f = fading(s);
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(f[0]->channel, channel);
        EXPECT_EQ(f[0]->key, key);
        EXPECT_EQ(f[0]->volume_env.segment, kSegmentRelease);
        // At most 0.005 x 44100, cut to 220, plus one: 221 samples instead of the 4 s release.
        EXPECT_LE(f[0]->volume_env.samples, static_cast<int32_t>(0.005 * kRate) + 1);
        render(s, 512);
        EXPECT_TRUE(fading(s).empty()) << "faded out";
        // With the fade over, the total is back to a full table.
        EXPECT_EQ(soundfont_synth_active_voices(s), static_cast<uint32_t>(kSynthVoices));
    };
    {
        SCOPED_TRACE("the releasing voice furthest into its release");
        SoundFontSynth *s = make(font);
        fill(s, 0xFF, 0);
        const int first = slot_of(s, 3, 4), second = slot_of(s, 5, 6);
        // This note is released 640 frames before the other, so it is further into its release and
        // has to give way, though both are releasing.
        send(s, {0x85, 6, 0});
        render(s, 640);
        send(s, {0x83, 4, 0}); // released later, so less far in
        expect_taken(s, second, 5, 6);
        EXPECT_EQ(s->voices[first].key, 4);
    }
    {
        SCOPED_TRACE("the quietest held voice");
        SoundFontSynth *s = make(font);
        fill(s, 7, 10);
        expect_taken(s, slot_of(s, 7, 10), 7, 10);
    }
    {
        SCOPED_TRACE("the oldest of equally loud held voices");
        SoundFontSynth *s = make(font);
        fill(s, 0xFF, 0);
        // Note 0 is channel 0, key 0, the first one struck by fill.
        expect_taken(s, slot_of(s, 0, 0), 0, 0);
        send(s, {0x9E, 102, 100}); // then the next oldest
        // The counter has already moved on, so the newest voice has the number just below it.
        EXPECT_EQ(s->voices[slot_of(s, 14, 102)].play_index, s->play_counter - 1);
        // Channel 1, key 0 was struck second, so it was the oldest left and is gone from the
        // regular slots.
        EXPECT_EQ(slot_of(s, 1, 0), -1);
    }
    {
        SCOPED_TRACE("notes the sustain and sostenuto pedals hold");
        SoundFontSynth *s = make(font);
        for (uint8_t ch = 0; ch < 16; ++ch)
            send(s, {static_cast<uint8_t>(0xB0 | ch), 64, 127});
        fill(s, 0xFF, 0);
        // The sostenuto pedals go down after the notes, since they catch only keys that are down
        // at that moment.
        for (uint8_t ch = 0; ch < 16; ++ch)
            send(s, {static_cast<uint8_t>(0xB0 | ch), 66, 127});
        for (int i = 0; i < kSynthVoices; ++i)
            send(s, {static_cast<uint8_t>(0x80 | i % 16), static_cast<uint8_t>(i / 16 * 2), 0});
        // The key is up for each of them and a pedal holds them all, so no voice is releasing and
        // the choice falls to the oldest.
        for (int i = 0; i < kSynthVoices; ++i)
            ASSERT_EQ(s->voices[i].sustained, 1);
        expect_taken(s, slot_of(s, 0, 0), 0, 0);
    }
}

TEST_F(SynthTest, LoopUntilReleasePlaysOnToTheSampleEnd) {
    for (const int modes : {1, 3}) {
        SCOPED_TRACE(modes);
        SoundFontSynth *s = make(sine_font({{sf2_gen(SF2_SAMPLE_MODES, modes), sf2_gen(SF2_VOL_RELEASE, 1200)}}));
        send(s, {0x90, 69, 100});
        render(s, kRate / 2); // five times the sample's length
        ASSERT_EQ(soundfont_synth_active_voices(s), 1u);
        send(s, {0x80, 69, 0});
        render(s, kRate / 5); // the 0.1 s sample has ended, the 2 s release has not
        // Mode 1 goes on looping through the 2 s release. Mode 3 leaves the loop at the note off,
        // reaches the end of the sample and frees the voice.
        EXPECT_EQ(soundfont_synth_active_voices(s), modes == 3 ? 0u : 1u);
    }
    // No loop at all: the note ends with its sample while the key is held.
    SoundFontSynth *s = make(sine_font({{sf2_gen(SF2_SAMPLE_MODES, 0)}}));
    send(s, {0x90, 69, 100});
    render(s, kRate / 5);
    EXPECT_EQ(soundfont_synth_active_voices(s), 0u);
}

TEST_F(SynthTest, FloatToSixteenBits) {
    // The expected values are x times 32767.5, cut towards zero and limited to 16 bits: 0.5 gives
    // 16383.75, so 16383, and 1.0 gives 32767. Only the negative side reaches -32768.
    const struct {
        float x;
        int16_t out;
    } cases[] = {{0.0f, 0},          {1.0f, 32767},      {1.00002f, 32767},   {1.0000152f, 32767}, {2.0f, 32767},
                 {-1.0f, -32767},    {-1.00005f, -32768}, {-1.0000457f, -32768}, {-3.0f, -32768},   {0.5f, 16383},
                 {-0.5f, -16383},    {1.0f / 32767.5f, 1}, {-1.0f / 32767.5f, -1}};
    for (const auto &c : cases)
        EXPECT_EQ(soundfont_float_to_int16(c.x), c.out) << c.x;
}

// Sixty-four keys struck at once at full velocity sum far past full scale;
// the output bends them below it instead of clipping, and a single note
// stays below the bend, its level exactly the mix gain's.
TEST_F(SynthTest, DenseChordStaysBelowFullScale) {
    SoundFontSynth *s = make(sine_font({}));
    for (uint8_t ch = 0; ch < kSynthChannels; ++ch)
        send(s, {static_cast<uint8_t>(0xB0 | ch), 7, 127});
    // Spreads the keys over the channels by key modulo 16, each channel being at volume 127 by
    // now.
    for (uint8_t key = 36; key < 100; ++key)
        send(s, {static_cast<uint8_t>(0x90 | key % 16), key, 127});
    const std::vector<int16_t> out = render(s, kRate / 2);
    int16_t peak = 0;
    for (const int16_t v : out)
        peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(v)));
    // A peak of 32767 would mean that the output had run into the limit of 16 bits.
    EXPECT_LT(peak, 32767);
    EXPECT_GT(peak, 0.7 * 32767) << "held up to the ceiling";
    EXPECT_GT(level_db(channel_of(out, 0)), -12.0);
    // Up to the knee the output is the mix times the mix gain; beyond it the curve flattens
    // towards the ceiling, with the same shape for both signs.
    const struct {
        float mix, out;
    } levels[] = {{0.0f, 0.0f}, {1.0f, kSynthMixGain}, {-3.0f, -3.0f * kSynthMixGain},
                  {kSynthKnee / kSynthMixGain, kSynthKnee}, {1000.0f, kSynthCeiling}, {-1000.0f, -kSynthCeiling}};
    for (const auto &l : levels)
        EXPECT_NEAR(soundfont_output_level(l.mix), l.out, 1e-6) << l.mix;
    EXPECT_LT(soundfont_output_level(4.0f), soundfont_output_level(5.0f)) << "still rising past the knee";
}

TEST_F(SynthTest, MixingAddsWithSaturation) {
    // Two equal synthesisers play the same note, so what the first renders alone is exactly what
    // the second adds to the buffer.
    SoundFontSynth *a = make(sine_font({}));
    SoundFontSynth *b = make(sine_font({}));
    for (SoundFontSynth *s : {a, b})
        send(s, {0x90, 69, 127});
    const std::vector<int16_t> alone = render(a, 1000);
    std::vector<int16_t> mixed(alone.size());
    // Both channels of a frame get the same value, and the sign changes from one frame to the
    // next, so both limits can be reached.
    for (size_t i = 0; i < mixed.size(); ++i)
        mixed[i] = static_cast<int16_t>(i % 4 < 2 ? 32000 : -32000);
    // The last argument of 1 adds to the buffer; 0 overwrites it.
    soundfont_synth_render(b, mixed.data(), 1000, 1);
    int clipped = 0;
    for (size_t i = 0; i < mixed.size(); ++i) {
        const int sum = (i % 4 < 2 ? 32000 : -32000) + alone[i];
        // A sum past the range must stop at its limit and not wrap round: 32000 + 1000 gives
        // 32767.
        EXPECT_EQ(mixed[i], std::clamp(sum, -32768, 32767));
        clipped += sum > 32767 || sum < -32768;
    }
    // Proves that the note was loud enough, above 767, for the limit to come into play at all.
    EXPECT_GT(clipped, 0);
    // No synthesiser: overwriting clears the buffer, mixing leaves it.
    std::vector<int16_t> buffer(8, 1234);
    soundfont_synth_render(nullptr, buffer.data(), 4, 1);
    EXPECT_EQ(buffer, std::vector<int16_t>(8, 1234));
    soundfont_synth_render(nullptr, buffer.data(), 4, 0);
    EXPECT_EQ(buffer, std::vector<int16_t>(8, 0));
}

TEST_F(SynthTest, ResetFadesEveryVoiceAndRestoresTheChannels) {
    SoundFontSynth *s = make(sine_font({}));
    // Leaves two notes, a pan, a bend and a pedal held down, so that the reset has something of
    // each kind to undo.
    send_all(s, {{0x90, 60, 100}, {0x91, 62, 100}, {0xB1, 10, 0}, {0xE1, 0, 0x50}, {0xB0, 64, 127}});
    soundfont_synth_reset(s);
    // The sustain pedal on channel 0 is down, but a reset releases that note all the same.
    for (const SynthVoice *v : voices(s))
        EXPECT_EQ(v->volume_env.segment, kSegmentRelease);
    EXPECT_EQ(s->channels[1].pan, 8192);
    EXPECT_EQ(s->channels[1].pitch_wheel, 8192);
    EXPECT_EQ(s->channels[0].data_entry, 0);
    render(s, 512);
    EXPECT_EQ(soundfont_synth_active_voices(s), 0u);
    const std::vector<int16_t> out = render(s, 512);
    // Once the fades are over the output must be exact zeros, with no remainder.
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t v) { return v == 0; }));
}

// A note cut by a reset or all sound off fades within a few milliseconds:
// no step between two samples is larger than the tone's own steepest one.
TEST_F(SynthTest, ResetsAndAllSoundOffDoNotClick) {
    const struct Case {
        const char *name;
        Bytes message; // empty: soundfont_synth_reset
    } cases[] = {
        {"system reset", {0xFF}},
        {"General MIDI System On", {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}},
        {"GS Reset", {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}},
        {"XG System On", {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}},
        {"all sound off", {0xB0, 120, 0}},
        {"the reset call", {}},
    };
    // The largest step between neighbouring samples; a click would show as a step far above the
    // tone's own.
    const auto steepest = [](const std::vector<double> &x) {
        double most = 0;
        for (size_t i = 1; i < x.size(); ++i)
            most = std::max(most, std::fabs(x[i] - x[i - 1]));
        return most;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SoundFontSynth *s = make(sine_font({}));
        send(s, {0x90, 69, 127});
        render(s, 1000);
        // 441 frames are 10 ms, more than four periods of the tone, so its steepest point is among
        // them.
        const std::vector<double> before = channel_of(render(s, 441), 0);
        if (c.message.empty())
            soundfont_synth_reset(s);
        else
            EXPECT_EQ(send(s, c.message), 1);
        const std::vector<double> after = channel_of(render(s, 441), 0); // 10 ms
        EXPECT_EQ(soundfont_synth_active_voices(s), 0u);
        // Joined, so that the step from the last sample before the message to the first one after
        // it is measured too.
        std::vector<double> joined = before;
        joined.insert(joined.end(), after.begin(), after.end());
        // The fade may be at most 5 percent steeper than the tone itself.
        EXPECT_LE(steepest(joined), 1.05 * steepest(before));
        // The first 100 samples after the cut, about 2.3 ms, must still be heard; a note that
        // stopped dead would leave them silent.
        EXPECT_GT(level_db({after.begin(), after.begin() + 100}), level_db(before) - 15) << "it fades, not stops";
    }
}

} // namespace
