#pragma once
// What the interrupt controllers need from the display. Until the display
// exists, machine/pic_seams_stub.cpp holds a weak stand-in that the real
// definition replaces.

// Sets the GDC's retrace-interrupt latch, so that the start of the next
// vertical retrace raises IRQ 2 anew (a retrace request that arrived while
// IRQ 2 was still in service).
void gdc_set_vsync_latch();
