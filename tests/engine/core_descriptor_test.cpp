// The core record, its tables, the slot checks and the shared result rules.
#include "engine/core_descriptor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "engine/exports.h"
#include "engine/media_bays.h"
#include "engine/option_table.h"
#include "engine/session.h"

namespace {

// The layouts a host compiled elsewhere relies on.
static_assert(sizeof(OptionDef) == 80);
static_assert(sizeof(OptionChoice) == 16);
static_assert(sizeof(MediaBayDef) == 40);
static_assert(sizeof(MediaBayInfo) == 1072);
static_assert(sizeof(FirmwareDef) == 40);
static_assert(sizeof(SessionCreateParams) == 80);
// Three pointers, the user data and two callbacks, make 24 bytes only where a pointer has 8, so
// these checks hold for 64-bit builds alone.
static_assert(sizeof(CoreHostCallbacks) == 24);
static_assert(sizeof(VideoFrameInfo) == 56);
static_assert(sizeof(AudioFormat) == 16);
static_assert(sizeof(InputEvent) == 28);
static_assert(sizeof(CoreDescriptor) == 344);
// The function slots start at byte 96, and 31 pointers of 8 bytes end at 96 + 248 = 344, the size
// of the whole record. Adding or removing a slot changes that size and the loop bound in
// EverySlotIsFilledInOrder.
static_assert(offsetof(CoreDescriptor, options_schema_json) == 96);

TEST(CoreDescriptor, Identity) {
    const CoreDescriptor *core = core_descriptor();
    ASSERT_NE(core, nullptr);
    // Both ways to the record must give the same address, not merely equal contents.
    EXPECT_EQ(core, qm_pc98_emulator_core());
    EXPECT_EQ(core, core_descriptor());
    EXPECT_EQ(core->version, 1u);
    EXPECT_STREQ(core->core_id, "pc98");
    EXPECT_STREQ(core->display_name, "NEC PC-98 (Tovrik)");
    EXPECT_STREQ(core->version_text, "Tovrik-7c0d4e92 (VADU98 v1)");
    EXPECT_STREQ(core->version_text, qm_pc98_runtime_version());
    // Compared exactly, at about 56.424 frames a second, so a rounded value such as 56.4 in the
    // record would fail.
    EXPECT_EQ(core->fps, 19660800.0 / 348448.0); // the 24 kHz display timing's frame rate
    EXPECT_EQ(core->aspect, 4.0 / 3.0);
    // The tables are compared by address: the record has to point at the shared arrays, not at
    // copies of them.
    EXPECT_EQ(core->media_bays, media_bay_table);
    EXPECT_EQ(core->media_bay_count, 13u);
    EXPECT_EQ(core->firmware, firmware_table);
    EXPECT_EQ(core->firmware_count, 11u);
    EXPECT_EQ(core->options, option_table);
    EXPECT_EQ(core->option_count, 83u);
}

// Walks the function part of the record as a plain array of pointers, which works because the
// slots lie side by side with nothing else between them.
TEST(CoreDescriptor, EverySlotIsFilledInOrder) {
    const CoreDescriptor *core = core_descriptor();
    const void *const *slots = reinterpret_cast<const void *const *>(&core->options_schema_json);
    for (int i = 0; i < 31; ++i)
        EXPECT_NE(slots[i], nullptr) << "slot " << i;
    // A null check cannot see two slots that were swapped, so a sample of slots spread along the
    // record is also compared with the exact functions they must hold.
    EXPECT_EQ(core->options_schema_json, &options_schema_json);
    EXPECT_EQ(core->media_inspect_game, &media_inspect_game);
    EXPECT_EQ(core->session_create, &session_create);
    EXPECT_EQ(core->session_advance, &session_advance);
    EXPECT_EQ(core->session_read_audio, &session_read_audio);
    EXPECT_EQ(core->session_media_state_json, &session_media_state_json);
    EXPECT_EQ(core->session_set_value, &session_set_value);
    EXPECT_EQ(core->session_get_option, &session_get_option);
    EXPECT_EQ(core->session_copy_video, &session_copy_video);
    EXPECT_EQ(core->session_get_text_hook, &session_get_text_hook);
    EXPECT_EQ(core->session_last_error, &session_last_error);
}

TEST(CoreDescriptor, FirmwareRows) {
    // Read in step with the categories by index, so the row order is tested too. The loop runs to
    // FIRMWARE_COUNT, so a row added to the table needs an entry in both arrays, or the loop reads
    // past their ends.
    const char *names[] = {"bios.rom",    "itf.rom",      "sound.rom",   "font.bmp",
                           "font.rom",    "2608_bd.wav",  "2608_sd.wav", "2608_top.wav",
                           "2608_hh.wav", "2608_tom.wav", "2608_rim.wav"};
    const char *categories[] = {"bios",  "bios",  "bios",  "font",  "font", "audio",
                                "audio", "audio", "audio", "audio", "audio"};
    for (size_t i = 0; i < FIRMWARE_COUNT; ++i) {
        EXPECT_STREQ(firmware_table[i].file_name, names[i]);
        EXPECT_STREQ(firmware_table[i].category, categories[i]);
        EXPECT_NE(firmware_table[i].label, nullptr);
        EXPECT_GT(std::strlen(firmware_table[i].description), 0u);
        EXPECT_EQ(firmware_table[i].reserved, 0u);
    }
    EXPECT_STREQ(firmware_table[0].label, "PC-98 System BIOS");
    EXPECT_STREQ(firmware_table[10].label, "YM2608 Rhythm: Rim Shot");
}

TEST(MediaBays, TableIsFilledBeforeFirstUse) {
    // Hosts index the table through the record, so the order matters as much as the contents: 4
    // floppy, 4 IDE, 1 CD-ROM and 4 SCSI rows give the 13 bays that Identity expects.
    const struct {
        const char *id;
        uint32_t kind;
        const char *extensions;
    } rows[] = {
        {"fdd0", MEDIA_FLOPPY, media_ext_floppy},  {"fdd1", MEDIA_FLOPPY, media_ext_floppy},
        {"fdd2", MEDIA_FLOPPY, media_ext_floppy},  {"fdd3", MEDIA_FLOPPY, media_ext_floppy},
        {"hdd0", MEDIA_HDD, media_ext_ide},        {"hdd1", MEDIA_HDD, media_ext_ide},
        {"hdd2", MEDIA_HDD, media_ext_ide},        {"hdd3", MEDIA_HDD, media_ext_ide},
        {"cd0", MEDIA_CDROM, media_ext_cd},        {"scsi0", MEDIA_SCSI_HDD, media_ext_scsi},
        {"scsi1", MEDIA_SCSI_HDD, media_ext_scsi}, {"scsi2", MEDIA_SCSI_HDD, media_ext_scsi},
        {"scsi3", MEDIA_SCSI_HDD, media_ext_scsi},
    };
    const MediaBayDef *table = core_descriptor()->media_bays;
    for (size_t i = 0; i < MEDIA_BAY_TABLE_ROWS; ++i) {
        SCOPED_TRACE(rows[i].id);
        EXPECT_STREQ(table[i].id, rows[i].id);
        EXPECT_EQ(table[i].kind, rows[i].kind);
        // Compares addresses, where EXPECT_STREQ would compare text: bays of one kind share a
        // single extension list.
        EXPECT_EQ(table[i].extensions, rows[i].extensions);
        // Both flags follow from the kind: cd0 is removable but has no write protection, fdd0 has
        // both, and hdd0 has neither.
        EXPECT_EQ(table[i].removable, rows[i].kind == MEDIA_FLOPPY || rows[i].kind == MEDIA_CDROM);
        EXPECT_EQ(table[i].write_protect, rows[i].kind == MEDIA_FLOPPY);
        ASSERT_NE(table[i].label, nullptr);
    }
    EXPECT_STREQ(table[0].label, "Floppy Drive 1 (FDD1)");
    // The labels do not count alike: floppy and IDE labels start at 1, so hdd3 is "HDD 4", while
    // SCSI labels keep the id's number, so scsi0 is "SCSI HDD 0".
    EXPECT_STREQ(table[7].label, "IDE/SASI HDD 4");
    EXPECT_STREQ(table[8].label, "IDE CD-ROM Drive");
    EXPECT_STREQ(table[9].label, "SCSI HDD 0");
    media_bay_table_init(); // a second start-up changes nothing
    EXPECT_STREQ(table[12].id, "scsi3");
}

TEST(TextResult, CopiesByTheSharedConvention) {
    char buffer[8];
    // The size counts the terminator: 3 leaves room for "he", 1 for an empty string, and 6 is the
    // exact fit for "hello".
    const struct {
        std::string_view text;
        uint32_t size;
        const char *written; // null: nothing written
    } cases[] = {
        {"hello", 0, nullptr}, {"hello", 1, ""},      {"hello", 3, "he"},
        {"hello", 6, "hello"}, {"hello", 8, "hello"}, {"", 8, ""},
    };
    for (const auto &c : cases) {
        // Filling with 'x' leaves no terminator in the buffer, so the string comparison passes
        // only if the copy wrote its own.
        std::memset(buffer, 'x', sizeof buffer);
        // The result is the full text length even when the copy is cut: "hello" into 3 bytes still
        // returns 5, which tells the caller how large a buffer to bring.
        EXPECT_EQ(text_result_copy(c.text, buffer, c.size), c.text.size());
        if (c.written)
            EXPECT_STREQ(buffer, c.written);
        else
            EXPECT_EQ(buffer[0], 'x');
    }
    EXPECT_EQ(text_result_copy("hello", nullptr, 8), 5u);
}

// Slots that need the machine answer -1 (or do nothing) for a null session
// and for one that has lost the machine; flag setters still store.
TEST(CoreSlots, NullAndInactiveSessions) {
    Pc98Session stale; // as if a newer session had taken the machine
    Pc98Session *sessions[] = {nullptr, &stale};
    // A marker that each failing text call has to leave alone; it is checked once after all of
    // them.
    char text[16] = "x";
    VideoFrameInfo video{};
    InputEvent input{INPUT_PC98_KEY, 0, 0x1c, 1, 0, 0, 0};
    for (Pc98Session *s : sessions) {
        EXPECT_EQ(session_start(s), -1);
        EXPECT_EQ(session_reset(s, 0), -1);
        EXPECT_EQ(session_step_frame(s), -1);
        EXPECT_EQ(session_advance(s, 0.05), -1);
        EXPECT_EQ(session_get_video(s, &video), -1);
        // This call and the JSON and text hook calls report failure as CORE_FAILED, while
        // session_get_option answers -1 although it fills a buffer too.
        EXPECT_EQ(session_copy_video(s, nullptr, 0, nullptr, nullptr), CORE_FAILED);
        EXPECT_EQ(session_insert_media(s, "fdd0", "/tmp/a.d88", 0), -1);
        EXPECT_EQ(session_eject_media(s, "fdd0"), -1);
        EXPECT_EQ(session_set_write_protect(s, "fdd0", 1), -1);
        EXPECT_EQ(session_save_state(s, "/tmp/state"), -1);
        EXPECT_EQ(session_load_state(s, "/tmp/state"), -1);
        // These two return nothing, so the check is only that they come back without a crash.
        session_input(s, &input);
        session_release_input(s);
    }
    EXPECT_EQ(session_media_state_json(nullptr, text, sizeof text), CORE_FAILED);
    EXPECT_EQ(session_info_json(nullptr, text, sizeof text), CORE_FAILED);
    EXPECT_EQ(session_get_text_hook(nullptr, nullptr, text, sizeof text), CORE_FAILED);
    EXPECT_EQ(session_set_value(nullptr, "cpu_multiplier", "4"), -1);
    EXPECT_EQ(session_set_value(&stale, "cpu_multiplier", nullptr), -1);
    EXPECT_EQ(session_get_option(nullptr, "cpu_multiplier", text, sizeof text), -1);
    EXPECT_EQ(session_list_bays(nullptr, nullptr, 13), 0u);
    // A null session still gives an empty string instead of a null pointer.
    EXPECT_STREQ(session_last_error(nullptr), "");
    EXPECT_EQ(session_create(nullptr, nullptr), nullptr);
    EXPECT_STREQ(text, "x") << "no slot wrote into the buffer";

    // Setters and getters that need no machine.
    session_stop(nullptr);
    session_set_paused(nullptr, 1);
    session_set_speed(nullptr, 2.0f);
    session_set_volume(nullptr, 0.5f);
    session_set_mute(nullptr, 1);
    // Set by hand, because session_start fails for a session without the machine.
    stale.running = 1;
    session_stop(&stale);
    EXPECT_EQ(stale.running, 0);
    // Flags are stored as 0 or 1 whatever nonzero value comes in: 7 here and -1 for the mute both
    // become 1.
    session_set_paused(&stale, 7);
    EXPECT_EQ(stale.paused, 1);
    session_set_mute(&stale, -1);
    EXPECT_EQ(stale.muted, 1);
    stale.last_error = "State file not found";
    EXPECT_STREQ(session_last_error(&stale), "State file not found");
    AudioFormat format{};
    EXPECT_EQ(session_get_audio_format(nullptr, &format), -1);
    EXPECT_EQ(session_get_audio_format(&stale, nullptr), -1);
    EXPECT_EQ(session_get_audio_format(&stale, &format), 0);
    EXPECT_EQ(format.sample_rate, 44100u);
    EXPECT_EQ(format.channels, 2u);
    EXPECT_EQ(format.sample_format, 1u);
    // 44100 / 56.424 is about 781.6 sample frames for one video frame, reported as the whole
    // number 782.
    EXPECT_EQ(format.samples_per_frame, 782u);
}

TEST(CoreSlots, SpeedAndVolumeAreClamped) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Speed is kept within 0.25 to 8, but zero and negative values mean the top speed, not the
    // lowest: 0.1 becomes 0.25, while 0 and -1 become 8. Volume is simply held within 0 to 1, so
    // -1 gives 0 and 1.5 gives 1.
    const struct {
        float in, speed, volume;
    } cases[] = {
        {-1.0f, 8.0f, 0.0f},  {0.0f, 8.0f, 0.0f}, {0.1f, 0.25f, 0.1f}, {1.5f, 1.5f, 1.0f},
        {100.0f, 8.0f, 1.0f},
        {inf, 1.0f, 1.0f}, // not finite: the defaults of a fresh session stay
        {-inf, 1.0f, 1.0f},
    };
    for (const auto &c : cases) {
        // A new session for each row, so that the infinite inputs are measured against the
        // defaults and not against an earlier row's values.
        Pc98Session s;
        session_set_speed(&s, c.in);
        session_set_volume(&s, c.in);
        EXPECT_EQ(s.speed, c.speed) << c.in;
        EXPECT_EQ(s.volume, c.volume) << c.in;
        session_set_speed(&s, nan); // not a number keeps the value it had
        session_set_volume(&s, nan);
        EXPECT_EQ(s.speed, c.speed);
        EXPECT_EQ(s.volume, c.volume);
    }
}

