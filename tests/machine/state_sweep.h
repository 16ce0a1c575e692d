#pragma once
// The save/load sweep: a session saved at frame K and loaded into a fresh
// pc98host process must go on exactly as the run that never stopped.
//
// A row names a guest (its files, made afresh in the row's folder before
// every run), the pc98host arguments, the frames N and the stops K. The
// harness runs
//     pc98host run --frames N --save straight.sav --wav ... --png ...
// and for each K
//     pc98host run --frames K --save k.sav --wav ...
//     pc98host run --load k.sav --frames N-K --save stopped.sav --wav ... --png ...
// with the same arguments each time (the host keeps its configuration across
// a restart), the host's wall clock pinned (tests/machine/pinned_clock.c) and
// TZ=UTC. Then it compares, stopped against straight:
//   - the state at frame N chunk by chunk (guest memory, every device's
//     record), except the chunks the row names with a reason;
//   - the last frame's PNG, and every `png_every`th frame after K;
//   - the row's files (disk images, host-drive folders) byte for byte;
//   - the audio: sample for sample, or, where the row says why, by pitch,
//     level and continuity after the seam.
// At the first stop the harness also loads the state saved there and saves
// it again at once (`pc98host run --load k.sav --frames 0 --save ...`): the
// file must come back byte for byte.
// `state_sweep_differences` returns what differs (empty: the row holds), so
// that a test can also show a planted fault being caught;
// `expect_state_sweep` fails the test with it.
//
// A test program using it calls `pc98_state_sweep(<target>)` in CMake, which
// defines PC98HOST_PATH and PC98_PINNED_CLOCK_PATH and builds what it needs
// (and, in sanitizer builds, PC98_SWEEP_FIRST_STOP_ONLY: the host runs
// about ten times slower there, so each row stops at its first K alone and
// `state_sweep_table` keeps every third row of a table).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/machine/state_file.h"
#include "tests/sound/audio_measure.h"
#include "tests/storage/floppy_images.h"
#include "tests/storage/hdd_images.h"

// Keys typed as `pc98host run --keys FRAME:TEXT` types them (one stroke every
// four frames, held for two). The harness gives each run the strokes of its
// own frames; a stop may not fall while a stroke is held.
struct SweepKeys {
    uint32_t frame;
    std::string text; // printable ASCII (no brace names)
};

// How the audio of the stopped run is held against the straight one.
struct SweepAudio {
    enum Mode { kExact, kTone, kNone } mode = kExact;
    // kTone: the strongest component in [low_hz, high_hz] of each channel,
    // measured from `settle_ms` after the seam to the end, must match the
    // straight run's within `pitch_hz`, its level within `level_db`, and no
    // 10 ms block of that span may fall more than `level_db` below the
    // straight run's same block (a gap). `why` says which state is not
    // saved whole (an envelope or a phase restarting at the load).
    double low_hz = 20, high_hz = 10000;
    double pitch_hz = 1.0;
    double level_db = 1.0;
    double settle_ms = 0;
    std::string why;
};

// One row of the sweep.
struct StateSweepRow {
    std::string name; // a test-name fragment: letters, digits and '_'
    // Writes the row's files into the folder it is given (boot floppy, disk
    // images, a host-drive folder); called before every run, so each run
    // starts from the same files.
    std::function<void(const std::string &dir)> prepare;
    // pc98host run arguments, "@DIR@" standing for the row's folder (a
    // "--load" of a start state made by `prepare` is given to the straight
    // run and the first half only), e.g.
    // {"--media", R"({"fdd0":"@DIR@/boot.hdm"})", "--options", R"({"sound_board":"86"})"}.
    std::vector<std::string> arguments;
    uint32_t frames = 0;         // N
    std::vector<uint32_t> stops; // the Ks, each in 1..N-1
    std::vector<SweepKeys> keys;
    // Files or folders under the row's folder compared byte for byte after
    // frame N.
    std::vector<std::string> files;
    uint32_t png_every = 0; // 0: the last frame only; else every Ks must be a multiple of it
    SweepAudio audio;
    // State chunks left out of the comparison, each "NAME: why".
    std::vector<std::string> chunks_not_compared;
    // A known fault this row shows, to be mended elsewhere: the row is
    // skipped with this text (name the fault and where its fix lives).
    std::string pending;
    // Changes the state file between the two halves (a test of the harness
    // plants a fault with it); empty in a real row.
    std::function<void(const std::string &state)> tamper;
};

