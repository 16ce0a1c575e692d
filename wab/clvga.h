#pragma once
// The Cirrus Logic GD54xx chip of the window accelerator boards: its state
// record, the board models around it and the board's port and window
// services.
#include <array>
#include <cstddef>
#include <cstdint>

#include "bus/memory_seams.h"
#include "wab/wab.h"

inline constexpr uint32_t kClvgaVramSize = kWabVideoMemorySize; // buffer size, whatever the model uses
inline constexpr uint32_t kClvgaBltBufferSize = 8192;
// Bytes behind the transfer buffer that a 24-bit line produced into it may
// overhang (a whole last pixel); never saved.
inline constexpr uint32_t kClvgaBltBufferSpare = 4;
// Every operation that passes its checks stays below this offset of video
// memory (the 4 MiB range limit, one line and one pixel past it at most).
inline constexpr uint32_t kClvgaBltRangeLimit = 0x400000;
inline constexpr uint8_t kClvgaBusIsa = 0x38;
inline constexpr uint32_t kClvgaChipGd5446 = 0xB8;
inline constexpr uint8_t kClvgaBusPci = 0x20;
inline constexpr uint32_t kClvgaPciDevice = 0x0A; // PCI slot of the GD5446
inline constexpr uint32_t kClvgaDisplayFieldsSize = 100;
// The display cache word that stands for "nothing cached": every chip holds
// it from its creation and after a state load.
inline constexpr uint32_t kClvgaDisplayCacheInvalidAt = 0x2E;

struct ClvgaState;
using ClvgaBltKernel = void (*)(ClvgaState *state, uint8_t *dst, const uint8_t *src, int dst_pitch,
                                int src_pitch, int width, int height);
using ClvgaBltFillKernel = void (*)(ClvgaState *state, uint8_t *dst, int dst_pitch, int width, int height);
using ClvgaQuery = uint32_t (*)(ClvgaState *state);
using ClvgaStatusRead = uint8_t (*)(ClvgaState *state);
using ClvgaNotify = void (*)(ClvgaState *state);

// The chip. One instance made zero-filled by clvga_create; `clvga` points at it.
struct ClvgaState {
    uint8_t *vram;           // the 8 MiB video memory buffer
    uint32_t book_zero;      // bookkeeping: always 0
    uint32_t book_vram_size; // bookkeeping: video memory size
    uint32_t pci_map_start;  // PCI mapping range (bookkeeping of the memory map update)
    uint32_t pci_map_end;
    uint32_t direct_map_start; // direct-write mapping range
    uint32_t direct_map_end;
    uint32_t sr07_bit0; // copy of SR07h bit 0
    uint32_t reserved_a[2];
    uint32_t reserved_b[2];
    uint32_t latch; // four plane bytes of the standard write path

    uint8_t sr_index;
    uint8_t sr[256];
    uint8_t gr_index;
    uint8_t gr[256];
    uint8_t ar_index;
    uint8_t ar[21];
    uint32_t ar_flip_flop; // 0: the next 3C0h write is an index
    uint8_t cr_index;
    uint8_t cr[256];
    uint8_t misc_output;
    uint8_t feature_control;
    uint8_t input_status0;
    uint8_t input_status1;

    uint8_t dac_state;
    uint8_t dac_sub_index; // 0-2
    uint8_t dac_read_index;
    uint8_t dac_write_index;
    uint8_t dac_cache[3];
    uint32_t dac_reserved;
    uint8_t palette[256 * 3]; // red, green, blue, 6 significant bits each

    uint32_t odd_even_offset; // VGA odd/even bank offset (64 KiB memory map mode)

    // Display queries and the display cache of a standard VGA picture. Only
    // the frame conversion's two queries are called; the cache is carried
    // through state files as it came.
    ClvgaQuery get_bpp;
    ClvgaQuery get_resolution;
    ClvgaQuery get_offsets;
    ClvgaQuery invalidate_cursor;
    uint8_t display_fields[kClvgaDisplayFieldsSize]; // its word at +40h is plane_updated's slot
    uint32_t plane_updated;                          // OR of the planes the standard path wrote
    uint8_t line_changed[2048 / 8];                  // line-change bitmap, only saved and restored
    uint8_t display_block_small[1024];
    uint8_t display_block_large[64000];
    uint32_t display_words[3];

    ClvgaStatusRead read_status; // new input status 1 value
    ClvgaNotify update_notify;   // display update notification (empty)

    uint32_t vram_mask;        // size - 1
    uint32_t linear_mmio_mask; // size - 256
    uint8_t shadow_gr00;       // full byte last written to GR00h
    uint8_t shadow_gr01;       // full byte last written to GR01h
    uint8_t hidden_dac_reads;
    uint8_t hidden_dac;
    uint32_t bank_offset[2];
    uint32_t bank_limit[2];
    uint8_t hidden_palette[16 * 3];
    int32_t cursor_x;
    int32_t cursor_y;

