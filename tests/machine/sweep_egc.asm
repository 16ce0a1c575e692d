; A boot sector that draws through the EGC or, assembled with -DPEGC, into
; the PEGC's 256-colour memory, once a frame.
; EGC: the four planes are filled with a pattern, then each frame the EGC
; copies a row of all four planes one row down with the frame's bit shift
; (its shifter and latches carry state from one word to the next).
; PEGC: 256-colour packed pixels; each frame 4 KB of the bank the frame
; selects (of eight 32 KB banks through the window at A8000h, bank register
; at E000:0004h) get the frame's pattern.
bits 16
cpu 386
org 0

ADDRESS_PORT equ 0 ; no register tables here
DATA_PORT equ 0
%include "guest_sound.inc"

main:
    mov ah, 0Ch                 ; text on
    int 18h
    mov ah, 42h                 ; 640x400 graphics
    mov ch, 0C0h
    int 18h
    mov ah, 40h                 ; graphics on
    int 18h
    mov al, 07h                 ; mode changes permitted
    out 6Ah, al
%ifdef PEGC
    mov al, 01h                 ; analog colours
    out 6Ah, al
    mov al, 21h                 ; 256 colours
    out 6Ah, al
    push 0E000h
    pop fs
    mov word [fs:0100h], 0      ; packed pixels
%else
    mov al, 05h                 ; EGC extended mode
    out 6Ah, al
    ; the pattern, plane by plane, with the EGC not yet on
    mov bx, 0A800h
.plane:
    mov es, bx
    xor di, di
    mov cx, 16000
.fill:
    mov ax, di
    xor al, ah
    add ax, bx
    stosw
    loop .fill
    add bx, 0800h
    cmp bx, 0C000h
    jne .next
    mov bx, 0E000h
.next:
    cmp bx, 0E800h
    jne .plane
    mov al, 80h                 ; the GRCG on: writes go through the EGC
    out 7Ch, al
    mov dx, 4A0h                ; every plane
    mov ax, 0FFF0h
    out dx, ax
    mov dx, 4A2h                ; read plane 0, foreground colour source
    mov ax, 00FFh
    out dx, ax
    mov dx, 4A4h                ; VRAM source, raster operation F0h (copy)
    mov ax, 28F0h
    out dx, ax
    mov dx, 4A8h                ; no mask
    mov ax, 0FFFFh
    out dx, ax
%endif
    xor bp, bp
frame:
    mov cx, 1
    call wait_retraces
    inc bp
%ifdef PEGC
    mov ax, bp
    and ax, 7
    mov [fs:0004h], ax          ; the bank in the window
    push 0A800h
    pop es
    mov ax, bp
    shl ax, 12
    mov di, ax
    and di, 7FFFh
    mov cx, 2048
    mov ax, bp
.pixels:
    stosw
    add ax, 0101h
    loop .pixels
%else
    mov dx, 4ACh                ; the frame's bit shift, ascending
    mov ax, bp
    and ax, 0Fh
    out dx, ax
    mov dx, 4AEh                ; one row of 640 bits
    mov ax, 639
    out dx, ax
    mov ax, bp                  ; row frame mod 399 to the row below
    xor dx, dx
    mov bx, 399
    div bx
    mov ax, 80
    mul dx
    mov si, ax
    lea di, [si + 80]
    push 0A800h
    pop ds
    push 0A800h
    pop es
    mov cx, 40
    rep movsw
    push cs
    pop ds
%endif
    jmp frame
