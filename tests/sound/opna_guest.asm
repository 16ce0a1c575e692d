; A boot sector that plays the PC-9801-86's OPNA through its ports 188h and
; 18Ah: an FM note of 440 Hz on channel 1 (algorithm 7, operator 4 alone,
; F-number 1040 in block 4) held for FM_FRAMES vertical retraces, then an
; SSG tone on channel A (period 125: 998.4 Hz on the 7.9872 MHz chip) for
; SSG_FRAMES retraces, then silence. Loaded by the bootstrap at 1FC0:0000 or
; 1FE0:0000; it uses no memory of its own.
bits 16
cpu 8086
org 0

ADDRESS_PORT equ 188h ; OPN address
DATA_PORT equ 18Ah    ; OPN data
%ifndef FM_FRAMES
FM_FRAMES equ 56
%endif
SSG_FRAMES equ 56

%include "guest_sound.inc"

main:
    mov si, fm_note
    call write_table
    mov cx, FM_FRAMES
    call wait_retraces
    mov si, fm_off_ssg_on
    call write_table
    mov cx, SSG_FRAMES
    call wait_retraces
    mov si, ssg_off
    call write_table
idle:
    jmp idle

fm_note:
    db 0B0h, 07h            ; channel 1: algorithm 7, no feedback
    db 0B4h, 0C0h           ; both sides
    db 40h, 7Fh, 44h, 7Fh, 48h, 7Fh ; operators 1-3 silent
    db 3Ch, 01h             ; operator 4: multiple 1
    db 4Ch, 00h             ; total level 0
    db 5Ch, 1Fh             ; attack rate 31
    db 6Ch, 00h, 7Ch, 00h   ; no decay: the note holds
    db 8Ch, 0Fh             ; release rate 15
    db 0A4h, 24h            ; block 4, F-number 1040 (high bits first)
    db 0A0h, 10h
    db 28h, 80h             ; key on operator 4 of channel 1
    db 0FFh

fm_off_ssg_on:
    db 28h, 00h             ; key off
    db 00h, 7Dh, 01h, 00h   ; channel A period 125
    db 07h, 0BEh            ; tone A alone
    db 08h, 0Fh             ; channel A at full level
    db 0FFh

ssg_off:
    db 08h, 00h
    db 0FFh