// A row's name in a parameterised table:
//   INSTANTIATE_TEST_SUITE_P(X, MySweep, ::testing::ValuesIn(rows()), state_sweep_row_name);
// A table's rows as this build runs them: all of them, or under the
// sanitizers every third (the optimised build runs every row at every K).
inline std::vector<StateSweepRow> state_sweep_table(std::vector<StateSweepRow> rows) {
#ifdef PC98_SWEEP_FIRST_STOP_ONLY
    std::vector<StateSweepRow> kept;
    for (size_t i = 0; i < rows.size(); i += 3) kept.push_back(std::move(rows[i]));
    return kept;
#else
    return rows;
#endif
}
inline std::string state_sweep_row_name(const ::testing::TestParamInfo<StateSweepRow> &info) {
    return info.param.name;
}
inline void PrintTo(const StateSweepRow &row, std::ostream *out) {
    *out << row.name;
}

namespace state_sweep_detail {

namespace fs = std::filesystem;

// One read of the whole file: the sweeps read many state files, and a byte
// iterator is slow where a test program is compiled unoptimised.
inline std::vector<uint8_t> read_bytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

inline std::string replace_dir(std::string text, const std::string &dir) {
    for (size_t at; (at = text.find("@DIR@")) != std::string::npos;)
        text.replace(at, 5, dir);
    return text;
}

// pc98host run with `arguments`, the wall clock pinned; its exit status and
// its output (both streams) in `log`.
inline int run_host(const std::vector<std::string> &arguments, const fs::path &log) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::FILE *out = std::freopen(log.c_str(), "w", stdout);
        if (!out) ::_exit(126);
        ::dup2(::fileno(stdout), 2);
        ::setenv("LD_PRELOAD", PC98_PINNED_CLOCK_PATH, 1);
        ::setenv("TZ", "UTC", 1);
        std::vector<char *> argv{const_cast<char *>(PC98HOST_PATH), const_cast<char *>("--lib"),
                                 const_cast<char *>(PC98_LIBRARY_PATH), const_cast<char *>("run")};
        for (const std::string &a : arguments)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(PC98HOST_PATH, argv.data());
        ::_exit(127);
    }
    int raw = 0;
    if (pid < 0 || ::waitpid(pid, &raw, 0) != pid) return -1;
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 1000 + WTERMSIG(raw);
}

struct Chunk {
    std::string name;
    std::vector<uint8_t> data;
};

// The chunks of a state file in file order (48-byte header, then 16-byte
// chunk headers: 10-byte name, 16-bit version, 32-bit size, data padded to
// 16 bytes), up to TERMINATE.
inline std::vector<Chunk> state_chunks(const std::vector<uint8_t> &file) {
    std::vector<Chunk> chunks;
    for (size_t at = 48; at + 16 <= file.size();) {
        Chunk chunk;
        chunk.name.assign(reinterpret_cast<const char *>(&file[at]), strnlen(reinterpret_cast<const char *>(&file[at]), 10));
        uint32_t size = 0;
        std::memcpy(&size, &file[at + 12], 4);
        if (at + 16 + size > file.size()) break;
        chunk.data.assign(file.begin() + long(at + 16), file.begin() + long(at + 16 + size));
        chunks.push_back(std::move(chunk));
        if (chunks.back().name == "TERMINATE") break;
        at = (at + 16 + size + 15) / 16 * 16;
    }
    return chunks;
}

