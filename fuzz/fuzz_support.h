#pragma once
// Shared by the libFuzzer targets and their seed maker: a private scratch
// folder, whole-file writes and a powered-on plain machine.
#include <cstddef>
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
