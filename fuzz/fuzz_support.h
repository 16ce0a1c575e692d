#pragma once
// Shared by the libFuzzer targets and their seed maker: a private scratch
// folder, whole-file writes, a powered-on plain machine and operand reads.
#include <cstddef>
#include <cstdint>
#include <string>

// A fresh folder under $TMPDIR (or /tmp), made on first use and removed when
// the process exits. Ends without a slash.
const std::string &fuzz_scratch_dir();
// Replaces the file at `path` with `size` bytes; aborts when the host cannot
// write it, since every later result would be meaningless.
void fuzz_write_file(const std::string &path, const void *data, size_t size);
// A plain PC-9801VX, initialised and reset once.
void fuzz_power_on();
// Reports a broken invariant and aborts, which libFuzzer records as a crash.
[[noreturn]] void fuzz_fail(const char *what);

// An input read as operands from the front, 0 past its end.
struct FuzzInput {
    const uint8_t *data;
    size_t size, at = 0;
    uint8_t next() { return at < size ? data[at++] : 0; }
    uint16_t next16() { return uint16_t(next() | next() << 8); }
    uint32_t next24() { return uint32_t(next16()) | uint32_t(next()) << 16; }
    bool more() const { return at < size; }
};