// The disk path records of "FDD" (four from its start, then the drives'
// format passes) and "SXSI" (after a header shorter than one), 4112 bytes
// each, carry the image file's modification time at bytes 4104-4110: a host
// fact, not machine state, cleared before comparing.
inline void mask_file_dates(const std::string &chunk, std::vector<uint8_t> &data) {
    constexpr size_t kRecord = 4112, kDate = 4104, kDateBytes = 7, kFloppyDrives = 4;
    if (chunk != "FDD" && chunk != "SXSI") return;
    const size_t first = chunk == "FDD" ? 0 : data.size() % kRecord;
    const size_t end = chunk == "FDD" ? std::min(data.size(), kFloppyDrives * kRecord) : data.size();
    for (size_t at = first; at + kRecord <= end; at += kRecord)
        std::fill_n(data.begin() + long(at + kDate), kDateBytes, 0);
}

inline std::string compare_states(const fs::path &straight, const fs::path &stopped,
                                  const std::vector<std::string> &skipped) {
    const std::vector<Chunk> a = state_chunks(read_bytes(straight)), b = state_chunks(read_bytes(stopped));
    if (a.empty() || b.empty()) return "a state at frame N is missing or unreadable; ";
    std::string out;
    std::map<std::string, const Chunk *> by_name;
    for (const Chunk &c : b) by_name[c.name] = &c;
    for (const Chunk &c : a) {
        if (std::any_of(skipped.begin(), skipped.end(),
                        [&](const std::string &s) { return s.rfind(c.name + ":", 0) == 0; }))
            continue;
        const auto other = by_name.find(c.name);
        if (other == by_name.end()) {
            out += "chunk " + c.name + " missing; ";
            continue;
        }
        std::vector<uint8_t> x = c.data, y = other->second->data;
        mask_file_dates(c.name, x);
        mask_file_dates(other->second->name, y);
        if (x == y) continue;
        size_t count = 0, first = SIZE_MAX;
        for (size_t i = 0; i < std::min(x.size(), y.size()); ++i)
            if (x[i] != y[i]) {
                ++count;
                first = std::min(first, i);
            }
        char text[200];
        std::snprintf(text, sizeof text, "chunk %s: %zu of %zu bytes differ (first at %zu: %02X straight, %02X stopped)%s; ",
                      c.name.c_str(), count, x.size(), first, first < x.size() ? x[first] : 0,
                      first < y.size() ? y[first] : 0, x.size() != y.size() ? ", sizes differ" : "");
        out += text;
    }
    return out;
}

// The samples after the 44-byte header of a WAV file pc98host wrote.
inline std::vector<int16_t> wav_samples(const fs::path &path, uint32_t *rate = nullptr) {
    const std::vector<uint8_t> bytes = read_bytes(path);
    std::vector<int16_t> samples;
    if (bytes.size() < 44) return samples;
    if (rate) std::memcpy(rate, &bytes[24], 4);
    samples.resize((bytes.size() - 44) / 2);
    std::memcpy(samples.data(), &bytes[44], samples.size() * 2);
    return samples;
}

inline double db(double a, double b) {
    return 20.0 * std::log10((a + 1e-9) / (b + 1e-9));
}

