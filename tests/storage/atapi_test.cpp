// The CD-ROM of unit 2 driven through the IDE ports as an ATAPI driver
// drives it: PACKET, the twelve command bytes, then the data and status
// phases. The CD audio renderer is run on a plain buffer.
#include <cmath>
#include <initializer_list>

#include "bus/event.h"
#include "storage/cd_image.h"
#include "tests/storage/cd_images.h"
#include "tests/storage/ide_test_support.h"

namespace {

constexpr uint32_t kDataSectors = 20;
constexpr uint32_t kAudioSectors = 40;

// What a packet command left: the interrupt, the phase registers after the
// command and the bytes of its data phase.
struct Answer {
    bool irq = false;
    uint8_t reason = 0; // interrupt reason after the command (2 data, 3 status)
    uint8_t status = 0;
    uint8_t error = 0;
    Bytes bytes;
    uint8_t end_reason = 0; // after the data phase
    uint8_t end_status = 0;
};

// Data sector n: its number, then a pattern of it.
Bytes data_sectors(uint32_t count) {
    Bytes user(size_t(count) * 2048);
    for (size_t i = 0; i < user.size(); ++i)
        user[i] = uint8_t(i / 2048 * 13 + i * 5);
    return user;
}

// Frequency of the left channel from its rising zero crossings, each placed
// between two samples by linear interpolation.
double measured_hz(const std::vector<int32_t> &pcm, uint32_t rate) {
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = 2; i < pcm.size(); i += 2) {
        const double a = pcm[i - 2], b = pcm[i];
        if (a < 0 && b >= 0) {
            const double at = double(i / 2 - 1) + (-a) / (b - a);
            if (first < 0) first = at;
            last = at;
            ++crossings;
        }
    }
    return crossings > 1 ? (crossings - 1) * double(rate) / (last - first) : 0;
}

class AtapiTest : public IdeMachineTest {
  protected:
    // A CUE sheet: a MODE1/2352 data track of the pattern sectors, then an
    // audio track of a 1 kHz tone.
    std::string make_disc(const std::string &name) {
        const Bytes bin = concat(mode1_raw(data_sectors(kDataSectors)), audio_sectors(kAudioSectors, 1000.0));
        write_file(dir.path(name + ".bin"), bin);
        const std::string cue = "FILE \"" + name + ".bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                                "  TRACK 02 AUDIO\n    INDEX 01 00:00:20\n";
        const std::string p = dir.path(name + ".cue");
        write_file(p, Bytes(cue.begin(), cue.end()));
        return p;
    }
    void power_on_with(const std::string &disc) {
        set_path(machine_config.cd_path[2], disc);
        power_on();
    }

    // Bank 1, master: unit 2.
    static Answer packet(std::initializer_list<uint8_t> bytes) {
        uint8_t cdb[12] = {};
        std::copy(bytes.begin(), bytes.end(), cdb);
        select(1, 0);
        clear_irq();
        out(0x64E, 0xA0);
        for (int i = 0; i < 12; i += 2)
            out16(uint16_t(cdb[i] | cdb[i + 1] << 8));
        Answer a;
        a.irq = took_irq();
        a.reason = in(0x644);
        a.status = in(0x74C);
        a.error = in(0x642);
        while (in(0x644) == 2 && (in(0x74C) & kIdeDrq)) {
            const uint32_t count = uint32_t(in(0x648) | in(0x64A) << 8);
            for (uint32_t i = 0; i < count; i += 2) {
                const uint16_t w = in16();
                a.bytes.push_back(uint8_t(w));
                if (i + 1 < count) a.bytes.push_back(uint8_t(w >> 8));
            }
        }
        a.end_reason = in(0x644);
        a.end_status = in(0x74C);
        return a;
    }
    // Sense key, ASC of REQUEST SENSE.
    static std::pair<uint8_t, uint8_t> sense() {
        const Answer a = packet({0x03, 0, 0, 0, 18});
        if (a.bytes.size() != 18) return {0xFF, 0xFF};
        return {a.bytes[2], a.bytes[12]};
    }
    static void expect_check(const Answer &a, uint8_t key, uint8_t asc) {
        EXPECT_TRUE(a.irq);
        EXPECT_EQ(a.reason, 3);
        EXPECT_EQ(a.status & 0x89, 0x01);
        EXPECT_EQ(a.error >> 4, key);
        EXPECT_EQ(sense(), std::make_pair(key, asc));
    }
    static void expect_good(const Answer &a) {
        EXPECT_TRUE(a.irq);
        EXPECT_EQ(a.reason, 3);
        EXPECT_EQ(a.status, 0x50);
        EXPECT_EQ(a.error, 0);
    }
    // Reads out the "not yet reported" of a fresh disc.
    static void settle() {
        packet({0x00});
        ASSERT_EQ(packet({0x00}).status, 0x50);
    }
};

