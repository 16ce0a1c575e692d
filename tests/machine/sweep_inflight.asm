; The save/load sweep's in-flight guest, started by the loader at 0000:8000h
; (CS = 0800h) with interrupts off. It moves registers away from their
; power-on values and holds them (EGC foreground colour, colour source and
; write mask, text GDC scroll start, cursor and zoom, graphics GDC zoom,
; mouse interrupt rate, keyboard mode, calendar shift register), then passes
; through states that only live for a while, each held for eight frames so
; that a stop can fall inside:
;   1. a timer count latched, its low byte read, the high byte not yet;
;   2. a floppy read by DMA half done: the channel programmed for two
;      sectors, one read, the second read after the wait;
;   3. inside the retrace interrupt's handler, before its EOI (the handler
;      reads the in-service register back when it goes on);
;   4. inside the floppy interrupt's handler (IRQ 11, on the slave) after a
;      SEEK to cylinder 5, before its EOIs (the handler reads the slave's
;      in-service register back when it goes on);
;   5. the head left at cylinder 5, everything held for sixteen frames;
;   6. then it draws with what it holds: a row through the EGC (its colour
;      under its write mask) and a pattern through the graphics GDC (under
;      its zoom).
; What it reads back sits in guest memory at 0000:0600h; row 0 shows the
; frame count and the phase.
bits 16
cpu 386
org 0

%include "sweep_guest.inc"

FRAMES equ 0600h  ; word: frames counted
PHASE equ 0602h   ; byte: phase reached
PITREAD equ 0604h ; word: the latched count as read
ISRREAD equ 0606h ; byte: the master's in-service bits inside the handler
HANDLED equ 0607h ; byte: the handler is done
RESULT1 equ 0608h ; 7 bytes: result of the first sector's read
RESULT2 equ 0610h ; 7 bytes: result of the second sector's read
SENSED equ 0618h  ; 2 bytes: ST0 and PCN after the SEEK
SLAVEISR equ 061Ah ; byte: the slave's in-service bits inside the floppy handler
SLAVEDONE equ 061Bh ; byte: the floppy handler is done
HOLD equ 8        ; frames each passing state is held

start:
    sweep_start
    mov es, ax
    ; Only the retrace interrupt reaches the CPU, and only in phase 3.
    mov al, 0FBh
    out 02h, al
    mov al, 0FFh
    out 0Ah, al
    mov word [es:0Ah * 4], retrace_irq
    mov [es:0Ah * 4 + 2], cs

    ; EGC foreground colour 0Ah, write mask 0F00Fh, then the foreground
    ; colour as the source of colour writes (the EGC on through the GRCG
    ; for the writes; the mask first: it follows the colour source after).
    mov al, 07h
    out 6Ah, al
    mov al, 05h
    out 6Ah, al
    mov al, 80h
    out 7Ch, al
    mov dx, 4A6h
    mov ax, 000Ah
    out dx, ax
    mov dx, 4A8h
    mov ax, 0F00Fh
    out dx, ax
    mov dx, 4A2h
    mov ax, 40FFh
    out dx, ax
    mov dx, 4A4h
    mov ax, 1000h
    out dx, ax
    xor al, al
    out 7Ch, al
    ; ZOOM on both GDCs: the text GDC's display zoom, the graphics GDC's
    ; drawing zoom 3 (each pattern dot drawn as 3 by 3).
    mov al, 46h
    out 62h, al
    mov al, 20h
    out 60h, al
    mov al, 46h
    out 0A2h, al
    mov al, 02h
    out 0A0h, al
    ; Text GDC: scroll start one row down (PRAM 0-1), cursor at 0123h.
    mov al, 70h
    out 62h, al
    mov al, 50h
    out 60h, al
    xor al, al
    out 60h, al
    mov al, 49h
    out 62h, al
    mov al, 23h
    out 60h, al
    mov al, 01h
    out 60h, al
    xor al, al
    out 60h, al
    ; Mouse interrupt rate 2 (30 per second).
    mov dx, 0BFDBh
    mov al, 02h
    out dx, al
    ; Keyboard mode 03h (command 95h), the transmitter on for it only.
    mov al, 17h
    out 43h, al
    mov al, 95h
    call keyboard_command
    mov al, 03h
    call keyboard_command
    mov al, 16h
    out 43h, al
    ; Calendar: a time read, then shift mode and three clocks with DATA IN
    ; low, so the register and its position are both moved.
    mov si, calendar
    mov cx, calendar_end - calendar
