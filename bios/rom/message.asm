; Message routine at E8000h (segment E800h), reached through INT 1Eh when
; nothing boots. Entry 0000h asks for the system disk, entry 0002h says that
; BASIC needs its ROM. Each message is a text VRAM offset, then character
; words ending with 0000h; a word with a high byte is a two-cell kanji.
        bits 16
        cpu 286
        org 0
%include "layout.inc"

        org_at 0000h
        jmp short set_disk
        org_at 0002h
        mov si, message_basic
show:
        push cs
        pop ds
        mov ax, 0A04h               ; CRT mode: 80 x 25
        int 18h
        mov ah, 0Ch                 ; text display on
        int 18h
        mov ah, 16h                 ; clear the text screen
        mov dx, 0E120h
        int 18h
        mov ax, 0A000h
        mov es, ax
        cld
        lodsw
        mov di, ax
.char:  lodsw
        or ax, ax
        jz .halt
        stosw
        test ah, ah
        jz .char
        or al, 80h                  ; right half of the kanji
        stosw
        jmp short .char
.halt:  hlt
        jmp short .halt
set_disk:
        mov si, message_disk
        jmp short show

%macro jis 1-*
%rep %0
        dw ((%1 & 0FFh) << 8) | ((%1 >> 8) - 20h)
%rotate 1
%endrep
%endmacro

message_disk:
        dw 07ACh
        jis 2537h, 2539h, 2546h, 2560h, 2547h, 2523h, 2539h, 252Fh, 2472h
        jis 253Bh, 2543h, 2548h, 2437h, 2446h, 242Fh, 2440h, 2435h, 2424h
        dw 0
message_basic:
        dw 07AEh
        dw 'B', 'A', 'S', 'I', 'C'
        jis 244Eh, 352Fh, 4630h, 244Bh, 244Fh
        dw ' '
        dw 'B', 'I', 'O', 'S', '.', 'R', 'O', 'M'
        jis 242Ch, 492Ch, 4D57h, 2447h, 2439h
        dw 0

        org_at 93h
