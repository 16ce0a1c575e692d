; A boot sector that holds a pure sine on the PC-9801-118's OPL3 (ports
; 1488h address, 1489h data, bank 0) for as long as the machine runs: channel
; 0's second operator alone (the first never attacks), F-number 580 in block
; 7 (3,540 Hz on the 14.4 MHz chip) times the frequency multiple, whose
; register value sits at byte 3, so that a test can patch any multiple into
; one program. Assembled with -DFOUR_OP, it first puts the chip in its OPL3
; mode (105h bit 0) and joins channels 0 and 3 into one four-operator voice
; (104h bit 0) whose second pair adds a sine of the multiple 1 (the third
; operator never attacks): the voice keyed on channel 0 sounds both sines,
; and channel 0 alone would sound the first. Loaded by the bootstrap at
; 1FC0:0000 or 1FE0:0000; it uses no memory of its own.
bits 16
cpu 8086
org 0

ADDRESS_PORT equ 1488h
DATA_PORT equ 1489h

    jmp short boot
multiple:
    db 23h, 22h             ; second operator: sustained, multiple 2 (byte 3)
    db 0FFh
boot:

%include "guest_sound.inc"

main:
%ifdef FOUR_OP
    mov si, joined
.bank1:
    lodsb
    cmp al, 0FFh
    je .bank0
    mov dx, ADDRESS_PORT + 2    ; bank 1
    out dx, al
    lodsb
    mov dx, DATA_PORT + 2
    out dx, al
    jmp .bank1
.bank0:
    mov si, second_pair
    call write_table
%endif
    mov si, voice
    call write_table
    mov si, multiple
    call write_table
    mov si, note_on
    call write_table
idle:
    jmp idle

voice:
    db 20h, 20h, 40h, 3Fh   ; first operator: never attacks (attack rate 0)
    db 60h, 00h, 80h, 0Fh
    db 43h, 00h             ; second operator: total level 0
    db 63h, 0F0h            ; attack rate 15, no decay
    db 83h, 0Fh             ; sustain level 0, release rate 15
    db 0E3h, 00h            ; sine
    db 0C0h, 30h            ; the first operator modulates (silently), both sides
    db 0FFh

%ifdef FOUR_OP
joined:
    db 05h, 01h             ; 105h: OPL3 mode
    db 04h, 01h             ; 104h: channels 0 and 3 as one four-operator voice
    db 0FFh

second_pair:
    db 28h, 20h, 48h, 3Fh   ; third operator: never attacks
    db 68h, 00h, 88h, 0Fh
    db 2Bh, 21h             ; fourth operator: sustained, multiple 1
    db 4Bh, 00h             ; total level 0
    db 6Bh, 0F0h            ; attack rate 15, no decay
    db 8Bh, 0Fh             ; sustain level 0, release rate 15
    db 0EBh, 00h            ; sine
    db 0C3h, 31h            ; the pairs' outputs added, both sides
    db 0FFh
%endif

note_on:
    db 0A0h, 44h            ; F-number 580 (244h)
    db 0B0h, 3Eh            ; key on, block 7, F-number bits 8-9
    db 0FFh
