// libFuzzer target: the sound board sets driven by hostile guest port
// traffic. An input picks one catalogue row and the machine around it (MIDI
// interfaces, FM engine, jumpers, output rate), powers it on, then writes and
// reads the ports the set bound (found by comparing the port table with the
// one of a machine without sound boards, plus the codec's windows while it
// is configured) and any other port, programs DMA channels at guest memory,
// lets the scheduler run, pulls host audio blocks, saves and loads the
// machine, and changes the set through the emulator system port. Nothing it
// does may crash, hang or trip a sanitizer, and a state the machine saved
// must load back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/sound_fuzz.h"
#include "bus/iocore.h"
#include "bus/memory.h"
#include "machine/pccore.h"
#include "machine/statsave.h"
#include "sound/cs4231.h"
#include "sound/fmboard.h"
#include "tests/board/board_clock.h"
#include "tests/machine/plain_machine.h"
#include "tests/sound/sound_board_ops.h"

namespace {

struct PortHandlers {
    IoOutHandler out;
    IoInHandler in;
};

std::vector<PortHandlers> plain_ports; // the machine without sound boards or MIDI interfaces
std::vector<uint16_t> bound;           // the ports the current set answers at
std::string state_path;

PortHandlers handlers_at(uint32_t port) {
    const IoPageBlock *block = iocore.page[port >> 8];
    return {block->out[port & 0xFF], block->in[port & 0xFF]};
}

// Every port whose handlers differ from the plain machine's, and the codec's
// windows that the default handlers serve while it is configured.
void collect_bound_ports() {
    bound.clear();
    for (uint32_t port = 0; port < 0x10000; ++port) {
        const PortHandlers h = handlers_at(port);
        if (h.out != plain_ports[port].out || h.in != plain_ports[port].in) bound.push_back(uint16_t(port));
    }
    if (cs4231.configured) {
        for (uint32_t i = 0; i < 8; ++i)
            bound.push_back(uint16_t(cs4231.port[kCs4231PortWss] + i));
        for (uint32_t i = 0; i < 2; ++i)
            bound.push_back(uint16_t(cs4231.port[kCs4231PortExtra] + i));
    }
    std::sort(bound.begin(), bound.end());
    bound.erase(std::unique(bound.begin(), bound.end()), bound.end());
    if (bound.empty()) bound.push_back(0x0188); // no set: a port no one answers at
}

void power_on(uint8_t board, uint8_t machine) {
    MachineConfig &c = machine_config;
    c.sound_board = board;
    c.mpu_enable = machine & kSoundFuzzMpu ? 1 : 0;
    c.mpu_opt = 0x82;
    c.smpu_enable = machine & kSoundFuzzSmpu ? 1 : 0;
    c.smpu_opt = 0x91;
    c.fm_engine = machine & kSoundFuzzHifi ? 1 : 0;
    c.snd26_opt = machine & kSoundFuzzJumpers ? 0xC0 : 0x10;
    c.snd86_opt = machine & kSoundFuzzJumpers ? 0x1C : 0x01;
    c.mpu_330 = c.sb16_flag = machine & kSoundFuzzAliases ? 1 : 0;
    const uint32_t rate = machine & kSoundFuzzLowRate ? 22050 : 44100;
    if (c.sample_rate != rate) {
        c.sample_rate = rate;
        pccore_sound_setup();
    }
    pccore_reset();
    iocore.wait = 0;
}

void set_up() {
    configure_plain_machine(machine_config);
    MachineConfig &c = machine_config;
    c.vol_fm = c.vol_ssg = c.vol_adpcm = c.vol_pcm = c.vol_rhythm = 64;
    c.ram_mb = 0; // no extended memory: a smaller state file to save and load
    // No sound ROMs or rhythm samples: the folder is empty.
    std::strncpy(c.bios_dir, fuzz_scratch_dir().c_str(), sizeof c.bios_dir - 1);
    state_path = fuzz_scratch_dir() + "/state.sav";
    pccore_init();
    power_on(SOUND_BOARD_NONE, 0);
    plain_ports.resize(0x10000);
    for (uint32_t port = 0; port < 0x10000; ++port)
        plain_ports[port] = handlers_at(port);
}

uint16_t bound_port(uint16_t index) {
    return bound[index % bound.size()];
}

uint8_t board_of_row(uint8_t row) {
    return fmboard_catalogue_row(row % kSoundBoardCount)->id;
}

// Address, count, bank, mode and unmask of one channel of the main DMA
// controller, as a driver programs it.
void program_dma(uint8_t channel, uint32_t address, uint16_t count, uint8_t mode) {
    static constexpr uint16_t kBankPort[4] = {0x27, 0x21, 0x23, 0x25};
    channel &= 3;
    iocore_out8(0x15, uint8_t(0x04 | channel)); // mask it
    iocore_out8(0x19, 0);                       // flip-flop clear
    iocore_out8(uint16_t(0x01 + channel * 4), uint8_t(address));
    iocore_out8(uint16_t(0x01 + channel * 4), uint8_t(address >> 8));
    iocore_out8(kBankPort[channel], uint8_t(address >> 16));
    iocore_out8(uint16_t(0x03 + channel * 4), uint8_t(count));
    iocore_out8(uint16_t(0x03 + channel * 4), uint8_t(count >> 8));
    iocore_out8(0x17, uint8_t((mode & 0xFC) | channel));
    iocore_out8(0x15, channel); // unmask
}

// A save and a load of the whole machine, as a user takes and restores a
// snapshot; the load powers up from the file, so the port list is redone.
void state_round_trip() {
    if (statsave_save(state_path.c_str()) != 0) fuzz_fail("the machine cannot be saved");
    const int result = statsave_load(state_path.c_str());
    if (result != 0) fuzz_fail("a state the machine saved does not load back");
    iocore.wait = 0;
    collect_bound_ports();
}

void act(FuzzInput &in) {
    const uint8_t op = in.next() % SOUND_FUZZ_ACTIONS;
    switch (op) {
    case SOUND_FUZZ_OUT: {
        const uint16_t port = bound_port(in.next16());
        iocore_out8(port, in.next());
        break;
    }
    case SOUND_FUZZ_IN: (void)iocore_inp8(bound_port(in.next16())); break;
    case SOUND_FUZZ_OUT_ANY: {
        const uint16_t port = in.next16();
        // The system port's own commands (resets, power-off) are the board
        // change's business below.
        if ((port & 0xFFFD) != 0x07ED) iocore_out8(port, in.next());
        break;
    }
    case SOUND_FUZZ_IN_ANY: (void)iocore_inp8(in.next16()); break;
    case SOUND_FUZZ_BURST: {
        const uint16_t port = bound_port(in.next16());
        const uint32_t count = uint32_t(in.next()) * 4;
        uint8_t v = in.next();
        for (uint32_t i = 0; i < count; ++i)
            iocore_out8(port, v = uint8_t(v * 13 + 7));
        break;
    }
    case SOUND_FUZZ_DMA: {
        const uint8_t channel = in.next();
        const uint32_t address = in.next24();
        const uint16_t count = in.next16();
        program_dma(channel, address, count, in.next());
        break;
    }
    case SOUND_FUZZ_MEMORY: {
        const uint32_t address = in.next24();
        uint8_t v = in.next();
        for (uint32_t i = 0; i < 64; ++i)
            memory_write8(address + i, v = uint8_t(v * 29 + 3));
        break;
    }
    case SOUND_FUZZ_RUN: board_run_clocks((uint32_t(in.next()) + 1) * 32); break;
    case SOUND_FUZZ_RENDER: (void)sound_render_blocks(1 + (in.next() & 1)); break;
    case SOUND_FUZZ_STATE: state_round_trip(); break;
    case SOUND_FUZZ_BOARD:
        sound_change_board(board_of_row(in.next()));
        collect_bound_ports();
        break;
    default: { // SOUND_FUZZ_OUT_PAIR
        const uint16_t index = in.next16();
        iocore_out8(bound_port(index), in.next());
        iocore_out8(bound_port(uint16_t(index + 1)), in.next());
        break;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = (set_up(), true);
    (void)ready;
    FuzzInput in{data, size};
    const uint8_t row = in.next();
    const uint8_t machine = in.next();
    power_on(board_of_row(row), machine);
    // The ports a freshly powered set binds depend on the row and the
    // machine byte alone, so the scan runs once for each.
    static std::vector<uint16_t> fresh[kSoundBoardCount][64];
    std::vector<uint16_t> &known = fresh[row % kSoundBoardCount][machine & 63];
    if (known.empty()) {
        collect_bound_ports();
        known = bound;
    }
    bound = known;
    // A state round trip writes the whole machine: one per input at most.
    for (int n = 0, states = 0; n < 2048 && in.more(); ++n) {
        if (in.data[in.at] % SOUND_FUZZ_ACTIONS == SOUND_FUZZ_STATE && ++states > 1) {
            ++in.at;
            continue;
        }
        act(in);
    }
    return 0;
}
