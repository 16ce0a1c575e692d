; A boot sector that writes to a disk through the disk BIOS (INT 1Bh) every
; frame, so that a stop falls between and during transfers. Parameters (the
; test patches them): the DA/UA at offset 3, the kind at offset 4 (0: a 2HD
; floppy: one 1024-byte sector a frame on cylinders 1-40, and every 16th
; frame a FORMAT of a track of cylinders 50-69; 1: a hard disk in logical
; addressing: two 512-byte sectors a frame over its first 2048 sectors).
; Each write's data follows the frame count; the count shows in text row 0.
bits 16
cpu 186
org 0

    jmp short start
    nop
unit: db 90h
kind: db 0

start:
ADDRESS_PORT equ 0 ; no register tables here
DATA_PORT equ 0
%include "guest_sound.inc"

BUFFER_SEG equ 2000h

main:
    mov ah, 0Ch             ; text on
    int 18h
    mov word [count], 0
frame:
    mov cx, 1
    call wait_retraces
    inc word [count]
    ; the data: byte i of the buffer is count + i
    push BUFFER_SEG
    pop es
    xor di, di
    mov ax, [count]
    mov cx, 1024
.fill:
    stosb
    inc al
    loop .fill
    cmp byte [kind], 0
    jne .hard
    ; floppy: cylinder 1 + count mod 40, head count AND 1, sector 1 + count mod 8
    mov ax, [count]
    xor dx, dx
    mov bx, 40
    div bx
    mov cl, dl
    inc cl
    mov ax, [count]
    and ax, 7
    mov dl, al
    inc dl
    mov dh, byte [count]
    and dh, 1
    mov ch, 3               ; 1024-byte sectors
    mov bx, 1024
    mov al, [unit]
    mov ah, 55h             ; write, MFM, seek first
    xor bp, bp
    int 1Bh
    test word [count], 15
    jnz .show
    ; FORMAT: cylinder 50 + (count / 16) mod 20, head 0, IDs for sectors 1-8
    mov ax, [count]
    shr ax, 4
    xor dx, dx
    mov bx, 20
    div bx
    add dl, 50
    mov cl, dl
    xor di, di
    mov al, 1
.ids:
    mov [es:di], cl         ; C
    mov byte [es:di + 1], 0 ; H
    mov [es:di + 2], al     ; R
    mov byte [es:di + 3], 3 ; N
    add di, 4
    inc al
    cmp al, 9
    jne .ids
    xor dh, dh
    mov dl, byte [count]    ; the fill byte
    mov ch, 3
    mov al, [unit]
    mov ah, 5Dh             ; format, MFM, seek first
    xor bp, bp
    int 1Bh
    jmp .show
.hard:
    ; hard disk: logical sector (count * 2) mod 2048
    mov cx, [count]
    shl cx, 1
    and cx, 2047
    xor dx, dx
    mov bx, 1024
    mov al, [unit]
    mov ah, 05h
    xor bp, bp
    int 1Bh
.show:
    push 0A000h
    pop es
    xor di, di
    mov si, count
    mov cx, 2
    call dump
    jmp frame

%include "sweep_hex.inc"

count: dw 0
