; Types "scsibios" into the system port one OUT at a time, with the
; register block at SS:BP = 0000:6000h (AX, BX, CX, DX, BP, ES, DI, SI, DS,
; then FLAGS at +22), and sets the done word at 0000:06F0h to 1. Loaded at
; 0000:8000h and run from CS = 0800h.
bits 16
org 0

BLOCK equ 6000h
DONE equ 06F0h

start:
    cli
    xor ax, ax
    mov ds, ax
    mov ss, ax
    mov sp, 7000h
    sti
    mov bp, BLOCK
    mov dx, 07EFh
    mov si, text
.next:
    mov al, [cs:si]
    test al, al
    jz .done
    out dx, al
    inc si
    jmp short .next
.done:
    mov word [DONE], 1
.halt:
    hlt
    jmp short .halt

text:
    db "scsibios", 0
