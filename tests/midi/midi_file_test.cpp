// Standard MIDI files: the parser's timing and messages, its answers to
// broken files, and `pc98host midi` rendering a generated file.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/mman.h>
#include <unistd.h>

#include "midi/midi_file.h"
#include "midi/soundfont_file.h"
#include "tests/midi/smf_writer.h"
#include "tests/midi/synth_fixture.h"
#include "tests/host_outputs.h"
#include "tests/run_command.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Times come from dividing ticks and adding spans of tempo, so two events count as equal when
// their seconds differ by less than 1e-9. The message bytes must match exactly.
struct Timed {
    double seconds;
    Bytes bytes;
    bool operator==(const Timed &o) const { return std::abs(seconds - o.seconds) < 1e-9 && bytes == o.bytes; }
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Timed.
// Without it a failed comparison would dump the raw bytes of the struct.
void PrintTo(const Timed &t, std::ostream *os) {
    *os << t.seconds << "s " << testing::PrintToString(t.bytes);
}

// Returns whatever events the parser has stored, even when it fails, so a caller must look at
// `error` to tell a refused file from an empty one. `error` becomes "" on success, which lets the
// tests compare it in both outcomes.
std::vector<Timed> parse(const Bytes &file, std::string *error = nullptr) {
    std::vector<MidiFileEvent> events;
    std::string why;
    const bool ok = midi_file_parse(file.data(), file.size(), events, why);
    if (error) *error = ok ? "" : why;
    std::vector<Timed> out;
    for (const MidiFileEvent &e : events)
        out.push_back({e.seconds, e.bytes});
    return out;
}

TEST(MidiFile, TimingAndMessages) {
    // Event positions given to smf_bytes are ticks from the start of the track, not deltas. In the
    // tempo case with 96 ticks a beat, tick 96 at 1000000 us a beat is 1.0 s, and the 96 ticks up
    // to 192 at 250000 us add 0.25 s, giving 1.25 s. Tempo events themselves do not appear among
    // the expected events.
    struct Case {
        const char *name;
        Bytes file;
        // Two events at the same time keep the order of their tracks, as at 1.0 s in the format 1
        // case. Running status is written out in full, and an exclusive loses its length byte
        // (05h) but keeps F0h. For SMPTE, the high byte E7h is -25, so 25 frames of 40 ticks make
        // 1000 ticks a second and tick 1000 falls at 1.0 s.
        std::vector<Timed> events;
    } cases[] = {
        {"default tempo: a beat is 0.5 s",
         smf_bytes({{{{0, {0x90, 60, 100}}, {480, {0x80, 60, 0}}}, {}}}, 480, 0),
         {{0, {0x90, 60, 100}}, {0.5, {0x80, 60, 0}}}},
        {"a tempo change holds from its tick on",
         smf_bytes({{{{0, smf_tempo(1000000)}, {96, {0xC0, 5}}, {96, smf_tempo(250000)}, {192, {0xC0, 6}}}, {}}},
                   96, 0),
         {{1.0, {0xC0, 5}}, {1.25, {0xC0, 6}}}},
        {"format 1 tracks merge by time, the tempo track first",
         smf_bytes({{{{0, smf_tempo(500000)}}, {}},
                    {{{10, {0x90, 60, 1}}, {20, {0x91, 61, 1}}}, {}},
                    {{{15, {0x92, 62, 1}}, {20, {0x93, 63, 1}}}, {}}},
                   10, 1),
         {{0.5, {0x90, 60, 1}}, {0.75, {0x92, 62, 1}}, {1.0, {0x91, 61, 1}}, {1.0, {0x93, 63, 1}}}},
        {"format 2 plays its tracks one after the other",
         smf_bytes({{{{10, {0x90, 60, 1}}}, {}}, {{{10, {0x90, 62, 1}}}, {}}}, 10, 2),
         {{0.5, {0x90, 60, 1}}, {1.0, {0x90, 62, 1}}}},
        {"running status and an exclusive",
         smf_bytes({{{}, {0x00, 0x90, 60, 100, 0x0A, 62, 100, 0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7,
                          0x00, 0xFF, 0x2F, 0x00}}},
                   10, 0),
         {{0, {0x90, 60, 100}}, {0.5, {0x90, 62, 100}}, {0.5, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}}}},
        {"SMPTE: 25 frames of 40 ticks",
         smf_bytes({{{{1000, {0xC0, 1}}}, {}}}, static_cast<uint16_t>(0xE700 | 40), 0), {{1.0, {0xC0, 1}}}},
        {"nothing after the end of a track",
         smf_bytes({{{}, {0x00, 0xC0, 0x01, 0x00, 0xFF, 0x2F, 0x00, 0x00, 0xC0, 0x02}}}, 10, 0), {{0, {0xC0, 1}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_EQ(parse(c.file, &error), c.events);
        EXPECT_EQ(error, "");
    }
}

// Each file breaks one rule, and the exact wording of the refusal is compared, so changing a
// message in the parser means changing it here too.
TEST(MidiFile, BrokenFilesAreRefused) {
    const Bytes good = smf_bytes({{{{0, {0x90, 60, 100}}}, {}}});
    Bytes bad_magic = good;
    bad_magic[0] = 'X';
    Bytes long_track = good;
    // The MThd chunk takes bytes 0 to 13 and "MTrk" bytes 14 to 17, so the track's big-endian
    // length is at 18 to 21 and byte 21 is its lowest byte.
    long_track[21] += 10; // the track says it is longer than the file
    // Cases with an empty event list pass the track's raw bytes instead, which is how malformed
    // data gets in. "track missing" keeps just the 14 bytes of the header, which still announces a
    // track. "five-byte delta" has four bytes with the continuation bit set, one more than a
    // variable-length number may have.
    struct Case {
        const char *name;
        Bytes file;
        std::string error;
    } cases[] = {
        {"empty", {}, "not a standard MIDI file"},
        {"not MThd", bad_magic, "not a standard MIDI file"},
        {"format 3", smf_bytes({}, 96, 3), "unknown MIDI file format"},
        {"division 0", smf_bytes({}, 0, 0), "a MIDI time division of 0"},
        {"track missing", Bytes(good.begin(), good.begin() + 14), "a MIDI track is missing"},
        {"track past the end", long_track, "a MIDI track runs past the end of the file"},
        {"data without status", smf_bytes({{{}, {0x00, 0x3C, 0x40}}}), "a data byte without a status"},
        {"cut channel message", smf_bytes({{{}, {0x00, 0x90, 0x3C}}}), "a channel message is cut short"},
        {"five-byte delta", smf_bytes({{{}, {0x80, 0x80, 0x80, 0x80, 0x00, 0xC0, 0x01}}}),
         "a delta time runs past its track"},
        {"delta time last", smf_bytes({{{}, {0x00, 0xC0, 0x01, 0x10}}}), "a track ends after a delta time"},
        {"meta past its track", smf_bytes({{{}, {0x00, 0xFF, 0x01, 0x7F, 0x41}}}), "a meta event runs past its track"},
        {"exclusive past its track", smf_bytes({{{}, {0x00, 0xF0, 0x20, 0x01}}}),
         "a system exclusive runs past its track"},
        {"system message in a track", smf_bytes({{{}, {0x00, 0xF2, 0x00, 0x00}}}), "a system message inside a track"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        parse(c.file, &error);
        EXPECT_EQ(error, c.error);
    }
}

// The host's output and its error lines together.
std::string run(const std::string &command, int &status) {
    // The redirection lands at the end of the shell line, so in a pipeline it applies to the last
    // command alone. A pipeline that needs the host's error lines must redirect them before the
    // pipe, as the /dev/stdout render does.
    return run_command(command + " 2>&1", status);
}

// A file that cannot be opened gives an empty vector and no error; the length cap test relies on
// this to see that no output was written.
Bytes read_all(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

using HostMidi = SoundFontFiles;

// The release of -2400 timecents lasts 2^(-2400/1200) = 0.25 s, which is where the 0.25 in the
// expected length comes from.
TEST_F(HostMidi, RendersAFileThroughTheSynthesiser) {
    ASSERT_TRUE(write_bytes(dir + "font.sf2", sf2_bytes(sine_font({{sf2_gen(SF2_VOL_RELEASE, -2400)}}))));
    // One second of A4, then the release rings out.
    ASSERT_TRUE(write_bytes(dir + "song.mid", smf_bytes({{{{0, {0x90, 69, 127}}, {960, {0x80, 69, 0}}}, {}}})));
    int status = 0;
    const std::string host = PC98HOST_PATH;
    const std::string out =
        run(host + " midi " + dir + "song.mid --soundfont " + dir + "font.sf2 --wav " + dir + "out.wav", status);
    ASSERT_EQ(status, 0) << out;
    const Bytes wav = read_all(dir + "out.wav");
    // The header is 44 bytes, with the samples straight after it. This has to be an ASSERT, since
    // the size calculations below subtract 44 and the reads index into the header.
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(wav[22], 2);                             // stereo
    EXPECT_EQ(wav[24] | wav[25] << 8, 44100 & 0xFFFF); // rate
    // A frame is 4 bytes: two channels of 16 bits.
    const size_t frames = (wav.size() - 44) / 4;
    // One second of note and 0.25 s of release are 44100 + 11025 = 55125 frames. The render may
    // run up to 2048 frames beyond that, but must not stop earlier.
    EXPECT_GE(frames, 44100u + static_cast<size_t>(0.25 * 44100));
    EXPECT_LE(frames, 44100u + static_cast<size_t>(0.25 * 44100) + 2048);
    std::vector<int16_t> samples((wav.size() - 44) / 2);
    std::memcpy(samples.data(), wav.data() + 44, samples.size() * 2);
    const std::vector<double> left = channel_of(samples, 0);
    // Frames 1000 to 40000 leave out the attack and end before the release at frame 44100, so the
    // pitch is measured on the steady note. It must lie within one cent of 440 Hz.
    EXPECT_NEAR(cents_between(zero_crossing_hz({left.begin() + 1000, left.begin() + 40000}, 44100), 440), 0, 1);

    // Into a pipe as /dev/stdout: the reader gets the same audio alone, its
    // header giving the largest sizes; the line that tells what was rendered
    // goes to the standard error.
    run(host + " midi " + dir + "song.mid --soundfont " + dir + "font.sf2 --wav /dev/stdout 2>" + dir +
            "piped.err | cat >" + dir + "piped.wav",
        status);
    // `status` is not checked for this render, because a shell pipeline reports the status of
    // `cat`. The size check below stands in for it and prints the host's error lines when it
    // fails.
    const Bytes piped = read_all(dir + "piped.wav");
    const std::string told = "rendered " + std::to_string(frames) + " frames at 44100 Hz\n";
    const Bytes err = read_all(dir + "piped.err");
    ASSERT_EQ(piped.size(), wav.size()) << std::string(err.begin(), err.end());
    // The RIFF size counts 36 bytes more than the data size, so FFFFFFFFh - 36 is the largest data
    // size for which the RIFF size still fits in 32 bits.
    EXPECT_EQ(piped[40] | piped[41] << 8 | piped[42] << 16 | uint32_t(piped[43]) << 24, 0xFFFFFFFFu - 36);
    // The comparison starts behind the header, because the sizes in the two headers differ.
    EXPECT_TRUE(std::equal(wav.begin() + 44, wav.end(), piped.begin() + 44)) << "the same audio";
    EXPECT_NE(std::string(err.begin(), err.end()).find(told), std::string::npos);

    // Into a memfd named by its descriptor, as a front-end hands one over:
    // the caller reads the same file back through the descriptor.
    const int memfd = memfd_create("pc98-midi", 0);
    // The flags are 0, without MFD_CLOEXEC, so the host started by the shell inherits the
    // descriptor and /dev/fd/N names the same file there.
    ASSERT_GE(memfd, 0);
    run(host + " midi " + dir + "song.mid --soundfont " + dir + "font.sf2 --wav /dev/fd/" + std::to_string(memfd),
        status);
    EXPECT_EQ(status, 0);
    const std::string through = read_through(memfd);
    close(memfd);
    // Unlike the pipe, a memfd can be rewound, so the whole file is compared, including the sizes
    // in the header.
    EXPECT_TRUE(through == std::string(wav.begin(), wav.end())) << through.size() << " bytes of " << wav.size();

    // Status 2 answers a command line that cannot be used, status 1 an input or output file that
    // fails.
    const struct {
        std::string args;
        int status;
        std::string message;
    } errors[] = {
        {"midi " + dir + "song.mid --wav " + dir + "x.wav", 2, "midi: FILE.mid, --soundfont SF and --wav OUT are required"},
        {"midi " + dir + "song.mid --soundfont", 2, "midi: --soundfont needs a value"},
        {"midi " + dir + "song.mid --rate 7999 --soundfont f --wav w", 2, "midi: --rate takes a sample rate"},
        {"midi " + dir + "nothing.mid --soundfont " + dir + "font.sf2 --wav " + dir + "x.wav", 1,
         "midi: cannot open " + dir + "nothing.mid"},
        {"midi " + dir + "font.sf2 --soundfont " + dir + "font.sf2 --wav " + dir + "x.wav", 1,
         "midi: " + dir + "font.sf2: not a standard MIDI file"},
        {"midi " + dir + "song.mid --soundfont " + dir + "song.mid --wav " + dir + "x.wav", 1,
         "midi: " + dir + "song.mid is not a SoundFont"},
        {"midi " + dir + "song.mid --soundfont " + dir + "font.sf2 --wav /nonexistent/x.wav", 1,
         "midi: cannot write /nonexistent/x.wav"},
    };
    for (const auto &e : errors) {
        SCOPED_TRACE(e.args);
        const std::string text = run(host + " " + e.args, status);
        EXPECT_EQ(status, e.status);
        EXPECT_NE(text.find(e.message), std::string::npos) << text;
    }
    EXPECT_FALSE(std::ifstream(dir + "x.wav")) << "no output is left behind after an error";
}

// A damaged font is refused with what is wrong with it (it once got the one
// word "unsupported"): where a cut-short file ends, which chunk claims more
// than its list or the file holds, which hydra chunk is not whole records or
// is missing. A font whose layout is sound but holds no preset still gets
// "unsupported".
TEST_F(HostMidi, DamagedFontsSayWhatIsWrong) {
    const Bytes good = sf2_bytes(sine_font({}));
    // Gives the offset of the first place where the four characters occur, so "LIST" means the
    // first list of the file, at byte 12. EXPECT_NE does not stop the lambda: an id that is not
    // found yields the size of the font.
    const auto at = [&](const char *id) {
        const auto it = std::search(good.begin(), good.end(), id, id + 4);
        EXPECT_NE(it, good.end()) << id;
        return static_cast<size_t>(it - good.begin());
    };
    // Overwrites just the little-endian size that follows the id. The chunk's data and the file's
    // length stay as they are, so the claim and the contents disagree.
    const auto with_size = [&](const char *id, uint32_t size) {
        Bytes b = good;
        for (int i = 0; i < 4; ++i)
            b[at(id) + 4 + i] = static_cast<uint8_t>(size >> (8 * i));
        return b;
    };
    // The top byte is widened to uint32_t before the shift, since shifting a promoted int by 24
    // could reach its sign bit.
    const auto le32 = [&](size_t o) { return good[o] | good[o + 1] << 8 | good[o + 2] << 16 | uint32_t{good[o + 3]} << 24; };
    Bytes renamed = good;
    // The chunk becomes "xmod" with its size untouched, so the chunks after it are still found at
    // their places.
    renamed[at("imod")] = 'x';
    Sf2Font empty = sine_font({});
    empty.presets.clear();
    // "pdta" is the list's type, which follows "LIST" and a 4-byte size, so the list begins 8
    // bytes before it. Its size does not count those 8 bytes, hence the + 8 for the end.
    const size_t pdta = at("pdta") - 8, pdta_end = pdta + 8 + le32(pdta + 4);
    const struct {
        const char *name;
        Bytes font;
        std::string message;
    } cases[] = {
        {"cut short", Bytes(good.begin(), good.begin() + long(good.size() * 3 / 5)),
         "the file ends at byte " + std::to_string(good.size() * 3 / 5) + ", but its RIFF header says it runs to byte " +
             std::to_string(le32(4) + 8) + ": it is cut short"},
        {"a huge hydra chunk", with_size("pbag", 0x7FFFFFF0),
         "the \"pbag\" chunk at byte " + std::to_string(at("pbag")) +
             " claims 2147483632 bytes, past the end of its \"pdta\" list at byte " + std::to_string(pdta_end)},
        {"a huge list", with_size("LIST", 0xFFFFFFF0),
         "the \"LIST\" chunk at byte 12 claims 4294967280 bytes, past the end of the RIFF data at byte " +
             std::to_string(le32(4) + 8)},
        {"records cut", with_size("igen", le32(at("igen") + 4) - 2),
         "the \"igen\" chunk at byte " + std::to_string(at("igen")) + " holds " +
             std::to_string(le32(at("igen") + 4) - 2) + " bytes, not a whole number of 4-byte records"},
        {"a hydra chunk missing", renamed,
         "the \"pdta\" list at byte " + std::to_string(pdta) + " has no \"imod\" chunk"},
        {"no preset", sf2_bytes(empty), "unsupported"},
    };
    ASSERT_TRUE(write_bytes(dir + "song.mid", smf_bytes({{{{0, {0x90, 69, 127}}, {960, {0x80, 69, 0}}}, {}}})));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(write_bytes(dir + "font.sf2", c.font));
        int status = 0;
        const std::string text = run(std::string(PC98HOST_PATH) + " midi " + dir + "song.mid --soundfont " + dir +
                                         "font.sf2 --wav " + dir + "out.wav",
                                     status);
        EXPECT_EQ(status, 1);
        EXPECT_NE(text.find("font.sf2: " + c.message), std::string::npos) << text;
    }
    // Debian's fonts, where installed, have nothing wrong with their layout
    // (MuseScore's lack a pad byte after their odd sample data); cut in
    // half, they are said to be cut short.
    for (const char *path : {"/usr/share/sounds/sf2/TimGM6mb.sf2", "/usr/share/sounds/sf2/FluidR3_GM.sf2",
                             "/usr/share/sounds/sf3/MuseScore_General_Lite.sf3"}) {
        if (access(path, R_OK) != 0) continue;
        SCOPED_TRACE(path);
        EXPECT_EQ(soundfont_layout_problem(path), "");
        // font.sf2 is still there from the cases above, so the copy has to be allowed to overwrite
        // it.
        std::filesystem::copy_file(path, dir + "font.sf2", std::filesystem::copy_options::overwrite_existing);
        const auto size = std::filesystem::file_size(dir + "font.sf2");
        std::filesystem::resize_file(dir + "font.sf2", size / 2);
        // A result of 0 from find means that the message begins with this text. The comma after
        // the number keeps a longer number with the same first digits from matching.
        EXPECT_EQ(soundfont_layout_problem((dir + "font.sf2").c_str()).find("the file ends at byte " +
                                                                             std::to_string(size / 2) + ", "),
                  0u);
    }
}

// A song's length is capped: a file whose one delta spans 0FFFFFFFh ticks
// (three days at 120 bpm) is refused at once, with no output left behind,
// where it once rendered into memory until the host aborted; a song inside
// the cap renders, its ring-out cut at the cap.
TEST_F(HostMidi, SongsPastTheLengthCapAreRefused) {
    // A release of 1200 timecents lasts 2 s, so one.mid would ring until about 3 s. Capped at 1 s
    // it must give exactly 44100 frames, which shows that the cap cuts the ring-out.
    ASSERT_TRUE(write_bytes(dir + "font.sf2", sf2_bytes(sine_font({{sf2_gen(SF2_VOL_RELEASE, 1200)}}))));
    // The delta FFh FFh FFh 7Fh is 268435455 ticks; at 960 ticks a second that is 279620.27 s, the
    // 279620 s of the message.
    ASSERT_TRUE(write_bytes(dir + "huge.mid", smf_bytes({{{}, {0xFF, 0xFF, 0xFF, 0x7F, 0x90, 69, 100, 0x00, 0xFF, 0x2F, 0x00}}})));
    ASSERT_TRUE(write_bytes(dir + "one.mid", smf_bytes({{{{0, {0x90, 69, 127}}, {960, {0x80, 69, 0}}}, {}}})));
    ASSERT_TRUE(write_bytes(dir + "two.mid", smf_bytes({{{{0, {0x90, 69, 127}}, {1920, {0x80, 69, 0}}}, {}}})));
    // If the host rendered on regardless, `timeout` would end it after 60 s with status 124, which
    // matches none of the expected statuses.
    const std::string host = "timeout 60 " + std::string(PC98HOST_PATH) + " midi ";
    const std::string font = " --soundfont " + dir + "font.sf2 --wav " + dir + "out.wav";
    const struct {
        std::string args;
        int status;
        std::string message;
        size_t frames; // of the WAV written, when status is 0
    } cases[] = {
        {dir + "huge.mid" + font, 1, "huge.mid: the song lasts 279620 s, longer than the 7200 s rendered at most", 0},
        {dir + "two.mid" + font + " --max-seconds 1", 1, "the song lasts 2 s, longer than the 1 s rendered at most", 0},
        {dir + "one.mid" + font + " --max-seconds 1", 0, "rendered 44100 frames", 44100},
        {dir + "one.mid" + font + " --max-seconds 0", 2, "midi: --max-seconds takes a length from 1 to 86400 s", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        // Each case writes to the same path, so a WAV left by an earlier case would be mistaken
        // for output of this one.
        std::filesystem::remove(dir + "out.wav");
        int status = 0;
        const std::string text = run(host + c.args, status);
        EXPECT_EQ(status, c.status);
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
        const Bytes wav = read_all(dir + "out.wav");
        if (c.status != 0) {
            EXPECT_TRUE(wav.empty()) << "no output is left behind after an error";
            continue;
        }
        ASSERT_EQ(wav.size(), 44 + 4 * c.frames);
        EXPECT_EQ(wav[40] | wav[41] << 8 | wav[42] << 16 | uint32_t{wav[43]} << 24, 4 * c.frames); // data size
        EXPECT_EQ(wav[4] | wav[5] << 8 | wav[6] << 16 | uint32_t{wav[7]} << 24, 36 + 4 * c.frames); // RIFF size
    }
}

// A render that fails leaves whatever the output path named as it was: the
// user's file, a FIFO, a device node. It fails on a file that is no MIDI
// file, or on a full disk (a file-size limit) half way through the song.
TEST_F(HostMidi, AFailedRenderLeavesWhatTheOutputNamedUntouched) {
    ASSERT_TRUE(write_bytes(dir + "font.sf2", sf2_bytes(sine_font({{sf2_gen(SF2_VOL_RELEASE, -2400)}}))));
    // 9600 ticks are 10 s of note, about 1.7 MB of audio, far beyond the 65536 bytes allowed
    // below, so the write fails in the middle of the song.
    ASSERT_TRUE(write_bytes(dir + "song.mid", smf_bytes({{{{0, {0x90, 69, 127}}, {9600, {0x80, 69, 0}}}, {}}})));
    // `dir` ends with a slash, which is cut off here.
    OutputTargets targets(dir.substr(0, dir.size() - 1));
    if (!targets.has_device()) std::printf("mknod is not permitted here: no device node among the targets\n");
    for (const std::string &target : targets.paths()) {
        SCOPED_TRACE(target);
        std::string err;
        // The SoundFont is passed as the song, so the host fails on its input whatever kind of
        // target the output names.
        EXPECT_EQ(run_host_child({"midi", dir + "font.sf2", "--soundfont", dir + "font.sf2", "--wav", target}, &err), 1);
        EXPECT_NE(err.find("not a standard MIDI file"), std::string::npos) << err;
        EXPECT_EQ(targets.changes(), "");
    }
    std::string err;
    EXPECT_EQ(run_host_child({"midi", dir + "song.mid", "--soundfont", dir + "font.sf2", "--wav", targets.file()}, &err,
                             65536),
              1);
    EXPECT_NE(err.find("cannot write " + targets.file() + ": File too large"), std::string::npos) << err;
    EXPECT_EQ(targets.changes(), "");
    EXPECT_EQ(run_host_child({"midi", dir + "song.mid", "--soundfont", dir + "font.sf2", "--wav", dir}, &err), 1);
    EXPECT_NE(err.find("cannot write " + dir + ": it is a folder"), std::string::npos) << err;
    // The iterator skips "." and "..", so a name that starts with a dot is a real entry that a
    // failed render did not clear away.
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        EXPECT_NE(entry.path().filename().string()[0], '.') << "left behind: " << entry.path();
}

// SIGINT, SIGTERM and SIGHUP stop a render between two blocks of audio: the
// WAV file is completed (its header counts what it holds) and put in place,
// and the file written beside it is gone.
TEST_F(HostMidi, ASignalCompletesTheWavFile) {
    ASSERT_TRUE(write_bytes(dir + "font.sf2", sf2_bytes(sine_font({{sf2_gen(SF2_VOL_RELEASE, -2400)}}))));
    // An hour of one note: far longer than the test waits.
    ASSERT_TRUE(write_bytes(dir + "long.mid",
                            smf_bytes({{{{0, {0x90, 69, 127}}, {3600 * 960, {0x80, 69, 0}}}, {}}})));
    // Every signal gets an output name of its own, so a file finished for one cannot pass for the
    // result of the next.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        const std::string wav = dir + "stopped" + std::to_string(signal) + ".wav";
        std::string err;
        const int status = run_host_child({"midi", dir + "long.mid", "--soundfont", dir + "font.sf2", "--rate", "8000",
                                           "--max-seconds", "7200", "--wav", wav},
                                          &err, 0, signal, dir, "stopped" + std::to_string(signal) + ".wav", 65536);
        // The status follows the shell's convention of 128 plus the signal number: 130 for SIGINT,
        // 143 for SIGTERM, 129 for SIGHUP.
        EXPECT_EQ(status, 128 + signal) << err;
        EXPECT_NE(err.find("midi: stopped by SIG"), std::string::npos) << err;
        const Bytes bytes = read_all(wav);
        // This proves that audio was written before the stop, and it keeps the header reads below
        // inside the vector.
        ASSERT_GT(bytes.size(), 44u + 65536u);
        const auto le32 = [&](size_t at) {
            return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t{bytes[at + 3]} << 24;
        };
        // The RIFF size leaves out its own 8-byte chunk header and the data size the whole 44-byte
        // header. Both must fit the shortened file, not the hour that was asked for.
        EXPECT_EQ(le32(4), bytes.size() - 8);
        EXPECT_EQ(le32(40), bytes.size() - 44);
        EXPECT_EQ((bytes.size() - 44) % 4, 0u) << "whole frames";
        EXPECT_EQ(bytes_named(dir, "stopped" + std::to_string(signal) + ".wav"), bytes.size())
            << "the file written beside is gone";
    }
}

} // namespace
