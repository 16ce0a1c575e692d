; A boot sector that sounds the beeper at 1 kHz for as long as the machine
; runs: timer channel 1 (the beeper's) in mode 3 with the count 2458 on the
; 2.4576 MHz timer clock (999.84 Hz), then the speaker on by clearing bit 3
; of the system port's port C (37h). It uses no memory of its own.
bits 16
cpu 8086
org 0

BEEP_COUNT equ 2458

    cli
    mov dx, 3FDFh
    mov al, 76h        ; channel 1, low then high byte, mode 3
    out dx, al
    mov dx, 3FDBh
    mov ax, BEEP_COUNT
    out dx, al
    mov al, ah
    out dx, al
    mov al, 06h        ; bit 3 := 0: speaker on
    out 37h, al
idle:
    jmp idle
