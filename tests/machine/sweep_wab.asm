; The save/load sweep's accelerator guest, started by the loader at
; 0000:8000h (CS = 0800h). On a MELCO WSN-A4F it sets 640 x 480 at 8 bits,
; turns the relay on, and every frame
;   1. fills a 64 x 32 rectangle with the count as its colour, at a place
;      that moves with the count (a pattern colour expansion of all ones);
;   2. starts a 32 x 8 text expansion from system memory and feeds it half
;      its 32 bytes through the bank window before the vertical retrace and
;      half after, so that a stop finds the BitBLT waiting for data;
;      (with -DREAD: reads 32 x 8 pixels of the rectangle back to system
;      memory through the bank window instead, half before and half after,
;      and turns the relay off at the 40th frame);
;   3. moves the 320 x 40 band at row 301 one row up (screen to screen).
; The count shows on text row 0 (relay off it would be the picture).
        bits 16
        cpu 386
        org 0

%include "sweep_guest.inc"

%include "wab_mode.inc"

SCRATCH_BANK    equ 0C0h            ; 300000h in 16 KiB units: the pattern
SCRATCH         equ 300000h

start:
        start_640x480
        ramp_palette
        ; The all-ones pattern at 300000h.
        reg GR_INDEX, 09h, SCRATCH_BANK
        push BANK_SEGMENT
        pop es
        xor di, di
        mov eax, 0FFFFFFFFh
        stosd
        stosd
        reg GR_INDEX, 09h, 00h
        mov dx, RELAY
        mov al, 1
        out dx, al

frame:
        inc word [count]
        call show
        ; 1: the fill, at ((count x 8) mod 576, (count x 4) mod 448).
        mov ax, [count]
        mov [fill + 2 * 1 + 1], al          ; foreground colour
        imul ax, ax, 8
        xor dx, dx
        mov bx, 576
        div bx
        mov bx, dx
        mov ax, [count]
        shl ax, 2
        xor dx, dx
        mov cx, 448
        div cx
        imul eax, edx, 640
        movzx ebx, bx
        add eax, ebx
        mov [fill_at], eax
        mov si, fill
        call start_blt
%ifdef READ
        ; 2: 32 x 8 pixels of the rectangle just filled read back into
        ; readback, half before the retrace and half after.
        mov eax, [fill_at]
        mov [read + 4 * 2 + 6 * 2 + 1], al ; GR2Ch-2Eh: the source
        mov [read + 4 * 2 + 7 * 2 + 1], ah
        shr eax, 16
        mov [read + 4 * 2 + 8 * 2 + 1], al
        xor eax, eax
        mov si, read
        call start_blt
        push BANK_SEGMENT
        pop es
        xor si, si
        mov di, readback
        mov cx, 128
        call take
        mov cx, 1
        call wait_retraces
        mov cx, 128
        call take
%else
        ; 2: the text, at (count mod 600, 420).
        mov ax, [count]
        xor dx, dx
        mov bx, 600
        div bx
        movzx eax, dx
        add eax, 420 * 640
        mov si, text
        call start_blt
        push BANK_SEGMENT
        pop es
        xor di, di
        mov si, glyphs
        mov cx, 16
        rep movsb
        mov cx, 1
        call wait_retraces
        mov cx, 16
        rep movsb
%endif
        ; 3: the band one row up.
        mov eax, 300 * 640
        mov si, band
        call start_blt
%ifdef READ
        ; From the 40th frame the PC-98 screen shows instead.
        cmp word [count], 40
        jne frame
        mov dx, RELAY
        xor al, al
        out dx, al
%endif
        jmp frame

; The register pairs at SI (index, value; FFh ends), then the destination
; address EAX into GR28h-2Ah and the start.
start_blt:
        push eax
        mov dx, GR_INDEX
.pair:  lodsw
        cmp al, 0FFh
        je .address
        xchg al, ah
        call set_reg
        jmp .pair
.address:
        pop ecx
        mov ah, 28h
        mov al, cl
        call set_reg
        inc ah
        mov al, ch
        call set_reg
        shr ecx, 16
        inc ah
        mov al, cl
        call set_reg
        mov ax, 3102h
        call set_reg
        ret

        set_reg_routine

%ifdef READ
; CX bytes of the transfer from ES:SI into DS:DI, each also folded into
; read_sum (which, unlike the buffer, keeps what every frame read).
take:   mov al, [es:si]
        inc si
        mov [di], al
        inc di
        movzx eax, al           ; read_sum = read_sum x 33 + byte
        imul ebx, [read_sum], 33
        add eax, ebx
        mov [read_sum], eax
        loop take
        ret
%endif

; The count as hex on text row 0.
show:
        push 0A000h
        pop es
        xor di, di
        mov bx, [count]
        jmp show_word

show_word_routine
%include "retrace.inc"

; Register pairs of each operation: colours, width - 1, height - 1, the
; pitches, the source, the mode and the raster operation.
fill:   db 00h, 00h, 01h, 00h
        db 20h, 63, 21h, 0, 22h, 31, 23h, 0
        db 24h, 80h, 25h, 02h, 26h, 80h, 27h, 02h
        db 2Ch, 00h, 2Dh, 00h, 2Eh, 30h
        db 30h, 0C0h, 32h, 0Dh, 0FFh, 0
text:   db 00h, 23h, 01h, 0FEh
        db 20h, 31, 21h, 0, 22h, 7, 23h, 0
        db 24h, 80h, 25h, 02h, 26h, 80h, 27h, 02h
        db 2Ch, 00h, 2Dh, 00h, 2Eh, 00h
        db 30h, 84h, 32h, 0Dh, 0FFh, 0
band:   db 20h, 3Fh, 21h, 01h, 22h, 39, 23h, 0
        db 24h, 80h, 25h, 02h, 26h, 80h, 27h, 02h
        db 2Ch, 80h, 2Dh, 0F0h, 2Eh, 02h    ; 301 x 640
        db 30h, 00h, 32h, 0Dh, 0FFh, 0
read:   db 00h, 00h, 01h, 00h
        db 20h, 31, 21h, 0, 22h, 7, 23h, 0
        db 24h, 80h, 25h, 02h, 26h, 80h, 27h, 02h
        db 2Ch, 00h, 2Dh, 00h, 2Eh, 00h
        db 30h, 02h, 32h, 0Dh, 0FFh, 0
glyphs: db 0C3h, 7Eh, 18h, 0A5h      ; 32 x 8, one bit a pixel
        db 81h, 3Ch, 24h, 5Ah
        db 0E7h, 18h, 66h, 0A5h
        db 81h, 0FFh, 00h, 5Ah
        db 99h, 0C3h, 3Ch, 0A5h
        db 81h, 66h, 42h, 5Ah
        db 0BDh, 24h, 99h, 0A5h
        db 0C3h, 7Eh, 0FFh, 5Ah
count:  dw 0
p_sr07: db 01h
p_cr13: db 50h
fill_at: dd 0
read_sum: dd 0
readback: times 256 db 0
