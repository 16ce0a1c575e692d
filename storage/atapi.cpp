// The CD-ROM's ATAPI packet commands and the CD audio player. A packet
// arrives as twelve bytes through the IDE data port; every command ends in
// one of four completion forms (good, data, check condition, illegal
// request) and leaves its sense for REQUEST SENSE. Sectors come from the
// unit's SxSI slot and the image's track list.
#include <algorithm>
#include <cstring>

#include "bus/event.h"
#include "core/machine_config.h"
#include "storage/cd_image.h"
#include "storage/ide.h"
#include "storage/sxsi.h"

namespace {

constexpr uint32_t kUserData = 2048;
constexpr uint32_t kSyncBytes = 12;
constexpr uint32_t kHeaderBytes = 4;
constexpr uint32_t kEdcEccOffset = 2064;
constexpr uint32_t kEdcEccBytes = 288;
constexpr uint32_t kLeadIn = 150;            // the 2 s before LBA 0 in MSF addresses
constexpr uint32_t kSourceRate = 44100;      // CD audio frames per second
constexpr uint32_t kFramesPerSector = kIdeAudioSectorSize / 4;
constexpr uint32_t kAudioUnit = 2;           // only this unit's CD-ROM plays audio
constexpr uint32_t kBinaryMsfLimit = 1151999; // the largest frame count of a binary MSF
constexpr uint32_t kBcdMsfLimit = 450000;     // 100 minutes: BCD minutes run out

// audio_status values as READ SUB-CHANNEL reports them.
constexpr uint32_t kAudioPlaying = 0x11;
constexpr uint32_t kAudioPaused = 0x12;
constexpr uint32_t kAudioDone = 0x13;
constexpr uint32_t kAudioError = 0x14;
constexpr uint32_t kAudioNone = 0x15;

// media bits
constexpr uint8_t kMediaDisc = 0x01;
constexpr uint8_t kMediaUnreported = 0x02;

// Polls of TEST UNIT READY while a changed disc waits to go in: the first
// brings the insert to a second from now, the seventh and later ones to
// almost at once, so a driver that polls gets its disc promptly.
constexpr int32_t kFirstPollMs = 1000;
constexpr int32_t kLatePollClocks = 500;
constexpr uint32_t kLatePoll = 7;
uint32_t unit_polls;

// The audio resampler's position between output frames; not part of the
// saved state (a load restarts it at a frame boundary).
struct CddaResampler {
    uint32_t phase;
    int32_t sum[2];
    uint32_t taken;
};
CddaResampler resampler;

// Small generator for the jitter READ SUB-CHANNEL adds to a stopped position.
uint32_t jitter_seed = 0x2545F491u;

// ---- Completion forms ------------------------------------------------------------

void set_sense(IdeDevice &d, uint8_t key, uint8_t asc, uint8_t ascq = 0) {
    d.sense_key = key;
    d.asc = asc;
    d.ascq = ascq;
    d.error = uint8_t((d.error & 0x0F) | key << 4);
}

void good(IdeDevice &d) {
    d.count = 3;
    d.status = uint8_t((d.status & 0x26) | kIdeDrdy | kIdeDsc);
    d.error = 0;
    d.sense_key = d.asc = d.ascq = 0;
    d.direction = 0;
    ide_raise_interrupt(d);
}

void check_condition(IdeDevice &d) {
    d.count = 3;
    d.status = uint8_t((d.status & 0x46) | kIdeDsc | kIdeErr);
    d.direction = 0;
    d.packet_more = 0;
    ide_raise_interrupt(d);
}

void fail(IdeDevice &d, uint8_t key, uint8_t asc) {
    set_sense(d, key, asc);
    check_condition(d);
}

void illegal_request(IdeDevice &d) {
    fail(d, 0x05, 0x24);
}

// `size` bytes of the buffer go to the host. Nothing to send ends the
// command at once, so a zero allocation length cannot leave the host
// waiting on a data phase that never comes.
void data(IdeDevice &d, uint32_t size, uint8_t phase_status = kIdeDsc | kIdeDrq) {
    if (size == 0) return good(d);
    d.count = 2;
    d.status = uint8_t((d.status & 0x46) | phase_status);
    d.error = 0;
    d.sense_key = d.asc = d.ascq = 0;
    d.cylinder = uint16_t(size);
    d.direction = kIdeToHost;
    d.buf_pos = 0;
    d.buf_size = size;
    ide_raise_interrupt(d);
}

// ---- Fields and addresses ------------------------------------------------------------

uint32_t be16(const uint8_t *p) {
    return uint32_t(p[0]) << 8 | p[1];
}
uint32_t be24(const uint8_t *p) {
    return uint32_t(p[0]) << 16 | be16(p + 1);
}
uint32_t be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | be24(p + 1);
}
void put_be16(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void put_be32(uint8_t *p, uint32_t v) {
    put_be16(p, v >> 16);
    put_be16(p + 2, v);
}

uint8_t to_bcd(uint32_t v) {
    return uint8_t((v / 10) << 4 | (v % 10));
}
uint32_t from_bcd(uint8_t v) {
    return (v >> 4) * 10 + (v & 0x0F);
}

// An MSF field of a command: minutes, seconds, frames as frames.
uint32_t msf_frames(const IdeDevice &d, const uint8_t *p) {
    const auto field = [&](uint8_t v) { return d.nec_mode ? from_bcd(v) : uint32_t(v); };
    return field(p[0]) * 4500 + field(p[1]) * 75 + field(p[2]);
}

// 00h, M, S, F of `frames`, in BCD with nec_mode; frame counts past what
// the form can carry read as its largest value.
void put_msf(const IdeDevice &d, uint8_t *p, uint32_t frames) {
    p[0] = 0;
    if (d.nec_mode) {
        if (frames >= kBcdMsfLimit) {
            p[1] = 0xFF, p[2] = 0x59, p[3] = 0x74;
            return;
        }
        p[1] = to_bcd(frames / 4500), p[2] = to_bcd(frames / 75 % 60), p[3] = to_bcd(frames % 75);
        return;
    }
    if (frames > kBinaryMsfLimit) {
        p[1] = 0xFF, p[2] = 0x3B, p[3] = 0x4A;
        return;
    }
    p[1] = uint8_t(frames / 4500), p[2] = uint8_t(frames / 75 % 60), p[3] = uint8_t(frames % 75);
}

// ---- The slot and its disc ---------------------------------------------------------

SxsiDevice *cd_slot(const IdeDevice &d) {
    SxsiDevice *slot = sxsi_get_device(d.drive);
    return slot && slot->device_type == SXSI_DEVICE_CDROM ? slot : nullptr;
}

bool has_disc(const IdeDevice &d) {
    const SxsiDevice *slot = cd_slot(d);
    return (d.media & kMediaDisc) && slot && (slot->flags & kSxsiAttached);
}

struct TrackList {
    const CdImageTrack *track = nullptr;
    int count = 0;
    const CdImageTrack *lead_out = nullptr;
};

TrackList tracks_of(const SxsiDevice *slot) {
    TrackList list;
    if (!slot || !(slot->flags & kSxsiAttached)) return list;
    list.track = sxsi_cd_get_tracks(slot, &list.count);
    list.lead_out = sxsi_cd_lead_out(slot);
    if (!list.track || !list.lead_out) list = TrackList{};
    return list;
}

// The track holding `lba`, or null outside every track.
const CdImageTrack *track_at(const TrackList &list, uint32_t lba) {
    for (int i = 0; i < list.count; ++i)
        if (lba >= list.track[i].first && lba <= list.track[i].last) return &list.track[i];
    return nullptr;
}

// ---- Audio ----------------------------------------------------------------------------

void stop_audio(IdeDevice &d) {
    ide_state.cdda_playing &= uint8_t(~(1u << (d.drive & 3)));
    d.audio_status = kAudioDone;
    d.audio_left = 0;
}

void end_audio(IdeDevice &d, uint32_t status) {
    ide_state.cdda_playing &= uint8_t(~(1u << (d.drive & 3)));
    d.audio_status = status;
}

void play(IdeDevice &d, uint32_t lba, uint32_t length) {
    ide_state.cdda_playing |= uint8_t(1u << (d.drive & 3));
    d.audio_status = kAudioPlaying;
    d.audio_lba = lba;
    d.audio_left = length;
    d.audio_frames = 0;
    resampler = CddaResampler{};
    good(d);
}

// The audio sector buffer is used up: the next sector, silence over a data
// track, or the end of the play. False when the play ended.
bool refill_audio(IdeDevice &d) {
    SxsiDevice *slot = cd_slot(d);
    if (!slot || !(slot->flags & kSxsiAttached)) {
        end_audio(d, kAudioError);
        return false;
    }
    if (d.audio_left == 0) {
        end_audio(d, kAudioDone);
        return false;
    }
    if (machine_config.cd_data_skip) {
        const TrackList list = tracks_of(slot);
        const CdImageTrack *t = track_at(list, d.audio_lba);
        if (t && t->adr_control != kCdTrackAudio) {
            std::memset(d.audio_buffer, 0, sizeof d.audio_buffer);
            const bool last = t == &list.track[list.count - 1];
            d.audio_lba = last ? list.lead_out->index1 : (t + 1)->index1;
            d.audio_frames = kFramesPerSector;
            return true;
        }
    }
    if (sxsi_cd_read_raw(slot, d.audio_lba, d.audio_buffer) != 0) {
        end_audio(d, kAudioError);
        return false;
    }
    ++d.audio_lba;
    --d.audio_left;
    d.audio_frames = kFramesPerSector;
    return true;
}

// One stereo source frame of the buffer, the one `audio_frames` points at.
void source_frame(const IdeDevice &d, int32_t (&out)[2]) {
    const uint8_t *p = d.audio_buffer + (kFramesPerSector - d.audio_frames) * 4;
    out[0] = int16_t(uint16_t(p[0] | p[1] << 8));
    out[1] = int16_t(uint16_t(p[2] | p[3] << 8));
}

// ---- Sector transfers ------------------------------------------------------------

// One 2048-byte sector of a READ; the host reading its last word asks for
// the next one.
void read_transfer(IdeDevice &d) {
    SxsiDevice *slot = cd_slot(d);
    if (slot) slot->media_status = 0;
    if (!slot || sxsi_read(d.drive, d.packet_lba, d.buffer, kUserData) != kSxsiOk) return fail(d, 0x05, 0x21);
    if (machine_config.cd_ecc && slot->media_status == 2) return fail(d, 0x03, 0x11);
    ++d.packet_lba;
    --d.packet_left;
    d.packet_more = d.packet_left != 0;
    data(d, kUserData, kIdeDrq);
}

// A raw sector of a data track. An image stored without raw data gets the
// sync, header and EDC a mode 1 sector carries, around its user data.
bool raw_data_sector(IdeDevice &d, SxsiDevice *slot, uint32_t lba, uint8_t *raw) {
    if (sxsi_cd_read_raw(slot, lba, raw) == 0) return true;
    if (sxsi_read(d.drive, lba, raw + kSyncBytes + kHeaderBytes, kUserData) != kSxsiOk) return false;
    raw[0] = 0x00;
    std::memset(raw + 1, 0xFF, 10);
    raw[11] = 0x00;
    const uint32_t at = lba + kLeadIn;
    raw[12] = to_bcd(at / 4500 % 100);
    raw[13] = to_bcd(at / 75 % 60);
    raw[14] = to_bcd(at % 75);
    raw[15] = 1;
    const uint32_t edc = cd_edc(raw, kEdcEccOffset);
    for (int i = 0; i < 4; ++i)
        raw[kEdcEccOffset + i] = uint8_t(edc >> (8 * i));
    std::memset(raw + kEdcEccOffset + 4, 0, kEdcEccBytes - 4);
    return true;
}

// READ CD: the first sector in the fields CDB[9] selects, the rest as READ.
void read_cd(IdeDevice &d, uint32_t lba, uint32_t count, uint8_t fields) {
    if (count == 0) return good(d);
    SxsiDevice *slot = cd_slot(d);
    if (!slot) return fail(d, 0x05, 0x21);
    const TrackList list = tracks_of(slot);
    const CdImageTrack *t = track_at(list, lba);
    uint8_t raw[kCdRawSector];
    uint32_t size = 0;
    if (t && t->adr_control != kCdTrackAudio) {
        if (!raw_data_sector(d, slot, lba, raw)) return fail(d, 0x05, 0x21);
        const auto take = [&](uint32_t from, uint32_t bytes) {
            std::memcpy(d.buffer + size, raw + from, bytes);
            size += bytes;
        };
        if ((fields & 0x80) && (fields & 0x20)) take(0, kSyncBytes);
        if (fields & 0x20) take(kSyncBytes, kHeaderBytes);
        if ((fields & 0x50) == 0x40) {
            std::memset(d.buffer + size, 0, 8);
            size += 8;
        }
        if (fields & 0x10) take(kSyncBytes + kHeaderBytes, kUserData);
        if (fields & 0x08) take(kEdcEccOffset, kEdcEccBytes);
    } else {
        if (sxsi_cd_read_raw(slot, lba, d.buffer) != 0) return fail(d, 0x05, 0x21);
        size = kCdRawSector;
    }
    d.packet_lba = lba + 1;
    d.packet_left = count - 1;
    d.packet_more = d.packet_left != 0;
    data(d, size);
}

// ---- Commands -----------------------------------------------------------------------

void test_unit_ready(IdeDevice &d) {
    if (has_disc(d)) {
        if (!(d.media & kMediaUnreported)) {
            unit_polls = 0;
            return good(d);
        }
        d.media &= uint8_t(~kMediaUnreported);
        return fail(d, 0x02, d.nec_mode ? 0x28 : 0x3A);
    }
    if (sxsi_cd_change_pending(d.drive)) {
        ++unit_polls;
        if (unit_polls == 1)
            event_set_ms(EVENT_CD_CHANGE, kFirstPollMs, sxsi_cd_reinsert_event, EVENT_FROM_NOW);
        else if (unit_polls >= kLatePoll)
            event_set(EVENT_CD_CHANGE, kLatePollClocks, sxsi_cd_reinsert_event, EVENT_FROM_NOW);
    }
    fail(d, 0x02, 0x3A);
}

void request_sense(IdeDevice &d, uint32_t allocation) {
    uint8_t *b = d.buffer;
    std::memset(b, 0, 18);
    b[0] = 0x70;
    b[2] = d.sense_key;
    b[7] = 0x0B;
    b[12] = d.asc;
    b[13] = d.ascq;
    d.sense_key = d.asc = d.ascq = 0;
    data(d, std::min<uint32_t>(18, allocation));
}

void inquiry(IdeDevice &d, uint32_t allocation) {
    static constexpr uint8_t kHead[8] = {0x05, 0x80, 0x00, 0x21, 0x1F, 0x00, 0x00, 0x00};
    static constexpr char kText[] = "NEC     CD-ROM DRIVE:98 1.0 ";
    std::memcpy(d.buffer, kHead, sizeof kHead);
    std::memcpy(d.buffer + 8, kText, 28);
    data(d, std::min<uint32_t>(36, allocation));
}

// CDB[4]: bit 0 Start, bit 1 LoEj. The disc never leaves the drive.
void start_stop_unit(IdeDevice &d, uint8_t control) {
    stop_audio(d);
    if ((control & 0x02) || control > 0x0F) return illegal_request(d);
    if (has_disc(d)) return good(d);
    fail(d, 0x02, 0x3A);
}

void read_capacity(IdeDevice &d) {
    const SxsiDevice *slot = cd_slot(d);
    if (!slot) return fail(d, 0x02, 0x3A);
    const int64_t total = (slot->flags & kSxsiAttached) ? slot->total_sectors : 0;
    put_be32(d.buffer, uint32_t(std::max<int64_t>(total - 1, 0)));
    put_be32(d.buffer + 4, kUserData);
    data(d, 8);
}

void read10(IdeDevice &d, uint32_t lba, uint32_t count) {
    if (count == 0) return fail(d, 0x0B, 0x00);
    d.packet_lba = lba;
    d.packet_left = count;
    read_transfer(d);
}

void seek(IdeDevice &d, uint32_t lba) {
    stop_audio(d);
    const TrackList list = tracks_of(cd_slot(d));
    if (list.lead_out && lba < list.lead_out->index1) d.audio_lba = lba;
    good(d);
}

void read_sub_channel(IdeDevice &d, const uint8_t *cdb) {
    if (!has_disc(d)) return fail(d, 0x02, 0x3A);
    uint8_t *b = d.buffer;
    std::memset(b, 0, 16);
    b[1] = uint8_t(d.audio_status);
    if (!(cdb[2] & 0x40)) return data(d, std::min<uint32_t>(4, be16(cdb + 7)));
    if (cdb[3] != 0x01) return illegal_request(d);
    b[3] = 0x12;
    b[4] = 0x01;
    if (d.audio_status != kAudioNone) {
        uint32_t at = d.audio_lba;
        if (d.audio_status == kAudioPaused || d.audio_status == kAudioDone) {
            jitter_seed ^= jitter_seed << 13, jitter_seed ^= jitter_seed >> 17, jitter_seed ^= jitter_seed << 5;
            at += jitter_seed & 7;
        }
        const TrackList list = tracks_of(cd_slot(d));
        const CdImageTrack *t = track_at(list, at);
        if (!t && list.count) t = at >= list.lead_out->index1 ? &list.track[list.count - 1] : &list.track[0];
        if (t) {
            b[5] = t->adr_control;
            b[6] = t->number;
        }
        b[7] = 0x01;
        put_msf(d, b + 8, at + kLeadIn);
        put_msf(d, b + 12, t && at > t->index1 ? at - t->index1 : 0);
    }
    data(d, std::min<uint32_t>(16, be16(cdb + 7)));
}

void read_toc(IdeDevice &d, const uint8_t *cdb) {
    const TrackList list = tracks_of(cd_slot(d));
    if (!list.count) return fail(d, 0x02, 0x3A);
    const bool msf = cdb[1] & 0x02;
    const uint32_t allocation = be16(cdb + 7);
    uint8_t *b = d.buffer;
    const auto put_address = [&](uint8_t *p, uint32_t lba) {
        if (msf)
            put_msf(d, p, lba + kLeadIn);
        else
            put_be32(p, lba);
    };
    uint32_t size = 0;
    switch (cdb[9] >> 6) {
    case 0: {
        const uint32_t first = cdb[6] ? cdb[6] : 1;
        size = 4;
        const auto descriptor = [&](const CdImageTrack &t) {
            uint8_t *p = b + size;
            p[0] = 0;
            p[1] = t.adr_control;
            p[2] = t.number;
            p[3] = 0;
            put_address(p + 4, t.index1);
            size += 8;
        };
        for (int i = 0; i < list.count; ++i)
            if (list.track[i].number >= first) descriptor(list.track[i]);
        CdImageTrack lead_out = *list.lead_out;
        lead_out.adr_control = 0x10;
        descriptor(lead_out);
        put_be16(b, size - 2);
        b[2] = 1;
        b[3] = list.track[list.count - 1].number;
        break;
    }
    case 1: {
        static constexpr uint8_t kSession[8] = {0x00, 0x0A, 0x01, 0x01, 0x00, 0x14, 0x01, 0x00};
        std::memcpy(b, kSession, sizeof kSession);
        put_address(b + 8, 0);
        size = 12;
        break;
    }
    default: return illegal_request(d);
    }
    d.media &= uint8_t(~kMediaUnreported);
    data(d, std::min(size, allocation));
}

void get_configuration(IdeDevice &d, uint32_t allocation) {
    std::memset(d.buffer, 0, 512);
    d.buffer[7] = 0x08;
    d.buffer[10] = 0x03;
    data(d, allocation ? std::min<uint32_t>(allocation, 512) : 12);
}

void pause_resume(IdeDevice &d, uint8_t resume) {
    if ((resume & 1) && d.audio_status == kAudioPaused) {
        ide_state.cdda_playing |= uint8_t(1u << (d.drive & 3));
        d.audio_status = kAudioPlaying;
    } else if (!(resume & 1) && d.audio_status == kAudioPlaying) {
        ide_state.cdda_playing &= uint8_t(~(1u << (d.drive & 3)));
        d.audio_status = kAudioPaused;
    }
    good(d);
}

struct ModePage {
    uint8_t code;
    uint8_t size;
    uint8_t current[20];
    uint8_t changeable[20];
};
constexpr ModePage kModePages[] = {
    {0x01, 8, {0x01, 0x06}, {0x00, 0x00, 0x37, 0xFF}},
    {0x0D, 8, {0x0D, 0x06, 0x00, 0x00, 0x00, 0x3C, 0x00, 0x4B}, {0x00, 0x00, 0x00, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF}},
    {0x0E, 16, {0x0E, 0x0E, 0x04, 0x00, 0x00, 0x00, 0x00, 0x4B, 0x01, 0xFF, 0x02, 0xFF},
     {0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x0F, 0xFF, 0x0F, 0xFF}},
    {0x0F, 16, {0x0F, 0x10, 0x00, 0x00, 0x11, 0x18}, {0x0F, 0x10}},
    {0x2A, 20, {0x2A, 0x12, 0x00, 0x00, 0x71, 0x65, 0x29, 0x07, 0x02, 0xC2, 0x00, 0xFF, 0x00, 0x80, 0x02, 0xC2},
     {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0xC2, 0x00, 0x02, 0x00, 0x00, 0x02, 0xC2}},
};

// Medium type byte of the mode parameter header.
uint8_t medium_type(const IdeDevice &d) {
    if (!has_disc(d)) return 0x70;
    const TrackList list = tracks_of(cd_slot(d));
    bool audio = false, other = false;
    for (int i = 0; i < list.count; ++i)
        (list.track[i].adr_control == kCdTrackAudio ? audio : other) = true;
    if (audio) return other ? 0x03 : 0x02;
    return 0x01;
}

void mode_sense(IdeDevice &d, const uint8_t *cdb) {
    const uint8_t page = cdb[2] & 0x3F;
    const bool changeable = cdb[2] & 0x40;
    uint8_t *b = d.buffer;
    std::memset(b, 0, 8);
    b[2] = medium_type(d);
    uint32_t size = 8;
    const auto add = [&](const ModePage &p) {
        std::memcpy(b + size, changeable ? p.changeable : p.current, p.size);
        size += p.size;
    };
    if (page == 0x3F) {
        for (const ModePage &p : kModePages)
            if (p.code != 0x0F) add(p);
    } else {
        const ModePage *found = nullptr;
        for (const ModePage &p : kModePages)
            if (p.code == page) found = &p;
        if (!found) return illegal_request(d);
        add(*found);
        if (page == 0x0F && !changeable) d.nec_mode = 1;
    }
    size = std::min(size, be16(cdb + 7));
    put_be16(b, size >= 2 ? size - 2 : 0);
    data(d, size);
}

} // namespace

