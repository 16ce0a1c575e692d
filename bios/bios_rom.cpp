// The BIOS ROM area E8000h-FFFFFh and the ITF bank above 1 MB, rebuilt at
// every machine reset from "bios.rom" or from the built-in pieces.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "bios/bios.h"
#include "bios/bios_services.h"
#include "bios/rom_image.h"
#include "core/bios_path.h"
#include "util/file.h"
#include "core/machine_config.h"
#include "bus/memory.h"
#include "core/pccore.h"
#include "board/pci.h"

static_assert(kBiosRomBase + kBiosRomSize == 0x100000);

namespace {

// Makes the 8-bit sums of the even and of the odd bytes of [begin, end)
// zero by adjusting the two bytes at `fix` (even) and `fix + 1` (odd).
void fix_checksums(uint32_t begin, uint32_t end, uint32_t fix) {
    uint8_t sum[2] = {0, 0};
    for (uint32_t a = begin; a < end; a++)
        sum[a & 1] = uint8_t(sum[a & 1] + main_memory[a]);
    main_memory[fix] = uint8_t(main_memory[fix] - sum[fix & 1]);
    main_memory[fix + 1] = uint8_t(main_memory[fix + 1] - sum[(fix + 1) & 1]);
}

// A complete "bios.rom" from the BIOS folder, read aside first so that a
// short or failing read never mixes into the built-in image.
bool load_external_rom() {
    if (!machine_config.use_external_bios) return false;
    char path[4096];
    pccore_bios_path(path, "bios.rom", sizeof path);
    FileHandle *file = file_open_read(path);
    if (!file) return false;
    const bool whole = file_get_size(file) == kBiosRomSize;
    if (!whole) file_log((std::string("bios.rom is not ") + std::to_string(kBiosRomSize) +
                          " bytes, the built-in BIOS is used: " + path).c_str());
    std::unique_ptr<uint8_t[]> image;
    if (whole) {
        image = std::make_unique<uint8_t[]>(kBiosRomSize + 1);
        // One byte more than wanted: a file that grew since the size check fails too.
        if (file_read(file, image.get(), kBiosRomSize + 1) != kBiosRomSize) image.reset();
    }
    file_close(file);
    if (!image) return false;
    std::memcpy(&main_memory[kBiosRomBase], image.get(), kBiosRomSize);
    return true;
}

// A ROM of a real machine announces Plug and Play; guests must not take
// this emulated machine for one.
void deface_pnp_header() {
    for (uint32_t a = 0xF0000; a < 0xFFFF0; a += 16) {
        if (std::memcmp(&main_memory[a], "$PnP", 4) == 0) {
            main_memory[a] = 0x6E;
            main_memory[a + 2] = 0x24;
            return;
        }
    }
}

void install_machine_bytes() {
    std::memcpy(&main_memory[kBiosMachineIdAddress], bios_machine_id, sizeof bios_machine_id);
    main_memory[kBiosMachineFlagsAddress] = 0x00;
    std::memcpy(&main_memory[kBiosStubAddress], bios_trap_stub_code, kBiosStubSize);
}

void build_builtin_low_rom() {
    std::memset(&main_memory[kBiosRomBase], 0, kBiosRomSize);
    std::memcpy(&main_memory[kBiosMessageAddress], bios_message_code, kBiosMessageSize);
    if (!(pccore.model & kPcModelEpsonBit)) {
        std::memcpy(&main_memory[kBiosNoticeAddress], bios_notice_line, sizeof bios_notice_line);
        std::memcpy(&main_memory[kBiosFragmentAddress], bios_code_fragment, sizeof bios_code_fragment);
    }
    fix_checksums(kBiosRomBase, 0xF8000, kBiosLowChecksum);
    install_machine_bytes();
    bios_install_lio();
}

void store16(uint32_t address, uint16_t value) {
    memory_store16(&main_memory[address], value);
}

void install_common_part() {
    std::memcpy(&main_memory[0xFF180], bios_fdd_table_18, 32);
    for (uint32_t i = 0; i < 4; i++) {
        store16(0xFF2AF + 2 * i, 0x1AB7);
        store16(0xFF2D7 + 2 * i, 0x1ADF);
        store16(0xFFB61 + 2 * i, 0x1980);
    }
    std::memcpy(&main_memory[0xFF2B7], bios_fdd_table_1m, 32);
    std::memcpy(&main_memory[0xFF2DF], bios_fdd_table_640k, 32);
    static const uint8_t nop_retf[2] = {0x90, 0xCB};
    std::memcpy(&main_memory[0xFFFE8], nop_retf, 2);
    std::memcpy(&main_memory[0xFFFEC], nop_retf, 2);
    static const uint8_t jump_stub[5] = {0xEA, 0x00, 0x00, 0x80, 0xFD}; // JMP FAR FD80:0000
    std::memcpy(&main_memory[0xFFFF0], jump_stub, 5);
    std::memcpy(&main_memory[kBiosKeyTableAddress], bios_key_tables, sizeof bios_key_tables);
}

// The initial test firmware and its patches: a faster memory count with
// `fast_memcheck`, and no 128 MB cap on the extended-memory count once the
// machine has 256 MB or more.
void install_itf_bank() {
    std::memset(&main_memory[kItfBankBase], 0, 0x8000);
    std::memcpy(&main_memory[kItfBankBase], bios_itf_code, std::min<size_t>(bios_itf_code_size, kItfSize));
    main_memory[kItfBankBase + kItfSize] = 0x00;
    if (machine_config.fast_memcheck >= 2) {
        store16(kItfBankBase + kItfCountStep, uint16_t(machine_config.fast_memcheck * 128));
        main_memory[kItfBankBase + kItfCountDecrement] = 0x90; // trap in place of the count decrement
    }
    if (machine_config.ram_mb >= 256)
        std::memcpy(&main_memory[kItfBankBase + kItfExtendedCap], bios_itf_memcheck_patch,
                    sizeof bios_itf_memcheck_patch);
    static const uint8_t itf_jump[5] = {0xEA, 0x00, 0x00, 0x00, 0xF8}; // JMP FAR F800:0000
    std::memcpy(&main_memory[0x1FFFF0], itf_jump, 5);
    if (pccore.model & kPcModelEpsonBit)
        main_memory[0x1FFFF1] = 0x04;
    else if ((pccore.model & 0x3F) == kPcModelVM)
        main_memory[0x1FFFF1] = 0x08;
}

// The BIOS32 service directory: a valid one the ROM already carries, else
// the first empty paragraph of FFA00h-FFDFFh.
uint32_t find_bios32_directory() {
    for (uint32_t a = 0xF0000; a <= 0xFFFFB; a += 4) {
        if (std::memcmp(&main_memory[a], "_32_", 4) != 0 || a + 16 > 0x100000) continue;
        uint8_t sum = 0;
        for (uint32_t i = 0; i < 16; i++)
            sum = uint8_t(sum + main_memory[a + i]);
        if (sum == 0) return a;
    }
    for (uint32_t a = 0xFFA00; a < 0xFFE00; a += 16) {
        bool empty = true;
        for (uint32_t i = 0; i < 16 && empty; i++)
            empty = main_memory[a + i] == 0;
        if (empty) return a;
    }
    return 0;
}

} // namespace

void bios_initialize() {
    bios_hdd_forget_format();
    biosioemu = BiosIoEmuState{};
    biosioemu.enable = 1;

    if (load_external_rom()) {
        pccore.external_bios |= 1;
        deface_pnp_header();
        install_machine_bytes();
    } else {
        pccore.external_bios &= uint8_t(~1u);
        build_builtin_low_rom();
    }
    install_common_part();
    install_itf_bank();
    std::memcpy(&main_memory[0x1C0000], &main_memory[kItfBankBase], 0x8000);
    std::memcpy(&main_memory[0x1E8000], &main_memory[kBiosRomBase], 0x10000);

    pci_state.bios32_directory = find_bios32_directory();
    if (pci_state.bios32_directory) pci_write_bios32_directory();

    // The assembled stub block carries these bytes already; the replay
    // must not depend on that.
    if (biosioemu.enable) {
        static const uint8_t replay[3] = {0xEE, 0x90, 0xCF}; // placeholder, replay NOP, IRET
        for (uint32_t address : kBiosReplayStubs)
            std::memcpy(&main_memory[address], replay, 3);
    }
    // Last, so that the sums cover the directory header as it stands.
    fix_checksums(0xF8000, 0x100000, kBiosHighChecksum);
}
