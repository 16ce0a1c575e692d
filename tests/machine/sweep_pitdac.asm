; A boot sector that plays samples on the beeper the way PIT-DAC players do:
; timer channel 1 in mode 0, its count rewritten for every sample (the
; output stays low for the count, then high until the next write), paced by
; a counted loop: 32 samples of a sine per period, for as long as it runs.
bits 16
cpu 8086
org 0

DELAY equ 40

    cli
    xor ax, ax
    mov ss, ax
    mov sp, 7C00h
    push cs
    pop ds
    cld
    mov dx, 3FDFh
    mov al, 70h                 ; channel 1, low then high byte, mode 0
    out dx, al
    mov al, 06h                 ; port C bit 3 := 0: speaker on
    out 37h, al
    mov dx, 3FDBh
play:
    mov si, samples
    mov bx, 32
.sample:
    lodsb
    xor ah, ah
    out dx, al
    mov al, ah
    out dx, al
    mov cx, DELAY
.wait:
    loop .wait
    dec bx
    jnz .sample
    jmp play

; counts 2-62 along a sine
samples:
    db 32, 38, 44, 49, 54, 57, 60, 61, 62, 61, 60, 57, 54, 49, 44, 38
    db 32, 26, 20, 15, 10, 7, 4, 3, 2, 3, 4, 7, 10, 15, 20, 26