void atapi_packet_command(IdeDevice &d, const uint8_t (&cdb)[12]) {
    switch (cdb[0]) {
    case 0x00: return test_unit_ready(d);
    case 0x03: return request_sense(d, cdb[4]);
    case 0x12: return inquiry(d, cdb[4]);
    case 0x1B: return start_stop_unit(d, cdb[4]);
    case 0x1E: return good(d); // PREVENT/ALLOW MEDIUM REMOVAL
    case 0x25: return read_capacity(d);
    case 0x28: return read10(d, be32(cdb + 2), be16(cdb + 7));
    case 0x2B: return seek(d, be32(cdb + 2));
    case 0x42: return read_sub_channel(d, cdb);
    case 0x43: return read_toc(d, cdb);
    case 0x45: return play(d, be32(cdb + 2), be16(cdb + 7)); // PLAY AUDIO(10)
    case 0x46: return get_configuration(d, be16(cdb + 7));
    case 0x47: { // PLAY AUDIO MSF
        const uint32_t start = msf_frames(d, cdb + 3), end = msf_frames(d, cdb + 6);
        return play(d, start > kLeadIn ? start - kLeadIn : 0, end > start ? end - start : 0);
    }
    case 0x4B: return pause_resume(d, cdb[8]);
    case 0x55: // MODE SELECT(10): saving pages is refused, the data is not taken
        if (cdb[1] & 0x01) return illegal_request(d);
        return good(d);
    case 0x5A: return mode_sense(d, cdb);
    case 0xB9: { // READ CD MSF
        const uint32_t start = msf_frames(d, cdb + 3), end = msf_frames(d, cdb + 6);
        return read_cd(d, start > kLeadIn ? start - kLeadIn : 0, end > start ? end - start : 0, cdb[9]);
    }
    case 0xBE: return read_cd(d, be32(cdb + 2), be24(cdb + 6), cdb[9]);
    default: // unknown (BDh among them): aborted command
        d.sense_key = 0x0B;
        d.asc = d.ascq = 0;
        d.error = kIdeAbrt;
        return check_condition(d);
    }
}

