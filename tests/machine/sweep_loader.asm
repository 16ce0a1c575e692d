; The boot sector of the save/load sweep's larger guests: reads the seven
; sectors after it on the boot floppy (2HD, 1024 bytes each) to 0000:8000h
; through the disk BIOS and runs them from CS = 0800h with interrupts off.
bits 16
cpu 8086
org 0

    cli
    xor ax, ax
    mov ss, ax
    mov sp, 7C00h
    sti
    mov ax, 0800h
    mov es, ax
    xor bp, bp
    mov bx, 7 * 1024
    mov cx, 0300h           ; N = 3, cylinder 0
    mov dx, 0002h           ; head 0, sector 2
    mov ax, 5690h           ; seek, MFM, read; drive 0 of the 1 MB interface
    int 1Bh
    jc failed
    cli
    jmp 0800h:0000h
failed:
    hlt
    jmp failed
