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

SR_INDEX        equ 44E2h           ; 3C4h
DAC_MASK        equ 46E2h           ; 3C6h: the hidden DAC behind it
DAC_WRITE_INDEX equ 48E2h           ; 3C8h
DAC_DATA        equ 49E2h           ; 3C9h
MISC_OUTPUT     equ 42E2h           ; 3C2h
GR_INDEX        equ 4EE2h           ; 3CEh
CR_INDEX        equ 54E2h           ; 3D4h (colour, with misc output bit 0)
RELAY           equ 0FACh
GDC_STATUS      equ 60h             ; bit 5: vertical retrace
BANK_SEGMENT    equ 0E000h
TEXT_SEGMENT    equ 0A000h
STACK_TOP       equ 7C00h

start:  jmp short entry
        nop
; Parameters, patched by the test.
p_sr07:     db 01h                  ; SR07h: extended mode and depth
p_cr13:     db 50h                  ; CR13h: line offset / 8
hidden_dac: db 00h                  ; the hidden DAC (15 or 16 bpp)
banks:      db 10                   ; 32 KiB banks to fill
relay_off:  db 0                    ; non-zero: relay off again

; Index register DX (data port 100h above) = AH, then AL.
%macro reg 3
        mov dx, %1
        mov ax, (%2 << 8) | %3
        call set_reg
%endmacro

entry:  cli
        xor ax, ax
        mov ss, ax
        mov sp, STACK_TOP
        push cs
        pop ds
        sti
        cld

        mov dx, MISC_OUTPUT
        mov al, 01h
        out dx, al
        reg SR_INDEX, 06h, 12h      ; extensions unlocked
        reg CR_INDEX, 01h, 4Fh      ; 640 wide
        reg CR_INDEX, 12h, 0DFh     ; 480 rows, bit 8 in CR07h bit 1
        reg CR_INDEX, 07h, 02h
        reg CR_INDEX, 0Ch, 00h      ; start address 0
        reg CR_INDEX, 0Dh, 00h
        reg CR_INDEX, 1Bh, 00h
        reg CR_INDEX, 1Dh, 00h
        reg SR_INDEX, 12h, 00h      ; no hardware cursor
        reg GR_INDEX, 0Bh, 20h      ; one bank, 16 KiB granularity
        mov dx, CR_INDEX
        mov ah, 13h
        mov al, [p_cr13]
        call set_reg
        mov dx, SR_INDEX
        mov ah, 07h
        mov al, [p_sr07]
        call set_reg

        ; The hidden DAC answers the fifth read of 3C6h in a row.
        mov dx, DAC_WRITE_INDEX
        in al, dx
        mov dx, DAC_MASK
        mov cx, 4
.peek:  in al, dx
        loop .peek
        mov al, [hidden_dac]
        out dx, al

        mov dx, DAC_WRITE_INDEX
        xor al, al
        out dx, al
        mov dx, DAC_DATA
        xor cx, cx
.entry: mov al, cl
        shr al, 2
        out dx, al
        mov al, cl
        and al, 3Fh
        out dx, al
        mov al, cl
        not al
        and al, 3Fh
        out dx, al
        inc cl
        jnz .entry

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

; AH to the index port DX, AL to the data port above it.
set_reg:
        xchg al, ah
        out dx, al
        inc dh
        xchg al, ah
        out dx, al
        ret

message:
        db "WAB FRAMES", 0

        times 1024 - ($ - $$) db 0