void atapi_read_next(IdeDevice &d) {
    read_transfer(d);
}

void ide_cdda_mix(void *, int32_t *pcm, uint32_t frames) {
    IdeDevice &d = ide_unit(kAudioUnit);
    const uint32_t rate = machine_config.sample_rate;
    if (!(ide_state.cdda_playing & (1u << kAudioUnit)) || rate == 0) return;
    if (d.type != kIdeCdrom) return end_audio(d, kAudioError);
    if (d.audio_frames > kFramesPerSector) d.audio_frames = 0;
    // vol_cdda (0-255) alone: the host output applies the master volume to
    // the whole mix, so applying it here too would square it.
    const int64_t gain = machine_config.vol_cdda;
    constexpr int64_t kFullGain = 255;
    const auto emit = [&](int32_t left, int32_t right) {
        pcm[0] += int32_t(left * gain / kFullGain);
        pcm[1] += int32_t(right * gain / kFullGain);
        pcm += 2;
        --frames;
    };
    CddaResampler &r = resampler;
    while (frames > 0) {
        if (d.audio_frames == 0 && !refill_audio(d)) return;
        int32_t s[2];
        source_frame(d, s);
        if (rate >= kSourceRate) {
            // Zero-order hold: each output frame repeats the current source
            // frame until the phase has stepped past one source period.
            emit(s[0], s[1]);
            r.phase += kSourceRate;
            if (r.phase >= rate) {
                r.phase -= rate;
                --d.audio_frames;
            }
        } else {
            // Every source frame that falls into an output frame counts alike.
            r.sum[0] += s[0];
            r.sum[1] += s[1];
            ++r.taken;
            --d.audio_frames;
            r.phase += rate;
            if (r.phase >= kSourceRate) {
                r.phase -= kSourceRate;
                emit(r.sum[0] / int32_t(r.taken), r.sum[1] / int32_t(r.taken));
                r = CddaResampler{r.phase, {0, 0}, 0};
            }
        }
    }
}
