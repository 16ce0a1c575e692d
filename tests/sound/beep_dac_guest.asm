; A boot sector that plays a sine through the beeper as PIT-DAC: timer
; channel 1 in mode 0 (one-shot), the speaker on, and a count from a 32-step
; table of 64 + 48 sin written every DELAY turns of a delay loop (some 200
; timer clocks at the x8 CPU), longer than the largest count, so that each
; count runs out before the next: the counter's output is a pulse train
; whose widths carry the sine. With -DLONG_COUNTS the writes come every
; dozen timer clocks, sooner than the smallest count runs out: the output
; never falls, and nothing sounds. Loaded by the bootstrap at
; 1FC0:0000 or 1FE0:0000.
bits 16
cpu 8086
org 0

PIT_CONTROL equ 77h
PIT_BEEP equ 73h
PORT_C_BITS equ 37h
ONE_SHOT_LOW_BYTE equ 50h   ; channel 1, low byte only, mode 0
SPEAKER_ON equ 06h          ; port C bit 3 := 0
%ifdef LONG_COUNTS
DELAY equ 2
%else
DELAY equ 200
%endif

    cli
    push cs
    pop ds
    cld
    mov al, ONE_SHOT_LOW_BYTE
    out PIT_CONTROL, al
    mov al, SPEAKER_ON
    out PORT_C_BITS, al
period:
    mov si, table
    mov bx, 32
.sample:
    lodsb
    out PIT_BEEP, al
    mov cx, DELAY
.wait:
    loop .wait
    dec bx
    jnz .sample
    jmp period

table:
    db 64, 73, 82, 91, 98, 104, 108, 111, 112, 111, 108, 104, 98, 91, 82, 73, 64, 55, 46, 37, 30, 24, 20, 17, 16, 17, 20, 24, 30, 37, 46, 55
