// Content inspection: generated content trees and the exact JSON the host
// receives for them.
#include "engine/inspect.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "engine/core_descriptor.h"
#include "engine/exports.h"
#include "engine/media_bays.h"
#include "seam_recorder.h"

namespace {

// Creates real files in a temporary folder, inspects a path and compares the whole JSON text, so
// member order, escaping and counts are all fixed by the expectations. Each tree case builds its
// files and returns the path with the JSON that json_of assembles for it; this helper then asks
// for the length first and the text second. The remaining tests call the parts directly: the
// buffer rule, the scan lists, extension matching, alternate folders and the regular-file check.
std::string inspect(const char *path) {
    const uint32_t length = qm_pc98_inspect_game(path, nullptr, nullptr, 0);
    // Filled with 'x' so that the check for '\0' at the end passes only if the call wrote the
    // terminator itself. The returned length does not include it, hence the extra byte.
    std::string text(length + 1, 'x');
    EXPECT_EQ(media_inspect_game(path, "{}", text.data(), length + 1), length);
    EXPECT_EQ(text[length], '\0');
    text.resize(length);
    return text;
}

// "detected" follows from the counts: it is true as soon as one of them is not zero. title and
// boot_media are pasted in unescaped, so a caller whose name holds a quote has to pass text that
// is already escaped; boot_media is the list of members without its braces.
std::string json_of(const std::string &title, int floppies, int hdds, int scsis, int cds,
                    const std::string &boot_media) {
    return R"({"engine":"pc98","detected":)" + std::string(floppies + hdds + scsis + cds ? "true" : "false") +
           R"(,"title":")" + title + R"(","floppies":)" + std::to_string(floppies) + R"(,"hdds":)" +
           std::to_string(hdds) + R"(,"scsis":)" + std::to_string(scsis) + R"(,"cds":)" +
           std::to_string(cds) + R"(,"boot_media":{)" + boot_media + "}}";
}

// A T98 hard-disk image: the signature at the start, the rest zeros.
std::string t98_image(const TempFolder &folder, const std::string &name, uintmax_t size) {
    return folder.file(name, size, "T98HDDIMAGE.R0");
}

// A headerless image whose 4096-byte header describes it.
std::string described_image(const TempFolder &folder, const std::string &name, uint32_t data_size,
                            uint32_t sector_size) {
    // The words are copied in the host's byte order. The third gives the header size, followed by
    // the data size and the sector size.
    uint32_t words[8] = {0, 0, 4096, data_size, sector_size, 17, 8, 615};
    std::string header(reinterpret_cast<const char *>(words), sizeof words);
    // The file is exactly header plus data, so the length agrees with what the header claims:
    // 0x200000 + 4096 bytes. Widening before the addition keeps a large data_size from wrapping at
    // 32 bits.
    return folder.file(name, uintmax_t(data_size) + 4096, header);
}

// The tree is built by a function because the expected JSON contains full paths, which are known
// only once the temporary folder exists.
struct TreeCase {
    const char *name;
    // Builds the tree in the folder and returns the path to inspect and the expected JSON.
    std::function<std::pair<std::string, std::string>(const TempFolder &)> build;
};

const TreeCase tree_cases[] = {
    {"a single hard-disk image",
     [](const TempFolder &f) {
         // The upper-case extension is recognised, and the title is the file name without it.
         const std::string hdi = f.file("Game.HDI", 4096);
         return std::pair{hdi, json_of("Game", 0, 1, 0, 0, R"("hdd0":")" + hdi + "\"")};
     }},
    {"an empty folder",
     [](const TempFolder &f) {
         const std::string games = f.path() + "/Games";
         std::filesystem::create_directory(games);
         return std::pair{games, json_of("Games", 0, 0, 0, 0, "")};
     }},
    {"a disk set with numbered names and an alternate disk",
     [](const TempFolder &f) {
         // The disks are created in the opposite order to the expected one, so the drive order has
         // to come from the names: Disk0 goes to fdd0 and disk1 to fdd1.
         const std::string d1 = f.file("set/disk1.d88", 1024), d0 = f.file("set/Disk0.d88", 1024);
         // Left out of the count because the set has ordinary disks; the next case shows that an
         // alternate disk is used when there is nothing else.
         f.file("set/alt/disk1b.d88", 1024);
         return std::pair{f.path() + "/set",
                          json_of("set", 2, 0, 0, 0, R"("fdd0":")" + d0 + R"(","fdd1":")" + d1 + "\"")};
     }},
    {"only alternate disks",
     [](const TempFolder &f) {
         const std::string x = f.file("set/Alternates/x.fdi", 1024);
         return std::pair{f.path() + "/set", json_of("set", 1, 0, 0, 0, R"("fdd0":")" + x + "\"")};
     }},
    {"a CUE with its BIN, a floppy IMG and a tiny IMG",
     [](const TempFolder &f) {
         // "bin" is also in the floppy extension list, yet this track must not be counted as a
         // floppy; only the CUE is reported, as cd0.
         f.file("cd/track.bin", 2352 * 10);
         const std::string cue = f.file("cd/track.cue", 0, "FILE \"track.bin\" BINARY\n");
         const std::string img = f.file("cd/game.img", 1474560);
         // Same extension as game.img but only 100000 bytes, so it counts as nothing, while the
         // 1474560-byte image is a floppy.
         f.file("cd/tiny.img", 100000);
         return std::pair{f.path() + "/cd",
                          json_of("cd", 1, 0, 0, 1, R"("cd0":")" + cue + R"(","fdd0":")" + img + "\"")};
     }},
    {"a T98 image without extension",
     [](const TempFolder &f) {
         const std::string hdd = t98_image(f, "pc98/HDD", 2 << 20);
         // Carries the same signature as HDD but is only 512 KiB, against 2 MiB, and is not
         // accepted.
         t98_image(f, "pc98/CUT", 512 << 10);
         return std::pair{f.path() + "/pc98", json_of("pc98", 0, 1, 0, 0, R"("hdd0":")" + hdd + "\"")};
     }},
    {"images that describe their own geometry",
     [](const TempFolder &f) {
         const std::string good = described_image(f, "raw/a", 0x200000, 512);
         described_image(f, "raw/b", 0x200000, 500); // no such sector size
         f.file("raw/c", 0x200000);                  // nothing recognisable
         return std::pair{f.path() + "/raw", json_of("raw", 0, 1, 0, 0, R"("hdd0":")" + good + "\"")};
     }},
    {"every kind, in boot order",
     [](const TempFolder &f) {
         // b.nhd is created first, but hdd0 goes to a.thd because the order follows the names.
         const std::string h1 = f.file("all/b.nhd", 10), h0 = f.file("all/a.thd", 10);
         // The .hdd extension belongs to the SCSI units and not to the IDE disks.
         const std::string s0 = f.file("all/s.hdd", 10), c0 = f.file("all/c.iso", 10);
         const std::string fd = f.file("all/f.fdi", 10);
         f.file("all/readme.txt", 10);
         return std::pair{f.path() + "/all",
                          json_of("all", 1, 2, 1, 1,
                                  R"("hdd0":")" + h0 + R"(","hdd1":")" + h1 + R"(","cd0":")" + c0 +
                                      R"(","scsi0":")" + s0 + R"(","fdd0":")" + fd + "\"")};
     }},
    {"three folder levels deep and no further",
     [](const TempFolder &f) {
         // c is the third folder below deep, so x.hdi is still found; d is the fourth, so y.hdi is
         // not.
         const std::string found = f.file("deep/a/b/c/x.hdi", 10);
         f.file("deep/a/b/c/d/y.hdi", 10);
         return std::pair{f.path() + "/deep", json_of("deep", 0, 1, 0, 0, R"("hdd0":")" + found + "\"")};
     }},
    {"a playlist: a comment, a missing disk, disks outside the folder or of another kind",
     [](const TempFolder &f) {
         // a.fdi sits deeper than the walk goes: only the playlist finds it.
         const std::string a = f.file("m3u/1/2/3/4/a.fdi", 10);
         f.file("outside.fdi", 10);
         f.file("m3u/notes.txt", 10);
         // Makes up/outside.fdi look like a path inside the folder although it resolves to a file
         // outside it.
         std::filesystem::create_directory_symlink(f.path(), f.path() + "/m3u/up");
         // The byte order mark before the comment, CRLF ends, trailing spaces and the empty line
         // all have to be tolerated. Of the entries, b.fdi does not exist, three lead outside the
         // folder and notes.txt is no disk, which leaves a.fdi as the one floppy.
         f.file("m3u/list.m3u", 0,
                "\xEF\xBB\xBF# disks\r\n1/2/3/4/a.fdi  \r\n\nb.fdi\n../outside.fdi\n" + f.path() +
                    "/outside.fdi\nnotes.txt\nup/outside.fdi\n");
         return std::pair{f.path() + "/m3u", json_of("m3u", 1, 0, 0, 0, R"("fdd0":")" + a + "\"")};
     }},
    {"links to disks outside the folder are not content, links inside it are",
     [](const TempFolder &f) {
         const std::string inside = f.file("ln/a.fdi", 10);
         const std::string outside = f.file("elsewhere.fdi", 10);
         std::filesystem::create_symlink(outside, f.path() + "/ln/b.fdi");
         // A link with a target inside the folder counts as a disk of its own and keeps the link's
         // path, so the same image fills both fdd0 and fdd1.
         std::filesystem::create_symlink(inside, f.path() + "/ln/c.fdi");
         return std::pair{f.path() + "/ln", json_of("ln", 2, 0, 0, 0,
                                                    R"("fdd0":")" + inside + R"(","fdd1":")" + f.path() +
                                                        "/ln/c.fdi\"")};
     }},
    {"a playlist next to the disks it names",
     [](const TempFolder &f) {
         const std::string d1 = f.file("pl/d1.fdi", 10), d2 = f.file("pl/d2.fdi", 10);
         // The list names d2 first, but d1 still gets fdd0, and disks found both by the folder
         // walk and in the list are counted once.
         f.file("pl/game.m3u", 0, "d2.fdi\nd1.fdi\n");
         return std::pair{f.path() + "/pl",
                          json_of("pl", 2, 0, 0, 0, R"("fdd0":")" + d1 + R"(","fdd1":")" + d2 + "\"")};
     }},
    {"a playlist inspected alone",
     [](const TempFolder &f) {
         const std::string d1 = f.file("solo/d1.fdi", 10);
         f.file("solo.fdi", 10);
         // The list's own folder is the limit here: d1.fdi is accepted and ../solo.fdi is not. The
         // title comes from the name of the list.
         const std::string list = f.file("solo/game.m3u", 0, "d1.fdi\n../solo.fdi\n");
         return std::pair{list, json_of("game", 1, 0, 0, 0, R"("fdd0":")" + d1 + "\"")};
     }},
    {"a folder path ending in a separator",
     [](const TempFolder &f) {
         // Nothing follows the last separator, so the title is empty, and the image path must not
         // gain a second slash.
         const std::string img = f.file("sep/x.hdi", 10);
         return std::pair{f.path() + "/sep/", json_of("", 0, 1, 0, 0, R"("hdd0":")" + img + "\"")};
     }},
    {"a quote in a name",
     [](const TempFolder &f) {
         const std::string img = f.file("q/say \"hi\".fdi", 10);
         // The path to inspect holds the plain quotes, while the title and the disk path are
         // expected with a backslash before each quote.
         return std::pair{
             img, json_of(R"(say \"hi\")", 1, 0, 0, 0, R"("fdd0":")" + f.path() + R"(/q/say \"hi\".fdi")")};
     }},
    {"a missing path",
     [](const TempFolder &f) {
         // A missing file still gets its title from the path; only the counts and "detected" show
         // that nothing was found.
         return std::pair{f.path() + "/nothing.hdi", json_of("nothing", 0, 0, 0, 0, "")};
     }},
};

