; A guest that beeps for a known time through the CRT BIOS: it waits for
; SILENT_FRAMES vertical retraces, switches the beeper on (INT 18h AH=17h),
; waits BEEP_FRAMES more, switches it off (AH=18h) and idles. Loaded at
; 0000:8000h, run from CS = 0800h with interrupts off.
bits 16
org 0

SILENT_FRAMES equ 10
BEEP_FRAMES equ 30

start:
    cli
    xor ax, ax
    mov ss, ax
    mov sp, 7000h
    mov cx, SILENT_FRAMES
    call wait_retraces
    mov ah, 17h
    int 18h
    mov cx, BEEP_FRAMES
    call wait_retraces
    mov ah, 18h
    int 18h
    cli
idle:
    jmp idle

%include "retrace.inc"