    // BitBLT working fields latched by a start.
    int32_t blt_pixel_width;
    int32_t blt_width;
    int32_t blt_height;
    int32_t blt_dst_pitch;
    int32_t blt_src_pitch;
    uint32_t blt_fg_color;
    uint32_t blt_bg_color;
    uint32_t blt_dst_addr;
    uint32_t blt_src_addr;
    uint8_t blt_mode;
    uint8_t blt_mode_ext;
    ClvgaBltKernel blt_kernel;
    uint8_t blt_buffer[kClvgaBltBufferSize];
    uint8_t blt_buffer_spare[kClvgaBltBufferSpare]; // overhang of a 24-bit line
    uint32_t blt_buffer_pos; // next byte of blt_buffer the guest writes or reads
    uint32_t blt_buffer_end; // end of the current line; pending while pos != end
    int32_t blt_remaining;

    // Last drawn cursor.
    int32_t last_cursor_size;
    int32_t last_cursor_x;
    int32_t last_cursor_y;
    int32_t last_cursor_line_first;
    int32_t last_cursor_line_end;

    uint32_t vram_size;
    uint32_t chip_id;
    uint8_t bus_type;     // kClvgaBusIsa or kClvgaBusPci
    uint8_t cr5e_flag_hi; // GD5446 display toggles
    uint8_t cr5e_flag_lo;
};

// Video memory of the chip (8 MiB), null before clvga_create.
extern uint8_t *clvga_vram;
// Cleared by every picture-changing write so the frame is converted again.
extern uint8_t clvga_frame_unchanged;
// Raster-operation map of the BitBLT engine: GR32h -> kernel row 0-15.
extern uint8_t CLVGA_ROP_INDEX[256];

// The board registers (low byte of each word used) and the port base.
struct ClvgaBoardRegs {
    uint32_t reg_59e1;
    uint32_t reg_51e1;
    uint32_t reg_5be1;
    uint32_t reg_40e1;
    uint32_t reg_46e8;
};
extern ClvgaBoardRegs wab_board_regs;
extern uint8_t wab_reg_42e1;
extern uint32_t clvga_port_base;

// Model of a board code.
struct ClvgaModelInfo {
    uint8_t chip_id; // what the chip reports after its register reset
    uint32_t vram_size;
    bool external; // a MELCO or I-O DATA board (code 100h and above)
};
ClvgaModelInfo clvga_model_info(uint32_t model);
inline bool clvga_model_automatic(uint32_t model) {
    return model >= 0xFFF7 && model <= 0xFFFF;
}

// Board port number -> the VGA register port it stands for.
uint16_t clvga_map_port(uint16_t port);
// Byte access of the VGA register ports (the port is mapped first).
void clvga_vga_out(uint16_t port, uint8_t value);
uint8_t clvga_vga_in(uint16_t port);
// Register reset for the active model.
void clvga_reset_registers();
// Graphics controller writes the register file treats itself (1), or leaves
// to the caller to store through the register's write mask (0).
int clvga_write_gr_hook(uint8_t index, uint8_t value);
// Input status 1 as the next read sees it; the display update notification.
uint8_t clvga_read_status(ClvgaState *state);
void clvga_update_notify(ClvgaState *state);
// Recomputes the 64 KiB window base and chooses the linear write path (direct
// store or full decode) from the board and chip registers.
void clvga_update_memory_map();
// 1 while the linear windows write with a plain store.
extern uint8_t clvga_direct_write;
// The plain-store write routines of the linear windows.
void clvga_write_direct_b(uint32_t address, uint8_t value);
void clvga_write_direct_w(uint32_t address, uint16_t value);
void clvga_write_direct_d(uint32_t address, uint32_t value);
// Installs the register window routines of the active model (built-in or
// external set) into clvga_mmio_handlers.
void clvga_select_mmio_handlers();

// The BitBLT engine as the register file and the memory paths enter it.
// A start latches the registers and runs or sets up one operation.
void clvga_bitblt_start(ClvgaState *state);
// After a state load: a transfer through system memory still pending goes
// on with the kernel its latched mode and the raster operation register pick
// (the file holds no kernel); anything else (and a backward one, which no
// start makes) is left with the kernel that draws nothing.
void clvga_blt_resume_after_load(ClvgaState *state);
// GR31h: start, reset and status bits.
void clvga_blt_write_gr31(ClvgaState *state, uint8_t value);
// Memory-mapped BitBLT and extension registers by block offset.
uint8_t clvga_mmio_read(ClvgaState *state, uint32_t offset);
void clvga_mmio_write(ClvgaState *state, uint32_t offset, uint8_t value);
// A guest byte through the transfer buffer: stored (or read) while a
// transfer is pending, the engine continuing at the line's end; otherwise
// dropped (or 0).
void clvga_blt_buffer_write(ClvgaState *state, uint8_t value);
uint8_t clvga_blt_buffer_read(ClvgaState *state);
// The transfer buffer was filled (system to video) or drained (video to
// system) up to its end.
void clvga_blt_run_video(ClvgaState *state);
void clvga_blt_refill(ClvgaState *state);
// Video memory size and address masks of the active model.
void clvga_set_vram_size();
// PCI apertures from the configuration space of slot 0Ah.
void clvga_map_pci_bars();
// System port "changeconfig" item 1: switches the board model (0 = the
// configured one).
void clvga_change_config(uint16_t model);