TEST(Inspect, GeneratedContentTrees) {
    for (const TreeCase &c : tree_cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so no files from an earlier tree can change the counts.
        TempFolder folder;
        const auto [path, expected] = c.build(folder);
        EXPECT_EQ(inspect(path.c_str()), expected);
    }
}

// Null and the empty string behave alike and use the fixed title "PC-98".
TEST(Inspect, NoPath) {
    const std::string nothing = json_of("PC-98", 0, 0, 0, 0, "");
    EXPECT_EQ(inspect(nullptr), nothing);
    EXPECT_EQ(inspect(""), nothing);
}

// The return value is the full length whatever the capacity, so a caller can detect a cut copy by
// comparing the two.
TEST(Inspect, BufferRule) {
    TempFolder folder;
    const std::string hdi = folder.file("Game.hdi", 10);
    const uint32_t length = media_inspect_game(hdi.c_str(), nullptr, nullptr, 0);
    // With one byte there is room only for the terminator.
    char one[1] = {'x'};
    EXPECT_EQ(media_inspect_game(hdi.c_str(), nullptr, one, 1), length);
    EXPECT_EQ(one[0], '\0');
    // Eight bytes hold seven characters and the terminator.
    char some[8];
    EXPECT_EQ(media_inspect_game(hdi.c_str(), nullptr, some, sizeof some), length);
    EXPECT_STREQ(some, R"({"engin)");
}

