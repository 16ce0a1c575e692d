; Reads a whole 2HD disk (77 cylinders, 2 heads, 8 x 1024-byte sectors) on
; the 1 MB floppy interface sector by sector: SEEK and SENSE INTERRUPT STATUS
; per cylinder, then one READ DATA per sector with DMA channel 2 into
; 1000:0000h, each ended by the controller's interrupt (IRQ 11). Counts
; finished passes in the word at 0000:0600h and starts over. Loaded at
; 0000:8000h, run from CS = 0800h.
bits 16
org 0

; The interrupt handler of the controller tests' guest programs.
%include "../tests/storage/fdc_guest.inc"

PASSES equ 0600h
INTERRUPTS equ 0602h
COMMAND equ 0610h

start:
    cli
    xor ax, ax
    mov ds, ax
    mov es, ax
    mov ss, ax
    mov sp, 7000h
    mov word [13h * 4], fdc_irq_handler
    mov [13h * 4 + 2], cs
    mov al, 7Fh
    out 02h, al
    mov al, 0F7h
    out 0Ah, al
    sti

pass:
    xor bp, bp                   ; cylinder
cylinder:
    mov byte [COMMAND], 0Fh      ; SEEK, drive 0, cylinder bp
    mov byte [COMMAND + 1], 0
    mov ax, bp
    mov [COMMAND + 2], al
    mov cx, 3
    call send
    call wait_irq
    mov byte [COMMAND], 08h      ; SENSE INTERRUPT STATUS
    mov cx, 1
    call send
    mov cx, 2
    call results

    xor bx, bx                   ; head in bh, sector in bl
    mov bl, 1
sector:
    mov al, 06h                  ; mask channel 2 while it is set up
    out 15h, al
    mov al, 46h                  ; single mode, device to memory, channel 2
    out 17h, al
    out 19h, al
    xor al, al
    out 09h, al
    out 09h, al
    mov al, 0FFh
    out 0Bh, al
    mov al, 03h
    out 0Bh, al
    mov al, 01h
    out 23h, al
    mov al, 02h
    out 15h, al

    mov byte [COMMAND], 46h      ; READ DATA, MFM
    mov al, bh
    shl al, 2
    mov [COMMAND + 1], al
    mov ax, bp
    mov [COMMAND + 2], al
    mov [COMMAND + 3], bh
    mov [COMMAND + 4], bl
    mov byte [COMMAND + 5], 3
    mov byte [COMMAND + 6], 8
    mov byte [COMMAND + 7], 1Bh
    mov byte [COMMAND + 8], 0FFh
    mov cx, 9
    call send
    call wait_irq
    mov cx, 7
    call results

    inc bl
    cmp bl, 9
    jne sector
    mov bl, 1
    inc bh
    cmp bh, 2
    jne sector
    inc bp
    cmp bp, 77
    jne cylinder
    inc word [PASSES]
    jmp pass

; cx command bytes from COMMAND to the data port.
send:
    mov si, COMMAND
.byte:
    in al, 90h
    and al, 0C0h
    cmp al, 80h
    jne .byte
    lodsb
    out 92h, al
    loop .byte
    ret

; cx result bytes read and dropped.
results:
    in al, 90h
    and al, 0C0h
    cmp al, 0C0h
    jne results
    in al, 92h
    loop results
    ret

wait_irq:
    cmp byte [INTERRUPTS], 0
    je wait_irq
    mov byte [INTERRUPTS], 0
    ret

    fdc_guest_irq_handler
