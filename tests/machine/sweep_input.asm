; The save/load sweep's input guest, started by the loader at 0000:8000h
; (CS = 0800h) with interrupts off. Three inputs run at once:
;   - the keyboard: every frame it takes the keys the BIOS has (INT 18h
;     AH=01h, then AH=00h) and echoes them on text row 1;
;   - the bus mouse: its timer interrupt (IRQ 13) latches and reads the
;     four count nibbles each time and counts the interrupts;
;   - RS-232C: the 8251 at 1200 baud (timer channel 2), each transmitter-
;     ready interrupt (IRQ 4) sending the next byte of a text, so that a
;     character is always on the line.
; Row 0 shows the frame, mouse and serial counts; the counts and the
; mouse's sums also sit in guest memory.
bits 16
cpu 386
org 0

%include "sweep_guest.inc"

start:
    sweep_start
    mov es, ax
    mov word [es:0Ch * 4], serial_irq
    mov [es:0Ch * 4 + 2], cs
    mov word [es:15h * 4], mouse_irq
    mov [es:15h * 4 + 2], cs
    ; The mouse: 8255 mode 93h, interrupts on (port C bit 4 clear), 120 Hz.
    mov dx, 7FDFh
    mov al, 93h
    out dx, al
    mov dx, 7FDDh
    xor al, al
    out dx, al
    mov dx, 0BFDBh
    xor al, al
    out dx, al
    ; The 8251: reset, mode 4Eh (8 bits, 1 stop, clock x16), command 37h.
    xor al, al
    out 32h, al
    out 32h, al
    out 32h, al
    mov al, 40h
    out 32h, al
    mov al, 4Eh
    out 32h, al
    mov al, 37h
    out 32h, al
    mov al, 0B6h            ; channel 2, both bytes, square wave
    out 77h, al
    mov al, 128             ; 2,457,600 / 16 / 128 = 1200 baud
    out 75h, al
    xor al, al
    out 75h, al
    mov al, 05h             ; system port C bit 2: transmitter-ready interrupt
    out 37h, al
    ; IRQ 4 on the master, IRQ 13 on the slave.
    in al, 02h
    and al, ~10h
    out 02h, al
    in al, 0Ah
    and al, ~20h
    out 0Ah, al
    sti

frame:
    mov cx, 1
    call wait_retraces
    inc word [frames]
.key:
    mov ah, 01h
    int 18h
    test bh, bh
    jz .keys_done
    mov ah, 00h
    int 18h
    push 0A000h
    pop es
    mov di, [keys]
    and di, 3Fh
    shl di, 1
    xor ah, ah
    mov [es:160 + di], ax
    inc word [keys]
    jmp .key
.keys_done:
    push 0A000h
    pop es
    xor di, di
    mov bx, [frames]
    call show_word
    add di, 2
    mov bx, [mouse_count]
    call show_word
    add di, 2
    mov bx, [serial_count]
    call show_word
    jmp frame

mouse_irq:
    push ax
    push dx
    push ds
    push cs
    pop ds
    mov dx, 7FDDh
    mov al, 80h             ; hold the counts, X low nibble
    out dx, al
    mov dx, 7FD9h
    in al, dx
    and al, 0Fh
    add [mouse_sum], al
    mov dx, 7FDDh
    mov al, 0E0h            ; Y high nibble
    out dx, al
    mov dx, 7FD9h
    in al, dx
    add [mouse_sum + 1], al
    mov dx, 7FDDh
    xor al, al              ; release, interrupts stay on
    out dx, al
    inc word [mouse_count]
    mov al, 20h
    out 08h, al
    out 00h, al
    pop ds
    pop dx
    pop ax
    iret

serial_irq:
    push ax
    push bx
    push ds
    push cs
    pop ds
    in al, 32h
    mov [serial_status], al
    test al, 01h            ; transmitter ready
    jz .done
    mov bx, [serial_count]
    and bx, 0Fh
    mov al, [message + bx]
    out 30h, al
    inc word [serial_count]
.done:
    mov al, 20h
    out 00h, al
    pop ds
    pop bx
    pop ax
    iret

show_word_routine
%include "retrace.inc"

message: db "PC-98 SWEEP 232C"
frames: dw 0
keys: dw 0
mouse_count: dw 0
serial_count: dw 0
mouse_sum: dw 0
serial_status: db 0
