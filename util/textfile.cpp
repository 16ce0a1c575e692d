/*
 * Reads a file through one refillable buffer and hands it out line by line. Opening inspects the
 * first bytes, seeks back to where the text starts and keeps the file handle until close. Line
 * reading then takes single bytes, refilling the buffer whenever it runs dry.
 */
#include "util/textfile.h"

#include <new>
#include <vector>

#include "util/file.h"

struct TextFile {
    FileHandle *file = nullptr;
    std::vector<uint8_t> buffer;
    uint32_t pos = 0;
    // Unread bytes from pos on; 0 makes the next read refill the buffer.
    uint32_t left = 0;
};

namespace {

// The next byte, or -1 at the end of the file.
int next_byte(TextFile &t) {
    if (t.left == 0) {
        t.left = uint32_t(file_read(t.file, t.buffer.data(), t.buffer.size()));
        t.pos = 0;
        if (t.left == 0) return -1;
    }
    t.left--;
    return t.buffer[t.pos++];
}

// The byte that would come next, without taking it.
int peek_byte(TextFile &t) {
    const int c = next_byte(t);
    // Even after a refill pos is at least 1 here, so stepping back stays inside the buffer.
    if (c >= 0) {
        t.pos--;
        t.left++;
    }
    return c;
}

} // namespace

TextFile *textfile_open(const char *path, uint32_t buffer_size, uint64_t max_size) {
    if (!path || !*path) return nullptr;
    FileHandle *file = max_size ? file_open_read_capped(path, max_size) : file_open_read(path);
    if (!file) return nullptr;
    uint8_t head[4] = {};
    const size_t got = file_read(file, head, sizeof head);
    uint32_t start = 0;
    if (got >= 2 && ((head[0] == 0xFF && head[1] == 0xFE) || (head[0] == 0xFE && head[1] == 0xFF))) {
        file_close(file);
        return nullptr;
    }
    if (got >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) start = 3;
    if (file_seek(file, start, FILE_SEEK_SET) != int64_t(start)) {
        file_close(file);
        return nullptr;
    }
    TextFile *t = new (std::nothrow) TextFile;
    if (!t) {
        file_close(file);
        return nullptr;
    }
    t->file = file;
    // 1023 becomes 1020; 100 stays 100 and is raised to 256 below.
    buffer_size &= ~3u;
    try {
        t->buffer.resize(buffer_size < 256 ? 256 : buffer_size);
    } catch (const std::bad_alloc &) {
        textfile_close(t);
        return nullptr;
    }
    return t;
}

int textfile_read_line(TextFile *t, char *out, uint32_t capacity) {
    if (capacity) out[0] = 0;
    if (!t) return 1;
    int c = next_byte(*t);
    if (c < 0) return 1;
    uint32_t n = 0;
    // Bytes that do not fit are still consumed, so the next call starts on a new line.
    for (; c >= 0 && c != '\r' && c != '\n'; c = next_byte(*t))
        if (n + 1 < capacity) out[n++] = char(c);
    // After a lone CR the peeked byte stays unread, as it belongs to the next line.
    if (c == '\r' && peek_byte(*t) == '\n') next_byte(*t);
    if (capacity) out[n] = 0;
    return 0;
}

void textfile_close(TextFile *t) {
    if (!t) return;
    file_close(t->file);
    delete t;
}