TEST_F(AtapiTest, SenseAndReadinessWithoutAndWithADisc) {
    power_on();
    expect_check(packet({0x00}), 0x02, 0x3A); // TEST UNIT READY, no disc
    EXPECT_EQ(sense(), std::make_pair(uint8_t(0), uint8_t(0))) << "REQUEST SENSE cleared it";
    const Answer capacity = packet({0x25});
    EXPECT_EQ(capacity.bytes, (Bytes{0, 0, 0, 0, 0, 0, 0x08, 0x00})) << "answered without a disc";
    expect_check(packet({0x43, 0, 0, 0, 0, 0, 0, 0, 12}), 0x02, 0x3A);
    expect_check(packet({0x1B, 0, 0, 0, 0x01}), 0x02, 0x3A);

    ASSERT_EQ(sxsi_open(2, make_disc("disc").c_str()), 0);
    expect_check(packet({0x00}), 0x02, 0x3A); // a new disc: NOT READY once
    expect_good(packet({0x00}));
    expect_good(packet({0x00}));
}

TEST_F(AtapiTest, CommandTable) {
    power_on_with(make_disc("disc"));
    settle();
    const uint32_t last = kDataSectors + kAudioSectors - 1;
    const struct {
        const char *what;
        std::initializer_list<uint8_t> cdb;
        Bytes want; // the data phase, or its first bytes when `size` is given
        size_t size = 0;
    } cases[] = {
        {"INQUIRY, allocation 8", {0x12, 0, 0, 0, 8}, {0x05, 0x80, 0x00, 0x21, 0x1F, 0x00, 0x00, 0x00}},
        {"INQUIRY", {0x12, 0, 0, 0, 0xFF}, {0x05, 0x80, 0x00, 0x21, 0x1F, 0, 0, 0, 'N', 'E', 'C', ' '}, 36},
        {"READ CAPACITY", {0x25}, {0, 0, 0, uint8_t(last), 0, 0, 0x08, 0x00}},
        {"READ TOC from track 2",
         {0x43, 0, 0, 0, 0, 0, 2, 0, 0xFF},
         {0x00, 0x12, 0x01, 0x02, 0x00, 0x10, 0x02, 0x00, 0, 0, 0, 20, 0x00, 0x10, 0xAA, 0x00, 0, 0, 0, 60}},
        {"READ TOC, binary MSF",
         {0x43, 0x02, 0, 0, 0, 0, 2, 0, 0xFF},
         {0x00, 0x12, 0x01, 0x02, 0x00, 0x10, 0x02, 0x00, 0, 0, 2, 20, 0x00, 0x10, 0xAA, 0x00, 0, 0, 2, 60}},
        {"READ TOC, allocation 6", {0x43, 0, 0, 0, 0, 0, 0, 0, 6}, {0x00, 0x1A, 0x01, 0x02, 0x00, 0x14}},
        {"READ TOC session", {0x43, 0, 0, 0, 0, 0, 0, 0, 12, 0x40}, {0, 0x0A, 1, 1, 0, 0x14, 1, 0, 0, 0, 0, 0}},
        {"GET CONFIGURATION, allocation 8", {0x46, 0, 0, 0, 0, 0, 0, 0, 8}, {0, 0, 0, 0, 0, 0, 0, 0x08}},
        {"GET CONFIGURATION, allocation 0", {0x46}, {0, 0, 0, 0, 0, 0, 0, 0x08, 0, 0, 0x03, 0}},
        {"MODE SENSE 01h", {0x5A, 0, 0x01, 0, 0, 0, 0, 0, 0xFF}, {0, 14, 0x03, 0, 0, 0, 0, 0, 0x01, 0x06, 0, 0, 0, 0, 0, 0}},
        {"MODE SENSE 01h changeable",
         {0x5A, 0, 0x41, 0, 0, 0, 0, 0, 0xFF},
         {0, 14, 0x03, 0, 0, 0, 0, 0, 0x00, 0x00, 0x37, 0xFF, 0, 0, 0, 0}},
        {"MODE SENSE all pages", {0x5A, 0, 0x3F, 0, 0, 0, 0, 0, 0xFF}, {0, 58, 0x03, 0, 0, 0, 0, 0, 0x01}, 60},
        {"MODE SENSE cut to 12", {0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 12}, {0, 10, 0x03, 0, 0, 0, 0, 0, 0x2A, 0x12, 0, 0}},
        {"MODE SENSE, allocation 4", {0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 4}, {0, 2, 0x03, 0}},
        {"READ SUB-CHANNEL header", {0x42, 0, 0, 0, 0, 0, 0, 0, 0xFF}, {0, 0x15, 0, 0}},
        {"READ SUB-CHANNEL, no play", {0x42, 0, 0x40, 0x01, 0, 0, 0, 0, 0xFF}, {0, 0x15, 0, 0x12, 0x01, 0}, 16},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Answer a = packet(c.cdb);
        EXPECT_TRUE(a.irq);
        EXPECT_EQ(a.reason, 2);
        EXPECT_EQ(a.status & 0x89, 0x08);
        if (c.size) {
            ASSERT_EQ(a.bytes.size(), c.size);
            EXPECT_EQ(Bytes(a.bytes.begin(), a.bytes.begin() + long(c.want.size())), c.want);
        } else {
            EXPECT_EQ(a.bytes, c.want);
        }
        EXPECT_EQ(a.end_reason, 3);
        EXPECT_EQ(a.end_status, 0x50);
    }

    // Commands without data, and the ones the drive refuses.
    expect_good(packet({0x1E}));
    expect_good(packet({0x1B, 0, 0, 0, 0x01}));
    expect_good(packet({0x55}));
    expect_check(packet({0x55, 0x01}), 0x05, 0x24);
    expect_check(packet({0x1B, 0, 0, 0, 0x02}), 0x05, 0x24); // the disc is never ejected
    expect_check(packet({0x5A, 0, 0x1A, 0, 0, 0, 0, 0, 0xFF}), 0x05, 0x24);
    expect_check(packet({0x43, 0, 0, 0, 0, 0, 0, 0, 12, 0x80}), 0x05, 0x24);
    expect_check(packet({0x42, 0, 0x40, 0x02, 0, 0, 0, 0, 0xFF}), 0x05, 0x24);
    const Answer unknown = packet({0xBD});
    EXPECT_EQ(unknown.error, 0x04);
    EXPECT_EQ(unknown.status & 0x01, 0x01);
    EXPECT_EQ(sense().first, 0x0B);
}

