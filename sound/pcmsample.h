#pragma once
// Whole WAV files decoded once to mono 16-bit at the output rate, and a
// mixer that plays any of them, one-shot or looping, as a stream renderer.
// The classic OPNA rhythm unit and the AMD-98 drums play through it.
#include <cstddef>
#include <cstdint>

// A sample with no data is not loaded.
struct PcmSample {
    int16_t *data;   // mono, at the output rate
    uint32_t length; // frames
};

// PcmSampleVoice.flags
enum : uint32_t {
    PCMSAMPLE_PAN_MASK = 0x03,  // 0 silent (still advancing), 1 left, 2 right, 3 both
    PCMSAMPLE_PAN_LEFT = 0x01,
    PCMSAMPLE_PAN_RIGHT = 0x02,
    PCMSAMPLE_PAN_BOTH = 0x03,
    PCMSAMPLE_LOOP = 0x04,
};

struct PcmSampleVoice {
    const int16_t *position; // next frame to play
    uint32_t frames_left;
    PcmSample sample;        // start and length; a PcmSample is copied in whole
    uint32_t flags;          // pan and loop
    int32_t volume;          // 4096 = unity
};

inline constexpr uint32_t kPcmSampleVoices = 8;

struct PcmSampleMixer {
    uint32_t playing; // bit i: voice i sounds
    uint32_t end_bit; // voices i are visited while 1 << i is below this (63: six, 15: four)
    PcmSampleVoice voices[kPcmSampleVoices];
};

// Decodes a WAV image to mono at `rate`: 0, or 1 with the sample untouched.
int pcmsample_decode(PcmSample *sample, const uint8_t *image, size_t size, uint32_t rate);
// The same from a file: 1 for a missing, empty or unreadable file.
int pcmsample_load_file(PcmSample *sample, const char *path, uint32_t rate);
// Frees the data and empties the sample.
void pcmsample_free(PcmSample *sample);

// Stream renderer (user = PcmSampleMixer): adds the playing voices.
void pcmsample_mix(void *mixer, int32_t *pcm, uint32_t frames);
