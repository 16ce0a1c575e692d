// The chip in a state file: chunk "CLVGA" holds a fixed image of the chip
// state (its record holds host pointers and is never written as it is).
// One walk over the layout serves the save and the load, so the two cannot
// drift apart; the older layouts the load also reads (versions 0, 1 and 2)
// are the same walk shifted, or a short table of their own.
//
// A loaded image is outside input: every value that addresses memory is
// brought back into range before the chip runs on it.
#include <algorithm>
#include <cstring>

#include "board/pci.h"
#include "wab/clvga.h"

ClvgaSaveImage clvga_save_image;

namespace {

constexpr uint32_t kVersionWritten = 6;
constexpr uint32_t kNoImage = 0xFFFFFFFF; // a version no layout has
constexpr uint32_t kVideoImageSize = 4u << 20;
constexpr uint32_t kMarkerAt = 4;
constexpr uint32_t kHeadSize = 6; // version and marker: all a "di" image holds
constexpr uint32_t kWrittenEnd = 0x41269E;
constexpr uint32_t kPlaneUpdatedAt = 0x40; // inside the display fields
constexpr int32_t kBltSideMax = 8192;
constexpr int32_t kCursorMax = 2047;

uint32_t load32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
void store32(uint8_t *p, uint32_t v) {
    std::memcpy(p, &v, 4);
}

// Copies between the chip and the image in the direction of the walk.
// Offsets are those of the version 6 layout; versions 1 and 2 lie `shift`
// bytes earlier.
struct ImageIo {
    uint8_t *image;
    bool saving;
    uint32_t shift;

