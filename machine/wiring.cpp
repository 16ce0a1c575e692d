// The bus's questions to the devices (bus/wiring.h), answered by naming the
// devices this machine is built from, and the default port handlers that
// know the CS4231 and the software DIP switches.
#include "bus/wiring.h"
#include "core/timing.h"

#include "board/calendar.h"
#include "board/pci.h"
#include "board/pit.h"
#include "board/sysports.h"
#include "bus/iocore.h"
#include "bus/memory_seams.h"
#include "display/display.h"
#include "midi/midi.h"
#include "sound/cs4231.h"
#include "sound/ct1741.h"
#include "storage/fdc.h"
#include "storage/storage.h"
#include "wab/wab.h"

namespace {

// The S-MPU98's native registers: word handlers at offsets 4, 6, 8 and 10 of
// its 16-port window.
using WordOut = void (*)(uint16_t port, uint16_t value);
using WordIn = uint16_t (*)(uint16_t port);
constexpr WordOut kSmpu98Out[16] = {nullptr, nullptr, nullptr, nullptr, smpu98_native_out_a, nullptr,
                                    smpu98_native_out_b, nullptr, smpu98_native_command, nullptr,
                                    smpu98_native_set_control};
constexpr WordIn kSmpu98In[16] = {nullptr, nullptr, nullptr, nullptr, smpu98_native_read_input, nullptr,
                                  smpu98_native_read_input, nullptr, smpu98_native_read_input, nullptr,
                                  smpu98_native_read_status};

// Offset of `port` in the S-MPU98 window, or -1 when it is disabled or elsewhere.
int smpu98_offset(uint32_t port) {
    if (!smpu98.enabled) return -1;
    const uint32_t offset = port - smpu98.base;
    return offset <= 15 ? static_cast<int>(offset) : -1;
}

// The Cirrus Logic board takes part only while enabled and its chip exists.
bool clvga_present() { return clvga_board.enable && clvga != nullptr; }
// External boards (WAB-S, WSN, GA-98NB) decode word and dword ports themselves.
bool clvga_external_port(uint32_t port) {
    const uint32_t model = clvga_board.model & 0xFFFC;
    return (model == 0x100 || model == 0x200) && clvga_is_board_port(static_cast<uint16_t>(port));
}
// Built-in boards keep their 64 KiB window register at C44h.
bool clvga_window_port(uint32_t port) { return clvga_board.model < 0x100 && port == 0xC44; }

} // namespace

void iocore_default_out(uint16_t port, uint8_t value) {
    if (cs4231.configured) {
        if (uint32_t{port} - cs4231.port[kCs4231PortWss] <= 7) return cs4231_config_port_write(port, value);
        if (uint32_t{port} - cs4231.port[kCs4231PortExtra] <= 1) return cs4231_ext_port_write(port, value);
    }
    if ((port & 0xF0FF) == 0x801E) swdip_write(port, value);
}

uint8_t iocore_default_in(uint16_t port) {
    if (cs4231.configured) {
        if (uint32_t{port} - cs4231.port[kCs4231PortWss] <= 7) return cs4231_config_port_read(port);
        if (uint32_t{port} - cs4231.port[kCs4231PortExtra] <= 1) return cs4231_ext_port_read(port);
    }
    if ((port & 0xF0FF) == 0x801E) return swdip_read(port);
    return 0xFF;
}

// Tried in this order before the bus splits a word access: the PCI
// configuration data port, the IDE data port, the S-MPU98's native word
// registers, the Cirrus Logic board's ports, the EGC's word registers.
bool iocore_wiring_out16(uint16_t p, uint16_t value) {
    const uint32_t port = p;
    if ((port & 0xFFFC) == 0xCFC) return pci_config_write16(p, value), true;
    if (port == 0x640) return ide_write_data(p, value), true;
    if (const int off = smpu98_offset(port); off >= 0 && kSmpu98Out[off]) return kSmpu98Out[off](p, value), true;
    if (clvga_present()) {
        if (clvga_external_port(port)) return clvga_board_out_w(p, value), true;
        if (clvga_window_port(port))
            return clvga_set_linear_window(value == 0xFFFF ? 0 : uint32_t{value} << 16), true;
    }
    if ((port & 0xFFF1) == 0x4A0) return egc_write16(p, value), true;
    return false;
}

// The same for reads, with the ARTIC's word counter in place of the EGC.
bool iocore_wiring_in16(uint16_t p, uint16_t &value) {
    const uint32_t port = p;
    if ((port & 0xFFFC) == 0xCFC) return value = pci_config_read16(p), true;
    if (port == 0x640) return value = ide_read_data(p), true;
    if (const int off = smpu98_offset(port); off >= 0 && kSmpu98In[off]) return value = kSmpu98In[off](p), true;
    if (clvga_present()) {
        if (clvga_external_port(port)) return value = clvga_board_in_w(p), true;
        if (clvga_window_port(port)) return value = static_cast<uint16_t>(clvga_board.highbank_base >> 16), true;
    }
    if ((port & 0xFFFC) == 0x5C) return value = artic_read16(p), true;
    return false;
}

// Dword accesses: the PCI configuration ports and the Cirrus Logic board's.
bool iocore_wiring_out32(uint16_t port, uint32_t value) {
    if ((port & 0xFFFB) == 0xCF8) return pci_config_write32(port, value), true;
    if (clvga_present() && clvga_external_port(port)) return clvga_board_out_d(port, value), true;
    return false;
}

bool iocore_wiring_in32(uint16_t port, uint32_t &value) {
    if ((port & 0xFFFB) == 0xCF8) return value = pci_config_read32(port), true;
    if (clvga_present() && clvga_external_port(port)) return value = clvga_board_in_d(port), true;
    return false;
}

DmacProcedures dmac_wiring_procedures(uint32_t device) {
    switch (device) {
    case DMAC_DEVICE_FDC:
    case DMAC_DEVICE_FDC_640K: return {fdc_dma_out, fdc_dma_in, fdc_dma_ext};
    case DMAC_DEVICE_CS4231: return {dmac_dummy_out, dmac_dummy_in, cs4231_dma_proc};
    case DMAC_DEVICE_SB16: return {dmac_dummy_out, dmac_dummy_in, ct1741_dma_proc};
    default: return {dmac_dummy_out, dmac_dummy_in, dmac_dummy_ext};
    }
}

bool pic_wiring_timer_periodic(uint32_t &count) {
    const PitChannel &ch0 = pit.ch[PIT_SYSTEM];
    if ((ch0.ctrl & 0x0C) != 0x04) return false;
    count = ch0.count;
    return true;
}

void pic_wiring_retrace_latched() {
    gdc_set_vsync_latch();
}

void timing_wiring_tick(uint32_t now_ms) { fdd_seek_tick(now_ms); }
