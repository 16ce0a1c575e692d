; One INT 18h call for the CRT BIOS tests (the floppy BIOS tests turn it
; into INT 1Bh): the registers come from the block at 0000:0600h, the
; registers and FLAGS after the call go back into it, then the program marks
; itself done and spins. Loaded at 0000:8000h, run from CS = 0800h.
bits 16
org 0

BLOCK equ 0600h
IN_REGS equ BLOCK           ; AX BX CX DX SI DI BP DS ES
OUT_REGS equ BLOCK + 20     ; AX BX CX DX SI DI BP DS ES FLAGS
DONE equ BLOCK + 40

start:
    cli
    xor ax, ax
    mov ds, ax
    mov ss, ax
    mov sp, 7000h
    sti
    mov es, [IN_REGS + 16]
    mov ax, [IN_REGS + 0]
    mov bx, [IN_REGS + 2]
    mov cx, [IN_REGS + 4]
    mov dx, [IN_REGS + 6]
    mov si, [IN_REGS + 8]
    mov di, [IN_REGS + 10]
    mov bp, [IN_REGS + 12]
    push word [IN_REGS + 14]
    pop ds
    int 18h
    pushf                   ; the flags the call returned, before anything below changes them
    push ds
    push ax
    xor ax, ax
    mov ds, ax
    pop ax
    mov [OUT_REGS + 0], ax
    mov [OUT_REGS + 2], bx
    mov [OUT_REGS + 4], cx
    mov [OUT_REGS + 6], dx
    mov [OUT_REGS + 8], si
    mov [OUT_REGS + 10], di
    mov [OUT_REGS + 12], bp
    pop word [OUT_REGS + 14]
    mov [OUT_REGS + 16], es
    pop word [OUT_REGS + 18]
    mov word [DONE], 1
.idle:
    jmp .idle
