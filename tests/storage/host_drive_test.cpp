// The headless host driving a guest as a user would: keys typed at a given
// frame reach a guest that waits for them, and a floppy changed mid-run is
// what the guest reads next. Both paths, the plug-in table and the core
// descriptor, with what the guest shows read off the last frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/run_command.h"
#include "tests/storage/boot_disk.h"
#include "tests/storage/floppy_images.h"
#include "tests/storage/hdd_images.h"

extern const uint8_t host_keys_guest_program[];
extern const size_t host_keys_guest_program_size;
extern const uint8_t host_swap_guest_program[];
extern const size_t host_swap_guest_program_size;

namespace {

// A 2HD floppy with `program` in sector 1 and `data` at the start of sector 2.
std::string write_floppy(const ScratchDir &dir, const std::string &name, const uint8_t *program, size_t size,
                         const std::string &data) {
    const FloppyGeometry geometry = floppy_media_geometry(FloppyMedia::k2HD);
    std::vector<uint8_t> flat(size_t{geometry.tracks} * geometry.sectors * geometry.sector_size);
    std::memcpy(flat.data(), program, std::min<size_t>(size, geometry.sector_size));
    std::memcpy(flat.data() + geometry.sector_size, data.data(), data.size());
    const std::string path = dir.path(name);
    write_file(path, floppy_headerless(floppy_split(flat, geometry)));
    return path;
}

// Runs the host with `arguments` and the last frame as `picture`.
void run_host(const std::string &arguments, const std::string &picture) {
    int status = -1;
    const std::string out = run_command(std::string("'") + PC98HOST_PATH + "' --lib '" + PC98_LIBRARY_PATH + "' run " +
                                            arguments + " --png '" + picture + "' 2>&1",
                                        status);
    EXPECT_EQ(status, 0) << arguments << ":\n" << out;
}

TEST(HostDrive, TypedKeysReachAGuestThatWaitsForThem) {
    ScratchDir dir;
    const std::string floppy = write_floppy(dir, "keys.hdm", host_keys_guest_program, host_keys_guest_program_size, "");
    const std::string picture = dir.path("keys.png");
    for (const char *path : {"", "--core "}) {
        SCOPED_TRACE(path);
        // Two bursts: letters, a shifted one, digits and punctuation, then
        // named keys; each key takes four frames.
        run_host(std::string(path) + "--frames 300 --media '{\"fdd0\":\"" + floppy +
                     "\"}' --keys '120:aZ09 -.' --keys '200:{Return}{Escape}{F1}{Up}{Tab}x'",
                 picture);
        EXPECT_EQ(picture_row(picture, 0), "aZ09 -.<1C><00><62><3A><0F>x");
    }
}

// Every printable ASCII character typed with --keys arrives as that
// character: each goes as the PC-98 (JIS) key and SHIFT state that give it,
// whatever host keyboard layout the options choose ("=" is SHIFT and "-",
// "@" a key of its own, "_" SHIFT and the key beside right SHIFT). The guest
// writes 80 characters a row.
TEST(HostDrive, EveryPrintableCharacterArrivesAsTyped) {
    ScratchDir dir;
    const std::string floppy = write_floppy(dir, "keys.hdm", host_keys_guest_program, host_keys_guest_program_size, "");
    const std::string picture = dir.path("keys.png");
    std::string printable, typed;
    for (char c = 0x20; c < 0x7F; ++c) {
        printable += c;
        typed += c == '{' ? "{{" : c == '\'' ? "'\\''" : std::string(1, c); // for the shell's single quotes
    }
    const struct {
        const char *arguments;
    } cases[] = {{""}, {"--core "}, {"--options '{\"keyboard_layout\":\"us101\"}' "}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments);
        run_host(std::string(c.arguments) + "--frames 520 --media '{\"fdd0\":\"" + floppy + "\"}' --keys '120:" + typed +
                     "'",
                 picture);
        EXPECT_EQ(picture_row(picture, 0), printable.substr(0, 80));
        EXPECT_EQ(picture_row(picture, 1), printable.substr(80));
    }
}

TEST(HostDrive, AFloppyChangedMidRunIsWhatTheGuestReadsNext) {
    ScratchDir dir;
    const std::string first =
        write_floppy(dir, "first.hdm", host_swap_guest_program, host_swap_guest_program_size, "FIRST-A1");
    const std::string second =
        write_floppy(dir, "second.hdm", host_swap_guest_program, host_swap_guest_program_size, "SECOND-B");
    const std::string picture = dir.path("swap.png");
    for (const char *path : {"", "--core "}) {
        SCOPED_TRACE(path);
        // The guest boots within the first 100 frames and reads again 150
        // retraces later; the change comes between the two reads.
        run_host(std::string(path) + "--frames 400 --media '{\"fdd0\":\"" + first + "\"}' --media-at '150:{\"fdd0\":\"" +
                     second + "\"}'",
                 picture);
        EXPECT_EQ(picture_row(picture, 0), "FIRST-A1");
        EXPECT_EQ(picture_row(picture, 1), "SECOND-B");
        // Without the change, both reads see the first disk.
        run_host(std::string(path) + "--frames 400 --media '{\"fdd0\":\"" + first + "\"}'", picture);
        EXPECT_EQ(picture_row(picture, 1), "FIRST-A1");
    }
}

} // namespace
