// The built-in font image and its extraction.
#include "display/builtin_font.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "util/file.h"

// The build passes the compressed image's path and its SHA-256. The hash is
// only here so that a new image changes this file's preprocessed text, which
// is what compiler caches look at; the assembler reads the path itself.
#if !defined(PC98_BUILTIN_FONT_PATH) || !defined(PC98_BUILTIN_FONT_SHA256)
#error "display/CMakeLists.txt passes the built-in font's path and hash"
#endif
static_assert(sizeof(PC98_BUILTIN_FONT_SHA256) == 65, "SHA-256 as 64 hex digits");

__asm__(".pushsection .rodata\n"
        ".balign 16\n"
        ".globl pc98_builtin_font_z\n"
        ".hidden pc98_builtin_font_z\n"
        ".type pc98_builtin_font_z, %object\n"
        "pc98_builtin_font_z:\n"
        ".incbin \"" PC98_BUILTIN_FONT_PATH "\"\n"
        ".globl pc98_builtin_font_z_end\n"
        ".hidden pc98_builtin_font_z_end\n"
        "pc98_builtin_font_z_end:\n"
        ".size pc98_builtin_font_z, pc98_builtin_font_z_end - pc98_builtin_font_z\n"
        ".popsection\n");

extern "C" const std::uint8_t pc98_builtin_font_z[];
extern "C" const std::uint8_t pc98_builtin_font_z_end[];

std::span<const std::uint8_t> builtin_font_compressed() {
    return {pc98_builtin_font_z, static_cast<std::size_t>(pc98_builtin_font_z_end - pc98_builtin_font_z)};
}

bool builtin_font_inflate(std::span<std::uint8_t> out) {
    if (out.size() < BUILTIN_FONT_BMP_SIZE) return false;
    const std::span<const std::uint8_t> packed = builtin_font_compressed();
    uLongf size = static_cast<uLongf>(out.size());
    const int status = uncompress(out.data(), &size, packed.data(), static_cast<uLong>(packed.size()));
    return status == Z_OK && size == BUILTIN_FONT_BMP_SIZE;
}

bool builtin_font_inflate(std::vector<std::uint8_t> &out) {
    out.resize(BUILTIN_FONT_BMP_SIZE);
    if (builtin_font_inflate(std::span<std::uint8_t>(out))) return true;
    out.clear();
    return false;
}

namespace {

bool write_all(int fd, const std::uint8_t *data, std::size_t size) {
    while (size > 0) {
        const ssize_t done = write(fd, data, size);
        if (done <= 0) return false;
        data += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

} // namespace

bool builtin_font_extract(const char *path) {
    if (path == nullptr || *path == '\0') return false;
    struct stat st;
    if (stat(path, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::size_t>(st.st_size) == BUILTIN_FONT_BMP_SIZE)
        return true;

    std::vector<std::uint8_t> bmp;
    if (!builtin_font_inflate(bmp)) return false;
    // Past the process's file-size limit the write would raise SIGXFSZ,
    // which ends a host that keeps its default action.
    if (!file_size_allowed(bmp.size())) return false;

    // A private file in the same folder, renamed over the target once whole.
    std::string temp = std::string(path) + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) return false;
    bool ok = fchmod(fd, 0644) == 0 && write_all(fd, bmp.data(), bmp.size());
    ok = (close(fd) == 0) && ok;
    ok = ok && std::rename(temp.c_str(), path) == 0;
    if (!ok) unlink(temp.c_str());
    return ok;
}
