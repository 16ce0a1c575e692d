#pragma once
// Encodes 16-bit PCM as an Ogg Vorbis stream with libvorbisenc, the way a
// compressed SoundFont stores its samples.
#include <cstdint>
#include <optional>
#include <vector>

// `samples` as one stream of `channels` channels (every channel the same
// signal). `last_granule`, when given, replaces the granule position of the
// final packet, so the stream claims that many frames.
std::vector<uint8_t> ogg_vorbis_encode(const std::vector<int16_t> &samples, uint32_t rate = 44100,
                                       int channels = 1, std::optional<int64_t> last_granule = {});
// `count` samples of a sine of `period` samples at three-quarter scale.
std::vector<int16_t> sine_samples(uint32_t count, double period);
