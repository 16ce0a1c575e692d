#pragma once
// A machine around the GDC pair for the display tests, and the probes that
// see the engine's calls to the drawing engine and the interrupt line.
#include <cstdint>
#include <string>
#include <vector>

// Clock (8 MHz lineage at `multiplier`), empty scheduler, port table, then
// the GDC reset with DIP switch 1 = `sw1` and its bind, as the power-on does.
// GRCG chip level 3, VRAM access mode 0, raster palette log off.
void gdc_test_power_on(uint8_t sw1 = 0x3E, uint32_t multiplier = 8);
void gdc_test_power_off();

// Calls the engine made since power-on, one word each: "line(a,pattern,mode)",
// "gchar(a,pram15,mode)", "write", in hexadecimal, separated by blanks.
extern std::string gdc_test_draw_calls;
// IRQ lines raised since power-on, and the total CPU clock when each was.
extern std::vector<uint32_t> gdc_test_irqs;
extern std::vector<uint32_t> gdc_test_irq_clocks;

// A test-name form of a case description: letters and digits, other runs as '_'.
std::string gdc_test_case_name(const char *text);