inline std::string compare_audio(const SweepAudio &check, const std::vector<int16_t> &straight,
                                 const std::vector<int16_t> &stopped, size_t seam_frames, uint32_t rate) {
    if (check.mode == SweepAudio::kNone) return {};
    char text[300];
    if (straight.size() != stopped.size()) {
        std::snprintf(text, sizeof text, "audio lengths differ: %zu straight, %zu stopped samples; ", straight.size(),
                      stopped.size());
        return text;
    }
    if (check.mode == SweepAudio::kExact) {
        size_t first = SIZE_MAX, count = 0;
        int worst = 0;
        for (size_t i = 0; i < straight.size(); ++i)
            if (straight[i] != stopped[i]) {
                first = std::min(first, i);
                ++count;
                worst = std::max(worst, std::abs(int(straight[i]) - int(stopped[i])));
            }
        if (!count) return {};
        std::snprintf(text, sizeof text,
                      "audio differs in %zu samples, from frame %zu (seam at %zu), by up to %d; ", count, first / 2,
                      seam_frames, worst);
        return text;
    }
    std::string out;
    const size_t settle = size_t(check.settle_ms * rate / 1000.0);
    // Half a second after the settling time is measured (a longer span only
    // slows the spectrum scan down).
    const size_t frames = std::min(straight.size() / 2, seam_frames + settle + rate / 2);
    if (seam_frames + settle >= frames) return "no audio after the seam to measure; ";
    for (int ch = 0; ch < 2; ++ch) {
        const AudioChannel a = audio_channel(straight, ch), b = audio_channel(stopped, ch);
        const AudioChannel ta = audio_slice(a, seam_frames + settle, frames - seam_frames - settle),
                           tb = audio_slice(b, seam_frames + settle, frames - seam_frames - settle);
        const double level_a = audio_rms(ta), level_b = audio_rms(tb);
        if (level_a < 1.0 && level_b < 1.0) continue;
        if (std::fabs(db(level_b, level_a)) > check.level_db) {
            std::snprintf(text, sizeof text, "channel %d level after the seam %.1f straight, %.1f stopped; ", ch,
                          level_a, level_b);
            out += text;
            continue;
        }
        const double pa = dft_peak(ta, rate, check.low_hz, check.high_hz).frequency;
        const double pb = dft_peak(tb, rate, check.low_hz, check.high_hz).frequency;
        if (std::fabs(pa - pb) > check.pitch_hz) {
            std::snprintf(text, sizeof text, "channel %d pitch after the seam %.2f Hz straight, %.2f stopped; ", ch,
                          pa, pb);
            out += text;
        }
        const size_t block = rate / 100;
        for (size_t at = seam_frames + settle; at + block <= frames; at += block) {
            const double ra = audio_rms(audio_slice(a, at, block)), rb = audio_rms(audio_slice(b, at, block));
            if (ra > 1.0 && db(rb, ra) < -check.level_db) {
                std::snprintf(text, sizeof text, "channel %d gap at frame %zu (seam at %zu): rms %.1f straight, %.1f stopped; ",
                              ch, at, seam_frames, ra, rb);
                out += text;
                break;
            }
        }
    }
    return out;
}

inline std::string compare_paths(const fs::path &a, const fs::path &b, const std::string &what) {
    std::error_code ec;
    if (fs::is_directory(a, ec) != fs::is_directory(b, ec)) return what + ": a file in one run, a folder in the other; ";
    if (!fs::is_directory(a, ec)) {
        if (!fs::exists(a, ec) || !fs::exists(b, ec))
            return fs::exists(a, ec) == fs::exists(b, ec) ? std::string() : what + ": exists in one run only; ";
        const std::vector<uint8_t> x = read_bytes(a), y = read_bytes(b);
        if (x == y) return {};
        size_t first = 0;
        while (first < std::min(x.size(), y.size()) && x[first] == y[first])
            ++first;
        return what + ": differs from byte " + std::to_string(first) + " (sizes " + std::to_string(x.size()) + ", " +
               std::to_string(y.size()) + "); ";
    }
    std::vector<std::string> names;
    for (const fs::path &root : {a, b})
        for (const auto &entry : fs::recursive_directory_iterator(root, ec))
            names.push_back(fs::relative(entry.path(), root, ec).string());
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::string out;
    for (const std::string &name : names)
        out += compare_paths(a / name, b / name, what + "/" + name);
    return out;
}

// Copies `from` (a file or a folder) to `to`, replacing it.
inline void copy_out(const fs::path &from, const fs::path &to) {
    std::error_code ec;
    fs::remove_all(to, ec);
    if (fs::exists(from, ec)) fs::copy(from, to, fs::copy_options::recursive, ec);
}

// `arguments` without their "--load FILE" (a run from a stop starts from the
// stop, not from the row's own start state).
inline std::vector<std::string> without_load(std::vector<std::string> arguments) {
    for (size_t i = 0; i + 1 < arguments.size(); ++i)
        if (arguments[i] == "--load") arguments.erase(arguments.begin() + long(i), arguments.begin() + long(i) + 2);
    return arguments;
}

