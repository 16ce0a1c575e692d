// The emulator system port 07EDh/07EFh: the command ring, the backward
// matcher, the commands and their answers.
#include "bios/sysport.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "bios/bios_internal.h"
#include "cpu/access.h"
#include "cpu/cpu.h"
#include "cpu/cpu_state.h"
#include "core/host_platform.h"
#include "bus/iocore.h"
#include "core/machine_config.h"
#include "bus/memory_seams.h"
#include "core/pccore.h"
#include "board/pci.h"
#include "sound/fmboard.h"
#include "storage/ide.h"
#include "storage/scsi.h"
#include "wab/wab.h"

SysportState sysport_state;

namespace {

constexpr uint16_t kPortParam = 0x07ED;
constexpr uint16_t kPortCommand = 0x07EF;

uint8_t param_byte(int n) {
    return uint8_t(sysport_state.parameter >> (8 * n));
}

void set_carry(bool on) {
    if (on)
        cpu_state.eflags |= FLAG_CF;
    else
        cpu_state.eflags &= ~FLAG_CF;
}

// ---- Register block ---------------------------------------------------------------
// Nine words at SS:BP (AX, BX, CX, DX, BP, ES, DI, SI, DS) and the caller's
// FLAGS low byte at SS:BP + 22, all through the CPU's own accessors: a
// guest-chosen SS:BP reaches only what the guest itself could, and a bad one
// faults as the guest's own access would.

constexpr uint32_t kBlockWords = 9;
constexpr uint16_t kBlockFlags = 22;

struct CpuRegisters {
    uint16_t ax, bx, cx, dx, bp, es, di, si, ds;
    uint32_t eflags;
};

CpuRegisters save_registers() {
    return {cpu_reg16(REG_EAX),     cpu_reg16(REG_EBX),     cpu_reg16(REG_ECX), cpu_reg16(REG_EDX),
            cpu_reg16(REG_EBP),     cpu_state.sreg[SEG_ES], cpu_reg16(REG_EDI), cpu_reg16(REG_ESI),
            cpu_state.sreg[SEG_DS], cpu_state.eflags};
}

// The segment selectors only: the services address guest memory as
// segment x 16 + offset, and the caches are untouched because the CPU's own
// values come back before the OUT ends.
void load_registers(const CpuRegisters &r) {
    cpu_reg16(REG_EAX) = r.ax;
    cpu_reg16(REG_EBX) = r.bx;
    cpu_reg16(REG_ECX) = r.cx;
    cpu_reg16(REG_EDX) = r.dx;
    cpu_reg16(REG_EBP) = r.bp;
    cpu_state.sreg[SEG_ES] = r.es;
    cpu_reg16(REG_EDI) = r.di;
    cpu_reg16(REG_ESI) = r.si;
    cpu_state.sreg[SEG_DS] = r.ds;
    cpu_state.eflags = r.eflags;
}

// Runs `call` on the guest's register block and writes the results back;
// a call that answers false leaves the block as it was.
bool run_register_block(bool (*call)()) {
    const uint16_t bp = cpu_reg16(REG_EBP);
    uint16_t words[kBlockWords];
    for (uint32_t i = 0; i < kBlockWords; i++)
        words[i] = cpu_virtual_memory_read_w(SEG_SS, uint16_t(bp + 2 * i));
    const uint8_t flags = cpu_virtual_memory_read_b(SEG_SS, uint16_t(bp + kBlockFlags));
    // Write the same bytes back first: any fault the final write-back could
    // raise happens now, before a register has changed.
    for (uint32_t i = 0; i < kBlockWords; i++)
        cpu_virtual_memory_write_w(SEG_SS, uint16_t(bp + 2 * i), words[i]);
    cpu_virtual_memory_write_b(SEG_SS, uint16_t(bp + kBlockFlags), flags);

    const CpuRegisters own = save_registers();
    load_registers({words[0], words[1], words[2], words[3], words[4], words[5], words[6], words[7], words[8],
                    (own.eflags & ~0xFFu) | flags | 0x02u});
    if (!call()) {
        load_registers(own);
        return false;
    }
    const CpuRegisters out = save_registers();
    const uint8_t status = uint8_t(out.ax >> 8);
    uint8_t out_flags = uint8_t(out.eflags);
    out_flags = status >= 0x20 ? uint8_t(out_flags | FLAG_CF) : uint8_t(out_flags & ~FLAG_CF);
    load_registers(own);

    const uint16_t result[kBlockWords] = {out.ax, out.bx, out.cx, out.dx, out.bp,
                                          out.es, out.di, out.si, out.ds};
    for (uint32_t i = 0; i < kBlockWords; i++)
        cpu_virtual_memory_write_w(SEG_SS, uint16_t(bp + 2 * i), result[i]);
    cpu_virtual_memory_write_b(SEG_SS, uint16_t(bp + kBlockFlags), out_flags);
    return true;
}

template <void (*Call)()> bool always_done() {
    Call();
    return true;
}

// ---- Configuration items --------------------------------------------------------

// The set fitted now, which a board change may have made differ from the
// configured one.
uint8_t board_id() {
    return uint8_t(sound_board_id);
}

bool board_in(std::initializer_list<uint8_t> boards) {
    return std::find(boards.begin(), boards.end(), board_id()) != boards.end();
}

// The sound part whose interrupt line "getconfig"/"changeconfig" item 10
// sub-item `sub` names on the fitted board; false when it names none.
bool line_of_item(uint8_t sub, SysportSoundLine &part) {
    switch (sub) {
    case 1:
        if (board_id() == 0x06) return part = SYSPORT_LINE_OPNA2, true;
        if (board_id() == 0x02) return part = SYSPORT_LINE_OPNA1, true;
        return false;
    case 2:
        if (!board_in({0x04, 0x06, 0x14, 0x24, 0x42, 0x44, 0x46, 0x64, 0x68})) return false;
        return part = SYSPORT_LINE_PCM86, true;
    case 3:
        if (!board_in({0x08, 0x45, 0x46, 0x68})) return false;
        return part = SYSPORT_LINE_CS4231, true;
    case 4:
        if (!board_in({0x42, 0x43, 0x60, 0x64})) return false;
        return part = SYSPORT_LINE_CS4231, true;
    case 5:
        if (board_id() < 0x41 || board_id() > 0x46) return false;
        return part = SYSPORT_LINE_SB16, true;
    case 6:
        if (board_in({0x20, 0x40})) return part = SYSPORT_LINE_OPNA1, true;
        if (board_id() == 0x24) return part = SYSPORT_LINE_OPNA2, true;
        return false;
    case 7: part = SYSPORT_LINE_MPU98II; return true;
    case 8: part = SYSPORT_LINE_SMPU98; return true;
    case 10:
        if (!board_in({0x32, 0x82})) return false;
        return part = SYSPORT_LINE_OPNA1, true;
    }
    return false;
}

constexpr uint8_t kConfigMarker = 98;   // sub-item 0: the interface exists
constexpr uint8_t kConfigUnknown = 253; // no such sub-item

uint8_t get_line_item(uint8_t sub) {
    if (sub == 0) return kConfigMarker;
    if (sub == 9 || sub > 10) return kConfigUnknown;
    SysportSoundLine part;
    return line_of_item(sub, part) ? sysport_sound_line(part) : kSysportNotFitted;
}

// The lines each sub-item may take; FFh means none.
bool line_allowed(uint8_t sub, uint8_t v) {
    static constexpr uint8_t kOpn[] = {3, 10, 12, 13, 0xFF};
    static constexpr uint8_t kCs[] = {3, 6, 10, 12, 0xFF};
    static constexpr uint8_t kSb[] = {3, 5, 10, 12, 0xFF};
    static constexpr uint8_t kMidi[] = {3, 5, 6, 12, 0xFF};
    const uint8_t *set = kOpn;
    if (sub == 3 || sub == 4) set = kCs;
    if (sub == 5) set = kSb;
    if (sub == 7 || sub == 8) set = kMidi;
    return std::find(set, set + 5, v) != set + 5;
}

uint8_t change_line_item(uint8_t sub, uint8_t v) {
    if (sub == 0) return kConfigMarker;
    if (sub == 9 || sub > 10) return kConfigUnknown;
    if (!line_allowed(sub, v)) return kSysportNotFitted;
    switch (sub) {
    case 1: {
        SysportSoundLine part;
        if (!line_of_item(1, part)) return kSysportNotFitted;
        sysport_set_sound_line(part, v);
        break;
    }
    case 3:
        sysport_set_sound_line(SYSPORT_LINE_CS4231, v);
        sysport_set_sound_line(
            board_in({0x42, 0x46, 0x64, 0x68, 0x70}) ? SYSPORT_LINE_OPNA2 : SYSPORT_LINE_OPNA1, v);
        break;
    case 4: sysport_set_sound_line(SYSPORT_LINE_CS4231, v); break;
    case 5: sysport_set_sound_line(SYSPORT_LINE_SB16, v); break;
    case 7: sysport_set_sound_line(SYSPORT_LINE_MPU98II, v); break;
    case 8: sysport_set_sound_line(SYSPORT_LINE_SMPU98, v); break;
    case 10:
        if (!board_in({0x32, 0x82})) return kSysportNotFitted;
        sysport_set_sound_line(SYSPORT_LINE_OPNA1, v);
        break;
    default: // 2, 6
        sysport_set_sound_line(SYSPORT_LINE_OPNA1, v);
        sysport_set_sound_line(SYSPORT_LINE_PCM86, v);
        break;
    }
    return v;
}

// ---- Commands ----------------------------------------------------------------------

void cmd_text(const char *answer) {
    sysport_set_answer(answer);
}

void cmd_poweroff(const char *) {
    host_poweroff_request();
}

void cmd_clock(const char *) {
    sysport_format_answer("%uMHz", unsigned((uint64_t{pccore.real_clock} + 500000) / 1000000));
}

void cmd_multiple(const char *) {
    sysport_format_answer("%u", unsigned(pccore.multiplier));
}

void cmd_hardwarereset(const char *) {
    frame_control.reset_request = 1;
}

void cmd_sasibios(const char *) {
    run_register_block(always_done<bios_sasi_sysport_call>);
}

// A call with more to do (a whole-unit format in steps) takes its last
// command byte back and runs the guest's OUT again after the slice, with the
// block as the guest left it. A plain OUT is re-run exactly; a string OUT has
// moved on by then and goes on with its next byte instead, which ends the
// format where it stands with the block untouched.
void cmd_scsibios(const char *) {
    if (run_register_block(bios_scsi_sysport_call)) return;
    sysport_state.ring_position = int32_t((uint32_t(sysport_state.ring_position) + kSysportRingSize - 1) %
                                          kSysportRingSize);
    cpu_state.eip = cpu_state.prev_eip;
    if (cpu_state.remain_clock > 0) cpu_state.remain_clock = -1;
}

void cmd_scsi_dev(const char *) {
    run_register_block(always_done<scsi_bios_call>);
}

void cmd_hostdrv(const char *which) {
    switch (which[0]) {
    case 'o': hostdrv_sysport_open(); break;
    case 'c': hostdrv_sysport_close(); break;
    case 'i': hostdrv_sysport_intr(); break;
    default: hostdrv_sysport_setn(); break;
    }
}

void cmd_changeclockmul(const char *) {
    const uint32_t m = param_byte(3);
    // 0, the current multiplier and anything outside the option's range
    // 1..100 change nothing: a guest must not make the host pay for x255.
    if (m != 0 && m != pccore.multiplier && m <= kMultiplierMax) {
        sysport_state.parameter = (pccore.max_multiplier << 24) | (sysport_state.parameter >> 8);
        pccore_change_multiplier(m);
    }
    sysport_format_answer("%u", unsigned(pccore.max_multiplier));
}

void cmd_getconfig(const char *) {
    uint32_t value = 0;
    switch (param_byte(3)) {
    case 1: value = clvga_board.model & 0xFFFF; break;
    case 2: value = board_id(); break;
    case 4: return; // the answer stays as it was
    case 5: value = machine_config.async_cpu ? 1 : 0; break;
    case 7: value = ide_interrupt_delay(0) / 256; break;
    case 8: value = ide_interrupt_delay(1) / 256; break;
    case 10: value = get_line_item(param_byte(2)); break;
    default: break; // 3, 6, 9 and unknown items: 0
    }
    sysport_format_answer("%u", unsigned(value));
}

// The PCI bus switched on for an accelerator that sits behind it.
void enable_pci_bus() {
    if (!pci_state.enabled) {
        const uint8_t option = machine_config.pci_enable;
        machine_config.pci_enable = 1;
        pci_reset(machine_config);
        pci_bind();
        machine_config.pci_enable = option;
    }
    sysport_change_accelerator(uint16_t(clvga_board.model));
}

// Changes stay with the running machine until the next reset; every value
// stays inside what its option allows.
void cmd_changeconfig(const char *) {
    const uint8_t sub = param_byte(2);
    uint32_t value = sub;
    switch (param_byte(3)) {
    case 1: value = sysport_change_accelerator(uint16_t(sysport_state.parameter >> 8)); break;
    case 2:
        // The answer is the id asked for, whether or not the board changed.
        if (board_id() != sub) sysport_change_sound_board(sub);
        break;
    case 3:
        if (sub == 1) bios_setup_timer_ticks();
        break;
    case 4:
        if (sub)
            enable_pci_bus();
        else
            pci_state.enabled = 0;
        return; // no answer
    case 5:
        machine_config.async_cpu = sub ? 1 : 0;
        value = machine_config.async_cpu;
        break;
    case 6:
        if (sub == 1) sysport_reload_sound_rom();
        break;
    case 7: ide_set_interrupt_delay(0, uint32_t{sub} * 256); break;
    case 8: ide_set_interrupt_delay(1, uint32_t{sub} * 256); break;
    case 10: value = change_line_item(sub, uint8_t(sysport_state.parameter >> 8)); break;
    default: break;
    }
    sysport_format_answer("%u", unsigned(value));
}

void cmd_getmpos(const char *) {
    const uint8_t mode = param_byte(3);
    if (mode == 4 || mode == 5) {
        int16_t x = 0, y = 0;
        const uint8_t buttons = host_mouse_read(&x, &y, mode == 5);
        cpu_reg16(REG_EBX) = uint16_t(x);
        cpu_reg16(REG_ECX) = uint16_t(y);
        cpu_reg16(REG_EDI) = buttons;
        set_carry(true);
        sysport_set_answer("OK");
        return;
    }
    if (mode == 2 || mode == 3) set_carry(false);
    sysport_set_answer("");
}

struct Command {
    const char *text;
    void (*handler)(const char *argument);
    const char *argument;
};

// Matched in this order; the first whose text ends the ring wins.
constexpr Command kCommands[20] = {
    {"RQ7", cmd_text, "RQ7"},
    {"ver", cmd_text, "C"},
    {"poweroff", cmd_poweroff, nullptr},
    {"credit", cmd_text, ""},
    {"cpu", cmd_text, "PENTIUM"},
    {"clock", cmd_clock, nullptr},
    {"multiple", cmd_multiple, nullptr},
    {"hardwarereset", cmd_hardwarereset, nullptr},
    {"sasibios", cmd_sasibios, nullptr},
    {"scsibios", cmd_scsibios, nullptr},
    {"scsi_dev", cmd_scsi_dev, nullptr},
    {"check_hostdrv", cmd_text, "0.74"},
    {"open_hostdrv", cmd_hostdrv, "o"},
    {"close_hostdrv", cmd_hostdrv, "c"},
    {"intr_hostdrv", cmd_hostdrv, "i"},
    {"setn_hostdrv", cmd_hostdrv, "s"},
    {"changeclockmul", cmd_changeclockmul, nullptr},
    {"getconfig", cmd_getconfig, nullptr},
    {"changeconfig", cmd_changeconfig, nullptr},
    {"getmpos", cmd_getmpos, nullptr},
};

// True when `text` ends at ring[position], read backwards around the ring.
bool ring_ends_with(const char *text, uint32_t position) {
    const size_t length = std::strlen(text);
    for (size_t i = 0; i < length; i++) {
        const uint8_t ring_byte = sysport_state.ring[(position - i) % kSysportRingSize];
        if (ring_byte != uint8_t(text[length - 1 - i])) return false;
    }
    return true;
}

} // namespace