    void bytes(uint32_t at, void *field, size_t size) const {
        uint8_t *p = image + (at - shift);
        if (saving)
            std::memcpy(p, field, size);
        else
            std::memcpy(field, p, size);
    }
    // A 4-byte little-endian slot, whatever the width of the field.
    template <typename T> void word(uint32_t at, T &field) const {
        uint32_t w = uint32_t(field);
        bytes(at, &w, 4);
        if (!saving) field = T(w);
    }
};

enum class Layout { kV1, kV2, kV6 };

void walk(const ImageIo &io, ClvgaState &s, Layout layout, uint32_t &port_base) {
    io.bytes(0x000006, clvga_vram, kVideoImageSize);
    io.word(0x400006, s.book_zero);
    io.word(0x40000A, s.book_vram_size);
    io.word(0x40000E, s.pci_map_start);
    io.word(0x400012, s.pci_map_end);
    io.word(0x400016, s.direct_map_start);
    io.word(0x40001A, s.direct_map_end);
    io.word(0x40001E, s.sr07_bit0);
    io.bytes(0x400022, s.reserved_a, sizeof s.reserved_a);
    io.bytes(0x40002A, s.reserved_b, sizeof s.reserved_b);
    io.word(0x400032, s.latch);
    io.bytes(0x400036, &s.sr_index, 1);
    io.bytes(0x400037, s.sr, sizeof s.sr);
    io.bytes(0x400137, &s.gr_index, 1);
    io.bytes(0x400138, s.gr, sizeof s.gr);
    io.bytes(0x400238, &s.ar_index, 1);
    io.bytes(0x400239, s.ar, sizeof s.ar);
    io.word(0x40024E, s.ar_flip_flop);
    io.bytes(0x400252, &s.cr_index, 1);
    io.bytes(0x400253, s.cr, sizeof s.cr);
    uint8_t *const ports[8] = {&s.misc_output, &s.feature_control, &s.input_status0,  &s.input_status1,
                               &s.dac_state,   &s.dac_sub_index,   &s.dac_read_index, &s.dac_write_index};
    for (uint32_t i = 0; i < 8; ++i)
        io.bytes(0x400353 + i, ports[i], 1);
    io.bytes(0x40035B, s.dac_cache, sizeof s.dac_cache);
    io.word(0x40035E, s.dac_reserved);
    io.bytes(0x400362, s.palette, sizeof s.palette);
    io.word(0x400662, s.odd_even_offset);
    io.bytes(0x400666, s.display_fields, sizeof s.display_fields);
    io.word(0x400666 + kPlaneUpdatedAt, s.plane_updated);
    io.bytes(0x4006CA, s.line_changed, sizeof s.line_changed);
    io.bytes(0x4007CA, s.display_block_small, sizeof s.display_block_small);
    io.bytes(0x400BCA, s.display_block_large, sizeof s.display_block_large);
    io.bytes(0x4105CA, s.display_words, sizeof s.display_words);
    io.word(0x4105D6, s.vram_mask);
    io.word(0x4105DA, s.linear_mmio_mask);
    io.bytes(0x4105DE, &s.shadow_gr00, 1);
    io.bytes(0x4105DF, &s.shadow_gr01, 1);
    io.bytes(0x4105E0, &s.hidden_dac_reads, 1);
    io.bytes(0x4105E1, &s.hidden_dac, 1);
    io.word(0x4105E2, s.bank_offset[0]);
    io.word(0x4105E6, s.bank_offset[1]);
    io.word(0x4105EA, s.bank_limit[0]);
    io.word(0x4105EE, s.bank_limit[1]);
    io.bytes(0x4105F2, s.hidden_palette, sizeof s.hidden_palette);
    io.word(0x410622, s.cursor_x);
    io.word(0x410626, s.cursor_y);
    io.word(0x41062A, s.blt_pixel_width);
    io.word(0x41062E, s.blt_width);
    io.word(0x410632, s.blt_height);
    io.word(0x410636, s.blt_dst_pitch);
    io.word(0x41063A, s.blt_src_pitch);
    io.word(0x41063E, s.blt_fg_color);
    io.word(0x410642, s.blt_bg_color);
    io.word(0x410646, s.blt_dst_addr);
    io.word(0x41064A, s.blt_src_addr);
    io.bytes(0x41064E, &s.blt_mode, 1);
    io.bytes(0x41064F, &s.blt_mode_ext, 1);
    io.bytes(0x410650, s.blt_buffer, sizeof s.blt_buffer);
    io.word(0x412650, s.blt_buffer_pos); // offsets from the start of the buffer
    io.word(0x412654, s.blt_buffer_end);
    io.word(0x412658, s.blt_remaining);
    io.word(0x41265C, s.last_cursor_size);
    io.word(0x412660, s.last_cursor_x);
    io.word(0x412664, s.last_cursor_y);
    io.word(0x412668, s.last_cursor_line_first);
    io.word(0x41266C, s.last_cursor_line_end);
    io.word(0x412670, s.vram_size);
    io.word(0x412674, s.chip_id);
    io.word(0x412678, s.bus_type);
    if (layout == Layout::kV1) return;
    io.word(0x41267C, clvga_board.highbank_base);
    if (layout == Layout::kV2) return;
    io.bytes(0x412680, &s.cr5e_flag_hi, 1);
    io.bytes(0x412681, &s.cr5e_flag_lo, 1);
    io.word(0x412682, wab_board_regs.reg_59e1);
    io.word(0x412686, wab_board_regs.reg_51e1);
    io.word(0x41268A, wab_board_regs.reg_5be1);
    io.word(0x41268E, wab_board_regs.reg_40e1);
    io.word(0x412692, wab_board_regs.reg_46e8);
    io.word(0x412696, port_base);
    io.word(0x41269A, wab_reg_42e1);
}

// The first layout: registers, DAC and cursor, then the video memory.
// GR00h and GR01h were kept as full bytes.
void load_version0(const uint8_t *image, ClvgaState &s) {
    s.sr_index = image[0x004];
    std::memcpy(s.sr, image + 0x005, sizeof s.sr);
    s.gr_index = image[0x105];
    s.shadow_gr00 = image[0x106];
    s.shadow_gr01 = image[0x107];
    s.gr[0x00] = s.shadow_gr00 & 0x0F;
    s.gr[0x01] = s.shadow_gr01 & 0x0F;
    std::memcpy(s.gr + 2, image + 0x108, sizeof s.gr - 2);
    s.ar_index = image[0x206];
    std::memcpy(s.ar, image + 0x207, sizeof s.ar);
    s.ar_flip_flop = load32(image + 0x21C);
    s.cr_index = image[0x220];
    std::memcpy(s.cr, image + 0x221, sizeof s.cr);
    uint8_t *const ports[8] = {&s.misc_output, &s.feature_control, &s.input_status0,  &s.input_status1,
                               &s.dac_state,   &s.dac_sub_index,   &s.dac_read_index, &s.dac_write_index};
    for (uint32_t i = 0; i < 8; ++i)
        *ports[i] = image[0x321 + i];
    std::memcpy(s.dac_cache, image + 0x329, sizeof s.dac_cache);
    std::memcpy(s.palette, image + 0x32C, sizeof s.palette);
    s.odd_even_offset = load32(image + 0x62C);
    s.hidden_dac_reads = image[0x630];
    s.hidden_dac = image[0x631];
    s.cursor_x = int32_t(load32(image + 0x632));
    s.cursor_y = int32_t(load32(image + 0x636));
    std::memcpy(clvga_vram, image + 0x63A, kVideoImageSize);
    s.latch = 0;
}

bool valid_vram_size(uint32_t size) {
    return size == 1u << 20 || size == 2u << 20 || size == 4u << 20;
}

// Every restored value that addresses video memory, the transfer buffer or
// an array is brought into range; the masks follow the size.
void sanitize(ClvgaState &s) {
    if (!valid_vram_size(s.vram_size)) s.vram_size = clvga_model_info(clvga_board.model).vram_size;
    s.vram_mask = s.vram_size - 1;
    s.linear_mmio_mask = s.vram_size - 256;
    s.odd_even_offset &= s.vram_mask;
    if (s.dac_sub_index > 2) s.dac_sub_index = 0;
    s.blt_pixel_width = std::clamp(s.blt_pixel_width, 1, 4);
    s.blt_width = std::clamp(s.blt_width, 1, kBltSideMax);
    s.blt_height = std::clamp(s.blt_height, 1, kBltSideMax);
    if (s.blt_buffer_end > kClvgaBltBufferSize || s.blt_buffer_pos > s.blt_buffer_end)
        s.blt_buffer_pos = s.blt_buffer_end = 0; // no transfer pending
    s.blt_remaining = std::max(s.blt_remaining, 0);
    s.cursor_x = std::clamp(s.cursor_x, 0, kCursorMax);
    s.cursor_y = std::clamp(s.cursor_y, 0, kCursorMax);
}

} // namespace