TEST(Inspect, ScanListsForSessionCreation) {
    TempFolder folder;
    const std::string b = folder.file("b.fdi", 10), a = folder.file("a.fdi", 10);
    const std::string alt = folder.file("ALT/c.fdi", 10);
    MediaScanResult result;
    // Shows that a scan replaces the lists and does not append to them; a result can therefore be
    // used again.
    result.cds.push_back("stale");
    media_scan_content(folder.path().c_str(), result);
    // Sorted by name although b was created first, and without the disk from ALT, since ordinary
    // disks exist.
    EXPECT_EQ(result.floppies, (std::vector<std::string>{a, b}));
    EXPECT_TRUE(result.cds.empty()) << "the lists start empty";
    media_scan_content(nullptr, result);
    EXPECT_TRUE(result.floppies.empty());
}

TEST(Inspect, ExtensionLists) {
    // Case is ignored, but the whole entry has to match: hd is shorter than hdi and hdix longer,
    // and neither counts. The empty extension is in no list, and a null list contains nothing.
    const struct {
        const char *ext;
        const char *list;
        bool in;
    } cases[] = {
        {"hdi", media_ext_ide, true},    {"HDI", media_ext_ide, true},    {"sln", media_ext_ide, false},
        {"hd", media_ext_ide, false},    {"hdix", media_ext_ide, false},  {"", media_ext_ide, false},
        {"bin", media_ext_floppy, true}, {"fdi", media_ext_floppy, true}, {"hdi", nullptr, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(media_ext_in_list(c.ext, c.list), c.in) << c.ext;
}

TEST(Inspect, AlternateFolders) {
    TempFolder folder;
    const std::string &root = folder.path();
    EXPECT_TRUE(media_in_alternate_folder(root + "/Alt/a.d88", root));
    EXPECT_TRUE(media_in_alternate_folder(root + "/x/ALTERNATES/y/a.d88", root));
    // Dot segments are resolved before the folders are compared, and a separator at the end of the
    // root makes no difference.
    EXPECT_TRUE(media_in_alternate_folder(root + "/./alts/../alts/a.d88", root + "/"));
    EXPECT_FALSE(media_in_alternate_folder(root + "/alt.d88", root)) << "a file named alt is no folder";
    // The folder name has to match as a whole; starting with "alt" is not enough.
    EXPECT_FALSE(media_in_alternate_folder(root + "/alternative/a.d88", root));
    EXPECT_FALSE(media_in_alternate_folder(root + "/a.d88", root + "/a.d88"));
    // The alt folder lies above the root, and only folders below the root count.
    EXPECT_FALSE(media_in_alternate_folder(root + "/../alt/a.d88", root));
}

TEST(Inspect, RegularFiles) {
    TempFolder folder;
    const std::string file = folder.file("x.bin", 1);
    EXPECT_TRUE(file_is_regular(file.c_str()));
    EXPECT_FALSE(file_is_regular(folder.path().c_str()));
    EXPECT_FALSE(file_is_regular((folder.path() + "/none").c_str()));
    // Null and the empty string are answered with false, so callers need no check of their own.
    EXPECT_FALSE(file_is_regular(nullptr));
    EXPECT_FALSE(file_is_regular(""));
}

} // namespace
