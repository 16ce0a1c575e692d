; The accelerator's guest program of the frame tests: the initial program
; loader of a 2HD boot floppy (loaded at 1FC0:0000). On a MELCO WSN-A4F
; (board ports at base 2) it sets a 640 x 480 mode of the depth the test put
; in the parameter bytes below, programs the palette, fills video memory
; through the bank window at E0000h, shows "WAB FRAMES" on text row 0 and
; turns the relay on through port FACh. With the relay-off byte set it turns
; the relay off again a few retraces later, giving the PC-98 screen back.
;
; Video memory byte A = bank x 8000h + o (o < 8000h) holds
; (low byte of o XOR high byte of o) + bank; palette entry i is
; (i >> 2, i AND 3Fh, NOT i AND 3Fh).
        bits 16
        cpu 386
        org 0

%include "wab_mode.inc"

GDC_STATUS      equ 60h             ; bit 5: vertical retrace
TEXT_SEGMENT    equ 0A000h

start:  jmp short entry
        nop
; Parameters, patched by the test.
p_sr07:     db 01h                  ; SR07h: extended mode and depth
p_cr13:     db 50h                  ; CR13h: line offset / 8
hidden_dac: db 00h                  ; the hidden DAC (15 or 16 bpp)
banks:      db 10                   ; 32 KiB banks to fill
relay_off:  db 0                    ; non-zero: relay off again

entry:  start_640x480

        ; The hidden DAC answers the fifth read of 3C6h in a row.
        mov dx, DAC_WRITE_INDEX
        in al, dx
        mov dx, DAC_MASK
        mov cx, 4
.peek:  in al, dx
        loop .peek
        mov al, [hidden_dac]
        out dx, al

        ramp_palette

        mov ax, BANK_SEGMENT
        mov es, ax
        xor bl, bl
.bank:  mov dx, GR_INDEX
        mov ah, 09h                 ; bank 0 offset, in 16 KiB units
        mov al, bl
        shl al, 1
        call set_reg
        xor di, di
.byte:  mov ax, di
        xor al, ah
        add al, bl
        stosb
        cmp di, 8000h
        jb .byte
        inc bl
        cmp bl, [banks]
        jb .bank

        ; Row 0 of the PC-98 text screen, shown with the text display on.
        mov ax, TEXT_SEGMENT
        mov es, ax
        xor di, di
        mov si, message
.char:  lodsb
        or al, al
        jz .shown
        xor ah, ah
        stosw
        jmp short .char
.shown: mov ah, 0Ch
        int 18h

        mov dx, RELAY
        mov al, 1
        out dx, al
        cmp byte [relay_off], 0
        je halt
        mov cx, 4                   ; a few frames of the accelerator first
.frame: in al, GDC_STATUS
        test al, 20h
        jnz .frame
.sync:  in al, GDC_STATUS
        test al, 20h
        jz .sync
        loop .frame
        mov dx, RELAY
        xor al, al
        out dx, al

halt:   hlt
        jmp short halt

        set_reg_routine

message:
        db "WAB FRAMES", 0

        times 1024 - ($ - $$) db 0
