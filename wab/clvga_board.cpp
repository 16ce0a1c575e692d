// The PC-98 side of the accelerator chip: board models, board registers,
// port sets and the mapping of board ports onto the VGA register ports,
// memory windows, the PCI function and the board's life cycle.
#include <cstring>
#include <iterator>
#include <memory>

#include "wab/wab.h"
#include "bus/iocore.h"
#include "core/machine_config.h"
#include "board/pci.h"
#include "wab/clvga.h"

// Turns accesses to the PC-98 board ports into VGA register accesses and keeps the memory windows
// in step with the board model. The model code in clvga_board drives nearly everything: the
// attached ports, chip id, memory size, window bases and PCI presence. An automatic code stays
// open until a register access settles it as a built-in, external or PCI board. clvga_reset stores
// the configured model, and clvga_bind then derives the port base and attaches handlers. Code that
// changes the model must also refresh the memory size and the windows, because both are derived
// from it.
ClvgaBoardState clvga_board;
ClvgaState *clvga = nullptr;
uint8_t *clvga_vram = nullptr;
uint8_t clvga_frame_unchanged = 0;
uint8_t CLVGA_ROP_INDEX[256];
ClvgaBoardRegs wab_board_regs = {0x06, 0xC2, 0xF7, 0x7B, 0x18};
uint8_t wab_reg_42e1 = 0;
// Offset added to most external board ports. clvga_bind sets it to 2 for the WSN codes, so 40E0h
// is then answered at 40E2h, and to 0 for the rest.
uint32_t clvga_port_base = 0;

