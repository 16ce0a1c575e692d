#pragma once
// Sequential decoding of one mono Ogg Vorbis stream held in memory, on libogg
// and libvorbis directly, for the sample cache. Streams whose identification
// and set-up headers are the same bytes (the samples of one SoundFont are
// commonly encoded alike) share one decoder set-up: libvorbis builds its
// codebooks once per set-up, and that is most of what the first decode of a
// stream costs.
#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kVorbisSetups = 16;

struct VorbisSetup;
struct VorbisSetupTable {
    VorbisSetup *setups[kVorbisSetups];
    uint32_t count;
};
struct VorbisDecoder;

// A closed decoder, or null when memory runs out.
VorbisDecoder *soundfont_vorbis_create();
// Closes and frees a decoder; null is ignored.
void soundfont_vorbis_free(VorbisDecoder *decoder);
// Opens the stream of `size` bytes at `data` (kept by the caller while the
// decoder is open); false, and nothing left open, for anything but a mono
// Ogg Vorbis stream.
bool soundfont_vorbis_open(VorbisDecoder *decoder, VorbisSetupTable *table, const uint8_t *data, size_t size);
// Decodes up to `count` further samples into `dest`; fewer only at the end
// of the stream or where it is damaged (then 0). Gaps in the data are skipped.
uint32_t soundfont_vorbis_read(VorbisDecoder *decoder, int16_t *dest, uint32_t count);
void soundfont_vorbis_close(VorbisDecoder *decoder);
// Frees the shared set-ups; no decoder may be open on them.
void soundfont_vorbis_free_setups(VorbisSetupTable *table);
