#pragma once
// A buffered line reader for text files: CUE and CloneCD sheets, the key
// map. A UTF-8 byte-order mark is skipped; a file that starts with a UTF-16
// mark cannot be read as lines of bytes and is refused.
#include <cstdint>

struct TextFile;

// Opens `path` read-only with a buffer of `buffer_size` bytes (rounded down
// to a multiple of 4, at least 256). `max_size` non-zero refuses larger
// files. Null when the file cannot be opened or is refused.
TextFile *textfile_open(const char *path, uint32_t buffer_size, uint64_t max_size = 0);
// The next line without its CR, LF or CR LF ending, at most capacity - 1
// bytes (the rest of a longer line is dropped), terminated: 0, or 1 at the
// end of the file (the output is then the empty text).
int textfile_read_line(TextFile *file, char *out, uint32_t capacity);
void textfile_close(TextFile *file);
