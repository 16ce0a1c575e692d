// The host drive on a shared folder of 100,000 files: the first request reads
// the folder, later ones reuse what was read while the folder is unchanged.
// Reports requests per second for an open with its close, and for an
// attribute request, both on a name near the end of the folder, and for a
// write followed by an attribute request; the time of
// a wildcard rename of 10 and of 1,000 matches, and of a search walked from
// its first entry to its last; the time of a file created (and closed) in a
// folder of 10,000 long names and in one of 47,000 names on one 8.3 name,
// and of the first search of that second folder; the time and size of a
// state save after every name of the 100,000 (or of the 10,000) was listed.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "machine/pccore.h"
#include "machine/statsave.h"
#include "tests/bios/hostdrv_guest.h"
#include "tests/machine/plain_machine.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 100000;

// A temporary share of kFiles empty files F0 .. F99999, made once: every
// hundredth one (F0, F100 ...) is a .TXT (1,000 files), F5, F10005 ... F90005
// are .LOG (10 files), the others .DAT.
const char *extension_of(int i) {
    return i % 100 == 0 ? ".TXT" : i % 10000 == 5 ? ".LOG" : ".DAT";
}

// A temporary folder of `count` empty files named by `name`, made once.
class FilledFolder {
  public:
    FilledFolder(int count, std::string (*name)(int)) {
        char templ[] = "/tmp/hostdrvbenchXXXXXX";
        if (!mkdtemp(templ)) return;
        path_ = templ;
        for (int i = 0; i < count; i++) {
            const int fd = open((path_ / name(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) return;
            close(fd);
        }
        // A folder read in the same tick of the file system's clock as its
        // last change is read again once; let that tick pass.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ready_ = true;
    }
    ~FilledFolder() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    bool ready() const { return ready_; }
    const fs::path &path() const { return path_; }

  private:
    fs::path path_;
    bool ready_ = false;
};

FilledFolder &big_share() {
    static FilledFolder share(kFiles, [](int i) { return "F" + std::to_string(i) + extension_of(i); });
    return share;
}

// A machine attached to `path`; false when that failed.
bool attach_folder(HostDriveGuest &guest, const fs::path &path) {
    configure_plain_machine(machine_config);
    machine_config.hostdrv_enable = 1;
    machine_config.hostdrv_write = 7;
    std::snprintf(machine_config.hostdrv_dir, sizeof machine_config.hostdrv_dir, "%s", path.c_str());
    pccore_init();
    pccore_reset();
    return guest.attach(kDos5) == "ok";
}

bool attach_share(HostDriveGuest &guest) {
    return attach_folder(guest, big_share().path());
}

const char *const kName = "\\F99998.DAT";

// The first request after attaching: the folder is read.
void BM_HostDriveFirstRequest(benchmark::State &state) {
    if (!big_share().ready()) return state.SkipWithError("could not make the share");
    for (auto _ : state) {
        state.PauseTiming();
        HostDriveGuest guest;
        const bool ok = attach_share(guest);
        state.ResumeTiming();
        if (!ok || guest.request(0x0F, kName).carry) state.SkipWithError("attribute request failed");
        state.PauseTiming();
        pccore_term();
        state.ResumeTiming();
    }
    state.counters["files"] = kFiles;
}
BENCHMARK(BM_HostDriveFirstRequest)->Unit(benchmark::kMillisecond)->Iterations(3);

// Requests after the first one, each answered from the kept listing.
void run_requests(benchmark::State &state, bool open_close) {
    if (!big_share().ready()) return state.SkipWithError("could not make the share");
    HostDriveGuest guest;
    if (!attach_share(guest) || guest.request(0x0F, kName).carry) {
        pccore_term();
        return state.SkipWithError("attach or first request failed");
    }
    for (auto _ : state) {
        if (open_close) {
            if (guest.open_file(kName, 0).carry) state.SkipWithError("open failed");
            guest.request(0x06);
        } else if (guest.request(0x0F, kName).carry) {
            state.SkipWithError("attribute request failed");
        }
    }
    pccore_term();
    state.counters["requests_per_s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_HostDriveOpenClose(benchmark::State &state) {
    run_requests(state, true);
}
BENCHMARK(BM_HostDriveOpenClose)->Unit(benchmark::kMicrosecond);

void BM_HostDriveGetAttributes(benchmark::State &state) {
    run_requests(state, false);
}
BENCHMARK(BM_HostDriveGetAttributes)->Unit(benchmark::kMicrosecond);

// A one-byte write into a file of the folder, then an attribute request on
// it: a write changes no name, so the folder is not read again.
void BM_HostDriveWriteThenGetAttributes(benchmark::State &state) {
    if (!big_share().ready()) return state.SkipWithError("could not make the share");
    HostDriveGuest guest;
    if (!attach_share(guest) || guest.open_file(kName, 2).carry) {
        pccore_term();
        return state.SkipWithError("attach or open failed");
    }
    for (auto _ : state) {
        guest.set_sft32(0x15, 0);
        if (guest.request(0x09, "", "", 1).carry || guest.request(0x0F, kName).carry)
            state.SkipWithError("write or attribute request failed");
    }
    guest.request(0x06);
    pccore_term();
}
BENCHMARK(BM_HostDriveWriteThenGetAttributes)->Unit(benchmark::kMicrosecond)->Iterations(20);

// A wildcard rename of all the .TXT (1,000) or .LOG (10) files to another
// extension, and back in the next iteration: one request per iteration.
void BM_HostDriveWildcardRename(benchmark::State &state) {
    if (!big_share().ready()) return state.SkipWithError("could not make the share");
    HostDriveGuest guest;
    if (!attach_share(guest) || guest.request(0x0F, kName).carry) {
        pccore_term();
        return state.SkipWithError("attach or first request failed");
    }
    const std::string ext = state.range(0) == 1000 ? "TXT" : "LOG";
    bool there = false;
    for (auto _ : state) {
        const std::string from = there ? "\\*.REN" : "\\*." + ext, to = there ? "\\*." + ext : "\\*.REN";
        if (guest.request(0x11, from, to).carry) state.SkipWithError("rename failed");
        there = !there;
    }
    if (there) guest.request(0x11, "\\*.REN", "\\*." + ext);
    pccore_term();
    state.counters["matches"] = double(state.range(0));
}
BENCHMARK(BM_HostDriveWildcardRename)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(4);

// A search of every name, find first then find next until "no more files".
void BM_HostDriveFullSearch(benchmark::State &state) {
    if (!big_share().ready()) return state.SkipWithError("could not make the share");
    HostDriveGuest guest;
    if (!attach_share(guest) || guest.request(0x0F, kName).carry) {
        pccore_term();
        return state.SkipWithError("attach or first request failed");
    }
    memory_segoff_write8(kSdaSeg, uint16_t(guest.dos.search_attr), 0x16);
    size_t found = 0;
    for (auto _ : state) {
        found = 0;
        for (Answer a = guest.request(0x1B, "\\????????.???"); !a.carry; a = guest.request(0x1C)) {
            found++;
            uint8_t sdb[21];
            memory_segoff_read_block(kSdaSeg, uint16_t(guest.dos.sdb), sdb, 21);
            memory_segoff_write_block(kDtaSeg, 0, sdb, 21);
        }
    }
    pccore_term();
    state.counters["found"] = double(found);
}
BENCHMARK(BM_HostDriveFullSearch)->Unit(benchmark::kMillisecond)->Iterations(3);

// The folders of the create shapes: 10,000 long names that each keep a
// different 8.3 name, or 47,000 long names that all share one.
FilledFolder &named_folder(int count) {
    static FilledFolder ten(10000,
                            [](int i) { return std::to_string(10000000 + i) + " holiday photo.jpeg"; });
    static FilledFolder many(47000, [](int i) { return "collide_" + std::to_string(i) + ".dat"; });
    return count == 10000 ? ten : many;
}

// Creates (17h) of new 8.3 names, each closed again, as an archiver
// extracting into the folder does: the folder was listed once before.
void BM_HostDriveCreateInFolder(benchmark::State &state) {
    FilledFolder &folder = named_folder(int(state.range(0)));
    if (!folder.ready()) return state.SkipWithError("could not make the folder");
    HostDriveGuest guest;
    if (!attach_folder(guest, folder.path()) || guest.request(0x0F, "\\NOSUCH.TXT").ax != 2) {
        pccore_term();
        return state.SkipWithError("attach or first request failed");
    }
    int made = 0;
    for (auto _ : state) {
        const std::string name = "\\X" + std::to_string(made++) + ".OUT";
        if (guest.open_file(name, 2, 0x17).carry) state.SkipWithError("create failed");
        guest.request(0x06);
    }
    pccore_term();
    for (int i = 0; i < made; i++)
        fs::remove(folder.path() / ("X" + std::to_string(i) + ".OUT"));
    state.counters["names"] = double(state.range(0));
}
BENCHMARK(BM_HostDriveCreateInFolder)->Arg(10000)->Arg(47000)->Unit(benchmark::kMillisecond)->Iterations(20);

// The first search of the 47,000 colliding names: the folder is read and
// every name placed.
void BM_HostDriveFirstSearchColliding(benchmark::State &state) {
    FilledFolder &folder = named_folder(47000);
    if (!folder.ready()) return state.SkipWithError("could not make the folder");
    bool failed = false;
    for (auto _ : state) {
        state.PauseTiming();
        HostDriveGuest guest;
        const bool ok = attach_folder(guest, folder.path());
        memory_segoff_write8(kSdaSeg, uint16_t(guest.dos.search_attr), 0x16);
        state.ResumeTiming();
        failed |= !ok || guest.request(0x1B, "\\????????.???").carry;
        state.PauseTiming();
        pccore_term();
        state.ResumeTiming();
    }
    if (failed) state.SkipWithError("search failed");
}
BENCHMARK(BM_HostDriveFirstSearchColliding)->Unit(benchmark::kMillisecond)->Iterations(3);

// A state save after a search listed every name of the folder (DIR of
// 100,000 or of 10,000 names) and finished: nothing the guest holds is in
// that folder any more.
void BM_HostDriveSaveAfterListing(benchmark::State &state) {
    const bool big = state.range(0) == kFiles;
    FilledFolder &folder = big ? big_share() : named_folder(10000);
    if (!folder.ready()) return state.SkipWithError("could not make the folder");
    HostDriveGuest guest;
    if (!attach_folder(guest, folder.path())) {
        pccore_term();
        return state.SkipWithError("attach failed");
    }
    memory_segoff_write8(kSdaSeg, uint16_t(guest.dos.search_attr), 0x16);
    for (Answer a = guest.request(0x1B, "\\????????.???"); !a.carry; a = guest.request(0x1C)) {
        uint8_t sdb[21];
        memory_segoff_read_block(kSdaSeg, uint16_t(guest.dos.sdb), sdb, 21);
        memory_segoff_write_block(kDtaSeg, 0, sdb, 21);
    }
    char templ[] = "/tmp/hostdrvstateXXXXXX";
    if (!mkdtemp(templ)) return state.SkipWithError("no temporary folder");
    const fs::path file = fs::path(templ) / "state";
    for (auto _ : state)
        if (statsave_save(file.c_str()) != 0) state.SkipWithError("save failed");
    state.counters["state_bytes"] = double(fs::file_size(file));
    state.counters["names"] = double(state.range(0));
    pccore_term();
    fs::remove_all(templ);
}
BENCHMARK(BM_HostDriveSaveAfterListing)
    ->Arg(10000)
    ->Arg(kFiles)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

} // namespace

BENCHMARK_MAIN();
