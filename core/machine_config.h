#pragma once
// MachineConfig: everything the host may choose about the emulated PC-98.
//
// One static instance, `machine_config`. The session writes its defaults, the
// option apply changes fields at any time, and the power-on reset turns it
// into the derived `pccore` values (machine/pccore.h). Every device reset gets
// a reference to it. Fields marked "option" start at 0 here and receive the
// option's default when the session applies all options; the others start at
// the values given by their default member initialisers, so `MachineConfig{}`
// is the record as it stands before any session touched it.
#include <cstdint>

inline constexpr int kConfigPathSize = 4096; // every path field, NUL included
inline constexpr int kConfigModelSize = 8;
inline constexpr int kConfigVendorSize = 16;
inline constexpr int kConfigBrandSize = 64;
inline constexpr int kConfigFontFaceSize = 64;

// Video post-filter settings, loaded into the filter at machine init and
// stored back at teardown. Nothing in the system enables the filter.
inline constexpr int kVfilterMaxProfiles = 8;
inline constexpr int kVfilterSlotsPerProfile = 3;
inline constexpr int kVfilterSlotSize = 32;

struct VfilterSettings {
    uint8_t enable;                                                    // 0: filter off
    uint8_t profile_count;                                             // profiles in use
    uint8_t current_profile;                                           // below profile_count
    uint8_t profile[kVfilterMaxProfiles][2];                           // filter count, second byte
    uint8_t slots[kVfilterMaxProfiles][kVfilterSlotsPerProfile][kVfilterSlotSize]; // filter slots
};

// GP-IB board settings copied by its reset.
struct GpibSettings {
    uint8_t irq = 12;       // interrupt line
    uint16_t switches = 1;  // two switch bytes, low byte first
    uint8_t mode = 0;       // mode byte; the board takes it as its second port base
};