TEST(CoreSlots, PullWithoutAudioIsSilence) {
    Pc98Session s;
    // Four stereo frames of nonzero samples, so that any write shows.
    int16_t frames[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(session_read_audio(&s, frames, 0), 0u);
    EXPECT_EQ(session_read_audio(&s, frames, 0x80000000u), 0u); // negative as a signed count
    EXPECT_EQ(session_read_audio(&s, nullptr, 4), 0u);
    EXPECT_EQ(session_read_audio(nullptr, frames, 4), 0u);
    EXPECT_EQ(frames[0], 1);
    // Missing audio is still answered in full: 3 frames of 2 channels zero the samples 0 to 5, and
    // sample 6 keeps its 7.
    EXPECT_EQ(session_read_audio(&s, frames, 3), 3u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(frames[i], 0);
    EXPECT_EQ(frames[6], 7) << "nothing beyond the requested frames";
}

TEST(CoreSlots, DestroyReleasesTheMachine) {
    // Built by hand and marked as the owner through both the flag and active_session, so no real
    // machine has to be started. The test never deletes it, since session_destroy takes the
    // session over.
    auto *session = new Pc98Session;
    session->machine_active = 1;
    active_session = session;
    session_destroy(session);
    EXPECT_EQ(active_session, nullptr);
    session_destroy(nullptr);
}

TEST(Inspect, AnswersWithNothingDetected) {
    // The title is the name after the last slash without its last extension, so "a.b.d88" gives
    // "a.b" and a trailing slash gives an empty title. Only a null or empty path falls back to
    // "PC-98".
    const struct {
        const char *path;
        const char *title;
    } cases[] = {
        {nullptr, "PC-98"},        {"", "PC-98"},         {"/games/Game.HDI", "Game"},
        {"/games/a.b.d88", "a.b"}, {"/games/Games/", ""}, {"/games/q\"uote.fdi", "q\"uote"},
    };
    for (const auto &c : cases) {
        // The first call passes no buffer and only asks for the length; the second goes through
        // the exported function with one byte more for the terminator and must report the same
        // length.
        const uint32_t length = media_inspect_game(c.path, "{}", nullptr, 0);
        std::string text(length + 1, 'x');
        EXPECT_EQ(qm_pc98_inspect_game(c.path, nullptr, text.data(), length + 1), length);
        // Drops the terminator, which the parser would otherwise see as part of the text.
        text.resize(length);
        // Parsing throws on malformed JSON, so the path with a quote in it also proves that the
        // title is escaped.
        const auto json = nlohmann::ordered_json::parse(text);
        EXPECT_EQ(json["engine"], "pc98");
        EXPECT_EQ(json["detected"], false);
        EXPECT_EQ(json["title"], c.title);
        EXPECT_EQ(json["floppies"], 0);
        EXPECT_TRUE(json["boot_media"].empty());
    }
}

} // namespace
