; READ DATA of one sector through the floppy controller and DMA, the way a
; driver does it: vector and PIC set up, the DMA channel programmed for
; device-to-memory into 1000:0000h, the nine command bytes written through
; the data port, then the interrupt awaited and the seven result bytes read.
; Loaded at 0000:8000h, run from CS = 0800h; parameters in the block at
; 0000:0600h.
bits 16
org 0

%include "fdc_guest.inc"
%include "fdc_guest_block.inc"

COMMAND equ 0610h        ; nine command bytes
RESULT equ 0620h         ; seven result bytes

start:
    fdc_guest_start

    mov al, [CHANNEL]
    or al, 04h
    out 15h, al              ; mask the channel while it is set up
    mov al, [CHANNEL]
    or al, 44h
    out 17h, al              ; single mode, device to memory
    out 19h, al              ; flip-flop to the low byte
    xor dx, dx
    mov dl, [ADDRESS_PORT]
    xor al, al
    out dx, al
    out dx, al
    mov dl, [COUNT_PORT]
    mov al, 0FFh
    out dx, al
    mov al, 03h
    out dx, al               ; 1024 bytes
    mov dl, [BANK_PORT]
    mov al, 01h
    out dx, al
    mov al, [CHANNEL]
    out 15h, al              ; unmask
    sti

    mov dx, [STATUS_PORT]
    mov si, COMMAND
    mov cx, 9
.command:
    in al, dx
    and al, 0C0h
    cmp al, 80h
    jne .command
    add dx, 2
    lodsb
    out dx, al
    sub dx, 2
    loop .command

.wait_irq:
    cmp byte [INTERRUPTS], 0
    je .wait_irq

    mov di, RESULT
    mov cx, 7
.result:
    in al, dx
    and al, 0C0h
    cmp al, 0C0h
    jne .result
    add dx, 2
    in al, dx
    stosb
    sub dx, 2
    loop .result
    mov byte [DONE], 1
.done:
    hlt
    jmp .done

    fdc_guest_irq_handler