namespace {

// The configuration's port-base byte: no option sets it.
constexpr uint32_t kConfiguredPortBase = 0;

uint8_t reg_fa2_index = 0;
uint8_t reg_faa_index = 0;
uint8_t bit_902 = 0;

// Every port the active model attached, so that a model change removes
// exactly those.
struct AttachedPorts {
    uint16_t port[64];
    uint32_t count = 0;
};
AttachedPorts attached;

// A null handler leaves that direction of the port alone. The port number is recorded once,
// whichever directions were given.
void attach(uint32_t port, IoOutHandler out, IoInHandler in) {
    if (out) iocore_attach_out(port, out);
    if (in) iocore_attach_in(port, in);
    if (attached.count < std::size(attached.port)) attached.port[attached.count++] = uint16_t(port);
}

bool model_external_board(uint32_t m) {
    return (m >= 0x100 && m <= 0x103) || (m >= 0x200 && m <= 0x203);
}
// Holds 0x101 and 0x102 together with the automatic codes that wab_setup_board_model turns into
// one of them: 0xFFFB and 0xFFFF become 0x102, 0xFFFC and 0xFFFE become 0x101.
bool model_wsn(uint32_t m) {
    return m == 0x101 || m == 0x102 || m == 0xFFFB || m == 0xFFFC || m == 0xFFFE || m == 0xFFFF;
}
bool model_ga98nb(uint32_t m) {
    return m >= 0x200 && m <= 0x203;
}
// Automatic codes that clvga_map_port may still turn into model 0xA0 when the PCI bus is on. Until
// then they are mapped through the PCI BARs.
bool pci_candidate(uint32_t m) {
    return m >= 0xFFF7 && m <= 0xFFFC;
}
bool pci_on() {
    return machine_config.pci_enable != 0;
}
bool pci_model(uint32_t m) {
    return m == 0xA0 || pci_candidate(m);
}

void clear_vram() {
    if (clvga_vram) std::memset(clvga_vram, 0, kClvgaVramSize);
}

void set_chip(uint32_t chip_id, uint8_t bus) {
    if (!clvga) return;
    clvga->chip_id = chip_id;
    clvga->bus_type = bus;
}

// The board registers of the WSN and GA-98NB families.
void wsn_defaults() {
    wab_board_regs = {0x06, 0xC2, 0xF7, 0x7B, 0x18};
    wab_reg_42e1 = 0x00;
}
void ga98nb_defaults() {
    wab_board_regs = {0x06, 0xC2, 0xF7, 0xC2, 0x10};
    wab_reg_42e1 = 0x18;
}

// ---- Automatic models ---------------------------------------------------------

// The built-in register files fix an automatic board as the Xe10.
void resolve_builtin() {
    if (!clvga_model_automatic(clvga_board.model)) return;
    clvga_board.model = 0x5B;
    clvga_set_vram_size();
    clvga_update_windows();
}

// The external ports fix an automatic board as the external board that its
// configured code stands for.
void wab_setup_board_model() {
    // Codes without a case of their own, such as 0xFFFC and 0xFFFE, keep this value.
    uint32_t m = 0x101;
    bool ga = false;
    switch (clvga_board.configured_model) {
    case 0xFFF7:
        m = 0x200;
        ga = true;
        break;
    case 0xFFF8:
        m = 0x201;
        ga = true;
        break;
    case 0xFFF9:
        m = 0x202;
        ga = true;
        break;
    case 0xFFFA:
    case 0xFFFD: m = 0x100; break;
    case 0xFFFB:
    case 0xFFFF: m = 0x102; break;
    default: break;
    }
    clvga_board.model = m;
    if (ga) {
        clear_vram();
        ga98nb_defaults();
        // 0x18 includes bit 3, the bit that clvga_windows_open tests, so the windows are open once
        // the board is settled.
        wab_board_regs.reg_46e8 = 0x18;
    }
    if (clvga) {
        const uint8_t id = m == 0x100 ? 0x90 : 0xA8;
        set_chip(id, kClvgaBusIsa);
        clvga->cr[0x27] = id;
        static constexpr uint8_t sr0f[3] = {0x10, 0x18, 0x98};
        static constexpr uint8_t sr15[3] = {0x02, 0x03, 0x04};
        // The low two bits of the model pick the table entry. 0x102 and 0x202 both give index 2,
        // hence SR0Fh = 0x98 and SR15h = 0x04. No model chosen above ends in 3, so three entries
        // are enough.
        clvga->sr[0x0F] = sr0f[m & 3];
        clvga->sr[0x15] = sr15[m & 3];
    }
    clvga_set_vram_size();
    clvga_update_windows();
    clvga_frame_unchanged = 0;
}

void resolve_external() {
    if (clvga_model_automatic(clvga_board.model)) wab_setup_board_model();
}

// ---- Register files FA2h/FA3h and FAAh/FABh ------------------------------------

constexpr struct {
    uint8_t code;
    uint32_t base;
} kWindowCodes[] = {{0x10, 0xB0000}, {0x80, 0xF20000}, {0xA0, 0xF00000}, {0xC0, 0xF40000}, {0xE0, 0xF60000}};

// Works backwards from the current base, so it also reports a base that clvga_update_windows
// chose: 0xF60000 reads as 0xE0. A base outside the table, such as 0, reads as 0xFF.
uint8_t window_code() {
    for (const auto &w : kWindowCodes)
        if (w.base == clvga_board.bank_base) return w.code;
    return 0xFF;
}

// An unknown code leaves the base as it was, though the window change is still announced.
void set_window_code(uint8_t value) {
    for (const auto &w : kWindowCodes)
        if (w.code == value) clvga_board.bank_base = w.base;
    memory_wab_windows_changed();
}

// The value becomes address bits 24-31: 0x20 places the window at 0x20000000. The register reads
// shift the base back by 24 to return the same byte.
void set_4m_window(uint8_t value) {
    clvga_board.window_base = uint32_t{value} << 24;
    memory_wab_windows_changed();
}

// Bit 1 is the wanted relay state, and the relay is touched only when that differs from whether
// board_relay is nonzero. With both_sources the write overrules port_relay too; otherwise
// port_relay is ORed in and can hold the relay on after the board lets go. Bit 0 is stored in
// either case.
void relay_register(uint8_t value, bool both_sources) {
    const bool on = value & 2;
    if (on != (wab.board_relay != 0)) {
        if (both_sources) {
            wab.board_relay = wab.port_relay = value & 2u;
            wab_set_relay(value & 2u);
        } else {
            wab.board_relay = value & 2u;
            wab_set_relay(wab.board_relay | wab.port_relay);
        }
    }
    clvga_board.reg3_bit0 = value & 1;
}

void wab_out_fa2(uint16_t, uint8_t value) {
    resolve_builtin();
    reg_fa2_index = value;
}
uint8_t wab_in_fa2(uint16_t) {
    resolve_builtin();
    return reg_fa2_index;
}
void wab_out_faa(uint16_t, uint8_t value) {
    resolve_builtin();
    reg_faa_index = value;
}
uint8_t wab_in_faa(uint16_t) {
    resolve_builtin();
    return reg_faa_index;
}

void wab_out_fa3(uint16_t, uint8_t value) {
    resolve_builtin();
    const uint32_t m = clvga_board.model;
    switch (reg_fa2_index) {
    case 1: set_window_code(value); break;
    case 2:
        // 0 and 0xFF do not move the window. Model 0xA0 is left out because its addresses come
        // from the PCI BARs.
        if (value != 0 && value != 0xFF && m <= 0xFF && m != 0xA0) set_4m_window(value);
        break;
    case 3: relay_register(value, false); break;
    default: break;
    }
}

uint8_t wab_in_fa3(uint16_t) {
    resolve_builtin();
    const uint32_t m = clvga_board.model;
    switch (reg_fa2_index) {
    // Only model 0x60 identifies itself here; the other built-in codes are reported through index
    // 0 of FABh.
    case 0: return m == 0x60 ? 0x60 : 0xFF;
    case 1: return window_code();
    case 2: return m <= 0xFF ? uint8_t(clvga_board.window_base >> 24) : 0xFF;
    case 3: return uint8_t((wab.board_relay & 2) | clvga_board.reg3_bit0);
    case 4: return 0x00;
    default: return 0xFF;
    }
}

void wab_out_fab(uint16_t, uint8_t value) {
    resolve_builtin();
    switch (reg_faa_index) {
    case 1: set_window_code(value); break;
    case 2:
        if (value != 0 && value != 0xFF) set_4m_window(value);
        break;
    case 3: relay_register(value, true); break;
    default: break;
    }
}

uint8_t wab_in_fab(uint16_t) {
    resolve_builtin();
    const uint32_t m = clvga_board.model;
    switch (reg_faa_index) {
    case 0: return (m <= 0xFF && m != 0xA0) ? uint8_t(m) : 0xFF;
    case 1: return m == 0xA0 ? 0x80 : m <= 0xFF ? window_code() : 0xFF;
    case 2: return m <= 0xFF ? uint8_t(clvga_board.window_base >> 24) : 0xFF;
    // Reports the combined relay state, whereas index 3 of FA3h reports only the board's own bit.
    case 3: return uint8_t(clvga_board.reg3_bit0 | (wab.relay ? 2 : 0));
    default: return 0xFF;
    }
}

void wab_out_902(uint16_t, uint8_t value) {
    resolve_builtin();
    bit_902 = value & 1;
}
uint8_t wab_in_902(uint16_t) {
    resolve_builtin();
    return bit_902;
}

// ---- External board registers --------------------------------------------------

void wab_out_40e1(uint16_t, uint8_t value) {
    resolve_external();
    wab_board_regs.reg_40e1 = value;
    // Bit 0 belongs to this port and bit 1 to relay_register, so each keeps the other's bit. With
    // board_relay at 2, writing 1 gives 3.
    wab.board_relay = (wab.board_relay & 2u) | (value & 1u);
    wab_set_relay(wab.board_relay | wab.port_relay);
}
// Goes further than resolve_external: a board configured as automatic but already settled as 0xA0
// or 0x5B is settled again as an external one. The register is read after that, so the result
// reflects any defaults the setup has just loaded.
uint8_t wab_in_40e1(uint16_t) {
    const uint32_t m = clvga_board.model;
    if (clvga_model_automatic(m) ||
        (clvga_model_automatic(clvga_board.configured_model) && (m == 0xA0 || m == 0x5B)))
        wab_setup_board_model();
    return uint8_t(wab_board_regs.reg_40e1);
}
void wab_out_46e8(uint16_t, uint8_t value) {
    // Must come before the store, because settling a GA-98NB model loads its own value into this
    // register and would overwrite the written one.
    resolve_external();
    wab_board_regs.reg_46e8 = value; // bit 3 opens the memory windows
    memory_wab_windows_changed();
}
uint8_t wab_in_46e8(uint16_t) {
    // Taken before the board is settled, so the first read returns the value from before any model
    // defaults are loaded.
    const uint8_t value = uint8_t(wab_board_regs.reg_46e8);
    resolve_external();
    return value;
}
void wab_out_51e1(uint16_t, uint8_t value) {
    resolve_external();
    wab_board_regs.reg_51e1 = value;
}
uint8_t wab_in_51e1(uint16_t port) {
    resolve_external();
    // One handler serves two ports. A write to either 51E1h or 51E3h is stored, but only 51E3h
    // reads it back.
    return port == 0x51E1 ? 0xFF : uint8_t(wab_board_regs.reg_51e1);
}
uint8_t wab_in_59e1(uint16_t) {
    resolve_external();
    return uint8_t(wab_board_regs.reg_59e1);
}
uint8_t wab_in_5be1(uint16_t) {
    resolve_external();
    // The bit is set in the stored register, not just in the answer, so it stays set after the
    // read.
    if (clvga_board.model == 0x101) wab_board_regs.reg_5be1 |= 0x08;
    return uint8_t(wab_board_regs.reg_5be1);
}
void wab_out_42e1(uint16_t, uint8_t value) {
    resolve_external();
    wab_reg_42e1 = value;
    clvga_update_memory_map();
}
uint8_t wab_in_42e1(uint16_t) {
    resolve_external();
    return wab_reg_42e1;
}

// Passes the port on untranslated, unlike the word and dword functions below, which call
// clvga_map_port first.
void wab_out_cirrus_port(uint16_t port, uint8_t value) {
    clvga_vga_out(port, value);
}
uint8_t wab_in_cirrus_port(uint16_t port) {
    return clvga_vga_in(port);
}

// ---- Port sets ------------------------------------------------------------------

void attach_vga(uint32_t port) {
    attach(port, wab_out_cirrus_port, wab_in_cirrus_port);
}

// An automatic board gets the built-in and external sets together, since it is the port a program
// touches first that decides the model. The ports used here depend on clvga_port_base, which must
// be set beforehand.
void attach_port_sets() {
    const uint32_t m = clvga_board.model;
    const bool automatic = clvga_model_automatic(m);
    const bool builtin = m <= 0xFF && m != 0xA0;
    const uint32_t base = clvga_port_base;
    if (builtin || automatic) {
        attach(0xFA2, wab_out_fa2, wab_in_fa2);
        attach(0xFA3, wab_out_fa3, wab_in_fa3);
        attach(0xFAA, wab_out_faa, wab_in_faa);
        attach(0xFAB, wab_out_fab, wab_in_fab);
    }
    if (m == 0x60 || automatic) {
        attach(0x902, wab_out_902, wab_in_902);
        for (uint32_t p = 0xC50; p <= 0xC5F; ++p)
            attach_vga(p);
        for (uint32_t p : {0xB54u, 0xB55u, 0xD54u, 0xD55u, 0xB5Au, 0xD5Au})
            attach_vga(p);
    }
    if ((m <= 0xFF && m != 0x60 && m != 0xA0) || automatic) {
        attach(0xFF82, wab_out_902, wab_in_902);
        for (uint32_t p = 0xCA0; p <= 0xCAF; ++p)
            attach_vga(p);
        for (uint32_t p : {0xBA4u, 0xBA5u, 0xDA4u, 0xDA5u, 0xBAAu, 0xDAAu})
            attach_vga(p);
    }
    if (m >= 0x100) {
        // Sixteen ports spaced 100h apart stand for 3C0h-3CFh, so 4AE0h is 3CAh when the base is
        // 0. clvga_map_port undoes this layout and must change with it.
        for (uint32_t n = 0; n < 16; ++n)
            attach_vga(base + 0x40E0 + n * 0x100);
        for (uint32_t p : {0x58E0u, 0x59E0u, 0x54E0u, 0x55E0u, 0x5AE0u})
            attach_vga(base + p);
        attach(base + 0x40E1, wab_out_40e1, wab_in_40e1);
        attach(0x46E8, wab_out_46e8, wab_in_46e8);
    }
    if (m == 0x101 || m == 0x102 || automatic) {
        attach(0x51E1, wab_out_51e1, wab_in_51e1);
        attach(0x51E3, wab_out_51e1, wab_in_51e1);
        attach(base + 0x59E1, nullptr, wab_in_59e1);
        attach(base + 0x5BE1, nullptr, wab_in_5be1);
        attach(base + 0x42E1, wab_out_42e1, wab_in_42e1);
    }
}

// For PCI models only. On a candidate code, an access that reaches clvga_map_port through this
// range is what turns the board into model 0xA0.
void attach_direct_vga_ports() {
    for (uint32_t p = 0x3C0; p <= 0x3CF; ++p)
        attach_vga(p);
    for (uint32_t p : {0x3B4u, 0x3B5u, 0x3BAu, 0x3D4u, 0x3D5u, 0x3DAu})
        attach_vga(p);
}

void detach_port_sets() {
    for (uint32_t i = 0; i < attached.count; ++i) {
        iocore_detach_out(attached.port[i]);
        iocore_detach_in(attached.port[i]);
    }
    attached.count = 0;
}

// ---- PCI function ---------------------------------------------------------------

void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
uint32_t get32(const uint8_t *p) {
    // The top byte is widened to unsigned first, because shifting a promoted int by 24 could reach
    // its sign bit.
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

} // namespace

void clvga_pci_config_write(uint32_t, uint32_t, uint32_t reg, uint32_t width, uint32_t) {
    // True when the write touches any byte of the BARs at 10h-27h. A dword at 0Ch ends at 10h and
    // is ignored, while one at 0Eh ends at 12h and remaps the windows.
    if (reg + width > 0x10 && reg < 0x28) clvga_update_windows();
}

namespace {

// Rebuilds the configuration space from zero, so BAR values programmed earlier return to the
// defaults below. A set bit in readonly marks a bit that writes may not change.
void make_pci_device() {
    PciSlot &slot = pci_state.slot[kClvgaPciDevice];
    std::memset(slot.config, 0, sizeof slot.config);
    std::memset(slot.readonly, 0, sizeof slot.readonly);
    // Vendor 1013h is in the low half and device 00B8h in the high half; the device matches the
    // chip id used for model 0xA0.
    put32(slot.config + 0x00, 0x00B81013);
    // I/O and memory decoding both start enabled. The mask below leaves the memory bit writable
    // but not the I/O bit.
    put32(slot.config + 0x04, 0x00000003);
    // Class 03h with subclass and interface 0 is a VGA-compatible display controller.
    put32(slot.config + 0x08, 0x03000000);
    put32(slot.config + 0x10, 0xF0000000);
    put32(slot.config + 0x14, 0xF2000000);
    slot.config[0x41] = 0xFF;
    put32(slot.readonly + 0x00, 0xFFFFFFFF);
    put32(slot.readonly + 0x04, 0xFFFFFFDD); // command bits 1 and 5 writable
    put32(slot.readonly + 0x08, 0xFFFFFFFF);
    put32(slot.readonly + 0x10, 0x01FFFFFF); // 32 MiB aperture
    put32(slot.readonly + 0x14, 0x00000FFF); // 4 KiB registers
    // The remaining BARs are fixed at zero, which a sizing probe reads as not implemented.
    for (uint32_t r = 0x18; r < 0x28; r += 4)
        put32(slot.readonly + r, 0xFFFFFFFF);
    put32(slot.readonly + 0x2C, 0xFFFFFFFF);
    put32(slot.readonly + 0x30, 0xFFFFFFFF);
    slot.present = 1;
    pci_set_write_callback(kClvgaPciDevice, clvga_pci_config_write);
}

// A BAR left at the value of a sizing probe maps nothing.
void map_bar(uint32_t reg, uint32_t &base, uint32_t &mask) {
    const PciSlot &slot = pci_state.slot[kClvgaPciDevice];
    const uint32_t bar = get32(slot.config + reg);
    const uint32_t ro = get32(slot.readonly + reg);
    // After all ones are written to BAR 10h, its read-only bits remain 0 and it holds 0xFE000000.
    // XOR with 0x01FFFFFF then gives all ones, the sign of a probe. The default 0xF0000000 gives
    // 0xF1FFFFFF and is mapped with mask 0xFE000000.
    if (((bar ^ ro) & 0xFFFFFFF0u) == 0xFFFFFFF0u) {
        base = 0;
        mask = 0;
        return;
    }
    mask = ~ro;
    base = bar & ~0xFu;
}

} // namespace

// ---- Models -----------------------------------------------------------------------

ClvgaModelInfo clvga_model_info(uint32_t m) {
    uint8_t id = 0xA0;
    if (m <= 0x57 || m == 0x60)
        id = 0x98;
    else if (m == 0xA0)
        id = 0xB8;
    else if (m == 0x100)
        id = 0x90;
    else if (m == 0x101 || m == 0x102 || model_ga98nb(m))
        id = 0xA8;
    uint32_t size = 4u << 20;
    if (m == 0x50 || m == 0x60 || m == 0x100 || m == 0x200)
        size = 1u << 20;
    else if (m == 0xA0 || m == 0x101 || m == 0x201)
        size = 2u << 20;
    return {id, size, m >= 0x100 && !clvga_model_automatic(m)};
}

// The sizes must be powers of two for size - 1 to work as an address mask. For 2 MiB the mask is
// 0x1FFFFF and linear_mmio_mask is 0x1FFF00, the start of the last 256 bytes.
void clvga_set_vram_size() {
    if (!clvga) return;
    const uint32_t size = clvga_model_info(clvga_board.model).vram_size;
    clvga->vram_size = size;
    clvga->book_vram_size = size;
    clvga->vram_mask = size - 1;
    clvga->linear_mmio_mask = size - 256;
}

bool clvga_windows_open() {
    // Without its video memory (an allocation that failed) the chip answers nothing.
    return clvga != nullptr && clvga_vram != nullptr && (wab_board_regs.reg_46e8 & 0x08);
}

// ---- Port mapping -------------------------------------------------------------

uint16_t clvga_map_port(uint16_t port) {
    const uint32_t m = clvga_board.model;
    if (pci_on() && pci_candidate(m)) {
        // Address bits 4-11 tell the port groups apart: 3C4h gives 3Ch, and CA5h gives CAh, which
        // becomes 3C5h below.
        const uint32_t mid = (port >> 4) & 0xFF;
        if (mid == 0x3B || mid == 0x3C || mid == 0x3D) {
            // A direct VGA access makes the board the PCI GD5446.
            clvga_board.model = 0xA0;
            if (clvga) {
                clvga->sr[0x1F] = 0x2D;
                clvga->gr[0x18] = 0x0F;
                clvga->sr[0x0F] = 0x18;
                clvga->sr[0x17] = 0x20;
                clvga->sr[0x15] = 0x03;
                set_chip(0xB8, kClvgaBusPci);
                clvga->cr[0x27] = 0xB8;
            }
            clvga_update_memory_map();
            clvga_set_vram_size();
            // Comes after the model change, so it takes the 0xA0 path: the PCI function is marked
            // present and the BARs are mapped.
            clvga_update_windows();
            return port;
        }
    }
    if (m <= 0xFF) {
        const uint32_t mid = (port >> 4) & 0xFF;
        if (mid == 0xCA || mid == 0xC5) return uint16_t(0x3C0 + (port & 0xF));
        switch (port) {
        case 0xDAA:
        case 0xD5A: return 0x3DA;
        case 0xBAA:
        case 0xB5A: return 0x3BA;
        case 0xDA5:
        case 0xD55: return 0x3D5;
        case 0xDA4:
        case 0xD54: return 0x3D4;
        case 0xBA5:
        case 0xB55: return 0x3B5;
        case 0xBA4:
        case 0xB54: return 0x3B4;
        default: return port;
        }
    }
    const uint32_t base = clvga_port_base;
    // The mask ignores bits 8-11, which carry the register number. With base 2, port 4AE2h matches
    // 40E2h and yields 3CAh.
    if ((port & 0xF0FF) == ((base + 0x40E0) & 0xF0FF)) return uint16_t(0x3C0 + ((port >> 8) & 0xF));
    if (port == base + 0x58E0) return 0x3B4;
    if (port == base + 0x59E0) return 0x3B5;
    if (port == base + 0x54E0) return 0x3D4;
    if (port == base + 0x55E0) return 0x3D5;
    if (port == base + 0x5AE0) return 0x3DA;
    return port;
}

// ---- Word and dword board ports ---------------------------------------------------

bool clvga_is_board_port(uint16_t port) {
    const uint32_t base = clvga_port_base;
    if ((port & 0xF0FF) == ((base + 0x40E0) & 0xF0FF)) return true;
    for (uint32_t p : {0x58E0u, 0x59E0u, 0x54E0u, 0x55E0u, 0x5AE0u})
        if (port == base + p) return true;
    return false;
}

void clvga_board_out_w(uint16_t port, uint16_t value) {
    // Only the first port is mapped and the next is counted from the result. A word to 58E0h at
    // base 0 thus sends its low byte to index port 3B4h and its high byte to data port 3B5h,
    // although the board's own data port is 59E0h.
    const uint16_t p = clvga_map_port(port);
    clvga_vga_out(p, uint8_t(value));
    clvga_vga_out(uint16_t(p + 1), uint8_t(value >> 8));
}
uint16_t clvga_board_in_w(uint16_t port) {
    const uint16_t p = clvga_map_port(port);
    // Read in a statement of its own so that the low port comes first; within a single expression
    // the order of the two reads would not be fixed.
    const uint8_t lo = clvga_vga_in(p);
    return uint16_t(lo | clvga_vga_in(uint16_t(p + 1)) << 8);
}
void clvga_board_out_d(uint16_t port, uint32_t value) {
    const uint16_t p = clvga_map_port(port);
    for (int i = 0; i < 4; ++i)
        clvga_vga_out(uint16_t(p + i), uint8_t(value >> (8 * i)));
}
uint32_t clvga_board_in_d(uint16_t port) {
    const uint16_t p = clvga_map_port(port);
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= uint32_t{clvga_vga_in(uint16_t(p + i))} << (8 * i);
    return v;
}

// C44h: address bits 20-23 of the 64 KiB window go into SR07h bits 4-7.
void clvga_set_linear_window(uint32_t address) {
    if (!clvga) return;
    if (address == 0)
        clvga->sr[0x07] &= 0x0F;
    else
        clvga->sr[0x07] = uint8_t((clvga->sr[0x07] & 0x0F) | ((address >> 16) & 0xF0));
    clvga_update_memory_map();
}

// ---- Windows ------------------------------------------------------------------------

void clvga_map_pci_bars() {
    map_bar(0x10, clvga_board.pci_base, clvga_board.pci_mask);
    map_bar(0x14, clvga_board.mmio_base, clvga_board.mmio_mask);
    clvga_select_mmio_handlers();
    clvga_update_memory_map();
}

// Starts with the PCI function absent and the PCI and register ranges empty, then fills in what
// the model has. It also puts the window and bank bases back to the model's defaults, so positions
// a program chose are lost.
void clvga_update_windows() {
    ClvgaBoardState &b = clvga_board;
    b.pci_base = b.pci_mask = b.mmio_base = b.mmio_mask = 0;
    pci_state.slot[kClvgaPciDevice].present = 0;
    const uint32_t m = b.model;
    if (m == 0xA0) {
        b.window_base = b.bank_base = b.highbank_base = 0;
        // Without the bus there is no configuration space to map from.
        if (pci_on()) {
            pci_state.slot[kClvgaPciDevice].present = 1;
            clvga_map_pci_bars();
        } else {
            memory_wab_windows_changed();
        }
        return;
    }
    if (m == 0x50 || m == 0x60) {
        b.window_base = 0;
        b.bank_base = 0xF00000;
    } else if (m <= 0xFF) {
        b.window_base = 0;
        b.bank_base = 0xF60000;
    } else if (model_external_board(m) && m != 0x103 && m != 0x203) {
        b.window_base = 0;
        b.bank_base = 0xE0000;
        b.highbank_base = 0xF00000;
        b.mmio_base = 0xF10000;
        // Covers a 64 KiB register range starting at 0xF10000.
        b.mmio_mask = 0xFFFF0000;
    } else {
        b.window_base = 0;
        b.bank_base = 0;
        if (pci_candidate(m) && pci_on()) {
            pci_state.slot[kClvgaPciDevice].present = 1;
            clvga_map_pci_bars();
            return;
        }
    }
    clvga_select_mmio_handlers();
    clvga_update_memory_map();
}

// ---- Life cycle -------------------------------------------------------------------

void clvga_create() {
    delete clvga;
    clvga = new ClvgaState{};
    // Nothing cached, and BitBLT sizes a state load would keep as they are.
    const uint32_t nothing_cached = 0xFFFFFFFF;
    std::memcpy(clvga->display_fields + kClvgaDisplayCacheInvalidAt, &nothing_cached, 4);
    clvga->blt_pixel_width = clvga->blt_width = clvga->blt_height = 1;
    if (!clvga_vram) clvga_vram = new (std::nothrow) uint8_t[kClvgaVramSize];
    clvga->vram = clvga_vram;
    memory_wab_windows_changed();
}

void clvga_destroy() {
    // The display callback is removed before the state is freed, so it cannot run on a deleted
    // chip. The pointers are likewise cleared before the window change is announced.
    wab_set_display_update(nullptr);
    delete clvga;
    clvga = nullptr;
    delete[] clvga_vram;
    clvga_vram = nullptr;
    memory_wab_windows_changed();
}

namespace {

void clvga_init_board(uint32_t chip_id) {
    // Each listed operation gets its position as index, such as 0x0D at 5. Unlisted codes keep 2,
    // the index of 0x06.
    std::memset(CLVGA_ROP_INDEX, 2, sizeof CLVGA_ROP_INDEX);
    static constexpr uint8_t kRops[] = {0x00, 0x05, 0x06, 0x09, 0x0B, 0x0D, 0x0E, 0x50,
                                        0x59, 0x6D, 0x90, 0x95, 0xAD, 0xD0, 0xD6, 0xDA};
    for (uint8_t i = 0; i < std::size(kRops); ++i)
        CLVGA_ROP_INDEX[kRops[i]] = i;
    set_chip(chip_id, kClvgaBusIsa);
    wab_board_regs.reg_46e8 = 0x18;
    const uint32_t m = clvga_board.model;
    if (pci_on() && pci_model(m)) {
        make_pci_device();
        clvga_update_windows();
        // Overrides the ISA type that set_chip stored above.
        if (clvga) clvga->bus_type = kClvgaBusPci;
        attach_direct_vga_ports();
        pci_build_irq_routing();
    }
    attach_port_sets();
    if (model_wsn(m)) {
        wsn_defaults();
    } else if (model_ga98nb(m) || m == 0xFFF7 || m == 0xFFF8 || m == 0xFFF9) {
        clear_vram();
        ga98nb_defaults();
    }
    if (clvga_model_info(m).external) clvga_board.bank_base = 0xE0000;
    clvga_set_vram_size();
    if (clvga) {
        clvga->read_status = clvga_read_status;
        clvga->update_notify = clvga_update_notify;
    }
    clvga_reset_registers();
    clvga_update_memory_map();
    clvga_frame_unchanged = 0;
}

} // namespace

// Only stores the configuration and clears run-time state; the ports are attached later by
// clvga_bind. A disabled board returns early and keeps its previous model codes.
void clvga_reset(const MachineConfig &config) {
    clvga_forget_save_image();
    clvga_board.enable = config.wab_enable;
    if (!clvga_board.enable) {
        memory_wab_windows_changed();
        return;
    }
    clvga_board.vga_mode_flag = 0;
    clvga_board.configured_model = config.wab_type;
    clvga_board.model = config.wab_type;
    clvga_board.window_base = clvga_board.bank_base = 0;
    attached.count = 0; // the port table was rebuilt
    clvga_update_windows();
    if (clvga) clvga->blt_kernel = clvga_nop_kernel;
    wab.port_relay = 0;
    wab_set_relay(wab.board_relay);
    clvga_board.reg3_bit0 = 0;
    wab.redraw = 1;
    clvga_frame_unchanged = 0;
}

void clvga_bind() {
    if (!clvga_board.enable) {
        memory_wab_windows_changed(); // a loaded board record may have turned it off
        return;
    }
    clvga_frame_bind();
    attached.count = 0; // binds run on a freshly built port table
    const uint32_t m = clvga_board.model;
    // Must precede clvga_init_board, which computes port numbers from it.
    clvga_port_base = model_wsn(m) ? 2 : kConfiguredPortBase;
    clvga_init_board(clvga_model_info(m).chip_id);
}

void clvga_reset_vram() {
    if (!clvga_board.enable || !clvga) return;
    clvga->cr[0x01] = 0;
    clvga->cr[0x12] = 0;
    // Clears bits 8 and 9 of the vertical display end, whose low eight bits are in CR12h, so the
    // whole value becomes 0.
    clvga->cr[0x07] &= uint8_t(~0x42);
    // Before a size has been set, the whole buffer is cleared instead.
    if (clvga_vram) std::memset(clvga_vram, 0, clvga->vram_size ? clvga->vram_size : kClvgaVramSize);
    const uint32_t m = clvga_board.model;
    if (m == 0x101 || m == 0x102)
        wsn_defaults();
    else if (model_ga98nb(m))
        ga98nb_defaults();
    else
        wab_board_regs.reg_46e8 = 0x18;
    if (pci_on() && pci_model(m)) {
        // Selects the colour port addresses at 3Dxh and enables processor access to video memory.
        clvga->misc_output = 0x03;
        clvga->sr[0x08] = 0xFE;
    }
    clvga_frame_unchanged = 0;
    memory_wab_windows_changed();
}

// Switches models while the machine runs; 0 returns to the configured model. The port table is not
// rebuilt here, so the old ports have to be detached first, before clvga_bind resets the list that
// names them.
void clvga_change_config(uint16_t model) {
    detach_port_sets();
    if (pci_model(clvga_board.model)) pci_state.slot[kClvgaPciDevice].present = 0;
    clvga_board.model = model ? model : clvga_board.configured_model;
    clvga_bind();
    clvga_board.window_base = clvga_board.bank_base = 0;
    clvga_update_windows();
    clvga_board.reg3_bit0 = 0;
    wab.redraw = 1;
    clvga_reset_vram();
}

// System port "changeconfig" item 1; the command answers the parameter.
uint16_t sysport_change_accelerator(uint16_t model) {
    clvga_change_config(model);
    // Returns the parameter as given, so a request of 0 answers 0 and not the model that was
    // restored.
    return model;
}

// Brings a loaded board record into range: flags become 0 or 1, and a model code that is not
// recognised is replaced by the machine's configured one. 0x103 and 0x203 are not in the list, so
// they are replaced as well.
void clvga_sanitize_loaded() {
    ClvgaBoardState &b = clvga_board;
    b.enable = b.enable ? 1 : 0;
    b.reg3_bit0 &= 1;
    b.vga_mode_flag = b.vga_mode_flag ? 1 : 0;
    const uint32_t option = machine_config.wab_type;
    // A board that is off never set its model codes: they stay 0.
    auto known = [](uint32_t m) {
        if (m == 0 && !b.enable) return true;
        static constexpr uint32_t kCodes[] = {0x50, 0x58,  0x59,  0x5A,  0x5B,  0x5C,  0x5D, 0x60,
                                              0xA0, 0x100, 0x101, 0x102, 0x200, 0x201, 0x202};
        for (uint32_t c : kCodes)
            if (c == m) return true;
        return clvga_model_automatic(m);
    };
    if (!known(b.configured_model)) b.configured_model = option;
    if (!known(b.model)) b.model = option;
}
