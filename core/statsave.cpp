// The chunk calls every chunk coder makes: one chunk at a time, written
// through or read from the open state file (or from the chunk's bytes the
// load already holds in memory).
#include "core/statsave.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "util/file.h"
#include "util/text.h"

namespace {

// The bytes go to the image in memory when the handle has one, else to the file.
bool put(StatsaveHandle *h, const void *data, size_t len) {
    // A short write counts as a failure, so a full disk shows up here.
    if (!h->image) return file_write(h->file, data, len) == len;
    const auto *bytes = static_cast<const uint8_t *>(data);
    h->image->insert(h->image->end(), bytes, bytes + len);
    return true;
}

// The header goes out twice: with size 0 when the chunk opens, to hold its 16 bytes, and with the
// true size when the chunk closes.
bool write_header(StatsaveHandle *h) { return put(h, &h->header, sizeof(h->header)); }

bool writes_out(const StatsaveHandle *h) { return h->file || h->image; }

} // namespace

// A failure replaces the whole state with kStatsaveFailed. That also clears the writing and open
// bits, so later writes, reads, skips and closes on this handle all return -1.
int statsave_write(StatsaveHandle *h, const void *data, size_t len) {
    if (!h || (h->state & kStatsaveFailed) || !(h->state & kStatsaveWriting)) return -1;
    if (!(h->state & kStatsaveChunkOpen)) {
        h->state |= kStatsaveChunkOpen;
        h->position = 0;
        h->header.size = 0;
        if (writes_out(h) && !write_header(h)) {
            h->state = kStatsaveFailed;
            return -1;
        }
    }
    // The test comes after the opening step, so a write of no bytes still leaves a chunk with its
    // header and no data.
    if (!len) return 0;
    // Comparing against the room left keeps the 32-bit position from wrapping, which adding len
    // first could not detect.
    if (len > UINT32_MAX - h->position || (writes_out(h) && !put(h, data, len))) {
        h->state = kStatsaveFailed;
        return -1;
    }
    h->position += uint32_t(len);
    h->header.size = std::max(h->header.size, h->position);
    return 0;
}

int statsave_read(StatsaveHandle *h, void *buffer, size_t len) {
    if (!h || !(h->state & kStatsaveChunkOpen) || (h->state & kStatsaveWriting)) return -1;
    // The first test keeps size - len from wrapping below zero. With size 10 and position 8, a len
    // of 4 fails as 8 > 6, and a len of 12 already fails the first test.
    if (len > h->header.size || h->position > h->header.size - len) return -1;
    if (!len) return 0;
    if (h->memory) {
        std::memcpy(buffer, h->memory + h->position, len);
    } else if (file_read(h->file, buffer, len) != len) {
        return -1;
    }
    h->position += uint32_t(len);
    return 0;
}

int statsave_skip(StatsaveHandle *h, size_t len) {
    if (!h || !(h->state & kStatsaveChunkOpen) || (h->state & kStatsaveWriting)) return -1;
    if (len > h->header.size || h->position > h->header.size - len) return -1;
    if (!h->memory) {
        // The target is counted from the chunk's header, not from the current file position, and
        // is 64-bit because chunk_start is.
        const uint64_t to = h->chunk_start + kStatsaveChunkHeaderSize + h->position + len;
        if (file_seek(h->file, int64_t(to), FILE_SEEK_SET) != int64_t(to)) return -1;
    }
    h->position += uint32_t(len);
    return 0;
}

int statsave_write_disk_path(StatsaveHandle *h, const char *path, int32_t type, int32_t read_only) {
    uint8_t record[kStatsaveDiskPathSize] = {};
    if (path && *path) {
        text_copy(reinterpret_cast<char *>(record), path, kStatsaveDiskPathCapacity);
        std::memcpy(record + 4096, &type, 4);
        std::memcpy(record + 4100, &read_only, 4);
        // The image is opened only for its date. If that fails, the date bytes stay zero and the
        // record is still written.
        if (FileHandle *file = file_open_read(path)) {
            FileDate date{};
            FileTime time{};
            if (file_get_datetime(file, &date, &time) == 0) {
                std::memcpy(record + 4104, &date.year, 2);
                record[4106] = date.month;
                record[4107] = date.day;
                record[4108] = time.hour;
                record[4109] = time.minute;
                record[4110] = time.second;
            }
            file_close(file);
        }
    }
    return statsave_write(h, record, sizeof(record));
}

int statsave_read_disk_path(StatsaveHandle *h, StatsaveDiskPath *out) {
    uint8_t record[kStatsaveDiskPathSize];
    *out = {};
    if (statsave_read(h, record, sizeof(record))) return -1;
    // One byte less than the capacity is copied, so the zero set above ends even a path that fills
    // its field.
    std::memcpy(out->path, record, sizeof(out->path) - 1);
    std::memcpy(&out->type, record + 4096, 4);
    std::memcpy(&out->read_only, record + 4100, 4);
    return 0;
}

int statsave_close_chunk(StatsaveHandle *h) {
    if (!h || (h->state & kStatsaveFailed)) return -1;
    if (!(h->state & kStatsaveChunkOpen)) return 0;
    // The next header follows from the recorded size, not from position, so data a reader left
    // untaken is passed over. A chunk at 32 with 20 data bytes gives 32 + 16 + 32 = 80.
    const uint64_t next = h->chunk_start + kStatsaveChunkHeaderSize + statsave_padded_size(h->header.size);
    if (h->state & kStatsaveWriting) {
        static const uint8_t zeros[16] = {};
        // The padding is 0 to 15 bytes, so the 16 zeros always suffice.
        const size_t pad = size_t(statsave_padded_size(h->header.size) - h->header.size);
        if (h->image) {
            // The header again, now that the size is known.
            put(h, zeros, pad);
            // The pointer is taken after the padding is appended, since growing the vector may
            // move its bytes. chunk_start serves as an index here, so the image must begin at file
            // offset 0.
            std::memcpy(h->image->data() + h->chunk_start, &h->header, sizeof(h->header));
            h->state &= ~kStatsaveChunkOpen;
            h->chunk_start = next;
            return 0;
        }
        // Padding comes first, while the file still stands at the end of the data. The last seek
        // returns from the rewritten header to where the next chunk begins.
        const bool ok = file_write(h->file, zeros, pad) == pad &&
                        file_seek(h->file, int64_t(h->chunk_start), FILE_SEEK_SET) == int64_t(h->chunk_start) &&
                        write_header(h) && file_seek(h->file, int64_t(next), FILE_SEEK_SET) == int64_t(next);
        if (!ok) {
            h->state = kStatsaveFailed;
            return -1;
        }
    } else if (next > h->file_size) {
        // Reading past the end: the next header read fails on its own.
        h->state &= ~kStatsaveChunkOpen;
        h->chunk_start = next;
        return 0;
    } else if (file_seek(h->file, int64_t(next), FILE_SEEK_SET) != int64_t(next)) {
        h->state = kStatsaveFailed;
        return -1;
    }
    h->state &= ~kStatsaveChunkOpen;
    h->chunk_start = next;
    return 0;
}
