; The BitBLT engine's guest program: the initial program loader of a 2HD
; boot floppy (loaded at 1FC0:0000). On a MELCO WSN-A4F (board ports at
; base 2) it sets a 640 x 480 mode of the depth the test put in the
; parameter bytes below, and draws only with the BitBLT engine:
;   1. the whole screen filled with colour 0 (pattern colour expansion of an
;      all-ones pattern: a solid fill),
;   2. a 128 x 64 rectangle at (16, 16) filled with colour 1,
;   3. 32 x 8 pixels of text at (200, 16) expanded from the glyph bytes below
;      into colour 2 on colour 3, sent from system memory through the bank
;      window,
;   4. a 160 x 96 area at (300, 200) filled with an 8 x 8 pattern whose
;      pixel i (row-major) is the low bytes of pattern_add + i x pattern_mul,
;   5. rows 120-319 scrolled up to row 100 (a screen-to-screen copy).
; Then it turns the relay on.
        bits 16
        cpu 386
        org 0

%include "wab_mode.inc"

SCRATCH_BANK    equ 0C0h            ; 300000h in 16 KiB units: the patterns
SCRATCH         equ 300000h
SOLID_PATTERN   equ SCRATCH
COLOUR_PATTERN  equ SCRATCH + 100h

start:  jmp short entry
        nop
; Parameters, patched by the test (offsets 3-31).
p_sr07:         db 01h              ; SR07h: extended mode and depth
p_cr13:         db 50h              ; CR13h: line offset / 8
p_depth:        db 00h              ; GR30h bits 4-5
p_shift:        db 0                ; log2 of the bytes per pixel
colours:        dd 11h, 0C4h, 0FEh, 23h
pattern_mul:    dd 3
pattern_add:    dd 20h
        times 32 - ($ - $$) db 0
; Offset 32: the text, 4 bytes a line, 8 lines.
glyphs:         db 0FFh, 81h, 3Ch, 00h
                db 80h, 42h, 66h, 18h
                db 80h, 24h, 0C3h, 24h
                db 0F0h, 18h, 81h, 42h
                db 80h, 18h, 81h, 81h
                db 80h, 24h, 0C3h, 42h
                db 80h, 42h, 66h, 24h
                db 0FFh, 81h, 3Ch, 18h

entry:  start_640x480

        ramp_palette

        ; The patterns, through the bank window at 300000h.
        reg GR_INDEX, 09h, SCRATCH_BANK
        mov ax, BANK_SEGMENT
        mov es, ax
        xor di, di
        mov eax, 0FFFFFFFFh
        stosd
        stosd
        mov di, 100h
        mov eax, [pattern_add]
        mov cx, 64
.pixel: cmp byte [p_shift], 0
        jne .wide
        stosb
        jmp short .next
.wide:  stosd
.next:  add eax, [pattern_mul]
        loop .pixel
        reg GR_INDEX, 09h, 00h

        ; 1 and 2: solid fills.
        mov si, op_screen
        mov bx, colours
        call blt
        mov si, op_rectangle
        mov bx, colours + 4
        call blt
        ; 3: text from system memory, 4 bytes a line into the bank window.
        mov si, op_text
        mov bx, colours + 8
        call blt
        mov si, glyphs
        xor di, di
        mov cx, 32
        rep movsb
        ; 4 and 5: pattern fill and scroll.
        mov si, op_pattern
        call blt
        mov si, op_scroll
        call blt

        mov dx, RELAY
        mov al, 1
        out dx, al
halt:   hlt
        jmp short halt

; One operation from the descriptor at SI: x, y, width, height (pixels),
; source (a dword: an address when at or above SCRATCH, else y x 640 + x
; in pixels), GR30h mode without the depth, GR32h; colours (foreground,
; background) from BX. Both pitches are one screen row.
OP_X    equ 0
OP_Y    equ 2
OP_W    equ 4
OP_H    equ 6
OP_SRC  equ 8
OP_MODE equ 12
OP_ROP  equ 13

blt:    mov ecx, [bx]
        mov ah, 01h
        call colour
        mov ecx, [bx + 4]
        mov ah, 00h
        call colour
        movzx eax, word [si + OP_W]
        call scale
        dec eax
        mov [value], eax
        mov ah, 20h
        call gr_word
        movzx eax, word [si + OP_H]
        dec eax
        mov [value], eax
        mov ah, 22h
        call gr_word
        mov eax, 640
        call scale
        mov [value], eax
        mov ah, 24h
        call gr_word
        mov ah, 26h
        call gr_word
        mov eax, [si + OP_SRC]
        cmp eax, SCRATCH
        jae .src
        call scale
.src:   mov [value], eax
        mov ah, 2Ch
        call gr_address
        movzx edx, word [si + OP_Y]
        movzx eax, word [si + OP_X]
        call linear
        mov [value], eax
        mov ah, 28h
        call gr_address
        mov dx, GR_INDEX
        mov al, [si + OP_MODE]
        or al, [p_depth]
        mov ah, 30h
        call set_reg
        mov al, [si + OP_ROP]
        mov ah, 32h
        call set_reg
        mov ax, 3102h               ; start
        call set_reg
        ret

; EAX in bytes: shifted left by the depth's shift.
scale:  push cx
        mov cl, [p_shift]
        shl eax, cl
        pop cx
        ret

; EAX = (EDX x 640 + EAX) in bytes.
linear: imul edx, edx, 640
        add eax, edx
        jmp scale

; Colour ECX, byte 0 to GR index AH, bytes 1-3 to AH + 10h, 12h, 14h.
colour: mov dx, GR_INDEX
        mov al, cl
        call set_reg
        add ah, 10h
        mov al, ch
        call set_reg
        shr ecx, 16
        add ah, 2
        mov al, cl
        call set_reg
        add ah, 2
        mov al, ch
        call set_reg
        ret

; [value] bits 0-15 to GR index AH and AH + 1 (gr_address: bits 16-23 to AH + 2).
gr_word:
        mov dx, GR_INDEX
        mov al, [value]
        call set_reg
        inc ah
        mov al, [value + 1]
        call set_reg
        ret
gr_address:
        call gr_word
        inc ah
        mov al, [value + 2]
        call set_reg
        ret

        set_reg_routine

value:          dd 0
op_screen:      dw 0, 0, 640, 480
                dd SOLID_PATTERN
                db 0C0h, 0Dh
op_rectangle:   dw 16, 16, 128, 64
                dd SOLID_PATTERN
                db 0C0h, 0Dh
op_text:        dw 200, 16, 32, 8
                dd 0
                db 84h, 0Dh
op_pattern:     dw 300, 200, 160, 96
                dd COLOUR_PATTERN
                db 40h, 0Dh
op_scroll:      dw 0, 100, 640, 200
                dd 120 * 640
                db 00h, 0Dh

        times 1024 - ($ - $$) db 0
