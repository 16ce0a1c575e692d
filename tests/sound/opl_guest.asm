; A boot sector that plays the Sound Orchestra's OPL through its ports 18Ch
; (address) and 18Eh (data): a 440 Hz sine on channel 0 (the second
; operator alone, F-number 520 in block 4 on the 3.9936 MHz chip) held for
; NOTE_FRAMES vertical retraces, then key off. Loaded by the bootstrap at
; 1FC0:0000 or 1FE0:0000; it uses no memory of its own.
bits 16
cpu 8086
org 0

ADDRESS_PORT equ 18Ch ; OPL address
DATA_PORT equ 18Eh    ; OPL data
NOTE_FRAMES equ 56

%include "guest_sound.inc"

main:
    mov si, note_on
    call write_table
%ifndef HOLD                ; -DHOLD: the note is held for good
    mov cx, NOTE_FRAMES
    call wait_retraces
    mov si, note_off
    call write_table
%endif
idle:
    jmp idle

note_on:
    db 20h, 20h, 40h, 3Fh   ; first operator: never attacks (attack rate 0)
    db 60h, 00h, 80h, 0Fh
    db 23h, 21h             ; second operator: sustained, multiple 1
    db 43h, 00h             ; total level 0
    db 63h, 0F0h            ; attack rate 15, no decay
    db 83h, 0Fh             ; sustain level 0, release rate 15
    db 0C0h, 00h            ; the first operator modulates (silently)
    db 0A0h, 08h            ; F-number 520 (208h)
    db 0B0h, 32h            ; key on, block 4, F-number bits 8-9
    db 0FFh

note_off:
    db 0B0h, 12h
    db 0FFh
