// Ogg Vorbis streams of the sample cache, decoded with shared set-ups.
#include "midi/soundfont_vorbis.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include <ogg/ogg.h>
#include <vorbis/codec.h>

// The identification and set-up header bytes it was made from, and the
// decoder set-up libvorbis made of them (its codebooks built on first use).
struct VorbisSetup {
    std::vector<uint8_t> key;
    vorbis_info info;
};

struct VorbisDecoder {
    const uint8_t *data;
    size_t size;
    size_t position; // bytes handed to the page reader
    ogg_sync_state sync;
    ogg_stream_state stream;
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_info own; // when no shared set-up holds the stream's
    vorbis_info *info;
    bool open;
};

namespace {

constexpr size_t kFeed = 16384; // bytes handed to the page reader at a time

// The next page of the stream; false at its end.
bool next_page(VorbisDecoder &d, ogg_page &page) {
    for (;;) {
        const int got = ogg_sync_pageout(&d.sync, &page);
        if (got == 1) return true;
        if (got < 0) continue; // bytes skipped to the next page
        if (d.position >= d.size) return false;
        const size_t n = std::min(kFeed, d.size - d.position);
        char *buffer = ogg_sync_buffer(&d.sync, static_cast<long>(n));
        if (!buffer) return false;
        std::memcpy(buffer, d.data + d.position, n);
        ogg_sync_wrote(&d.sync, static_cast<long>(n));
        d.position += n;
    }
}

// The stream's next packet: 1, 0 at its end, -1 for a gap in the data.
int next_packet(VorbisDecoder &d, ogg_packet &packet) {
    for (;;) {
        const int got = ogg_stream_packetout(&d.stream, &packet);
        if (got != 0) return got;
        ogg_page page;
        if (!next_page(d, page)) return 0;
        ogg_stream_pagein(&d.stream, &page);
    }
}

// The set-up of these headers: a shared one, a new shared one, or the
// decoder's own when the table is full. Null when they are not Vorbis
// headers of a mono stream.
vorbis_info *find_setup(VorbisDecoder &d, VorbisSetupTable &table, ogg_packet *headers) {
    std::vector<uint8_t> key(headers[0].packet, headers[0].packet + headers[0].bytes);
    key.insert(key.end(), headers[2].packet, headers[2].packet + headers[2].bytes);
    for (uint32_t i = 0; i < table.count; ++i)
        if (table.setups[i]->key == key) return &table.setups[i]->info;
    vorbis_info info;
    vorbis_comment comment;
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
    bool ok = true;
    for (int i = 0; i < 3 && ok; ++i)
        ok = vorbis_synthesis_headerin(&info, &comment, &headers[i]) == 0;
    vorbis_comment_clear(&comment);
    if (!ok || info.channels != 1) {
        vorbis_info_clear(&info);
        return nullptr;
    }
    if (table.count < kVorbisSetups) {
        auto *setup = new (std::nothrow) VorbisSetup{std::move(key), info};
        if (setup) {
            table.setups[table.count++] = setup;
            return &setup->info;
        }
    }
    d.own = info;
    return &d.own;
}

} // namespace

VorbisDecoder *soundfont_vorbis_create() {
    return new (std::nothrow) VorbisDecoder{};
}

void soundfont_vorbis_free(VorbisDecoder *decoder) {
    if (!decoder) return;
    soundfont_vorbis_close(decoder);
    delete decoder;
}

bool soundfont_vorbis_open(VorbisDecoder *d, VorbisSetupTable *table, const uint8_t *data, size_t size) {
    soundfont_vorbis_close(d);
    if (size < 4 || std::memcmp(data, "OggS", 4) != 0) return false;
    d->data = data;
    d->size = size;
    d->position = 0;
    ogg_sync_init(&d->sync);
    ogg_page page;
    if (!next_page(*d, page)) {
        ogg_sync_clear(&d->sync);
        return false;
    }
    ogg_stream_init(&d->stream, ogg_page_serialno(&page));
    ogg_stream_pagein(&d->stream, &page);
    // The three headers; their bytes stay valid until the next page is read,
    // so each is copied out.
    std::vector<uint8_t> bytes[3];
    ogg_packet headers[3];
    bool ok = true;
    for (int i = 0; i < 3 && ok; ++i) {
        ok = next_packet(*d, headers[i]) == 1;
        if (ok) {
            bytes[i].assign(headers[i].packet, headers[i].packet + headers[i].bytes);
            headers[i].packet = bytes[i].data();
        }
    }
    d->own = vorbis_info{};
    d->info = ok ? find_setup(*d, *table, headers) : nullptr;
    if (!d->info || vorbis_synthesis_init(&d->dsp, d->info) != 0) {
        if (d->info == &d->own) vorbis_info_clear(&d->own);
        ogg_stream_clear(&d->stream);
        ogg_sync_clear(&d->sync);
        return false;
    }
    vorbis_block_init(&d->dsp, &d->block);
    d->open = true;
    return true;
}

uint32_t soundfont_vorbis_read(VorbisDecoder *d, int16_t *dest, uint32_t count) {
    if (!d->open) return 0;
    uint32_t done = 0;
    while (done < count) {
        float **pcm = nullptr;
        const int ready = vorbis_synthesis_pcmout(&d->dsp, &pcm);
        if (ready > 0) {
            const uint32_t n = std::min(count - done, static_cast<uint32_t>(ready));
            for (uint32_t i = 0; i < n; ++i)
                dest[done + i] = static_cast<int16_t>(std::clamp(std::lrint(pcm[0][i] * 32768.0f), -32768L, 32767L));
            vorbis_synthesis_read(&d->dsp, static_cast<int>(n));
            done += n;
            continue;
        }
        ogg_packet packet;
        const int got = next_packet(*d, packet);
        if (got < 0) continue; // a gap: decoding resumes after it
        if (got == 0) break;
        if (vorbis_synthesis(&d->block, &packet) == 0) vorbis_synthesis_blockin(&d->dsp, &d->block);
    }
    return done;
}

void soundfont_vorbis_close(VorbisDecoder *d) {
    if (!d || !d->open) return;
    vorbis_block_clear(&d->block);
    vorbis_dsp_clear(&d->dsp);
    if (d->info == &d->own) vorbis_info_clear(&d->own);
    ogg_stream_clear(&d->stream);
    ogg_sync_clear(&d->sync);
    d->open = false;
}

void soundfont_vorbis_free_setups(VorbisSetupTable *table) {
    for (uint32_t i = 0; i < table->count; ++i) {
        vorbis_info_clear(&table->setups[i]->info);
        delete table->setups[i];
    }
    table->count = 0;
}