void sysport_reset(const MachineConfig &) {
    sysport_state = SysportState{};
}

void sysport_bind() {
    iocore_attach_out(kPortParam, sysport_out_param);
    iocore_attach_out(kPortCommand, sysport_out_command);
    iocore_attach_in(kPortParam, sysport_in_param);
    iocore_attach_in(kPortCommand, sysport_in_answer);
}

void sysport_out_param(uint16_t, uint8_t value) {
    sysport_state.parameter = (uint32_t{value} << 24) | (sysport_state.parameter >> 8);
}

void sysport_out_command(uint16_t, uint8_t value) {
    const uint32_t position = uint32_t(sysport_state.ring_position) % kSysportRingSize;
    sysport_state.ring[position] = value;
    // The position moves on before the command runs, so that a command which
    // faults on the guest's register block still leaves the ring consistent.
    sysport_state.ring_position = int32_t((position + 1) % kSysportRingSize);
    for (const Command &command : kCommands) {
        if (!ring_ends_with(command.text, position)) continue;
        command.handler(command.argument);
        host_sysport_flag_clear();
        break;
    }
}

uint8_t sysport_in_param(uint16_t) {
    const uint32_t word = sysport_state.readback;
    sysport_state.readback = (word >> 8) | (word << 24);
    return uint8_t(word);
}

uint8_t sysport_in_answer(uint16_t) {
    const uint32_t position = uint32_t(sysport_state.answer_position) % kSysportAnswerSize;
    const uint8_t value = uint8_t(sysport_state.answer[position]);
    sysport_state.answer_position = int32_t(value ? (position + 1) % kSysportAnswerSize : position);
    return value;
}

void sysport_set_answer(const char *text) {
    const size_t length = std::min(std::strlen(text), size_t{kSysportAnswerSize - 1});
    std::memset(sysport_state.answer, 0, sizeof sysport_state.answer);
    std::memcpy(sysport_state.answer, text, length);
    sysport_state.answer_position = 0;
}

void sysport_format_answer(const char *format, ...) {
    char text[kSysportAnswerSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    sysport_set_answer(text);
}