// The --keys arguments of the strokes in [first, end), shifted by -first.
inline std::vector<std::string> keys_between(const std::vector<SweepKeys> &keys, uint32_t first, uint32_t end,
                                             std::string &problem) {
    std::vector<std::string> out;
    for (const SweepKeys &k : keys)
        for (size_t i = 0; i < k.text.size(); ++i) {
            const uint32_t press = k.frame + uint32_t(4 * i);
            if (press < first || press >= end) continue;
            if (press + 2 >= end && end != UINT32_MAX)
                problem += "a stop at frame " + std::to_string(end) + " falls while a key is held; ";
            const char c = k.text[i];
            if (c == '{' || c == '}') problem += "keys: braces are not supported; ";
            out.push_back("--keys");
            out.push_back(std::to_string(press - first) + ":" + std::string(1, c));
        }
    return out;
}

} // namespace state_sweep_detail

// A row's runs one at a time: the straight run, the first half up to each
// stop, and second halves from that stop's state (as saved or changed), each
// compared with the straight run. The first second half after a first half
// goes on with the row's files as that left them; for more, the first half
// keeps a copy (modification times too: a host drive reports them) that is
// put back before each.
class StateSweepRunner {
public:
    explicit StateSweepRunner(const StateSweepRow &row, const std::string &tag = "")
        : row_(row), dir_(std::filesystem::temp_directory_path() /
                          ("pc98_sweep_" + std::to_string(::getpid()) + "_" + row.name + tag)),
          work_(dir_ / "row"), out_(dir_ / "out") {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        std::filesystem::create_directories(out_);
        for (const std::string &a : row.arguments)
            arguments_.push_back(state_sweep_detail::replace_dir(a, work_.string()));
    }
    ~StateSweepRunner() {
        std::error_code ec;
        if (!kept_ || std::getenv("PC98_SWEEP_KEEP") == nullptr) std::filesystem::remove_all(dir_, ec);
    }
    StateSweepRunner(const StateSweepRunner &) = delete;
    StateSweepRunner &operator=(const StateSweepRunner &) = delete;

    // What went wrong in the runs themselves (a host that failed, a stop
    // falling while a key is held); a caller that finds differences keeps
    // the folder for PC98_SWEEP_KEEP with `keep`.
    const std::string &problems() const { return problems_; }
    void keep() { kept_ = true; }

    // The straight run of N frames.
    bool straight() {
        fresh();
        if (!run("straight", 0, row_.frames, "", true)) return false;
        for (const std::string &f : row_.files)
            state_sweep_detail::copy_out(work_ / f, out_ / ("straight-" + std::filesystem::path(f).filename().string()));
        straight_audio_ = state_sweep_detail::wav_samples(out_ / "straight.wav");
        return true;
    }

    // One frame from power-on with the row's arguments (its start state
    // left out): the reference for what a device holds before anything ran.
    // The state's path, or empty.
    std::string power_on() {
        fresh();
        std::vector<std::string> args = state_sweep_detail::without_load(arguments_);
        args.insert(args.end(), {"--frames", "1", "--save", (out_ / "poweron.sav").string()});
        if (state_sweep_detail::run_host(args, out_ / "poweron.log") != 0) {
            problems_ += "the power-on run failed; ";
            return {};
        }
        return (out_ / "poweron.sav").string();
    }

    // The first half up to stop `k`: the state's path, or empty. With
    // `again`, any number of second halves may follow.
    std::string first_half(uint32_t k, bool again = false) {
        if (k == 0 || k >= row_.frames || (row_.png_every && k % row_.png_every)) {
            problems_ += "stop at " + std::to_string(k) + ": not a valid stop; ";
            return {};
        }
        fresh();
        const std::string tag = "first" + std::to_string(k);
        if (!run(tag, 0, k, "", false)) return {};
        if (again) copy_with_times(work_, dir_ / ("row" + std::to_string(k)));
        untouched_after_ = k;
        return (out_ / (tag + ".sav")).string();
    }