TEST_F(AtapiTest, ModeSenseOfPage0FTurnsOnBcdAddresses) {
    power_on_with(make_disc("disc"));
    settle();
    const Bytes page = packet({0x5A, 0, 0x0F, 0, 0, 0, 0, 0, 0xFF}).bytes;
    ASSERT_EQ(page.size(), 24u);
    EXPECT_EQ(Bytes(page.begin() + 8, page.begin() + 14), (Bytes{0x0F, 0x10, 0x00, 0x00, 0x11, 0x18}));
    EXPECT_EQ(ide_unit(2).nec_mode, 1);
    // Track 2 at frame 170 (00:02:20), the lead-out at 210 (00:02:60).
    EXPECT_EQ(packet({0x43, 0x02, 0, 0, 0, 0, 2, 0, 0xFF}).bytes,
              (Bytes{0x00, 0x12, 0x01, 0x02, 0x00, 0x10, 0x02, 0x00, 0, 0, 0x02, 0x20, 0x00, 0x10, 0xAA, 0x00, 0, 0,
                     0x02, 0x60}));
    // PLAY AUDIO MSF takes BCD too: 00:02:20 - 00:02:30 is LBA 20, 10 sectors.
    expect_good(packet({0x47, 0, 0, 0, 0x02, 0x20, 0, 0x02, 0x30}));
    EXPECT_EQ(ide_unit(2).audio_lba, 20u);
    EXPECT_EQ(ide_unit(2).audio_left, 10u);
}

