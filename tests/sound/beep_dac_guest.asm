; A boot sector that plays a sine through the beeper as PIT-DAC: timer
; channel 1 in mode 0 (one-shot), the speaker on, and a count from a 32-step
; table of 64 + 48 sin written every DELAY turns of a delay loop (some 200
; timer clocks at the x8 CPU), longer than the largest count, so that each
; count runs out before the next: the counter's output is a pulse train
; whose widths carry the sine. With -DLONG_COUNTS the writes come every
; dozen timer clocks, sooner than the smallest count runs out: the output
; never falls, and nothing sounds. With -DTIMER the interval timer paces
; the writes instead: channel 0 in mode 2 at 9600 Hz (count 256 of the
; 2.4576 MHz timer clock), and its interrupt writes every fourth entry of
; the table, a sine of 1200 Hz. With -DSSG as well, the same interrupt
; writes the sine to the level register of the PC-9801-86's SSG channel A
; (tone and noise off) instead of to the beeper. With -DCOUNTER1 channel 1
; paces itself: after each count the player reads the counter (latched)
; until it has started and then run out (it reads 0), and holds the output
; high for HIGH turns of a delay loop, so that a sample lasts its count and
; a fixed time more. Loaded by the bootstrap at 1FC0:0000 or 1FE0:0000.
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
%ifdef TIMER
PIT_TIMER equ 71h
RATE_GENERATOR equ 34h      ; channel 0, low then high byte, mode 2
TIMER_VECTOR equ 08h
PIC_MASTER_EOI equ 00h
PIC_MASTER_IMR equ 02h
    xor ax, ax
    mov es, ax
    mov word [es:TIMER_VECTOR * 4], timer_handler
    mov [es:TIMER_VECTOR * 4 + 2], cs
    mov al, RATE_GENERATOR
    out PIT_CONTROL, al
    mov al, 0                   ; count 256
    out PIT_TIMER, al
    mov al, 1
    out PIT_TIMER, al
%ifdef SSG
OPN_ADDRESS equ 188h
OPN_DATA equ 18Ah
    mov dx, OPN_ADDRESS
    mov al, 07h                 ; mixer: tone and noise off
    out dx, al
    mov dx, OPN_DATA
    mov al, 3Fh
    out dx, al
%endif
    in al, PIC_MASTER_IMR
    and al, 0FEh                ; IRQ 0 on
    out PIC_MASTER_IMR, al
    xor bx, bx
    sti
idle:
    hlt
    jmp idle

timer_handler:
    push ax
%ifdef SSG
    push dx
    mov dx, OPN_ADDRESS
    mov al, 08h                 ; channel A level
    out dx, al
    mov dx, OPN_DATA
    mov al, [cs:levels + bx]
    out dx, al
    pop dx
%else
    mov al, [cs:table + bx]
    out PIT_BEEP, al
%endif
    add bx, 4
    and bx, 31
    mov al, 20h
    out PIC_MASTER_EOI, al
    pop ax
    iret
%endif
period:
    mov si, table
    mov bx, 32
.sample:
    lodsb
    out PIT_BEEP, al
%ifdef COUNTER1
LATCH_BEEP equ 40h          ; channel 1's count held for reading
HIGH equ 60
.starting:
    mov al, LATCH_BEEP
    out PIT_CONTROL, al
    in al, PIT_BEEP
    test al, al
    jz .starting
.running:
    mov al, LATCH_BEEP
    out PIT_CONTROL, al
    in al, PIT_BEEP
    test al, al
    jnz .running
    mov cx, HIGH
.high:
    loop .high
%else
    mov cx, DELAY
.wait:
    loop .wait
%endif
    dec bx
    jnz .sample
    jmp period

table:
    db 64, 73, 82, 91, 98, 104, 108, 111, 112, 111, 108, 104, 98, 91, 82, 73, 64, 55, 46, 37, 30, 24, 20, 17, 16, 17, 20, 24, 30, 37, 46, 55
%ifdef SSG
levels:                     ; the table's sine as 4-bit levels, 8 +- 6
    db 8, 9, 10, 11, 12, 13, 13, 14, 14, 14, 13, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 3, 2, 2, 2, 3, 3, 4, 5, 6, 7
%endif
