// The Sound Blaster 16 mixer: index and data ports, the Sound Blaster Pro
// volume pairs, the 16-level volume registers 30h-47h with their volume
// words, and the interrupt, DMA and interrupt-status registers 80h-82h.
#include <cstring>
#include <iterator>

#include "bus/iocore.h"
#include "sound/ct1741.h"
#include "sound/stream.h"

namespace {

constexpr uint8_t kIrqSelect = 0x80;
constexpr uint8_t kDmaSelect = 0x81;
constexpr uint8_t kDmaSelectMask = 0xEB;
constexpr uint8_t kDmaSelectReadBits = 0x14;
constexpr uint8_t kIrqSelectReadBits = 0xF0;

// The Sound Blaster Pro volumes (left in the high nibble, right in the low)
// and the pair of 16-level registers each one sets.
struct ProPair {
    uint8_t index;
    uint8_t left;
};
constexpr ProPair kProPairs[] = {{0x04, 0x32}, {0x22, 0x30}, {0x26, 0x34}, {0x28, 0x36}, {0x2E, 0x38}};

const ProPair *pro_pair(uint8_t index) {
    for (const ProPair &p : kProPairs)
        if (p.index == index) return &p;
    return nullptr;
}

void set_reg(uint8_t reg, uint8_t value, uint32_t volume) {
    ct1741.mixer_reg[reg] = value;
    ct1741.volume[reg] = volume;
}

// A 16-level register's volume word: the level's square, 255 at the top.
uint32_t level_volume(uint8_t value) {
    const uint32_t level = (value >> 3) & 31;
    return level * level * 255 / 1024;
}

// AT numbering of the 80h and 81h codes: 08h and 02h trade places (for 81h
// only AT channel 3 moves, the others are kept).
uint8_t at_to_pc98(uint8_t index, uint8_t value) {
    if (index == kIrqSelect) {
        const uint8_t swapped = uint8_t(((value & 0x08) >> 2) | ((value & 0x02) << 2));
        return uint8_t((value & ~0x0A) | swapped);
    }
    if (index == kDmaSelect && (value & 0x08)) return uint8_t((value & ~0x08) | 0x02);
    return value;
}

uint8_t pc98_to_at(uint8_t index, uint8_t value) {
    if (index == kIrqSelect) return at_to_pc98(index, value);
    if (index == kDmaSelect && (value & 0x02)) return uint8_t((value & ~0x02) | 0x08);
    return value;
}

} // namespace

void ct1741_mixer_reset() {
    Ct1741State &s = ct1741;
    std::memset(s.mixer_reg, 0, sizeof s.mixer_reg);
    std::memset(s.volume, 0, sizeof s.volume);
    for (uint8_t reg = kCt1741MixMasterLeft; reg <= kCt1741MixFmRight; ++reg) set_reg(reg, 0xFF, 255);
    set_reg(0x3C, 0x1F, 31);
    set_reg(0x3D, 0x15, 21);
    set_reg(0x3E, 0x0B, 11);
    for (uint8_t reg = 0x44; reg <= 0x47; ++reg) set_reg(reg, 0x08, 8);
    set_reg(kCt1741MixIrqStatus, 0x40, 64);
}

void ct1741_mixer_write_index(uint16_t, uint8_t value) {
    ct1741.mixer_index = value;
}

uint8_t ct1741_mixer_read_index(uint16_t) {
    return ct1741.mixer_index;
}

void ct1741_mixer_write_data(uint16_t, uint8_t value) {
    const uint8_t index = ct1741.mixer_index;
    if (index == 0x00) {
        sound_sync();
        ct1741_mixer_reset();
    } else if (const ProPair *p = pro_pair(index)) {
        sound_sync();
        const uint8_t left = uint8_t(value << 4);
        const uint8_t right = uint8_t(value & 0xF0);
        set_reg(p->left, left, left);
        set_reg(uint8_t(p->left + 1), right, right);
    } else if (index == 0x0A) {
        set_reg(0x3A, value & 7, value & 7u);
    } else if (index >= 0x30 && index <= 0x47) {
        sound_sync();
        set_reg(index, value, level_volume(value));
    } else if (index == kIrqSelect) {
        ct1741_set_irq(value & 0x0F);
    } else if (index == kDmaSelect) {
        ct1741_set_dma(value & kDmaSelectMask);
    }
}

// The Sound Blaster Pro volumes read back as written: the left register's
// high nibble low, the right register's high nibble high.
uint8_t ct1741_mixer_read_data(uint16_t) {
    const Ct1741State &s = ct1741;
    const uint8_t index = s.mixer_index;
    if (index >= 0x30 && index <= 0x47) return s.mixer_reg[index];
    if (const ProPair *p = pro_pair(index))
        return uint8_t((s.mixer_reg[p->left] >> 4) | (s.mixer_reg[p->left + 1] & 0xF0));
    switch (index) {
    case 0x0A: return s.mixer_reg[0x3A];
    case kIrqSelect: return uint8_t(ct1741_irq_select_code(s.irq) | kIrqSelectReadBits);
    case kDmaSelect: return uint8_t(s.dma_select | kDmaSelectReadBits);
    case kCt1741MixIrqStatus: {
        const uint8_t v = s.mixer_reg[kCt1741MixIrqStatus];
        return v >= 0x41 && v <= 0x43 ? uint8_t(v & 3) : uint8_t(0x40);
    }
    default: return 0x00;
    }
}

void ct1741_mixer_write_data_at(uint16_t port, uint8_t value) {
    ct1741_mixer_write_data(port, at_to_pc98(ct1741.mixer_index, value));
}

uint8_t ct1741_mixer_read_data_at(uint16_t port) {
    return pc98_to_at(ct1741.mixer_index, ct1741_mixer_read_data(port));
}

namespace {
constexpr Ct1741Port kMixerPorts[] = {
    {0x2400, ct1741_mixer_write_index, ct1741_mixer_read_index},
    {0x2500, ct1741_mixer_write_data, ct1741_mixer_read_data},
};
} // namespace

void ct1741_mixer_bind() {
    ct1741_attach_ports(ct1741.base, kMixerPorts, std::size(kMixerPorts));
}

void ct1741_mixer_unbind() {
    ct1741_detach_ports(ct1741.base, kMixerPorts, std::size(kMixerPorts));
}

void ct1741_attach_ports(uint32_t base, const Ct1741Port *ports, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (ports[i].out) iocore_attach_out(base + ports[i].offset, ports[i].out);
        if (ports[i].in) iocore_attach_in(base + ports[i].offset, ports[i].in);
    }
}

void ct1741_detach_ports(uint32_t base, const Ct1741Port *ports, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (ports[i].out) iocore_detach_out(base + ports[i].offset);
        if (ports[i].in) iocore_detach_in(base + ports[i].offset);
    }
}
