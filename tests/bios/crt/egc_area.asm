; The graphics-area call of INT 18h (AH = 42h) between the guest's own EGC
; switches (port 6Ah), then a GRCG fill of colour 5 over the first ten bytes
; of the top line. The byte at 0000:0600h picks the order:
;   0: EGC on, INT 18h 42h (colour), EGC off, fill
;   1: INT 18h 42h (monochrome), EGC on, fill
;   2: EGC on, fill (no BIOS call)
; Port 6Ah as read back goes to 0000:0602h; 0000:0628h marks the end.
; Loaded at 0000:8000h, run from CS = 0800h.
bits 16
org 0

BLOCK equ 0600h
DONE equ BLOCK + 40

start:
    cli
    xor ax, ax
    mov ds, ax
    mov ss, ax
    mov sp, 7000h
    sti
    mov al, 07h             ; mode changes permitted, EGC off to start from
    out 6Ah, al
    mov al, 04h
    out 6Ah, al
    mov bl, [BLOCK]
    cmp bl, 1
    je .mono_first
    mov al, 05h             ; EGC on
    out 6Ah, al
    cmp bl, 2
    je .fill
    mov ah, 42h
    mov ch, 0C0h            ; whole screen, colour
    int 18h
    mov al, 04h             ; EGC off
    out 6Ah, al
    jmp .fill
.mono_first:
    mov ah, 42h
    mov ch, 0E0h            ; whole screen, monochrome
    int 18h
    mov al, 05h             ; EGC on
    out 6Ah, al
.fill:
    mov al, 80h             ; GRCG on, tile write
    out 7Ch, al
    mov al, 0FFh            ; tiles of colour 5: planes 0 and 2
    out 7Eh, al
    xor al, al
    out 7Eh, al
    mov al, 0FFh
    out 7Eh, al
    xor al, al
    out 7Eh, al
    mov ax, 0A800h
    mov es, ax
    xor di, di
    mov cx, 10
    mov al, 0FFh
    rep stosb
    xor al, al              ; GRCG off
    out 7Ch, al
    in al, 6Ah
    mov [BLOCK + 2], al
    mov word [DONE], 1
.idle:
    jmp .idle
