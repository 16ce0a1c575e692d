; Initial test firmware, the first program after every power-on and hardware
; reset. It lives in the ROM bank above 1 MB that port 43Dh shows at F8000h
; and is entered at F800:0000 (F800:0004 on EPSON machines, F800:0008 on
; the VM), always with interrupts off. It calls no BIOS service: the only
; ROM at F8000h-FFFFFh while it runs is this bank. It draws straight into
; text VRAM, counts the memory, offers the software DIP-switch screen while
; HELP is held, and hands over to the cold-start path of the main ROM.
;
; The ROM builder patches three places, so their offsets and bytes are
; fixed: the count step word at 16FEh, the block-count decrement
; DEC WORD [BP+6] at 1724h (a trap NOP goes there with fast_memcheck) and
; the 14-byte extended-memory cap at 17A7h (raised from 128 MB with big
; memory configurations).
        bits 16
        cpu 586                     ; CPUID runs only where the flag tests found it
        org 0
%include "layout.inc"

; Pins the bytes between the label `%1` and here to a length: the patches
; overwrite exactly that many bytes.
%macro length_is 2
        times (1 / (($ - %1) == (%2))) - 1 db 0
%endmacro

%define POS(row, col) (((row) * 80 + (col)) * 2)
ATTR_NORMAL     equ 0E1h            ; white, shown
ATTR_REVERSE    equ 0E5h            ; white, reversed
TEXT_SEGMENT    equ 0A000h          ; characters; attributes 2000h above
MEMSW_OFFSET    equ 3FE2h           ; memory switch n at 3FE2h + 4 (n - 1)

; Work frame at SS:BP (SS = 0, in RAM the reset trap has just cleared).
F_ENTRY         equ 0               ; DL at entry: 0 NEC, 1 EPSON, 2 VM
F_REMAIN        equ 6               ; blocks left to count (the patched decrement)
F_TOTAL         equ 8               ; blocks to count
F_WHERE         equ 10              ; VRAM offset of the count
F_SWITCH        equ 12              ; DIP screen: selected memory switch 0-7
F_BIT           equ 13              ; DIP screen: selected bit 0-7
F_TEXT          equ 16              ; 16 bytes of text (CPU vendor)
FRAME_SIZE      equ 32

KEY_UP          equ 3Ah
KEY_LEFT        equ 3Bh
KEY_RIGHT       equ 3Ch
KEY_DOWN        equ 3Dh
KEY_SPACE       equ 34h
KEY_RETURN      equ 1Ch
KEY_HELP        equ 3Fh

        org_at 0000h
        mov dl, 0
        jmp short main
        org_at 0004h
        mov dl, 1
        jmp short main
        org_at 0008h
        mov dl, 2
main:
        cli
        cld
        mov ax, cs
        mov ds, ax
        xor ax, ax
        mov ss, ax
        mov sp, 7C00h
        sub sp, FRAME_SIZE
        mov bp, sp
        mov [bp + F_ENTRY], dl
        mov ax, TEXT_SEGMENT
        mov es, ax
        mov al, 0Dh                 ; master GDC: display on
        out 62h, al

        call clear_screen
        call check_help
        jnc .tests
        call dip_screen
        call clear_screen
.tests:
        mov si, text_title
        mov di, POS(1, 2)
        call put_string
        call show_processor
        call show_clock

        push ds                     ; the sizes the reset left in the work area
        xor ax, ax
        mov ds, ax
        mov al, [0501h]
        and ax, 7
        inc ax                      ; main memory in 128 KB blocks
        mov bl, [0401h]             ; extended memory below 16 MB, 128 KB units
        shr bl, 3
        xor bh, bh                  ; in MB
        mov cx, [0594h]             ; MB above 16 MB
        jcxz .sizes
        add bx, cx
        inc bx
.sizes: pop ds

        push bx
        mov di, POS(6, 2)
        mov si, text_memory
        call put_string
        mov di, POS(6, 20)
        call count_blocks
        mov di, POS(7, 2)
        mov si, text_extended
        call put_string
        pop bx
        mov si, show_note
        call count_extended

        mov cx, 28                  ; about half a second on the screen
        call wait_frames
        mov al, 0Ah                 ; port C bit 5 off: the reset entry takes
        out 37h, al                 ; the cold start instead of coming back here
        mov dx, 043Dh               ; 0000:04F8 unmaps this bank (12h) and
        mov al, 12h                 ; restarts at FFFF:0000
        jmp 0000h:04F8h

; ---- Text output --------------------------------------------------------------

clear_screen:
        xor di, di
        mov cx, 80 * 25
.cell:  mov word [es:di], 0020h
        mov byte [es:di + 2000h], ATTR_NORMAL
        add di, 2
        loop .cell
        ret

; AL at ES:DI with attribute AH; DI to the next cell.
put_char_attr:
        mov [es:di], al
        mov byte [es:di + 1], 0
        mov [es:di + 2000h], ah
        add di, 2
        ret