.calendar:
    lodsb
    out 20h, al
    loop .calendar

    mov cx, 4
    call frames
    ; 1. Timer channel 0 latched; the low byte read now, the high byte later.
    mov byte [es:PHASE], 1
    xor al, al
    out 77h, al
    in al, 71h
    mov [es:PITREAD], al
    mov cx, HOLD
    call frames
    in al, 71h
    mov [es:PITREAD + 1], al

    ; 2. DMA channel 2: two 1024-byte sectors into 3000:0000h.
    mov byte [es:PHASE], 2
    mov al, 06h                 ; channel 2 masked
    out 15h, al
    mov al, 46h                 ; single transfer, device to memory
    out 17h, al
    out 19h, al                 ; flip-flop cleared
    xor al, al
    out 09h, al
    out 09h, al
    mov al, 03h                 ; bank 3
    out 23h, al
    mov al, 0FFh                ; count 07FFh: 2048 bytes
    out 0Bh, al
    mov al, 07h
    out 0Bh, al
    mov al, 02h                 ; channel 2 unmasked
    out 15h, al
    mov si, read_first
    mov di, RESULT1
    mov bx, 03FFh
    call fdc_read
    mov cx, HOLD
    call frames
    mov si, read_second
    mov di, RESULT2
    mov bx, 0FFFFh
    call fdc_read

    ; 3. The retrace interrupt, held in its handler.
    mov byte [es:PHASE], 3
    out 64h, al
    sti
