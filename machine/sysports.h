#pragma once
// The small main-board ports: NMI enable, system 8255, toggle ports, CPU
// control, NEC and EPSON ROM banks, EMS page registers, printer, and the
// software DIP switches.
#include <cstdint>

struct MachineConfig;

void nmiio_reset(const MachineConfig &config);
void nmiio_bind();
void systemport_reset(const MachineConfig &config);
void systemport_bind();
void toggle_reset(const MachineConfig &config);
void toggle_bind();
void cpuio_bind();
void necio_reset(const MachineConfig &config);
void necio_bind();
void epson_reset(const MachineConfig &config);
void epson_bind();
void emsio_reset(const MachineConfig &config);
void emsio_bind();
void printer_reset(const MachineConfig &config);
void printer_bind();
// Machine teardown: releases the printer's host port object.
void printer_term();
// Software DIP switch ports 8n1Eh, reached through the unattached-port
// handlers for every port with (port AND F0FFh) = 801Eh.
void swdip_write(uint16_t port, uint8_t value);
uint8_t swdip_read(uint16_t port);
