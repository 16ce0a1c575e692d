; A boot sector that plays the PC-9801-86's OPNA through its ports 188h and
; 18Ah: an FM note of 440 Hz on channel 1 (algorithm 7, operator 4 alone,
; F-number 1040 in block 4) held for FM_FRAMES vertical retraces, then an
; SSG tone on channel A (period 125: 998.4 Hz on the 7.9872 MHz chip) for
; SSG_FRAMES retraces, then silence. Loaded by the bootstrap at 1FC0:0000 or
; 1FE0:0000; it uses no memory of its own.
bits 16
cpu 8086
org 0

OPN_ADDRESS equ 188h
OPN_DATA equ 18Ah
GDC_STATUS equ 60h
VSYNC equ 20h
FM_FRAMES equ 56
SSG_FRAMES equ 56

start:
    cli
    xor ax, ax
    mov ss, ax
    mov sp, 7C00h
    push cs
    pop ds
    cld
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

; Writes the register, value pairs at DS:SI up to the register FFh.
write_table:
    lodsb
    cmp al, 0FFh
    je .done
    mov dx, OPN_ADDRESS
    out dx, al
    lodsb
    mov dx, OPN_DATA
    out dx, al
    jmp write_table
.done:
    ret

; Waits for CX starts of the vertical retrace.
wait_retraces:
.display:
    in al, GDC_STATUS
    test al, VSYNC
    jnz .display
.retrace:
    in al, GDC_STATUS
    test al, VSYNC
    jz .retrace
    loop .display
    ret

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
