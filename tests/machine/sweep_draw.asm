; A boot sector that draws every frame: a character and its attribute into
; text memory, and a row of the graphics screen through the GRCG in the
; frame's colour, so that each frame's picture differs from the one before.
bits 16
cpu 186
org 0

ADDRESS_PORT equ 0 ; no register tables here
DATA_PORT equ 0
%include "guest_sound.inc"

GRCG_MODE equ 7Ch
GRCG_TILE equ 7Eh

main:
    mov ah, 0Ch             ; text on
    int 18h
    mov ah, 42h             ; 640x400 graphics
    mov ch, 0C0h
    int 18h
    mov ah, 40h             ; graphics on
    int 18h
    xor bp, bp
frame:
    mov cx, 1
    call wait_retraces
    inc bp
    ; text: character 'A' + frame mod 26 at cell frame mod 2000
    mov ax, bp
    xor dx, dx
    mov bx, 2000
    div bx
    mov di, dx
    shl di, 1
    mov ax, bp
    xor dx, dx
    mov bx, 26
    div bx
    mov ax, dx
    add ax, 'A'
    push 0A000h
    pop es
    stosw
    mov byte [es:di + 2000h - 2], 0E1h
    ; graphics: row frame mod 400, the colour frame mod 16, through the GRCG
    mov al, 80h
    out GRCG_MODE, al
    mov ax, bp
    mov cx, 4
.tiles:
    shr al, 1
    sbb ah, ah
    push ax
    mov al, ah
    out GRCG_TILE, al
    pop ax
    loop .tiles
    mov ax, bp
    xor dx, dx
    mov bx, 400
    div bx
    mov ax, 80
    mul dx
    mov di, ax
    push 0A800h
    pop es
    mov cx, 40
    rep stosw
    xor al, al
    out GRCG_MODE, al
    jmp frame
