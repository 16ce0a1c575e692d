// The 24 format and rate converters from decoded WAV frames to signed
// 16-bit output: 8/16-bit, mono/stereo in and out, equal rates, box
// averaging down and hold-with-blend up.
#include <algorithm>
#include <array>
#include <utility>

#include "sound/wave.h"

namespace {

// Converts WAV frames to 16-bit output one buffer at a time. pcmconv_setup checks the format,
// derives the step and stores one of the 24 instantiations of convert in the decoder; that
// function then runs until the input or the room in the output ends. Read position, frames left,
// phase and accumulators live in the WaveDecoder, so a later call can carry on from them, and
// setup has to come before the first conversion.
constexpr int64_t kUnit = 4096; // one period in phase units

enum Rate { EQUAL = 0, DOWN = 1, UP = 2 };

int16_t clamp16(int64_t v) {
    return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
}

// One input frame as the output channels see it: 8-bit data is unsigned,
// offset 128; a stereo frame heard in mono is the mean of its channels.
template <bool StereoIn, bool Wide, bool StereoOut> void read_frame(const uint8_t *p, int32_t v[2]) {
    // Both widths end in the signed 16-bit range: 8-bit 0, 128 and 255 become -32768, 0 and 32512,
    // and 16-bit data is taken low byte first.
    auto channel = [p](int c) -> int32_t {
        if constexpr (Wide)
            return static_cast<int16_t>(p[2 * c] | (p[2 * c + 1] << 8));
        else
            return p[c] * 256 - 32768;
    };
    if constexpr (!StereoIn) {
        v[0] = v[1] = channel(0);
    } else if constexpr (StereoOut) {
        v[0] = channel(0);
        v[1] = channel(1);
    } else {
        // The sum is taken in 32 bits, so two full-scale channels cannot overflow it; the shift
        // rounds down.
        v[0] = v[1] = (channel(0) + channel(1)) >> 1;
    }
}

template <bool StereoIn, bool Wide, bool StereoOut, Rate R>
int16_t *convert(WaveDecoder *d, int16_t *out, int16_t *end) {
    constexpr int kOut = StereoOut ? 2 : 1;
    constexpr uint32_t kInBytes = (StereoIn ? 2 : 1) * (Wide ? 2 : 1);
    const uint8_t *p = d->read_position;
    uint32_t left = d->frames_left;
    int64_t *acc[2] = {&d->accumulator_left, &d->accumulator_right};
    int32_t v[2];

    if constexpr (R == EQUAL) {
        // A frame needs room for all its output channels, so stereo output is never cut between
        // left and right.
        for (; left && end - out >= kOut; --left, p += kInBytes, out += kOut) {
            read_frame<StereoIn, Wide, StereoOut>(p, v);
            for (int c = 0; c < kOut; ++c) out[c] = static_cast<int16_t>(v[c]);
        }
    } else if constexpr (R == DOWN) {
        // Here step is the part of an output period one input frame covers, and phase the part
        // still to be filled. At half the rate step is 2048: frame a adds a x 2048 and leaves
        // phase 2048, then frame b completes the period with (a x 2048 + b x 2048) >> 12, the
        // mean.
        const int64_t step = d->step;
        int64_t phase = d->phase;
        for (; left && end - out >= kOut; --left, p += kInBytes) {
            read_frame<StereoIn, Wide, StereoOut>(p, v);
            if (phase > step) {
                for (int c = 0; c < kOut; ++c) *acc[c] += v[c] * step;
                phase -= step;
                continue;
            }
            // The frame reaches the end of the period: phase units of it finish this output and
            // the other step - phase units open the next.
            for (int c = 0; c < kOut; ++c) {
                out[c] = clamp16((*acc[c] + v[c] * phase) >> 12);
                *acc[c] = v[c] * (step - phase);
            }
            phase = kUnit - (step - phase);
            out += kOut;
        }
        d->phase = phase;
    } else {
        // Here step is the length of an input frame in output periods, at least 4096, and phase
        // what is left of the held sample. With step 6144 and phase 0, frame a is written once and
        // leaves 2048; frame b gives (a + b) / 2, leaves 4096 and is written once more: three
        // outputs from two frames.
        const int64_t step = d->step;
        int64_t phase = d->phase;
        for (;;) {
            if (phase <= kUnit) {
                if (!left || end - out < kOut) break;
                read_frame<StereoIn, Wide, StereoOut>(p, v);
                const int64_t w = kUnit - phase;
                for (int c = 0; c < kOut; ++c) {
                    out[c] = clamp16((*acc[c] * phase + v[c] * w) >> 12);
                    *acc[c] = v[c];
                }
                --left;
                p += kInBytes;
                phase = step - w;
                out += kOut;
            }
            // The held sample, as often as the output rate asks for it.
            for (; phase >= kUnit; phase -= kUnit, out += kOut) {
                // Repeats not yet written stay counted in phase, which is saved for the next call.
                if (end - out < kOut) goto full;
                for (int c = 0; c < kOut; ++c) out[c] = clamp16(*acc[c]);
            }
            if (!left) break;
        }
    full:
        d->phase = phase;
    }
    d->read_position = p;
    d->frames_left = left;
    return out;
}

template <size_t... I> constexpr std::array<PcmConvertFn, 24> make_table(std::index_sequence<I...>) {
    // I = (s + 2 w + 4 o) x 3 + r
    return {convert<((I / 3) & 1) != 0, ((I / 3) & 2) != 0, ((I / 3) & 4) != 0, static_cast<Rate>(I % 3)>...};
}

} // namespace

const std::array<PcmConvertFn, 24> pcmconv_table = make_table(std::make_index_sequence<24>{});

int pcmconv_setup(WaveDecoder *d, uint32_t output_rate, uint32_t output_channels) {
    auto in_range = [](uint32_t rate) { return rate >= kPcmConvMinRate && rate <= kPcmConvMaxRate; };
    if (!in_range(output_rate) || !in_range(d->rate) || (d->channels != 1 && d->channels != 2) ||
        (d->bits != 8 && d->bits != 16) || (output_channels != 1 && output_channels != 2))
        return 1;
    Rate r = EQUAL;
    if (output_rate != d->rate) {
        // The division truncates: 44100 to 48000 gives 4458.
        d->step = output_rate * 4096u / d->rate;
        if (output_rate < d->rate) {
            d->phase = kUnit;
            r = DOWN;
        } else {
            r = UP;
        }
    }
    // Has to match the order in make_table: 16-bit stereo to mono, downwards, is (1 + 2 + 0) x 3 +
    // 1 = 10.
    const uint32_t index = ((d->channels == 2) + 2 * (d->bits == 16) + 4 * (output_channels == 2)) * 3 + r;
    d->convert = pcmconv_table[index];
    return 0;
}