// State file: a loaded "RQ7CLVGA" is brought into range before the rebuild.
void clvga_sanitize_loaded();

// Recomputes the bank offsets and limits from GR09h, GR0Ah and GR0Bh.
void clvga_compute_bank_offsets(ClvgaState &state);
// The PCI function's configuration write hook (windows follow the BARs).
void clvga_pci_config_write(uint32_t device, uint32_t function, uint32_t reg, uint32_t width, uint32_t value);

// ---- Frame conversion ---------------------------------------------------------------

// The largest frame the relay's frame buffer holds; wider or taller pictures
// are cut to it.
inline constexpr int32_t kClvgaFrameMax = 1600;
// Pixel depth: 0 for standard VGA, else 8, 15, 16, 24 or 32.
uint32_t clvga_get_bpp(ClvgaState *state);
// Visible size: width in bits 0-15, height in bits 16-31 (each at most 2048).
uint32_t clvga_get_resolution(ClvgaState *state);
inline int32_t clvga_resolution_width(uint32_t resolution) {
    return int32_t(resolution & 0xFFFF);
}
inline int32_t clvga_resolution_height(uint32_t resolution) {
    return int32_t(resolution >> 16);
}
// Installs the conversion as the relay's display-update callback and the
// display queries into the chip; a fresh board starts without a VGA mode.
void clvga_frame_bind();
// The relay's display-update callback: converts the picture (and the
// cursor) into the frame buffer when anything changed; 1 with a new frame.
int clvga_render_frame();

// ---- State file ("CLVGA") -----------------------------------------------------------

// The chip's image in a state file: registers, the first 4 MiB of video
// memory and the BitBLT working fields at fixed offsets.
inline constexpr uint32_t kClvgaSaveImageSize = 5242880;
struct ClvgaSaveImage {
    uint8_t bytes[kClvgaSaveImageSize];
};
extern ClvgaSaveImage clvga_save_image;
// Fills the image from the chip; answers how many bytes of it a state file
// needs (6 when the chip holds nothing worth saving, else the whole image).
uint32_t clvga_save();
// A machine reset forgets any image read earlier, so a state file without
// the chunk restores nothing.
void clvga_forget_save_image();
// A state file put its first `size` bytes into the image: what a shorter
// chunk lacks reads as 0 (one shorter than its 6-byte head is no image).
void clvga_save_image_read(uint32_t size);
// Puts a loaded image back into the chip (after wab_bind and clvga_bind),
// every value that addresses memory brought into range, then rebuilds the
// windows and asks for a fresh frame.
void clvga_load();

// ---- BitBLT kernels ------------------------------------------------------------------

// The BitBLT kernel that draws nothing: row 2 (code 06h and every unlisted
// code) of the tables, and what a transfer pending across a state load or a
// board reset completes with.
void clvga_nop_kernel(ClvgaState *state, uint8_t *dst, const uint8_t *src, int dst_pitch, int src_pitch,
                      int width, int height);
void clvga_nop_fill_kernel(ClvgaState *state, uint8_t *dst, int dst_pitch, int width, int height);

// One kernel per raster operation row (CLVGA_ROP_INDEX) and depth column
// (bytes per pixel - 1).
template <typename Kernel, size_t Depths> using ClvgaBltKernelTable = std::array<std::array<Kernel, Depths>, 16>;
struct ClvgaBltKernelTables {
    ClvgaBltKernelTable<ClvgaBltKernel, 4> colour_expand_transparent;
    ClvgaBltKernelTable<ClvgaBltKernel, 4> colour_expand;
    ClvgaBltKernelTable<ClvgaBltKernel, 4> pattern_colour_expand_transparent;
    ClvgaBltKernelTable<ClvgaBltKernel, 4> pattern_colour_expand;
    ClvgaBltKernelTable<ClvgaBltKernel, 4> pattern_fill;
    ClvgaBltKernelTable<ClvgaBltKernel, 2> backward_transparent_copy; // 8 and 16 bits
    ClvgaBltKernelTable<ClvgaBltKernel, 2> forward_transparent_copy;
    ClvgaBltKernelTable<ClvgaBltKernel, 1> backward_copy; // bytes
    ClvgaBltKernelTable<ClvgaBltKernel, 1> forward_copy;
    ClvgaBltKernelTable<ClvgaBltFillKernel, 4> solid_fill;
};
static_assert(sizeof(ClvgaBltKernelTables) == 480 * sizeof(ClvgaBltKernel));
extern const ClvgaBltKernelTables CLVGA_BLT_KERNELS;

// Foreground and background colours of the latched pixel width: bytes from
// shadow GR01h/GR00h, GR11h/GR10h, GR13h/GR12h, GR15h/GR14h, upper bytes 0.
uint32_t clvga_blt_fg_color(ClvgaState *state);
uint32_t clvga_blt_bg_color(ClvgaState *state);
