; A boot sector that keeps the timers and the calendar busy: timer channel 0
; in mode 2 at 1/1000 of its clock raises IRQ 0, whose handler counts; once
; a frame the guest reads the calendar through the timer BIOS (INT 1Ch
; AH=00h, six BCD bytes) and the timer port's count, and shows the tick
; count, the calendar and the BIOS's 32 Hz tick count (0000:04F1h) in hex
; on text row 0.
bits 16
cpu 186
org 0

ADDRESS_PORT equ 0 ; no register tables here
DATA_PORT equ 0
%include "guest_sound.inc"

main:
    mov ah, 0Ch                 ; text on
    int 18h
    cli
    xor ax, ax
    mov es, ax
    mov word [es:08h * 4], tick ; IRQ 0 is INT 08h
    mov [es:08h * 4 + 2], cs
    mov al, 34h                 ; channel 0, low then high byte, mode 2
    out 77h, al
    mov ax, 1000
    out 71h, al
    mov al, ah
    out 71h, al
    in al, 02h                  ; IRQ 0 unmasked
    and al, 0FEh
    out 02h, al
    sti
frame:
    mov cx, 1
    call wait_retraces
    push cs
    pop es
    mov bx, calendar
    mov ah, 00h                 ; read the calendar into ES:BX
    int 1Ch
    push 0A000h
    pop es
    xor di, di
    mov si, ticks
    mov cx, 4 + 6               ; the tick count, then the calendar
    call dump
    push ds
    xor ax, ax
    mov ds, ax
    mov si, 04F1h
    mov cx, 4
    call dump
    pop ds
    jmp frame

tick:
    push ax
    inc word [cs:ticks]
    jnz .low
    inc word [cs:ticks + 2]
.low:
    mov al, 20h                 ; end of interrupt
    out 00h, al
    pop ax
    iret

%include "sweep_hex.inc"

ticks: dd 0
calendar: times 6 db 0
