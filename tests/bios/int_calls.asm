; A list of BIOS interrupt calls run as a guest program. The list sits at
; 0000:0700h: a count word, then 24-byte entries {interrupt number, spare,
; AX, BX, CX, DX, SI, DI, BP, ES in (+2..+17); AX, FLAGS, DX after the call
; (+18, +20, +22)}. Loaded
; at 0000:8000h and run from CS = 0800h; the done word goes to 1 at the end.
bits 16
org 0

LIST equ 0700h
DONE equ 06F0h
ENTRY equ 24

start:
    cli
    xor ax, ax
    mov ds, ax
    mov ss, ax
    mov sp, 7000h
    sti
    mov si, LIST + 2
    mov cx, [LIST]
.next:
    jcxz .done
    push cx
    push si
    mov al, [si]
    mov [cs:.call + 1], al      ; the interrupt number of this entry
    jmp short .load             ; past the changed byte before it runs
.load:
    mov es, [si + 16]
    mov ax, [si + 2]
    mov bx, [si + 4]
    mov cx, [si + 6]
    mov dx, [si + 8]
    mov di, [si + 12]
    mov bp, [si + 14]
    mov si, [si + 10]
.call:
    int 0
    pushf
    push ax
    push dx
    xor ax, ax
    mov ds, ax
    mov bp, sp
    mov si, [bp + 6]
    pop word [si + 22]          ; DX
    pop word [si + 18]          ; AX
    pop word [si + 20]          ; FLAGS
    pop si
    pop cx
    add si, ENTRY
    dec cx
    jmp short .next
.done:
    mov word [DONE], 1
.halt:
    hlt
    jmp short .halt
