; A boot sector that reads sector 2 of the floppy it booted from twice,
; 150 vertical retraces apart, and shows the first 8 bytes of each read on
; text rows 0 and 1 ("ERROR" when four tries fail): a disk changed in
; between shows on row 1. Drive 0 is a 2HD drive of 1024-byte sectors; the
; data go to 3000:0000.
bits 16
cpu 8086
org 0

WAIT_FRAMES equ 150

    cli
    xor ax, ax
    mov ss, ax
    mov sp, 7C00h
    push cs
    pop ds
    cld
    xor di, di
    call read_and_show
    mov cx, WAIT_FRAMES
    call wait_retraces
    mov di, 160
    call read_and_show
idle:
    jmp idle

; Sector 2 (cylinder 0, head 0) of drive 0 into 3000:0000, then its first
; 8 bytes at text cell DI.
read_and_show:
    mov si, 4
.try:
    mov ax, 3000h
    mov es, ax
    xor bp, bp
    mov ax, 5690h      ; read data, drive 0 of the 2HD drives
    mov bx, 1024
    mov cx, 0300h      ; 1024-byte sectors, cylinder 0
    mov dx, 0002h      ; head 0, sector 2
    int 1Bh
    jnc .show
    dec si
    jnz .try
    push cs
    pop es
    mov bx, failed
    jmp .copy
.show:
    xor bx, bx
.copy:
    mov cx, 8
    mov ax, 0A000h
    mov ds, ax
.cell:
    mov al, [es:bx]
    xor ah, ah
    mov [di], ax
    mov byte [di + 2000h], 0E1h
    inc bx
    add di, 2
    loop .cell
    push cs
    pop ds
    ret

failed:
    db "ERROR   "

%include "retrace.inc"