put_char:
        push ax
        mov ah, ATTR_NORMAL
        call put_char_attr
        pop ax
        ret

; The zero-terminated text at DS:SI from ES:DI on.
put_string:
        push ax
.next:  lodsb
        test al, al
        jz .done
        call put_char
        jmp short .next
.done:  pop ax
        ret

; DX:AX in decimal.
put_decimal:
        push bx
        push cx
        push si
        mov si, 10
        xor cx, cx
.divide:
        mov bx, ax                  ; long division by 10, high word first
        mov ax, dx
        xor dx, dx
        div si
        xchg ax, bx
        div si
        push dx
        inc cx
        mov dx, bx
        mov bx, ax
        or bx, dx
        jnz .divide
.print: pop ax
        add al, '0'
        call put_char
        loop .print
        pop si
        pop cx
        pop bx
        ret

; Message AH of the note table at its place (called through SI).
show_note:
        push si
        push di
        movzx si, ah
        shl si, 2
        mov di, [notes + si]
        mov si, [notes + si + 2]
        call put_string
        pop di
        pop si
        ret

; ---- Processor ------------------------------------------------------------------

show_processor:
        mov di, POS(3, 2)
        mov si, text_processor
        call put_string
        mov si, text_8086
        pushf                       ; 8086 and V30: FLAGS bits 12-15 stay set
        pop ax
        and ax, 0FFFh
        push ax
        popf
        pushf
        pop ax
        and ax, 0F000h
        cmp ax, 0F000h
        je .known
        mov si, text_286            ; 80286 in real mode: they stay clear
        mov ax, 0F000h
        push ax
        popf
        pushf
        pop ax
        test ax, 0F000h
        jz .known
        pushfd                      ; 80386: AC cannot be changed
        pop eax
        mov ecx, eax
        xor eax, 40000h
        push eax
        popfd
        pushfd
        pop eax
        xor eax, ecx
        mov si, text_386
        test eax, 40000h
        jz .restore
        mov eax, ecx                ; 80486 without CPUID: ID cannot be changed
        xor eax, 200000h
        push eax
        popfd
        pushfd
        pop eax
        xor eax, ecx
        mov si, text_486
        test eax, 200000h
        jz .restore
        push ecx
        popfd
        jmp short .cpuid
.restore:
        push ecx
        popfd
.known: push 0002h                  ; interrupts stay off
        popf
        jmp put_string

.cpuid: xor eax, eax
        cpuid
        mov [bp + F_TEXT], ebx
        mov [bp + F_TEXT + 4], edx
        mov [bp + F_TEXT + 8], ecx
        mov byte [bp + F_TEXT + 12], 0
        mov eax, 1
        cpuid
        shr ax, 8
        and ax, 0Fh
        push ax
        mov si, text_cpuid
        call put_string
        push ds                     ; the vendor text on the stack frame
        push ss
        pop ds
        lea si, [bp + F_TEXT]
        call put_string
        pop ds
        mov si, text_family
        call put_string
        pop ax
        xor dx, dx
        jmp put_decimal

; ---- Clock: the answer of the emulator's system port ------------------------

show_clock:
        mov di, POS(4, 2)
        mov si, text_clock
        call put_string
        mov dx, 07EFh
        mov si, text_clock_command
.send:  lodsb
        test al, al
        jz .answer
        out dx, al
        jmp short .send
.answer:
        mov cx, 15
.read:  in al, dx
        test al, al
        jz .done
        call put_char
        loop .read
.done:  ret

; ---- Timing and keyboard ------------------------------------------------------

; Waits for CX starts of the vertical retrace (master GDC status bit 5).
wait_frames:
.low:   in al, 60h
        test al, 20h
        jnz .low
.high:  in al, 60h
        test al, 20h
        jz .high
        loop .low
        ret

; Resets the keyboard, which sends the make code of every key held, and
; watches its bytes for about three frames: carry set when HELP is held.
check_help:
        mov al, 3Ah                 ; keyboard reset line active
        out 43h, al
        mov al, 32h                 ; and released: the keyboard starts over
        out 43h, al
        mov al, 16h                 ; receiver on, errors cleared
        out 43h, al
        mov cx, 3
        mov ah, 20h
.poll:  in al, 43h
        test al, 02h                ; a byte waits
        jz .retrace
        in al, 41h
        cmp al, KEY_HELP
        je .held
.retrace:
        in al, 60h
        and al, 20h
        xchg al, ah
        cmp al, ah
        jae .poll                   ; no retrace start since the last look
        loop .poll
        clc
        ret
.held:  stc
        ret

; The next make code from the keyboard (break codes are skipped).
read_key:
.wait:  in al, 43h
        test al, 02h
        jz .wait
        in al, 41h
        test al, 80h
        jnz .wait
        ret

; ---- Software DIP switches ------------------------------------------------------

dip_screen:
        call clear_screen
        mov si, text_dip_title
        mov di, POS(1, 2)
        call put_string
        mov si, text_dip_help
        mov di, POS(13, 2)
        call put_string
        mov si, text_dip_help2
        mov di, POS(14, 2)
        call put_string
        mov word [bp + F_SWITCH], 0 ; switch 1, bit 0
        mov al, 0Dh                 ; memory switches writable
        out 68h, al
