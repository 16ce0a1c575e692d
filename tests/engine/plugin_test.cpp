// The generic plug-in as a front-end meets it: the library loaded with
// dlopen and driven only through the table qm_android_engine_plugin_v1
// returns.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/plugin.h"

namespace {

// The smallest floppy image a drive takes: a D88 header of a 2HD disk with
// no tracks (its disk size, at 1Ch, is the header's 688 bytes).
std::string empty_d88() {
    std::string header(688, '\0');
    header[0x1B] = 0x20;
    header[0x1C] = char(688 & 0xFF);
    header[0x1D] = char(688 >> 8);
    return header;
}

using TableFn = const EnginePluginTable *(*)();
using CreateFn = PluginSession *(*)(const PluginCreateInfo *, const HostCallbacks *);
using StartFn = int32_t (*)(PluginSession *);
using RunFn = int32_t (*)(PluginSession *, double);
using VoidFn = void (*)(PluginSession *);
using VideoFn = int32_t (*)(PluginSession *, HostVideoFrame *);
using AudioFn = int32_t (*)(PluginSession *, int16_t *, void *, int32_t);
using StatusFn = void (*)(PluginSession *, PluginStatus *);
using SetValueFn = int32_t (*)(PluginSession *, const char *, const char *);
using CommandFn = int32_t (*)(PluginSession *, int32_t, int32_t);
using EmptyFn = int32_t (*)(void *, void *, void *, char *, uint32_t);
using TextHookFn = uint32_t (*)(PluginSession *, uint64_t *, char *, void *, char *, uint32_t);

struct Recorder {
    std::mutex mutex;
    std::vector<std::string> events;
    std::string take(const char *name) {
        std::lock_guard lock(mutex);
        const std::string prefix = std::string(name) + " ";
        std::string found;
        std::erase_if(events, [&](const std::string &e) {
            if (!e.starts_with(prefix)) return false;
            found += e.substr(prefix.size()) + "\n";
            return true;
        });
        return found;
    }
};

void record_event(void *user, const char *name, const char *json) {
    auto *r = static_cast<Recorder *>(user);
    std::lock_guard lock(r->mutex);
    r->events.push_back(std::string(name) + " " + json);
}

class PluginHost : public ::testing::Test {
  protected:
    void SetUp() override {
        handle = dlopen(PC98_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        auto entry = reinterpret_cast<TableFn>(dlsym(handle, "qm_android_engine_plugin_v1"));
        ASSERT_NE(entry, nullptr);
        table = entry();
        ASSERT_NE(table, nullptr);
        std::string pattern = (std::filesystem::temp_directory_path() / "pc98-plugin-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        std::filesystem::create_directory(dir / "data");
        std::filesystem::create_directory(dir / "cache");
        std::filesystem::create_directory(dir / "system");
    }
    void TearDown() override {
        std::filesystem::remove_all(dir);
        if (handle) dlclose(handle);
    }
    template <typename Fn> Fn slot(int n) const { return reinterpret_cast<Fn>(table->slots[n]); }

    PluginSession *create(const std::string &config) {
        data = (dir / "data").string();
        cache = (dir / "cache").string();
        config_text = config;
        PluginCreateInfo info{};
        info.data_dir = data.c_str();
        info.cache_dir = cache.c_str();
        info.config_json = config_text.c_str();
        info.sample_rate = 44100;
        HostCallbacks callbacks{};
        callbacks.user = &recorder;
        callbacks.event = record_event;
        return slot<CreateFn>(2)(&info, &callbacks);
    }

    void *handle = nullptr;
    const EnginePluginTable *table = nullptr;
    std::filesystem::path dir;
    std::string data, cache, config_text;
    Recorder recorder;
};

TEST_F(PluginHost, TableIsBuiltOnce) {
    auto entry = reinterpret_cast<TableFn>(dlsym(handle, "qm_android_engine_plugin_v1"));
    EXPECT_EQ(entry(), table);
    EXPECT_EQ(table->abi_version, 2u);
    EXPECT_STREQ(table->name, "pc98");
    EXPECT_STREQ(table->version, "Tovrik-7c0d4e92 (VADU98 v1)");
    EXPECT_EQ(table->flags_a, 1u);
    EXPECT_EQ(table->flags_b, 1u);
    for (int n = 0; n < PLUGIN_SLOT_COUNT; ++n)
        EXPECT_EQ(table->slots[n] == nullptr, n == 20 || n == 21 || n == 22 || n == 30) << n;
    char buffer[2];
    EXPECT_EQ(slot<EmptyFn>(1)(nullptr, nullptr, nullptr, buffer, sizeof buffer), 2);
    EXPECT_STREQ(buffer, "{");
    // Null sessions are refused everywhere.
    EXPECT_EQ(slot<StartFn>(3)(nullptr), -1);
    EXPECT_EQ(slot<RunFn>(4)(nullptr, 0.1), -1);
    EXPECT_EQ(slot<CommandFn>(17)(nullptr, 1005, 0), -1);
    EXPECT_EQ(slot<CreateFn>(2)(nullptr, nullptr), nullptr);
}

TEST_F(PluginHost, RunsASessionThroughTheTable) {
    PluginSession *s = create("{\"core_id\":\"another\",\"system_dir\":\"" + (dir / "system").string() +
                              "\",\"options\":{\"text_hook\":\"on\"},\"media\":{}}");
    ASSERT_NE(s, nullptr);

    PluginStatus status{};
    slot<StatusFn>(24)(s, &status);
    EXPECT_EQ(status.size, 72u);
    EXPECT_EQ(status.running, 0u);
    EXPECT_EQ(status.state, 2u);
    EXPECT_EQ(status.width, 640);
    EXPECT_EQ(status.height, 400);
    EXPECT_EQ(status.frame_counter, 0u);

    ASSERT_EQ(slot<StartFn>(3)(s), 0);
    EXPECT_EQ(recorder.take("emu_display_info"),
              "{\"width\":640,\"height\":400,\"aspect\":1.33333,\"fps\":56.4239}\n");
    for (int i = 0; i < 56; ++i)
        ASSERT_EQ(slot<RunFn>(4)(s, 1.0 / 56.4), 0);
    slot<StatusFn>(24)(s, &status);
    EXPECT_EQ(status.running, 1u);
    EXPECT_EQ(status.state, 8u);
    EXPECT_GE(status.frame_counter, 55u);
    EXPECT_LE(status.frame_counter, 56u);

    HostVideoFrame frame{};
    ASSERT_EQ(slot<VideoFn>(9)(s, &frame), 0);
    EXPECT_NE(frame.pixels, nullptr);
    EXPECT_EQ(frame.width, 640);
    EXPECT_EQ(frame.height, 400);
    EXPECT_EQ(frame.pitch, 640 * 4);
    EXPECT_EQ(frame.pixel_format, 1);
    EXPECT_EQ(recorder.take("emu_display_info"), "") << "an unchanged frame sends nothing";

    std::vector<int16_t> audio(2 * 4096);
    const int32_t got = slot<AudioFn>(13)(s, audio.data(), nullptr, 4096);
    EXPECT_GT(got, 700); // about one second of 44,100 Hz audio was made, the ring keeps part of it
    EXPECT_EQ(slot<AudioFn>(13)(s, audio.data(), nullptr, 0), 0);

    EXPECT_EQ(slot<SetValueFn>(28)(s, "mute_audio", "True"), 0);
    EXPECT_EQ(slot<SetValueFn>(28)(s, "emu.key.scancode", "0x1c:tap"), 0);
    EXPECT_EQ(slot<SetValueFn>(28)(s, "emu.state.delete", (dir / "none.sav").c_str()), 0);
    EXPECT_EQ(recorder.take("emu_state_result"),
              "{\"op\":\"delete\",\"path\":\"" + (dir / "none.sav").string() + "\",\"ok\":true,\"error\":\"\"}\n");
    EXPECT_EQ(slot<CommandFn>(17)(s, 1011, 0), 0);
    EXPECT_NE(recorder.take("emu_media_state").find("\"bays\""), std::string::npos);
    EXPECT_EQ(slot<CommandFn>(17)(s, 1003, 0), -1) << "no NMI source: the machine stays on";
    EXPECT_EQ(slot<RunFn>(4)(s, 1.0 / 56.4), 0);

    char p2 = 'x', text[16];
    uint64_t sequence = 99;
    // The text maker feeds what the BIOS left on the screen to the hook: the
    // latest block comes back with its length and a sequence number.
    const uint32_t length = slot<TextHookFn>(23)(s, &sequence, &p2, &p2, text, sizeof text);
    EXPECT_EQ(p2, '\0');
    EXPECT_EQ(length, std::strlen(text));
    EXPECT_NE(sequence, 99u);
    EXPECT_EQ(length == 0, sequence == 0) << "a block is kept exactly when one was numbered";

    slot<VoidFn>(7)(s);
    slot<StatusFn>(24)(s, &status);
    EXPECT_EQ(status.running, 0u);
    slot<VoidFn>(8)(s);
}

// Twelve bays of long paths make a media state of well over 8 KB; the query
// sends all of it as one valid event.
TEST_F(PluginHost, MediaStateQuerySendsTheWholeText) {
    std::filesystem::path folder = dir;
    for (const char c : {'a', 'b', 'c', 'd'})
        folder /= std::string(240, c);
    std::filesystem::create_directories(folder);
    // Images the bays take: a floppy, and a fixed VHD from qemu-img for the
    // hard-disk units (paths of the same length).
    // One floppy image per drive: a drive never takes an image another holds writable.
    const std::string floppy = (folder / "disk.d88").string(), disk = (folder / "disk.vhd").string();
    auto floppy_of = [&](const std::string &bay) { return (folder / ("dis" + bay.substr(3) + ".d88")).string(); };
    for (const char *bay : {"fdd0", "fdd1", "fdd2", "fdd3"})
        std::ofstream(floppy_of(bay), std::ios::binary) << empty_d88();
    ASSERT_EQ(std::system(("qemu-img create -q -f vpc -o subformat=fixed '" + disk + "' 1M").c_str()), 0);
    const std::string &image = floppy;
    const std::set<std::string> bays = {"fdd0", "fdd1", "fdd2",  "fdd3",  "hdd0",  "hdd1",
                                        "hdd2", "hdd3", "scsi0", "scsi1", "scsi2", "scsi3"};
    auto image_of = [&](const std::string &bay) { return bay.rfind("fdd", 0) == 0 ? floppy_of(bay) : disk; };
    nlohmann::json media = nlohmann::json::object();
    for (const std::string &bay : bays)
        media[bay] = image_of(bay);
    PluginSession *s = create("{\"core_id\":\"pc98\",\"media\":" + media.dump() + "}");
    ASSERT_NE(s, nullptr);
    recorder.take("emu_media_state");
    ASSERT_EQ(slot<CommandFn>(17)(s, 1011, 0), 0);
    const std::string sent = recorder.take("emu_media_state");
    EXPECT_GT(sent.size(), bays.size() * image.size());
    const auto state = nlohmann::json::parse(sent, nullptr, false);
    ASSERT_FALSE(state.is_discarded()) << sent.size() << " bytes: " << sent.substr(sent.size() - 80);
    ASSERT_EQ(state["bays"].size(), 13u);
    for (const auto &bay : state["bays"]) {
        if (!bays.contains(bay["bay"].get<std::string>())) continue;
        EXPECT_EQ(bay["path"], image_of(bay["bay"].get<std::string>())) << bay["bay"];
        EXPECT_EQ(bay["mounted"], true) << bay["bay"];
    }
    slot<VoidFn>(8)(s);
}

// The frame rate follows the display timing, and a change of it is reported
// as a change of the display is: the 31 kHz switch after a power-on reset.
TEST_F(PluginHost, DisplayInfoReportsTheFrameRateOfTheDisplayTiming) {
    PluginSession *s = create("{\"core_id\":\"pc98\"}");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(slot<StartFn>(3)(s), 0);
    const auto run_frames = [&] {
        HostVideoFrame frame{};
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(slot<RunFn>(4)(s, 1.0 / 50), 0);
            ASSERT_EQ(slot<VideoFn>(9)(s, &frame), 0);
        }
    };
    run_frames();
    EXPECT_NE(recorder.take("emu_display_info").find("\"fps\":56.4239}"), std::string::npos);
    ASSERT_EQ(slot<SetValueFn>(28)(s, "emu.option.dip_crt_31khz", "true"), 0);
    ASSERT_EQ(slot<CommandFn>(17)(s, 1001, 0), 0);
    run_frames();
    EXPECT_EQ(recorder.take("emu_display_info"), "{\"width\":640,\"height\":400,\"aspect\":1.33333,\"fps\":67.6987}\n");
    slot<VoidFn>(8)(s);
}

TEST_F(PluginHost, ConcurrentAudioPullIsSafe) {
    PluginSession *s = create("{}");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(slot<StartFn>(3)(s), 0);
    std::atomic<bool> done{false};
    std::thread puller([&] {
        std::vector<int16_t> audio(2 * 512);
        PluginStatus status{};
        HostVideoFrame frame{};
        (void)frame;
        while (!done) {
            slot<AudioFn>(13)(s, audio.data(), nullptr, 512);
            slot<StatusFn>(24)(s, &status);
        }
    });
    for (int i = 0; i < 20; ++i) {
        slot<RunFn>(4)(s, 1.0 / 56.4);
        slot<SetValueFn>(28)(s, "emu.key.scancode", "0x1c:tap");
    }
    done = true;
    puller.join();
    slot<VoidFn>(8)(s);
}

using InfoFn = int32_t (*)(PluginSession *, char *, uint32_t);
using CopyFn = int32_t (*)(PluginSession *, uint8_t *, uint32_t, int32_t *, int32_t *);
using ErrorFn = const char *(*)(PluginSession *);
using InputFn = void (*)(PluginSession *, const HostInputEvent *);
using LifecycleFn = void (*)(PluginSession *, int32_t);

// A mount request cut short is refused with an event and leaves the bay as
// it was; a whole one still mounts.
TEST_F(PluginHost, TruncatedMountRequestLeavesTheBay) {
    PluginSession *s = create("{}");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(slot<StartFn>(3)(s), 0);
    const std::string disk = (dir / "data" / "disk.d88").string();
    { std::ofstream(disk, std::ios::binary) << empty_d88(); }
    const std::string whole = "{\"bay\":\"fdd0\",\"path\":\"" + disk + "\"}";
    ASSERT_EQ(slot<SetValueFn>(28)(s, "emu.media.mount", whole.c_str()), 0);
    recorder.take("emu_media_state");
    const struct {
        std::string request, error;
    } cases[] = {
        {whole.substr(0, whole.size() - 5), "malformed request at byte 21"}, // the path's opening quote
        {"{\"bay\":\"fdd0\",\"path\":", "malformed request at byte 21"},
        {"{\"bay\":\"fdd0\"}", "no \\\"path\\\" in the request"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(slot<SetValueFn>(28)(s, "emu.media.mount", c.request.c_str()), -1) << c.request;
        EXPECT_EQ(recorder.take("emu_media_result"),
                  "{\"op\":\"mount\",\"bay\":\"fdd0\",\"ok\":false,\"error\":\"" + c.error + "\"}\n")
            << c.request;
        EXPECT_EQ(recorder.take("emu_media_state"), "") << "the bay did not change";
    }
    ASSERT_EQ(slot<SetValueFn>(28)(s, "emu.query.media_state", ""), 0);
    EXPECT_NE(recorder.take("emu_media_state").find("\"bay\":\"fdd0\",\"kind\":\"floppy\",\"mounted\":true"),
              std::string::npos);
    slot<VoidFn>(8)(s);
}

// What a front-end does at once: one thread runs frames and saves and loads
// states (one of them a file that fails), one sends input, option and media
// changes, one the app's trips to the background and back, pauses and mute
// requests (each pause writes held floppy images while frames run), one
// pulls audio, one reads video, status, information and the last error. Bounded by a frame count, not by time; ThreadSanitizer and
// AddressSanitizer see every field these slots share.
TEST_F(PluginHost, FrontEndThreadsShareTheSession) {
    PluginSession *s = create("{}");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(slot<StartFn>(3)(s), 0);
    const std::string state = (dir / "data" / "stress.state").string();
    const std::string broken = (dir / "data" / "broken.state").string();
    { std::ofstream(broken) << "not a state file"; }
    const std::string floppy = (dir / "data" / "disk.d88").string();
    { std::ofstream(floppy, std::ios::binary) << empty_d88(); }
    std::atomic<bool> done{false};
    std::atomic<uint64_t> reads{0};

    std::thread input([&] {
        const char *aspects[] = {"4:3", "1:1", "stretch"};
        const std::string mount = "{\"bay\":\"fdd1\",\"path\":\"" + floppy + "\"}";
        for (unsigned i = 0; !done; ++i) {
            const HostInputEvent key{0, 29 + int32_t(i % 20), int32_t(i & 1), 0, 0, 0};
            slot<InputFn>(14)(s, &key);
            slot<SetValueFn>(28)(s, "emu.option.aspect_mode", aspects[i % 3]);
            slot<SetValueFn>(28)(s, "emu.option.vol_fm", std::to_string(i % 128).c_str());
            slot<SetValueFn>(28)(s, "emu.display.aspect", aspects[(i + 1) % 3]);
            slot<SetValueFn>(28)(s, i % 2 ? "emu.media.mount" : "emu.media.eject", i % 2 ? mount.c_str() : "fdd1");
        }
    });
    std::thread lifecycle([&] {
        // Background, foreground, pause, resume, mute request, mute release.
        const int32_t codes[] = {2, 1, 3, 4, 6, 7};
        for (unsigned i = 0; !done; ++i) {
            slot<LifecycleFn>(5)(s, codes[i % 6]);
            slot<SetValueFn>(28)(s, "mute_audio", i % 2 ? "1" : "0");
        }
        slot<LifecycleFn>(5)(s, 1);
    });
    std::thread audio([&] {
        std::vector<int16_t> samples(2 * 512);
        while (!done)
            slot<AudioFn>(13)(s, samples.data(), nullptr, 512);
    });
    std::thread reader([&] {
        std::vector<uint8_t> pixels(640 * 480 * 4);
        std::vector<char> text(4096);
        while (!done) {
            // The frame the video slot lends is read by the frame thread; from
            // here the pixels come through the copy slot.
            HostVideoFrame frame{};
            if (slot<VideoFn>(9)(s, &frame) == 0) reads += uint32_t(frame.width);
            int32_t width = 0, height = 0;
            slot<CopyFn>(26)(s, pixels.data(), uint32_t(pixels.size()), &width, &height);
            reads += pixels[0] | 1;
            PluginStatus status{};
            slot<StatusFn>(24)(s, &status);
            slot<InfoFn>(25)(s, text.data(), uint32_t(text.size()));
            const char *error = slot<ErrorFn>(27)(s);
            reads += std::strlen(error);
        }
    });
    for (int i = 0; i < 24; ++i) {
        slot<RunFn>(4)(s, 1.0 / 56.4);
        if (i % 8 == 3) slot<SetValueFn>(28)(s, "emu.state.save", state.c_str());
        if (i % 8 == 5) slot<SetValueFn>(28)(s, "emu.state.load", state.c_str());
        if (i % 8 == 7) slot<SetValueFn>(28)(s, "emu.state.load", broken.c_str());
    }
    done = true;
    input.join();
    lifecycle.join();
    audio.join();
    reader.join();
    EXPECT_GT(reads.load(), 0u);
    slot<VoidFn>(8)(s);
}

} // namespace