    // The state at `state` loaded and saved again at once, held against
    // itself: what differs (empty: the same bytes), or why the run failed.
    std::string round_trip(const std::string &state, const std::string &tag) {
        using namespace state_sweep_detail;
        std::vector<std::string> args = without_load(arguments_);
        const std::filesystem::path again = out_ / (tag + ".sav");
        args.insert(args.end(), {"--load", state, "--frames", "0", "--save", again.string()});
        const int status = run_host(args, out_ / (tag + ".log"));
        if (status != 0) return "the load-then-save run exited with " + std::to_string(status) + "; ";
        if (read_bytes(state) == read_bytes(again)) return {};
        const std::string found = compare_states(state, again, {});
        return "a load then a save at once differs from the file: " +
               (found.empty() ? std::string("outside the chunks' data (sizes or dates); ") : found);
    }

    // The state at `state` loaded into a fresh host of the row's
    // configuration, which runs no frame and saves it again: the host's
    // output (its log lines and the load's warning), or empty when the run
    // failed (`problems` says why).
    std::string load_only(const std::string &state, const std::string &tag) {
        using namespace state_sweep_detail;
        std::vector<std::string> args = without_load(arguments_);
        args.insert(args.end(), {"--load", state, "--frames", "0", "--save", (out_ / (tag + ".again.sav")).string()});
        const int status = run_host(args, out_ / (tag + ".log"));
        std::ifstream log(out_ / (tag + ".log"));
        const std::string text{std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()};
        if (status == 0) return text;
        problems_ += "the load-only run " + tag + " exited with " + std::to_string(status) + ": " + text.substr(0, 2000) + "; ";
        return {};
    }

    // The rest of the row from `state` at stop `k` (after `first_half(k)`),
    // its outputs named with `tag`: what differs from the straight run
    // (empty: nothing), or why the run failed.
    std::string second_half(uint32_t k, const std::string &state, const std::string &tag) {
        namespace fs = std::filesystem;
        using namespace state_sweep_detail;
        if (untouched_after_ != k) {
            if (!fs::exists(dir_ / ("row" + std::to_string(k))))
                return "stop at " + std::to_string(k) + ": its first half kept no copy of the row's files; ";
            copy_with_times(dir_ / ("row" + std::to_string(k)), work_);
        }
        untouched_after_ = 0;
        const std::string first = "first" + std::to_string(k);
        const size_t before = problems_.size();
        if (!run(tag, k, row_.frames - k, state, true)) {
            const std::string why = problems_.substr(before);
            problems_.resize(before);
            return why.empty() ? "the second half failed; " : why;
        }
        std::string found = compare_states(out_ / "straight.sav", out_ / (tag + ".sav"), row_.chunks_not_compared);
        found += compare_paths(out_ / "straight.png", out_ / (tag + ".png"), "last frame");
        if (row_.png_every)
            for (uint32_t f = k + row_.png_every; f <= row_.frames; f += row_.png_every) {
                const std::string diff =
                    compare_paths(out_ / ("straight-" + std::to_string(f) + ".png"),
                                  out_ / (tag + "-" + std::to_string(f - k) + ".png"), "frame " + std::to_string(f));
                if (!diff.empty()) {
                    found += diff;
                    break;
                }
            }
        for (const std::string &f : row_.files)
            found += compare_paths(out_ / ("straight-" + fs::path(f).filename().string()), work_ / f, f);
        uint32_t rate = 0;
        std::vector<int16_t> stopped = wav_samples(out_ / (first + ".wav"), &rate);
        const size_t seam = stopped.size() / 2;
        const std::vector<int16_t> rest = wav_samples(out_ / (tag + ".wav"));
        stopped.insert(stopped.end(), rest.begin(), rest.end());
        found += compare_audio(row_.audio, straight_audio_, stopped, seam, rate);
        return found;
    }

private:
    // Copies the folder `from` to `to`, replacing it, with the files' and
    // folders' modification times.
    static void copy_with_times(const std::filesystem::path &from, const std::filesystem::path &to) {
        namespace fs = std::filesystem;
        state_sweep_detail::copy_out(from, to);
        std::error_code ec;
        std::vector<fs::path> paths;
        for (const auto &entry : fs::recursive_directory_iterator(from, ec))
            paths.push_back(fs::relative(entry.path(), from, ec));
        // Folders after what they hold.
        std::sort(paths.begin(), paths.end(), [](const fs::path &a, const fs::path &b) { return a.string() > b.string(); });
        paths.emplace_back(".");
        for (const fs::path &p : paths)
            fs::last_write_time(to / p, fs::last_write_time(from / p, ec), ec);
    }
    void fresh() {
        untouched_after_ = 0;
        std::error_code ec;
        std::filesystem::remove_all(work_, ec);
        std::filesystem::create_directories(work_);
        if (row_.prepare) row_.prepare(work_.string());
    }
    // One run of `frames` frames, from `load` when given, its outputs named
    // with `tag`; PNG snapshots numbered from `first_frame`.
    bool run(const std::string &tag, uint32_t first_frame, uint32_t frames, const std::string &load, bool last) {
        using namespace state_sweep_detail;
        std::vector<std::string> args = arguments_;
        std::string problem;
        const std::vector<std::string> keys =
            keys_between(row_.keys, first_frame, last ? UINT32_MAX : first_frame + frames, problem);
        args.insert(args.end(), keys.begin(), keys.end());
        args.insert(args.end(), {"--frames", std::to_string(frames), "--save", (out_ / (tag + ".sav")).string(),
                                 "--wav", (out_ / (tag + ".wav")).string()});
        // The second half starts from the stop, not from the row's own start state.
        if (!load.empty()) {
            args = without_load(args);
            args.insert(args.end(), {"--load", load});
        }
        if (last) args.insert(args.end(), {"--png", (out_ / (tag + ".png")).string()});
        if (last && row_.png_every)
            args.insert(args.end(),
                        {"--png-every", std::to_string(row_.png_every), (out_ / (tag + "-%d.png")).string()});
        const int status = run_host(args, out_ / (tag + ".log"));
        if (!problem.empty()) problems_ += problem;
        if (status != 0) {
            std::ifstream log(out_ / (tag + ".log"));
            const std::string text{std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()};
            problems_ += "run " + tag + " exited with " + std::to_string(status) + ": " + text.substr(0, 2000) + "; ";
        }
        return status == 0;
    }