.draw:  call draw_switches
.key:   call read_key
        mov bl, [bp + F_SWITCH]
        mov bh, [bp + F_BIT]
        cmp al, KEY_UP
        jne .not_up
        dec bl
.not_up:
        cmp al, KEY_DOWN
        jne .not_down
        inc bl
.not_down:
        cmp al, KEY_LEFT
        jne .not_left
        inc bh
.not_left:
        cmp al, KEY_RIGHT
        jne .not_right
        dec bh
.not_right:
        and bx, 0707h
        mov [bp + F_SWITCH], bl
        mov [bp + F_BIT], bh
        cmp al, KEY_SPACE
        jne .not_space
        movzx di, bl
        shl di, 2
        mov cl, bh
        mov al, 1
        shl al, cl
        xor [es:MEMSW_OFFSET + di], al
        jmp short .draw
.not_space:
        cmp al, KEY_RETURN
        jne .draw
        mov al, 0Ch                 ; memory switches protected again
        out 68h, al
        ret

; Eight lines "MEMORY SWITCH n  bbbbbbbb", bit 7 first; the selected bit reversed.
draw_switches:
        xor bx, bx
.line:  mov di, bx
        imul di, di, 160
        add di, POS(4, 4)
        mov si, text_switch
        call put_string
        mov al, '1'
        add al, bl
        call put_char
        add di, 4
        movzx si, bl
        shl si, 2
        mov dl, [es:MEMSW_OFFSET + si]
        mov cx, 8
.bit:   mov al, '0'
        shl dl, 1
        adc al, 0
        mov ah, ATTR_NORMAL
        cmp bl, [bp + F_SWITCH]
        jne .plain
        mov dh, cl
        dec dh                      ; the bit this column shows
        cmp dh, [bp + F_BIT]
        jne .plain
        mov ah, ATTR_REVERSE
.plain: call put_char_attr
        loop .bit
        inc bx
        cmp bx, 8
        jb .line
        ret

; ---- Texts ----------------------------------------------------------------------

text_title:         db "Initial Test Firmware", 0
text_processor:     db "PROCESSOR  ", 0
text_8086:          db "8086/V30", 0
text_286:           db "80286", 0
text_386:           db "80386", 0
text_486:           db "80486", 0
text_cpuid:         db "CPUID ", 0
text_family:        db " FAMILY ", 0
text_clock:         db "CLOCK      ", 0
text_clock_command: db "clock", 0
text_memory:        db "MEMORY", 0
text_extended:      db "EXTENDED MEMORY", 0
text_kb:            db " KB", 0
text_cap_note:      db "(counted up to 128 MB)", 0
text_dip_title:     db "SET THE SOFTWARE DIP-SWITCH", 0
text_dip_help:      db "UP/DOWN: SWITCH   LEFT/RIGHT: BIT", 0
text_dip_help2:     db "SPACE: CHANGE THE BIT   RETURN: DONE", 0
text_switch:        db "MEMORY SWITCH ", 0

; Notes shown through SI with AH = note number: VRAM offset, text.
notes:
        times 6 dd 0
        dw POS(7, 36), text_cap_note    ; 6: the extended-memory cap

; ---- Memory count -------------------------------------------------------------------

; Counts AX blocks of 128 KB at ES:DI, showing the running count in KB.
count_blocks:
        mov [bp + F_TOTAL], ax
        mov [bp + F_REMAIN], ax
        mov [bp + F_WHERE], di
        test ax, ax
        jnz count_loop
        jmp show_count

        org_at 16FEh
count_step:
        dw 0080h                    ; blocks per pass x 128; the trap reads it

count_loop:
        call show_count
        jmp short count_next
        ; 1705h-1723h: free
        org_at 1724h
count_next:
        dec word [bp + F_REMAIN]    ; a trap NOP with fast_memcheck
        length_is count_next, 3
        jnz count_loop
        jmp show_count

; The blocks counted so far, in KB, at the place of the count.
show_count:
        mov ax, [bp + F_TOTAL]
        sub ax, [bp + F_REMAIN]
        mov dx, 128
        mul dx
        mov di, [bp + F_WHERE]
        call put_decimal
        push si
        mov si, text_kb
        call put_string
        pop si
        ret

; BX = extended memory in MB, SI = the note routine.
        org_at 17A7h
count_extended:
        cmp bx, strict word 128     ; counted up to 128 MB
        jb .counted
        mov bx, strict word 128
.counted:
        push ax
        mov ah, 6
        call si                     ; the cap note
        length_is count_extended, 14
        pop ax
        mov ax, bx
        shl ax, 3                   ; 8 blocks of 128 KB a MB
        mov di, POS(7, 20)
        jmp count_blocks

        times (1 / (($ - $$) <= 2430h)) - 1 db 0 ; the program must fit its 2430h bytes
