/*
 * Checks the file_ functions of util/file.h against real files, folders, links and a FIFO. Tests
 * built on the fixture work in a scratch folder of their own: its helpers turn short names into
 * full paths and prepare contents and timestamps, and it removes the folder afterwards. The path
 * tests work on strings in local buffers and touch no disk. A few tests change state of the whole
 * process, such as the file-size limit, a signal action, the log sink or the current folder, and
 * put it back or clear it at their end.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "util/file.h"

namespace {

// A fresh folder under the build tree for each test; removed afterwards.
class FileTest : public ::testing::Test {
  protected:
    // mkdtemp replaces the six X in place, so the pattern must be a writable string that already
    // holds the final length. The "/" added to dir lets path() simply join the two parts.
    void SetUp() override {
        std::string pattern = std::string(PC98_BINARY_DIR) + "/file_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern + "/";
    }
    // The error_code overload reports a failed removal through ec instead of throwing out of the
    // fixture.
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // Returns a temporary string, so its c_str() may only be used inside the same full expression.
    std::string path(const char *name) const { return dir + name; }
    // A failing ASSERT in here returns from this helper only; the calling test is marked as failed
    // but runs on.
    void write_file(const char *name, const std::string &data) {
        FileHandle *f = file_create(path(name).c_str());
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(file_write(f, data.data(), data.size()), data.size());
        ASSERT_EQ(file_close(f), 0);
    }
    // Sets the modification time to the given local time and returns it.
    std::time_t set_mtime(const char *name, int year, int month, int day, int hour, int minute, int second) {
        // struct tm counts years from 1900 and months from 0: November 1997 becomes 97 and 10.
        std::tm tm{};
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        tm.tm_hour = hour;
        tm.tm_min = minute;
        tm.tm_sec = second;
        // A negative value makes mktime find out itself whether daylight saving time holds at that
        // date; a fixed 0 could shift the hour by one.
        tm.tm_isdst = -1;
        std::time_t when = std::mktime(&tm);
        // The first entry is the access time, the second the modification time; both get whole
        // seconds.
        struct timespec times[2] = {{when, 0}, {when, 0}};
        EXPECT_EQ(utimensat(AT_FDCWD, path(name).c_str(), times, 0), 0);
        return when;
    }
    std::string dir;
};

} // namespace

// One handle carries its position through the whole sequence, so each expected value depends on
// the calls before it.
TEST_F(FileTest, CreateWriteSeekRead) {
    FileHandle *f = file_create(path("data.bin").c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(file_write(f, "0123456789", 10), 10u);
    EXPECT_EQ(file_get_size(f), 10u); // buffered bytes count
    EXPECT_EQ(file_seek(f, 2, FILE_SEEK_SET), 2);
    // Zero-filled, so the three bytes read below are followed by a terminator and can be compared
    // as a string.
    char buf[8] = {};
    EXPECT_EQ(file_read(f, buf, 3), 3u);
    EXPECT_STREQ(buf, "234");
    // Switching from reading to writing without a seek in between.
    EXPECT_EQ(file_write(f, "xy", 2), 2u);
    // The read of "234" ended at offset 5, so "xy" replaced the bytes at 5 and 6, and the next
    // byte is the '7' at offset 7.
    EXPECT_EQ(file_read(f, buf, 1), 1u);
    EXPECT_EQ(buf[0], '7');
    // Seeking returns the new offset from the start: 10 - 1 = 9, then 9 + 1 = 10, which is the
    // end, where a read yields 0 bytes.
    EXPECT_EQ(file_seek(f, -1, FILE_SEEK_END), 9);
    EXPECT_EQ(file_seek(f, 1, FILE_SEEK_CUR), 10);
    EXPECT_EQ(file_read(f, buf, 8), 0u);
    // A target before the start of the file and an unknown origin (3) are both refused with -1.
    EXPECT_EQ(file_seek(f, -20, FILE_SEEK_SET), -1);
    EXPECT_EQ(file_seek(f, 0, 3), -1);
    EXPECT_EQ(file_close(f), 0);

    f = file_open_read(path("data.bin").c_str());
    ASSERT_NE(f, nullptr);
    // Larger than the file: the read asks for 16 bytes and gets 10, and the zeros left behind end
    // the string.
    char all[16] = {};
    EXPECT_EQ(file_read(f, all, sizeof(all)), 10u);
    EXPECT_STREQ(all, "01234xy789");
    EXPECT_EQ(file_write(f, "z", 1), 0u); // opened read-only
    EXPECT_EQ(file_close(f), 0);

    f = file_open(path("data.bin").c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(file_write(f, "AB", 2), 2u);
    EXPECT_EQ(file_get_size(f), 10u); // "rb+" keeps the contents
    EXPECT_EQ(file_close(f), 0);
}

// Openers report failure with a null handle, reads and sizes with 0, and the remaining calls with
// -1. A null handle or path counts as an ordinary failure.
TEST_F(FileTest, FailuresAreReported) {
    EXPECT_EQ(file_open(path("missing").c_str()), nullptr);
    EXPECT_EQ(file_open_read(path("missing").c_str()), nullptr);
    EXPECT_EQ(file_create(path("no/such/folder").c_str()), nullptr);
    EXPECT_EQ(file_open(nullptr), nullptr);
    EXPECT_EQ(file_close(nullptr), -1);
    EXPECT_EQ(file_read(nullptr, nullptr, 1), 0u);
    EXPECT_EQ(file_get_size(nullptr), 0u);
    EXPECT_EQ(file_delete(path("missing").c_str()), -1);
    EXPECT_EQ(file_rename(path("missing").c_str(), path("other").c_str()), -1);
    EXPECT_EQ(file_remove_dir(path("missing").c_str()), -1);
    // Preset with recognisable values, to show that a failed call leaves the caller's record as it
    // was.
    FileDate date{1, 2, 3};
    EXPECT_EQ(file_get_datetime(nullptr, &date, nullptr), -1);
    EXPECT_EQ(date.year, 1);
}

// A write error that only shows when the buffer is flushed at close: the
// bytes went into the buffer before a file-size limit of one byte was set.
TEST_F(FileTest, CloseReportsLateWriteError) {
    // The file has to exist first, because file_open does not create a missing one.
    write_file("full.bin", "");
    FileHandle *f = file_open(path("full.bin").c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(file_write(f, "data", 4), 4u); // still in the buffer
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The default action of SIGXFSZ would end the test process; with the signal ignored, the write
    // fails with an error instead.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard limit stays as saved, so the process may raise the
    // soft one again afterwards.
    struct rlimit one = saved;
    one.rlim_cur = 1;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &one), 0);
    // The result is kept and checked only after limit and signal are restored, so that a failure
    // message is not itself written under the one-byte limit.
    const int closed = file_close(f);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(closed, -1);
}

// Under a file-size limit, with SIGXFSZ at its default action (which ends
// the process), a write that would reach past the limit (inside the file
// or at its end), a longer size and a reserve past it fail with EFBIG and
// change nothing; what stays within it, and a file cut shorter while it is
// still past the limit, go through.
TEST_F(FileTest, NothingCrossesTheFileSizeLimit) {
    // Both files are written before the limit of 4096 is set: one is twice as long as the limit,
    // the other well below it.
    write_file("big.bin", std::string(8192, 'a'));
    write_file("small.bin", std::string(1024, 'b'));
    FileHandle *big = file_open(path("big.bin").c_str());
    FileHandle *small = file_open(path("small.bin").c_str());
    ASSERT_NE(big, nullptr);
    ASSERT_NE(small, nullptr);
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_DFL);
    struct rlimit limit = saved;
    limit.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    // One step against an open file. The parts that are present run in the order write, size,
    // reserve, and ok is the expected outcome.
    struct Case {
        const char *what;
        FileHandle *file;
        int64_t at;
        size_t length; // a write of this many bytes at `at`; 0: none
        int64_t size;  // then file_set_size to it; -1: none
        int64_t reserve; // then file_reserve of it; -1: none
        bool ok;
    };
    // The order matters, since the cases share two handles and successful ones change the files.
    // 4000 + 200 = 4200 crosses 4096, while 4000 + 96 ends exactly on it and is allowed. The small
    // file stays at 1024 bytes through its refused cases, then grows to 4096; the big one shrinks
    // from 8192 to 6000, so reserving 6000 needs no growth.
    const Case cases[] = {
        {"write inside the file across the limit", big, 4000, 200, -1, -1, false},
        {"write inside the file past the limit", big, 6000, 10, -1, -1, false},
        {"write inside the file up to the limit", big, 4000, 96, -1, -1, true},
        {"write at the end across the limit", small, 1024, 4000, -1, -1, false},
        {"size past the limit", small, 0, 0, 5000, -1, false},
        {"reserve past the limit", small, 0, 0, -1, 5000, false},
        {"size up to the limit", small, 0, 0, 4096, -1, true},
        {"reserve up to the limit", small, 0, 0, -1, 4096, true},
        {"cut shorter but still past the limit", big, 0, 0, 6000, -1, true},
        {"reserve within a file past the limit", big, 0, 0, -1, 6000, true},
    };
    // Problems are collected as text and reported once the limit is lifted, because test output
    // sent to a file would fall under the limit too.
    std::vector<std::string> failures;
    for (const Case &c : cases) {
        const uint64_t size_before = file_get_size(c.file);
        // Cleared so that an error left by an earlier case cannot be taken for this one's.
        errno = 0;
        bool ok = true;
        if (c.length) {
            const std::string bytes(c.length, 'z');
            // The flush pushes buffered bytes to the system, so that a refusal shows in this case
            // and not in a later call.
            ok = file_seek(c.file, c.at, FILE_SEEK_SET) == c.at && file_write(c.file, bytes.data(), c.length) == c.length &&
                 file_flush(c.file) == 0;
        }
        if (c.size >= 0) ok = file_set_size(c.file, uint64_t(c.size)) == 0;
        if (c.reserve >= 0) ok = file_reserve(c.file, uint64_t(c.reserve)) == 0;
        // Saved at once, as the calls below may overwrite errno.
        const int error = errno;
        if (ok != c.ok) failures.push_back(std::string(c.what) + ": " + (ok ? "went through" : "failed"));
        if (!ok && error != EFBIG) failures.push_back(std::string(c.what) + ": errno " + std::to_string(error));
        // A refused step must not leave a partly grown or shortened file behind.
        if (!ok && file_get_size(c.file) != size_before) failures.push_back(std::string(c.what) + ": size changed");
    }
    // Lifted before the closes and the checks, which may write again.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(file_close(big), 0);
    EXPECT_EQ(file_close(small), 0);
    EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
    // The refused writes left the bytes where they were.
    FileHandle *check = file_open_read(path("big.bin").c_str());
    ASSERT_NE(check, nullptr);
    // 6000 is the length left by the case that cut the big file. Expected are 4000 bytes 'a', the
    // 96 bytes 'z' of the one accepted write, and 1904 bytes 'a' from the limit onwards.
    std::string bytes(6000, '\0');
    ASSERT_EQ(file_read(check, bytes.data(), bytes.size()), bytes.size());
    file_close(check);
    EXPECT_EQ(bytes.substr(0, 4000), std::string(4000, 'a'));
    EXPECT_EQ(bytes.substr(4000, 96), std::string(96, 'z'));
    EXPECT_EQ(bytes.substr(4096), std::string(6000 - 4096, 'a'));
}

// Only regular files are opened: a FIFO (which would block the open for
// good) and a folder are refused at once with a log line; a link to a
// regular file is followed; a file over the cap is refused.
TEST_F(FileTest, OnlyRegularFilesOpen) {
    std::vector<std::string> lines;
    // The sink is a plain function pointer, so its lambda cannot capture the local vector; it
    // reaches it through this static pointer instead.
    static std::vector<std::string> *sink_lines;
    sink_lines = &lines;
    file_set_log_sink([](const char *text) { sink_lines->push_back(text); });
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(file_make_dir(path("folder").c_str()), 0);
    write_file("plain", "abcd");
    ASSERT_EQ(symlink(path("plain").c_str(), path("link").c_str()), 0);
    const struct {
        const char *name;
        bool opens;
    } cases[] = {{"fifo", false}, {"folder", false}, {"plain", true}, {"link", true}};
    for (const auto &c : cases) {
        // Both openers have to apply the same rule, so each name goes through the two of them.
        for (FileHandle *(*open)(const char *) : {file_open, file_open_read}) {
            FileHandle *f = open(path(c.name).c_str());
            EXPECT_EQ(f != nullptr, c.opens) << c.name;
            if (f) file_close(f);
        }
    }
    // Two refused names times two openers make four lines; the names that open log nothing.
    EXPECT_EQ(lines.size(), 4u);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Not a regular file, not opened: " + path("fifo"));
    // The cap is inclusive: four bytes pass with a cap of 4 and are refused with a cap of 3.
    FileHandle *f = file_open_read_capped(path("plain").c_str(), 4);
    EXPECT_NE(f, nullptr);
    file_close(f);
    EXPECT_EQ(file_open_read_capped(path("plain").c_str(), 3), nullptr);
    EXPECT_EQ(lines.back(), "File larger than its format allows, not read: " + path("plain"));
    // The sink must go before the vector does, or a later log line would be appended to a
    // destroyed object.
    file_set_log_sink(nullptr);
}

// A missing path gives the same attribute 0 as a plain writable file, so the attribute alone does
// not tell whether something exists.
TEST_F(FileTest, AttributesAndDates) {
    write_file("plain.txt", "abc");
    write_file("locked.txt", "abc");
    // Mode 0444 takes away the write permission of owner, group and others, which is reported as
    // read-only.
    ASSERT_EQ(chmod(path("locked.txt").c_str(), 0444), 0);
    ASSERT_EQ(file_make_dir(path("sub").c_str()), 0);
    struct Case {
        const char *name;
        std::uint32_t attribute;
    } cases[] = {{"plain.txt", 0},
                 {"locked.txt", FILE_ATTRIBUTE_READ_ONLY},
                 {"sub", FILE_ATTRIBUTE_DIRECTORY},
                 {"missing", 0}};
    for (const auto &c : cases)
        EXPECT_EQ(file_get_attribute(path(c.name).c_str()), c.attribute) << c.name;

    // Set as local time, so the fields read back match these numbers in whatever time zone the
    // test runs.
    set_mtime("plain.txt", 1997, 11, 20, 13, 45, 7);
    FileHandle *f = file_open_read(path("plain.txt").c_str());
    ASSERT_NE(f, nullptr);
    FileDate date{};
    FileTime time{};
    EXPECT_EQ(file_get_datetime(f, &date, &time), 0);
    EXPECT_EQ(date.year, 1997);
    EXPECT_EQ(date.month, 11);
    EXPECT_EQ(date.day, 20);
    EXPECT_EQ(time.hour, 13);
    EXPECT_EQ(time.minute, 45);
    EXPECT_EQ(time.second, 7);
    // Date and time are both optional; with neither wanted the call still succeeds for an open
    // handle.
    EXPECT_EQ(file_get_datetime(f, nullptr, nullptr), 0);
    EXPECT_EQ(file_close(f), 0);
}

TEST_F(FileTest, DeleteRenameAndFolders) {
    write_file("a", "1");
    EXPECT_EQ(file_rename(path("a").c_str(), path("b").c_str()), 0);
    EXPECT_EQ(file_open_read(path("a").c_str()), nullptr);
    EXPECT_EQ(file_delete(path("b").c_str()), 0);
    // The second delete fails because the first one already removed the name.
    EXPECT_EQ(file_delete(path("b").c_str()), -1);

    // The mask can only be read by setting a new one, so it is set to 0 for a moment and put back
    // at once.
    mode_t mask = umask(0);
    umask(mask);
    ASSERT_EQ(file_make_dir(path("d").c_str()), 0);
    struct stat st;
    ASSERT_EQ(stat(path("d").c_str(), &st), 0);
    // The mask of the process still applies: with 022 the folder gets 0755, with 077 only 0700.
    EXPECT_EQ(st.st_mode & 0777, 0755u & ~mask); // never group- or world-writable
    EXPECT_EQ(file_make_dir(path("d").c_str()), -1);
    write_file("d/inside", "x");
    EXPECT_EQ(file_remove_dir(path("d").c_str()), -1); // not empty
    EXPECT_EQ(file_delete(path("d/inside").c_str()), 0);
    EXPECT_EQ(file_remove_dir(path("d").c_str()), 0);
}

// The folder is listed twice, with and without its closing slash, and must give the same entries.
// They are gathered in a map because a directory has no fixed order.
TEST_F(FileTest, ListingShowsEntriesWithAttributesAndDates) {
    write_file("game.d88", std::string(1234, 'x'));
    write_file("readonly.rom", "rom");
    ASSERT_EQ(chmod(path("readonly.rom").c_str(), 0444), 0);
    ASSERT_EQ(file_make_dir(path("saves").c_str()), 0);
    // Timestamps come last, since writing to a file or adding an entry to a folder would renew its
    // modification time.
    set_mtime("game.d88", 2003, 4, 5, 6, 7, 8);
    set_mtime("readonly.rom", 1999, 12, 31, 23, 59, 58);
    set_mtime("saves", 2010, 1, 2, 3, 4, 5);

    struct Expect {
        std::uint32_t size;
        std::uint32_t attribute;
        FileDate date;
        FileTime time;
    };
    std::map<std::string, Expect> expected = {
        {"game.d88", {1234, 0, {2003, 4, 5}, {6, 7, 8}}},
        {"readonly.rom", {3, FILE_ATTRIBUTE_READ_ONLY, {1999, 12, 31}, {23, 59, 58}}},
        {"saves", {0, FILE_ATTRIBUTE_DIRECTORY, {2010, 1, 2}, {3, 4, 5}}},
    };

    for (std::string listed : {dir, dir.substr(0, dir.size() - 1)}) { // with and without the last "/"
        std::map<std::string, FileListEntry> seen;
        FileListEntry entry;
        // Opening already fills the record with the first entry, which is why the loop below
        // handles an entry before it asks for the next.
        FileList *list = file_list_open(listed.c_str(), &entry);
        ASSERT_NE(list, nullptr) << listed;
        do {
            EXPECT_EQ(entry.valid, FILE_LIST_VALID_NAME | FILE_LIST_VALID_ATTRIBUTE | FILE_LIST_VALID_DATE |
                                       FILE_LIST_VALID_TIME)
                << entry.name;
            seen[entry.name] = entry;
        } while (file_list_next(list, &entry) == 0);
        // Asking again after the end keeps answering 1 and does not start over.
        EXPECT_EQ(file_list_next(list, &entry), 1);
        file_list_close(list);

        // Three created entries plus "." and "..".
        ASSERT_EQ(seen.size(), 5u);
        EXPECT_EQ(seen.count("."), 1u);
        EXPECT_EQ(seen.count(".."), 1u);
        EXPECT_EQ(seen["."].attribute, FILE_ATTRIBUTE_DIRECTORY);
        EXPECT_EQ(seen[".."].attribute, FILE_ATTRIBUTE_DIRECTORY);
        for (const auto &[name, want] : expected) {
            ASSERT_EQ(seen.count(name), 1u) << name;
            const FileListEntry &e = seen[name];
            // The size of a folder depends on the file system, so it is not compared.
            if (want.attribute != FILE_ATTRIBUTE_DIRECTORY) {
                EXPECT_EQ(e.size, want.size) << name;
            }
            EXPECT_EQ(e.attribute, want.attribute) << name;
            EXPECT_EQ(e.date.year, want.date.year) << name;
            EXPECT_EQ(e.date.month, want.date.month) << name;
            EXPECT_EQ(e.date.day, want.date.day) << name;
            EXPECT_EQ(e.time.hour, want.time.hour) << name;
            EXPECT_EQ(e.time.minute, want.time.minute) << name;
            EXPECT_EQ(e.time.second, want.time.second) << name;
        }
    }

    // Without a record the entries are only counted.
    FileList *list = file_list_open(dir.c_str(), nullptr);
    ASSERT_NE(list, nullptr);
    int more = 0;
    while (file_list_next(list, nullptr) == 0)
        more++;
    // Opening already stands on the first of the five entries, which leaves four for
    // file_list_next.
    EXPECT_EQ(more, 4);
    file_list_close(list);

    // A missing folder, a regular file and an empty path cannot be listed; closing the resulting
    // null list is allowed.
    EXPECT_EQ(file_list_open(path("missing").c_str(), nullptr), nullptr);
    EXPECT_EQ(file_list_open(path("game.d88").c_str(), nullptr), nullptr);
    EXPECT_EQ(file_list_open("", nullptr), nullptr);
    file_list_close(nullptr);
}

// The getters return a part of the given path, while the cut functions shorten the buffer in place
// and therefore get a copy. Only the last dot counts: "name.tar.gz" has the extension "gz" and is
// cut to "name.tar".
TEST(FilePath, NameAndExtension) {
    struct Case {
        const char *path, *name, *extension, *cut_name, *cut_extension;
    } cases[] = {
        {"/a/b.c/d", "d", "", "/a/b.c/", "/a/b.c/d"}, // the dot is not in the name part
        {"disk.D88", "disk.D88", "D88", "", "disk"},
        {"dir/name.tar.gz", "name.tar.gz", "gz", "dir/", "dir/name.tar"},
        {"dir/", "", "", "dir/", "dir/"},
        {"", "", "", "", ""},
        {"/\xE3\x81\x82/x.y", "x.y", "y", "/\xE3\x81\x82/", "/\xE3\x81\x82/x"},
        // A byte that starts no valid character ends the walk: the "/" behind it is not seen.
        {"a/\xFF/b.c", "\xFF/b.c", "c", "a/", "a/\xFF/b"},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(file_get_name(c.path), c.name) << c.path;
        EXPECT_STREQ(file_get_extension(c.path), c.extension) << c.path;
        char buf[64];
        std::strcpy(buf, c.path);
        file_cut_name(buf);
        EXPECT_STREQ(buf, c.cut_name) << c.path;
        std::strcpy(buf, c.path);
        file_cut_extension(buf);
        EXPECT_STREQ(buf, c.cut_extension) << c.path;
    }
    // Compares addresses, not text: without a dot the result points at the terminator of the same
    // path, 10 characters in, and not at some other empty string.
    const char *no_dot = "dir/readme";
    EXPECT_EQ(file_get_extension(no_dot), no_dot + 10); // the end of the path
}

TEST(FilePath, SeparatorAndAppend) {
    // The capacity decides whether the slash is added: "abc" stays unchanged at 5 and becomes
    // "abc/" at 6. An existing slash is not doubled, and an empty path stays empty instead of
    // turning into the root folder.
    struct SepCase {
        const char *path;
        std::size_t capacity;
        const char *result;
    } seps[] = {{"abc", 5, "abc"}, {"abc", 6, "abc/"}, {"abc/", 16, "abc/"}, {"", 16, ""}};
    for (const auto &c : seps) {
        char buf[16];
        std::strcpy(buf, c.path);
        file_add_separator(buf, c.capacity);
        EXPECT_STREQ(buf, c.result) << c.path << " " << c.capacity;
    }
    // The capacity counts the whole buffer with its terminator: 8 leaves room for 7 characters,
    // "dir/fil". With 10, the 4 bytes of "dir/" and one 3-byte character make 7; the second
    // character would need 11 with the terminator and is dropped whole. Zero and negative
    // capacities leave the path alone.
    struct AppendCase {
        const char *path, *name;
        int capacity;
        const char *result;
    } appends[] = {
        {"dir/", "file.rom", 16, "dir/file.rom"},
        {"dir/", "file.rom", 8, "dir/fil"},
        {"dir/", "\xE3\x81\x82\xE3\x81\x84", 10, "dir/\xE3\x81\x82"}, // no character is split
        {"dir/", "x", 5, "dir/"},                                     // the path already fills the capacity
        {"dir/", "x", 0, "dir/"},
        {"dir/", "x", -3, "dir/"},
    };
    for (const auto &c : appends) {
        char buf[32];
        std::strcpy(buf, c.path);
        file_append_name(buf, c.name, c.capacity);
        EXPECT_STREQ(buf, c.result) << c.name << " " << c.capacity;
    }
}

// The folder is kept between calls and is whatever comes before and including the last "/" of the
// path that was set; the name behind it is dropped.
TEST_F(FileTest, CurrentFolder) {
    file_set_current_dir("/x/y/bios.rom");
    EXPECT_STREQ(file_current_path("font.bmp"), "/x/y/font.bmp");
    EXPECT_STREQ(file_current_path(""), "/x/y/");
    // No folder: nothing is looked up in the working directory.
    file_set_current_dir("noslash");
    EXPECT_STREQ(file_current_path("f"), "");
    file_set_current_dir("");
    EXPECT_STREQ(file_current_path("key.txt"), "");

    std::string long_dir(5000, 'a'); // cut to the buffer, then behind its last "/"
    long_dir[10] = '/';
    file_set_current_dir(long_dir.c_str());
    EXPECT_STREQ(file_current_path(""), long_dir.substr(0, 11).c_str());
    // A name that does not fit behind the folder is never cut into another name.
    const std::string fits(FILE_PATH_CAPACITY - 12, 'n');
    // The folder takes 11 characters ("a" ten times and the slash), so a name of capacity - 12
    // fills the buffer exactly, with one byte left for the terminator. One more character gives an
    // empty string.
    EXPECT_EQ(std::strlen(file_current_path(fits.c_str())), FILE_PATH_CAPACITY - 1);
    EXPECT_STREQ(file_current_path((fits + "x").c_str()), "");

    write_file("key.txt", "A=B");
    // dir ends in "/", so the whole of it is kept as the folder.
    file_set_current_dir(dir.c_str());
    FileHandle *f = file_open_read_current("key.txt");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(file_get_size(f), 3u);
    EXPECT_EQ(file_close(f), 0);
    EXPECT_EQ(file_open_read_current("missing"), nullptr);
    // Cleared because the setting outlives this test, while the scratch folder does not.
    file_set_current_dir("");
}