    const StateSweepRow &row_;
    const std::filesystem::path dir_, work_, out_;
    std::vector<std::string> arguments_;
    std::vector<int16_t> straight_audio_;
    std::string problems_;
    bool kept_ = false;
    uint32_t untouched_after_ = 0; // the stop whose first half left the row's files as they are
};

// Runs the row and returns what differs, stop by stop (empty: it holds).
inline std::string state_sweep_differences(const StateSweepRow &row) {
    StateSweepRunner runner(row);
    if (!runner.straight()) return runner.problems();
#ifdef PC98_SWEEP_FIRST_STOP_ONLY
    const std::vector<uint32_t> stops(row.stops.begin(), row.stops.begin() + std::min<long>(1, long(row.stops.size())));
#else
    const std::vector<uint32_t> &stops = row.stops;
#endif
    std::string report;
    for (const uint32_t k : stops) {
        const std::string state = runner.first_half(k);
        if (state.empty()) continue;
        if (k == stops.front()) {
            const std::string again = runner.round_trip(state, "again" + std::to_string(k));
            if (!again.empty()) report += "stop at " + std::to_string(k) + ": " + again + "\n";
        }
        if (row.tamper) row.tamper(state);
        const std::string found = runner.second_half(k, state, "second" + std::to_string(k));
        if (!found.empty()) report += "stop at " + std::to_string(k) + ": " + found + "\n";
    }
    report = runner.problems() + report;
    if (!report.empty()) runner.keep();
    return report;
}