void clvga_forget_save_image() {
    store32(clvga_save_image.bytes, kNoImage);
}

void clvga_save_image_read(uint32_t size) {
    uint8_t *image = clvga_save_image.bytes;
    if (size < kHeadSize) {
        clvga_forget_save_image();
        return;
    }
    // Only an image that restores something reads past its head; clearing
    // 5 MiB for a "di" head alone would be most of a load's cost.
    const uint32_t version = load32(image);
    const bool restores =
        version <= 2 || (version == kVersionWritten && std::memcmp(image + kMarkerAt, "en", 2) == 0);
    if (restores) std::memset(image + size, 0, kClvgaSaveImageSize - size);
}

// A board that is not there (disabled, or no chip or video memory) saves
// only its marker "di".
uint32_t clvga_save() {
    uint8_t *image = clvga_save_image.bytes;
    store32(image, kVersionWritten);
    if (!clvga || !clvga_vram || !clvga_board.enable) {
        std::memcpy(image + kMarkerAt, "di", 2);
        return kHeadSize;
    }
    std::memcpy(image + kMarkerAt, "en", 2);
    uint32_t port_base = clvga_port_base;
    walk(ImageIo{image, true, 0}, *clvga, Layout::kV6, port_base);
    // Nothing of an image loaded earlier lingers in the unwritten tail.
    std::memset(image + kWrittenEnd, 0, kClvgaSaveImageSize - kWrittenEnd);
    return kClvgaSaveImageSize;
}

void clvga_load() {
    if (!clvga || !clvga_vram || !clvga_board.enable) return;
    ClvgaState &s = *clvga;
    uint8_t *image = clvga_save_image.bytes;
    // The ports were attached for the port base the bind chose; a file's
    // other value would leave the board answering where nothing maps.
    uint32_t port_base = clvga_port_base;
    switch (load32(image)) {
    case 6:
        if (std::memcmp(image + kMarkerAt, "en", 2) == 0)
            walk(ImageIo{image, false, 0}, s, Layout::kV6, port_base);
        break;
    case 1: walk(ImageIo{image, false, 2}, s, Layout::kV1, port_base); break;
    case 2: walk(ImageIo{image, false, 2}, s, Layout::kV2, port_base); break;
    case 0: load_version0(image, s); break;
    default: break; // no image, or a layout this chip does not know
    }
    sanitize(s);

    clvga_blt_resume_after_load(&s);
    PciSlot &slot = pci_state.slot[kClvgaPciDevice];
    if (slot.present) {
        pci_set_write_callback(kClvgaPciDevice, clvga_pci_config_write);
        clvga_map_pci_bars();
    } else {
        // Only the PCI chip takes its windows from the configuration space;
        // the other boards keep those of their own record.
        clvga_select_mmio_handlers();
        clvga_update_memory_map();
    }
    const uint32_t nothing_cached = 0xFFFFFFFF;
    std::memcpy(s.display_fields + kClvgaDisplayCacheInvalidAt, &nothing_cached, 4);
    clvga_compute_bank_offsets(s);
    // The first frame after a load is converted whatever changed.
    wab.redraw = 1;
    clvga_frame_unchanged = 0;
}
