; One INT 1Bh call for the floppy BIOS tests: the registers come from the
; block at 0000:0600h (AX BX CX DX BP ES), the registers and FLAGS after the
; call go to 0000:0620h (AX BX CX DX FLAGS), then the program marks itself
; done and halts. Loaded at 0000:8000h, run from CS = 0800h.
bits 16
org 0

IN_REGS equ 0600h
OUT_REGS equ 0620h
DONE equ 0630h

start:
    cli
    xor ax, ax
    mov ds, ax
    mov ss, ax
    mov sp, 7000h
    sti
    mov es, [IN_REGS + 10]
    mov ax, [IN_REGS + 0]
    mov bx, [IN_REGS + 2]
    mov cx, [IN_REGS + 4]
    mov dx, [IN_REGS + 6]
    mov bp, [IN_REGS + 8]
    int 1Bh
    pushf
    mov [OUT_REGS + 0], ax
    mov [OUT_REGS + 2], bx
    mov [OUT_REGS + 4], cx
    mov [OUT_REGS + 6], dx
    pop word [OUT_REGS + 8]
    mov byte [DONE], 1
.idle:
    hlt
    jmp .idle
