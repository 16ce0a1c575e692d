/*
 * Gives a target one scratch folder per process, whole-file writes and a freshly reset machine; a
 * failed folder or file call ends in fuzz_fail.
 */
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "machine/pccore.h"
#include "tests/machine/plain_machine.h"

namespace {

std::string make_scratch_dir() {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pc98fuzz.XXXXXX";
    // mkdtemp replaces the six X in place, so it needs the string's own writable buffer.
    if (!mkdtemp(pattern.data())) fuzz_fail("cannot make a scratch folder");
    return pattern;
}

} // namespace

const std::string &fuzz_scratch_dir() {
    // Never destroyed, so that the exit handler that removes the folder can
    // still read its name.
    static const std::string *const dir = [] {
        const std::string *made = new std::string(make_scratch_dir());
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(fuzz_scratch_dir(), ignored);
        });
        return made;
    }();
    return *dir;
}

void fuzz_write_file(const std::string &path, const void *data, size_t size) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) fuzz_fail("cannot create a scratch file");
    const bool whole = size == 0 || std::fwrite(data, 1, size, f) == size;
    // fclose is tested first so that the file is closed even after a short write; its flush can
    // fail too.
    if (std::fclose(f) != 0 || !whole) fuzz_fail("cannot write a scratch file");
}

void fuzz_power_on() {
    configure_plain_machine(machine_config);
    pccore_init();
    pccore_reset();
}

// abort skips the exit handlers, so a failed run leaves its scratch folder behind.
void fuzz_fail(const char *what) {
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}