TEST_F(AtapiTest, ReadTransfersOneSectorPerInterrupt) {
    power_on_with(make_disc("disc"));
    settle();
    const Bytes user = data_sectors(kDataSectors);
    const Answer a = packet({0x28, 0, 0, 0, 0, 3, 0, 0, 2});
    EXPECT_EQ(a.bytes, Bytes(user.begin() + 3 * 2048, user.begin() + 5 * 2048));
    EXPECT_TRUE(took_irq()) << "the second sector and the end interrupt";
    EXPECT_EQ(a.end_reason, 3);
    EXPECT_EQ(a.end_status, 0x50);

    expect_check(packet({0x28, 0, 0, 0, 0x10, 0, 0, 0, 1}), 0x05, 0x21); // past the end
    expect_check(packet({0x28, 0, 0, 0, 0, 0, 0, 0, 0}), 0x0B, 0x00);    // count 0
}

TEST_F(AtapiTest, ReadCdFieldSelections) {
    const std::string disc = make_disc("disc");
    const Bytes bin = read_file(dir.path("disc.bin"));
    power_on_with(disc);
    settle();
    const auto raw = [&](uint32_t lba, size_t from, size_t size) {
        return Bytes(bin.begin() + long(lba * 2352 + from), bin.begin() + long(lba * 2352 + from + size));
    };
    Bytes sync_header_user = raw(5, 0, 2064);
    const struct {
        const char *what;
        uint32_t lba;
        uint8_t fields;
        Bytes want;
    } cases[] = {
        {"everything", 5, 0xF8, raw(5, 0, 2352)},
        {"user data", 5, 0x10, raw(5, 16, 2048)},
        {"header", 5, 0x20, raw(5, 12, 4)},
        {"sync and header", 5, 0xA0, raw(5, 0, 16)},
        {"sub-header only", 5, 0x40, Bytes(8, 0)},
        {"sync, header and user data", 5, 0xB0, sync_header_user},
        {"EDC and ECC", 5, 0x08, raw(5, 2064, 288)},
        {"an audio sector comes whole", kDataSectors + 3, 0x10, raw(kDataSectors + 3, 0, 2352)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Answer a =
            packet({0xBE, 0, 0, 0, 0, uint8_t(c.lba), 0, 0, 1, c.fields});
        EXPECT_EQ(a.bytes, c.want);
        EXPECT_EQ(a.end_status, 0x50);
    }
    // READ CD MSF: 00:02:05 - 00:02:07 is LBA 5 and 6; the second sector as READ.
    const Answer two = packet({0xB9, 0, 0, 0, 2, 5, 0, 2, 7, 0x10});
    EXPECT_EQ(two.bytes, concat(raw(5, 16, 2048), raw(6, 16, 2048)));
    expect_good(packet({0xBE, 0, 0, 0, 0, 5, 0, 0, 0, 0x10}));
}

// A cooked image has no raw sectors: READ CD builds sync, header and EDC.
TEST_F(AtapiTest, ReadCdOfACookedImage) {
    power_on_with(make_iso("cd.iso"));
    settle();
    const Answer a = packet({0xBE, 0, 0, 0, 0, 2, 0, 0, 1, 0xF8});
    const Bytes want = mode1_raw(Bytes(2048, 0x5A), 2);
    ASSERT_EQ(a.bytes.size(), 2352u);
    EXPECT_EQ(Bytes(a.bytes.begin(), a.bytes.begin() + 2068), Bytes(want.begin(), want.begin() + 2068));
}

TEST_F(AtapiTest, DamagedEdcFailsOnlyWithCdEcc) {
    Bytes raw = mode1_raw(data_sectors(kDataSectors));
    raw[2352 * 4 + 100] ^= 0x01;
    write_file(dir.path("damaged.bin"), raw);
    power_on_with(dir.path("damaged.bin"));
    settle();
    for (uint8_t ecc : {1, 0}) {
        SCOPED_TRACE(int(ecc));
        machine_config.cd_ecc = ecc; // a live option: read at every sector
        const Answer a = packet({0x28, 0, 0, 0, 0, 4, 0, 0, 1});
        if (ecc) {
            expect_check(a, 0x03, 0x11);
        } else {
            EXPECT_EQ(a.bytes.size(), 2048u);
            EXPECT_EQ(a.end_status, 0x50);
        }
        EXPECT_EQ(packet({0x28, 0, 0, 0, 0, 3, 0, 0, 1}).bytes.size(), 2048u) << "a sound sector still reads";
    }
}

// A changed disc stays out for seconds; a driver polling TEST UNIT READY
// brings it in sooner: the first poll to a second from now, the seventh to
// 500 clocks.
TEST_F(AtapiTest, PollingBringsADelayedInsertForward) {
    const std::string first = make_disc("first"), second = make_disc("second");
    power_on_with(first);
    settle();
    ASSERT_EQ(sxsi_open(2, second.c_str()), 1);
    ASSERT_TRUE(sxsi_cd_change_pending(2));
    const int32_t second_clocks = int32_t(pccore.real_clock);
    expect_check(packet({0x00}), 0x02, 0x3A);
    EXPECT_NEAR(event_remaining(EVENT_CD_CHANGE), second_clocks, second_clocks / 100);
    for (int poll = 2; poll <= 6; ++poll)
        packet({0x00});
    EXPECT_GT(event_remaining(EVENT_CD_CHANGE), second_clocks / 2);
    packet({0x00});
    // Less the clocks the status reads after the command cost.
    EXPECT_GT(event_remaining(EVENT_CD_CHANGE), 400);
    EXPECT_LE(event_remaining(EVENT_CD_CHANGE), 500);
}

// The audio commands as a driver sequences them; the position comes back
// through READ SUB-CHANNEL.
TEST_F(AtapiTest, AudioCommandsMoveThePlayState) {
    power_on_with(make_disc("disc"));
    settle();
    const IdeDevice &d = ide_unit(2);
    expect_good(packet({0x45, 0, 0, 0, 0, kDataSectors, 0, 0x01, 0x00}));
    EXPECT_EQ(d.audio_left, 256u) << "PLAY AUDIO(10) of 0100h";
    EXPECT_EQ(ide_state.cdda_playing, 0x04);
    // Playing from LBA 20 (frame 170 = 00:02:20): track 2, relative 0.
    EXPECT_EQ(packet({0x42, 0, 0x40, 0x01, 0, 0, 0, 0, 16}).bytes,
              (Bytes{0, 0x11, 0, 0x12, 0x01, 0x10, 0x02, 0x01, 0, 0, 2, 20, 0, 0, 0, 0}));

    const struct {
        std::initializer_list<uint8_t> cdb;
        uint32_t status;
        uint8_t playing;
    } steps[] = {
        {{0x4B, 0, 0, 0, 0, 0, 0, 0, 0}, 0x12, 0x00}, // pause
        {{0x4B, 0, 0, 0, 0, 0, 0, 0, 0}, 0x12, 0x00}, // pause again: no change
        {{0x4B, 0, 0, 0, 0, 0, 0, 0, 1}, 0x11, 0x04}, // resume
        {{0x2B, 0, 0, 0, 0, 30}, 0x13, 0x00},        // SEEK stops
        {{0x4B, 0, 0, 0, 0, 0, 0, 0, 1}, 0x13, 0x00}, // nothing to resume
        {{0x45, 0, 0, 0, 0, 25, 0, 0, 1}, 0x11, 0x04},
        {{0x1B, 0, 0, 0, 0x00}, 0x13, 0x00},          // START STOP stops
    };
    for (const auto &step : steps) {
        expect_good(packet(step.cdb));
        EXPECT_EQ(d.audio_status, step.status);
        EXPECT_EQ(ide_state.cdda_playing, step.playing);
    }
    EXPECT_EQ(d.audio_left, 0u);
    expect_good(packet({0x2B, 0, 0, 0, 0, 30}));
    EXPECT_EQ(d.audio_lba, 30u);
    expect_good(packet({0x2B, 0, 0, 0, 0, 60}));
    EXPECT_EQ(d.audio_lba, 30u) << "the lead-out is no place to seek to";
    // A stopped position reads back with up to 7 frames of jitter.
    const Bytes q = packet({0x42, 0, 0x40, 0x01, 0, 0, 0, 0, 16}).bytes;
    ASSERT_EQ(q.size(), 16u);
    EXPECT_EQ(q[1], 0x13);
    EXPECT_EQ(q[10], 2); // LBA 30 is frame 180, 00:02:30
    EXPECT_GE(q[11], 30);
    EXPECT_LE(q[11], 37);
}

class CddaTest : public AtapiTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(CddaTest, PlaysTheToneAtTheOutputRateAndEnds) {
    machine_config.sample_rate = GetParam();
    machine_config.vol_cdda = 255;
    power_on_with(make_disc("disc"));
    settle();
    expect_good(packet({0x45, 0, 0, 0, 0, kDataSectors, 0, 0, 30}));
    EXPECT_EQ(packet({0x42, 0, 0, 0, 0, 0, 0, 0, 4}).bytes, (Bytes{0, 0x11, 0, 0}));

    // 0.25 s in blocks of odd sizes, as a sound stream asks.
    const uint32_t rate = GetParam();
    std::vector<int32_t> pcm(size_t(rate / 4) * 2, 0);
    for (size_t at = 0; at < pcm.size() / 2;) {
        const uint32_t n = std::min<uint32_t>(733, uint32_t(pcm.size() / 2 - at));
        ide_cdda_mix(nullptr, pcm.data() + at * 2, n);
        at += n;
    }
    EXPECT_NEAR(measured_hz(pcm, rate), 1000.0, 5.0);
    int32_t peak = 0;
    for (int32_t v : pcm)
        peak = std::max(peak, v);
    EXPECT_NEAR(peak, 8000, 200) << "vol_cdda 255 is unity";

    // Plenty more than the rest of the 30 sectors: the play ends.
    std::vector<int32_t> rest(size_t(rate / 2) * 2, 0);
    ide_cdda_mix(nullptr, rest.data(), rate / 2);
    EXPECT_EQ(packet({0x42, 0, 0, 0, 0, 0, 0, 0, 4}).bytes, (Bytes{0, 0x13, 0, 0}));
    EXPECT_EQ(ide_state.cdda_playing, 0);
    EXPECT_EQ(rest.back(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rates, CddaTest, ::testing::Values(44100u, 48000u, 22050u));

// With "cd_data_skip" a play through the data track is silence up to the
// audio track; without it, a track without raw audio ends the play.
TEST_F(AtapiTest, PlayOverTheDataTrack) {
    machine_config.sample_rate = 44100;
    machine_config.vol_cdda = 255;
    power_on_with(make_iso("cd.iso"));
    settle();
    for (uint8_t skip : {1, 0}) {
        SCOPED_TRACE(int(skip));
        machine_config.cd_data_skip = skip;
        expect_good(packet({0x45, 0, 0, 0, 0, 0, 0, 0, 4}));
        std::vector<int32_t> pcm(588 * 2, 0);
        ide_cdda_mix(nullptr, pcm.data(), 588);
        EXPECT_EQ(pcm, std::vector<int32_t>(588 * 2, 0));
        EXPECT_EQ(ide_unit(2).audio_status, skip ? 0x11u : 0x14u);
        if (skip) {
            EXPECT_EQ(ide_unit(2).audio_lba, 32u) << "moved to the lead-out";
        }
    }
}

} // namespace