.wait:
    cmp byte [es:HANDLED], 0
    je .wait
    cli

    ; 4. SEEK drive 0 to cylinder 5; its interrupt (IRQ 11 through the
    ; master's IR7) is held in its handler. Then SENSE INTERRUPT STATUS
    ; until the SEEK's end is reported.
    mov byte [es:PHASE], 4
    mov word [es:12h * 4], floppy_irq ; IRQ 10 in the 640 KB mode
    mov [es:12h * 4 + 2], cs
    mov word [es:13h * 4], floppy_irq
    mov [es:13h * 4 + 2], cs
    mov al, 7Fh
    out 02h, al
    mov al, 0F3h
    out 0Ah, al
    mov si, seek
    call fdc_bytes
    sti
.wait_floppy:
    cmp byte [es:SLAVEDONE], 0
    je .wait_floppy
    cli
.sense:
    mov si, sense
    call fdc_bytes
    call fdc_in
    mov [es:SENSED], al
    cmp al, 80h                 ; nothing to report yet
    je .sense
    call fdc_in
    mov [es:SENSED + 1], al
    mov byte [es:PHASE], 5
    mov cx, 2 * HOLD
    call frames

    ; 6. A row of 32 words through the EGC at line 300 (colour 0Ah where the
    ; mask has bits), and a 16-dot pattern through the graphics GDC at line
    ; 320 of plane 0, drawn 3 by 3.
    mov byte [es:PHASE], 6
    mov al, 80h
    out 7Ch, al
    push es
    push 0A800h
    pop es
    mov di, 300 * 80
    mov cx, 32
    mov ax, 0FFFFh
    rep stosw
    pop es
    xor al, al
    out 7Ch, al
    mov si, gdc_pattern
.gdc:
    lodsb                       ; port, 0 at the end
    test al, al
    jz .drawn
    movzx dx, al
    lodsb
.gdc_ready:
    push ax
    in al, 0A0h                 ; FIFO not full
    test al, 02h
    pop ax
    jnz .gdc_ready
    out dx, al
    jmp .gdc
.drawn:
    mov byte [es:PHASE], 7
.idle:
    mov cx, 1
    call frames
    jmp .idle

; Held across HOLD frames with interrupts off, then reads the slave's
; in-service register back before the EOIs (slave, then master); the
; floppy's lines are masked again, so that the SEEK's own interrupt (or a
; READ's, taken first) does not enter it a second time.
floppy_irq:
    push ax
    push cx
    mov cx, HOLD
    call frames
    mov al, 0Bh
    out 08h, al
    in al, 08h
    mov [es:SLAVEISR], al
    mov al, 0Ah
    out 08h, al
    mov al, 0FFh                ; no second floppy interrupt after the IRET
    out 0Ah, al
    mov al, 20h
    out 08h, al
    out 00h, al
    mov byte [es:SLAVEDONE], 1
    pop cx
    pop ax
    iret

; Held across HOLD frames with interrupts off, then reads the in-service
; register back before its EOI.
retrace_irq:
    mov cx, HOLD
    call frames
    mov al, 0Bh
    out 00h, al
    in al, 00h
    mov [es:ISRREAD], al
    mov al, 0Ah
    out 00h, al
    mov al, 20h
    out 00h, al
    mov byte [es:HANDLED], 1
    iret

; Waits for CX retrace starts, counting them and showing the count and phase.
frames:
.off:
    in al, 60h
    test al, 20h
    jnz .off
.on:
    in al, 60h
    test al, 20h
    jz .on
    push cx
    inc word [es:FRAMES]
    mov bx, [es:FRAMES]
    mov dl, [es:PHASE]
    push es
    push 0A000h
    pop es
    xor di, di
    call show_word
    mov bh, dl
    shl bh, 4
    mov cx, 1
    call show_digits
    pop es
    pop cx
    loop frames
    ret

; AL to the keyboard as a command byte; waits for its answer and takes it.
keyboard_command:
    out 41h, al
.answer:
    in al, 43h
    test al, 02h
    jz .answer
    in al, 41h
    ret

; READ DATA with the nine bytes at SI, its seven result bytes to ES:DI.
; The controller shows the sector's bytes and the result alike at its data
; port: DMA channel 2's count reaching BX tells that the data are done.
fdc_read:
    call fdc_bytes
.done:
    out 19h, al
    in al, 0Bh
    mov ah, al
    in al, 0Bh
    xchg al, ah
    cmp ax, bx
    jne .done
    mov cx, 7
.result:
    call fdc_in
    stosb
    loop .result
    ret

; The command at SI (its length first) to the floppy controller.
fdc_bytes:
    lodsb
    movzx cx, al
.byte:
    in al, 90h
    and al, 0C0h
    cmp al, 80h
    jne .byte
    lodsb
    out 92h, al
    loop .byte
    ret

; A result byte from the floppy controller into AL.
fdc_in:
    in al, 90h
    and al, 0C0h
    cmp al, 0C0h
    jne fdc_in
    in al, 92h
    ret

show_word_routine

calendar:
    db 03h, 0Bh, 03h            ; time read
    db 01h, 09h, 01h            ; shift mode
    db 11h, 01h, 11h, 01h, 11h, 01h
calendar_end:
; MFM READ DATA, drive 0 head 0, cylinder 0, N = 3, one sector each.
read_first:
    db 9, 46h, 00h, 0, 0, 1, 3, 1, 1Bh, 0FFh
read_second:
    db 9, 46h, 00h, 0, 0, 2, 3, 2, 1Bh, 0FFh
seek:
    db 3, 0Fh, 00h, 5
; The graphics GDC's pattern draw, as port and byte pairs: replace mode,
; pattern FFFFh, the cursor at line 320 (word 12800), a 16-dot pattern
; figure to the right, drawn.
gdc_pattern:
    db 0A2h, 28h
    db 0A2h, 78h, 0A0h, 0FFh, 0A0h, 0FFh
    db 0A2h, 49h, 0A0h, 00h, 0A0h, 32h, 0A0h, 00h
    db 0A2h, 4Ch, 0A0h, 12h, 0A0h, 00h, 0A0h, 00h, 0A0h, 10h, 0A0h, 00h
    db 0A2h, 6Ch
    db 0
sense:
    db 1, 08h
