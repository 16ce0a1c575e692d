#pragma once
// Machine core state: the values the power-on reset derives from
// `machine_config` and that the running machine uses (`pccore`, the first
// chunk "PCCORE" of a state file), and the per-frame flags (`frame_control`).
// Every layer reads these; the composition root (machine/pccore.h) sets them.
#include <cstddef>
#include <cstdint>

#include "core/machine_config.h"

// The two system oscillators of the PC-98 line. Everything is clocked from one
// of them times the multiplier: 1.9968 MHz feeds the 8/16 MHz lineage,
// 2.4576 MHz the 5/10 MHz one.
inline constexpr uint32_t kBaseClock8MHzLine = 1996800;
inline constexpr uint32_t kBaseClock5MHzLine = 2457600;
// Requested base clocks below this select the 8 MHz lineage.
inline constexpr uint32_t kBaseClockSplit = 2227200;
// The highest multiplier the machine accepts. It equals the option's maximum so
// that real_clock (base clock x multiplier, at most 245,760,000 Hz) and every
// event clock count derived from it stay far inside signed 32 bits.
inline constexpr uint32_t kMultiplierMax = 100;
// Extended memory cap in MB.
inline constexpr uint16_t kExtMemMaxMb = 4000;

// pccore.cpu_mode: set for the 8 MHz lineage.
inline constexpr uint8_t kCpuMode8MHzLine = 0x20;

// pccore.model: bit 7 marks the EPSON compatibles everywhere.
inline constexpr uint8_t kPcModelVM = 0x01;
inline constexpr uint8_t kPcModelVX = 0x02;
inline constexpr uint8_t kPcModelEpson = 0x81;
inline constexpr uint8_t kPcModelEpsonBit = 0x80;

// pccore.disk_if
inline constexpr uint8_t kDiskIfScsi = 0x02; // SCSI units attached
inline constexpr uint8_t kDiskIfIde = 0x04;  // IDE interface selected (SW2 bit 5)

// pccore.device_flags
inline constexpr uint32_t kDevicePc9861k = 0x01;
inline constexpr uint32_t kDeviceMpu98ii = 0x02;
inline constexpr uint32_t kDeviceSmpu98 = 0x04;

// Saved raw as chunk "PCCORE": the layout below is the file format.
struct PcCoreState {
    uint32_t base_clock;     // 1,996,800 or 2,457,600 Hz
    uint32_t multiplier;     // current multiplier, 1..kMultiplierMax
    uint8_t cpu_mode;        // 20h for the 8 MHz lineage, else 0
    uint8_t model;           // kPcModelVM / VX / Epson
    uint8_t disk_if;         // kDiskIfIde | kDiskIfScsi
    uint8_t reserved0;       // 0
    uint16_t ext_mem_mb;     // extended memory in MB (0 when SW3 bit 7 is set)
    uint8_t dip_sw[3];       // copy of the DIP switches; the guest may change them
    uint8_t external_bios;   // bit 0: the BIOS ROM file supplied all of E8000h-FFFFFh
    uint8_t reserved1[2];    // 0
    uint32_t sound_board;    // SoundBoardId
    uint32_t device_flags;   // kDevicePc9861k, kDeviceMpu98ii, kDeviceSmpu98
    uint32_t real_clock;     // base_clock x multiplier: the clock unit of the machine
    uint32_t max_multiplier; // multiplier set at reset; time-stamp scaling refers to it
};
static_assert(sizeof(PcCoreState) == 36);
static_assert(offsetof(PcCoreState, base_clock) == 0);
static_assert(offsetof(PcCoreState, multiplier) == 4);
static_assert(offsetof(PcCoreState, cpu_mode) == 8);
static_assert(offsetof(PcCoreState, model) == 9);
static_assert(offsetof(PcCoreState, disk_if) == 10);
static_assert(offsetof(PcCoreState, ext_mem_mb) == 12);
static_assert(offsetof(PcCoreState, dip_sw) == 14);
static_assert(offsetof(PcCoreState, external_bios) == 17);
static_assert(offsetof(PcCoreState, sound_board) == 20);
static_assert(offsetof(PcCoreState, device_flags) == 24);
static_assert(offsetof(PcCoreState, real_clock) == 28);
static_assert(offsetof(PcCoreState, max_multiplier) == 32);

// frame_control.screen_update
inline constexpr uint8_t kScreenUpdateLines = 0x01; // redraw changed lines
inline constexpr uint8_t kScreenUpdateFull = 0x02;  // redraw everything

// Four per-frame bytes shared by the frame loop, the display, the scheduler and
// the CPU panic path. Not saved.
struct FrameControl {
    uint8_t screen_update; // kScreenUpdateLines | kScreenUpdateFull
    uint8_t frame_running; // 1 while the frame loop runs slices
    uint8_t draw_frame;    // the host wants this frame drawn
    uint8_t reset_request; // power-on reset due at the end of the frame
};
static_assert(sizeof(FrameControl) == 4);

extern PcCoreState pccore;
extern FrameControl frame_control;

// Frames the renderer has drawn (for the host's statistics; wraps).
extern uint32_t pccore_frames_drawn;

// Guest RAM address of memory switch i is kMemorySwitchBase + 4i: the
// attribute bytes of the last text cells, which the power-on text clear spares.
inline constexpr uint32_t kMemorySwitchBase = 0xA3FE2;

// CPU presets of the "cpu_feature" option (0 and 11-14 keep the configured
// identity).
inline constexpr uint32_t kCpuPreset80386 = 1;
inline constexpr uint32_t kCpuPresetPentium3 = 8;
inline constexpr uint32_t kCpuPresetAthlonXP = 18;
inline constexpr uint32_t kCpuPresetFenu = 255;

// The one step of the machine's life cycle that a device or the BIOS asks
// for (the system port's clock command). Defined by the composition root.
//
// Runs the machine at a new clock multiplier (1..kMultiplierMax; others and
// the current one change nothing): clocks, I/O wait, queued events, sound,
// beeper, MIDI, keyboard and mouse periods and the display timing follow.
// The multiplier becomes the maximum multiplier too.
void pccore_change_multiplier(uint32_t multiplier);