// A planted fault: a device that forgets one field at a load and holds what
// it held in `reference` (a power-on state) instead. Copies bytes
// [offset, offset + size) of chunk `chunk` from the state file image
// `reference` into the state file image `state`. True when that changed
// `state`; false when the two hold the same there (the fault would change
// nothing) or a chunk is missing or short.
inline bool state_sweep_plant_field(std::vector<uint8_t> &state, const std::vector<uint8_t> &reference,
                                    const std::string &chunk, size_t offset, size_t size) {
    uint32_t have = 0, have_reference = 0;
    const size_t at = state_chunk_data_offset(state, chunk, &have), from = state_chunk_data_offset(reference, chunk, &have_reference);
    if (!at || !from || offset + size > have || offset + size > have_reference) return false;
    const auto source = reference.begin() + long(from + offset);
    if (std::equal(source, source + long(size), state.begin() + long(at + offset))) return false;
    std::copy_n(source, size, state.begin() + long(at + offset));
    return true;
}

// The state at `state` (saved by `runner`'s row) with every chunk left out
// but "PCCORE", "EXTMEM" (whose absence refuses the file), "CHUNKLIST" and
// "TERMINATE", loaded into a fresh host of the row's configuration: the
// load's warning must name every chunk left out, and nothing else. What
// differs (empty: it holds).
inline std::string state_sweep_left_out_named(StateSweepRunner &runner, const std::string &state,
                                              const std::string &tag) {
    const std::vector<uint8_t> file = state_sweep_detail::read_bytes(state);
    const std::vector<std::string> names = state_chunk_names(file);
    const auto kept = [](const std::string &name) {
        return name == "PCCORE" || name == "EXTMEM" || name == "CHUNKLIST" || name == "TERMINATE";
    };
    std::vector<std::string> devices, timing;
    for (const std::string &name : names)
        if (!kept(name)) (name == "SNDCLOCK" || name == "BEEPPCM" ? timing : devices).push_back(name);
    const auto list = [](const std::vector<std::string> &v) {
        std::string out;
        for (size_t i = 0; i < v.size(); ++i)
            out += (i ? (i + 1 == v.size() ? " and " : ", ") : "") + ("\"" + v[i] + "\"");
        return out;
    };
    std::string expected = list(devices) + " missing: started from power-on";
    if (!timing.empty()) expected += "; " + list(timing) + " missing: the sound's timing restarts at the load";
    const std::string variant = state + "." + tag;
    const std::vector<uint8_t> bytes = state_file_keeping(file, kept);
    std::ofstream(variant, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), long(bytes.size()));
    const std::string log = runner.load_only(variant, tag);
    if (log.empty()) return runner.problems();
    const std::string line = ": State loaded with warnings: " + expected + "\n";
    if (log.find(line) != std::string::npos) return {};
    const size_t at = log.find("State loaded with warnings");
    return "expected the warning" + line + "the host said: " +
           (at == std::string::npos ? log.substr(0, 600) : log.substr(at, log.find('\n', at) - at));
}

// The rows of the sweep's test programs (tests/machine/state_sweep_test.cpp,
// state_sweep_more_test.cpp), for the planted-fault checks.
std::vector<StateSweepRow> state_sweep_machine_rows();
std::vector<StateSweepRow> state_sweep_more_rows();

// Fails the current test with what differs.
inline void expect_state_sweep(const StateSweepRow &row) {
    if (!row.pending.empty()) GTEST_SKIP() << row.pending;
    const std::string differences = state_sweep_differences(row);
    EXPECT_TRUE(differences.empty()) << row.name << ":\n" << differences;
}

// Writes a row's boot floppy, boot.hdm (2HD, headerless), into its folder
// with `start` as its first bytes: the boot sector and what follows it.
inline void state_sweep_boot_floppy(const std::string &dir, const std::vector<uint8_t> &start) {
    const FloppyGeometry geometry = floppy_media_geometry(FloppyMedia::k2HD);
    std::vector<uint8_t> flat(size_t{geometry.tracks} * geometry.sectors * geometry.sector_size);
    std::copy_n(start.begin(), std::min(start.size(), flat.size()), flat.begin());
    write_file(dir + "/boot.hdm", floppy_headerless(floppy_split(flat, geometry)));
}