struct MachineConfig {
    uint8_t gdc = 0;                  // option: 0 uPD7220, 1 uPD72020
    uint8_t disp_sync = 0;            // option: 1 draw at retrace start, 0 at its end
    uint8_t real_palettes = 0;        // option: raster palette emulation
    uint8_t real_palette_timing = 0;  // option: 0..64
    uint8_t lcd_mode = 0;             // option: bit 0 LCD ramp on, bit 1 ramp reversed
    uint8_t skipline = 0;             // option
    uint16_t skipline_ratio = 0;      // option: 0..255
    uint8_t dip_sw[3] = {};           // option "dip_switches": SW1, SW2, SW3
    uint8_t mouse_rapid = 0;          // option
    uint8_t calendar_realtime = 0;    // option
    uint8_t use_fd144 = 0;            // option, stored only
    uint8_t vram_wait[6] = {};        // option: (display, retrace) waits: text, graphics, GRCG
    uint8_t vol_cdda = 0;             // option: CD-DA volume
    uint8_t timer_fix = 0;            // option, stored only
    uint8_t async_cpu = 0;            // option: frame loop multiplier adaptation
    uint8_t async_cpu_level = 0;      // option, stored only
    uint8_t const_tsc = 0;            // option: time-stamp counter mode
    char model[kConfigModelSize] = {}; // option "pc_model": "VX", "VM" or "EPSON", any case
    uint32_t base_clock = 0;          // option "cpu_base_clock": requested base clock in Hz
    uint32_t multiplier = 0;          // option "cpu_multiplier": requested multiplier
    uint8_t use_external_bios = 0;    // option: take "bios.rom" when complete
    uint8_t mem_sw[8] = {};           // option "mem_switches": memory switch bytes 0-7
    uint8_t itf_work = 0;             // option
    uint16_t ram_mb = 0;              // option: extended memory in MB (0..1024)
    uint8_t grcg = 0;                 // option, stored only
    uint8_t color16 = 0;              // option, stored only
    uint32_t lcd_colors[2] = {0x000000, 0xFFFFFF}; // dark and light end of the LCD ramp, 0RGB
    uint32_t sample_rate = 0;         // option: output sample rate in Hz
    uint16_t sound_buffer_ms = 0;     // buffer length handed to the host audio open
    uint8_t sound_board = 0;          // option: SoundBoardId
    uint8_t snd26_opt = 0;            // option: PC-9801-26K jumpers
    uint8_t snd86_opt = 0;            // option: PC-9801-86 jumpers
    uint8_t spb_opt = 0;              // option: Speak Board jumpers
    uint8_t spb_reverb_ch = 0;        // option
    uint8_t spb_reverb_level = 0;     // option
    uint16_t snd118_io = 0x188;       // I/O base of the PC-9801-118 class boards
    uint8_t snd118_irq_fm = 12;       // IRQ of their FM side
    uint8_t snd118_irq_pcm = 12;      // IRQ of their CS4231 side
    uint8_t snd118_irq_midi = 0xFF;   // IRQ of their MIDI side (FFh: the MPU's own)
    uint8_t snd118_rom = 0;           // option
    uint8_t snd118_dma = 3;           // DMA channel of the CS4231 side
    uint8_t sb16_io = 0xD2;           // low byte of the Sound Blaster 16 base port
    uint16_t sb16_dma_irq = 0x0503;   // Sound Blaster 16 DMA and IRQ word
    uint8_t sb16_flag = 0;            // Sound Blaster 16: AT-compatible port aliases (220h, 388h)
    uint8_t beep_volume = 0;          // option: 0..3 (the guest may write it too)
    uint8_t tms3631_levels[6] = {0x0C, 0x0C, 0x08, 0x06, 0x03, 0x0C}; // TMS3631 level table
    uint8_t joy_mode = 0;             // OPN joystick: 0 host pad, 1 pad AND keys, 2 keys on the second stick
    uint8_t joy_rapid = 0;            // OPN joystick rapid fire
    uint8_t joy_swap = 0;             // OPN joystick buttons 1 and 2 swapped
    uint8_t vol_master = 0;           // option: master volume in percent
    uint8_t vol_fm = 0;               // option: 0..128
    uint8_t vol_ssg = 0;              // option: 0..128
    uint8_t vol_adpcm = 0;            // option: 0..128
    uint8_t vol_pcm = 0;              // option: 0..128
    uint8_t vol_rhythm = 0;           // option: 0..128
    uint8_t vol_midi = 0;             // option: 0..128
    uint8_t mpu_enable = 0;           // option: MPU-PC98II present
    uint8_t mpu_opt = 0;              // option: MPU-PC98II jumpers
    uint8_t mpu_330 = 0;              // MIDI interfaces also answer at 330h/331h
    uint8_t smpu_enable = 0;          // option: S-MPU98 present
    uint8_t smpu_opt = 0x82;          // S-MPU98 jumpers (no option)
    uint8_t smpu_no_duplication = 0;  // S-MPU98 output is not copied to port B (no option)
    uint8_t pc9861k_enable = 0;       // bit 0: PC-9861K board present
    uint8_t pc9861k_jumpers[3] = {0x17, 0x04, 0x17}; // channel 1, shared, channel 2
    uint8_t fm_engine = 0;            // option: 1 high-accuracy FM engine
    uint8_t seek_sound = 0;           // option: floppy seek sound
    uint8_t seek_volume = 0;          // option
    uint8_t hostdrv_write = 0;        // option: 1 read only, 7 read and write
    uint8_t hostdrv_enable = 0;       // option
    char fdd_path[4][kConfigPathSize] = {};  // floppy image of drives 0-3
    char ide_path[4][kConfigPathSize] = {};  // hard-disk image of SASI/IDE units 0-3
    uint8_t ide_type[4] = {1, 1, 2, 0};      // IDE unit kinds; 2 marks a CD-ROM unit
    char cd_path[4][kConfigPathSize] = {};   // CD image of an IDE unit of kind 2
    uint8_t ide_bios = 0;             // option
    uint8_t auto_ide_bios = 0;        // option
    char scsi_path[4][kConfigPathSize] = {}; // SCSI units 0-3
    char font_path[kConfigPathSize] = {};    // font file for the font loader
    char bios_dir[kConfigPathSize] = {};     // firmware folder, set by the session
    char hostdrv_dir[kConfigPathSize] = {};  // host-drive folder, set by the session
    uint8_t wab_relay_sound = 0;      // accelerator relay click control
    uint8_t wab_enable = 0;           // option
    uint16_t wab_type = 0;            // option: accelerator model code
    uint8_t wab_fake_cursor = 0;      // option
    GpibSettings gpib_settings;       // GP-IB IRQ, switch word, mode
    uint8_t pci_enable = 0;           // option
    uint8_t pci_bios32 = 0;           // option
    uint8_t pci_pcmc = 0;             // option
    uint8_t winnt_fix = 0;            // option
    uint8_t io_decode_mask = 0xFF;    // I/O pages that share the system port block
    uint8_t bios_flags[3] = {};       // read by the BIOS initialisation, which clears [0]
    uint8_t biosioemu_enable = 1;     // copied into the BIOS I/O replay state
    char cpu_vendor[kConfigVendorSize] = "GenuineIntel";     // 12 characters used
    uint32_t cpu_family = 6;          // CPU signature
    uint32_t cpu_model = 7;
    uint32_t cpu_stepping = 2;
    uint32_t cpu_features = 0x03888113;     // CPUID 1 EDX
    uint32_t cpu_features_ext = 0;          // CPUID 80000001h EDX; bit 31 marks AMD
    char cpu_brand[kConfigBrandSize] = "Intel(R) Pentium(R) III CPU "; // at most 48 used
    int32_t cpu_brand_id = -1;              // -1: derive the brand index from the text
    uint32_t cpu_features_ecx = 0;          // CPUID 1 ECX
    uint32_t cpu_features_ext_ecx = 0;      // CPUID 80000001h ECX
    uint32_t cpu_eflags_mask = 0;           // EFLAGS bits the model may not set
    uint8_t fast_memcheck = 0;        // option: memory check factor, 8 fast, 1 normal
    uint8_t use_ram_d = 0;            // option: RAM at D0000h-DFFFFh writable
    uint8_t pegc = 0;                 // option
    uint8_t cd_ecc = 0;               // option
    uint8_t cd_data_skip = 0;         // option
    uint8_t sb16_options[2] = {};     // Sound Blaster 16: [0] game-port axis shortcut (T / 100), [1] unused
    uint8_t allow_mov_cs = 0;         // option: copied into the CPU identity at reset
    uint8_t text_hook = 0;            // option
    uint8_t hdd_option = 0;           // read by the hard-disk image open
    uint8_t beep_no_offset = 0;       // option
    int64_t calendar_offset = 0;      // guest calendar minus host local time, seconds
    uint32_t emu_speed = 0;           // option: percent; the reset turns 0 into 1
    char font_face[kConfigFontFaceSize] = {}; // host font name for font generation
    uint8_t slow_mouse = 0;           // option
    VfilterSettings vfilter_settings = {};   // post-filter settings (filter off)
    uint8_t key_repeat = 0;           // option: the frame loop runs the key repeat
    uint16_t key_repeat_delay = 0;    // option: milliseconds
    uint16_t key_repeat_interval = 0; // option: milliseconds
    uint8_t gdc_over_80 = 0;          // option
};

extern MachineConfig machine_config;
