; The save/load sweep's disk guests: a boot sector that works a disk every
; frame and shows a frame count and the last status on text row 0. Built
; in four forms:
;   (default)  floppy: writes two sectors of a track through INT 1Bh, and
;              with p_format set formats every other track it visits (the
;              same layout, a new fill byte) first;
;   -DHDD_BIOS hard disk (SASI/IDE or SCSI DA/UA) written through INT 1Bh;
;   -DIDE      the IDE disk of bank 0 written through the task file, one
;              sector a frame of a four-sector WRITE SECTORS, so a stop finds
;              the drive waiting for data;
;   -DATAPI    the IDE CD-ROM (bank 1, master) read with READ(10), one
;              2048-byte sector a frame of a four-sector command, each
;              sector's word sum kept in a table at 0000:0600h.
bits 16
cpu 386
org 0

%include "sweep_guest.inc"

    jmp short entry
    nop
; Parameters (offset 3), patched by the test.
p_daua:      db 91h ; DA/UA of the disk worked
p_n:         db 3   ; floppy: sector length code
p_sectors:   db 8   ; sectors a track (hard disk: sectors written over)
p_format:    db 0   ; floppy: 1 formats every other track it visits
p_tracks:    db 8   ; tracks (hard disk: cylinders) written over
p_size:      dw 256 ; hard disk: bytes a sector

BUFFER equ 2000h    ; segment of the data written or read
IDS equ 8000h       ; offset in it of the format's ID table
SUMS equ 0600h      ; ATAPI: a word sum a sector read
BANK_SELECT equ 432h
DATA equ 640h
COUNT equ 644h
SECTOR equ 646h
CYLINDER_LOW equ 648h
CYLINDER_HIGH equ 64Ah
DEVICE_HEAD equ 64Ch
COMMAND equ 64Eh
ALT_STATUS equ 74Ch
BSY equ 80h
DRQ equ 08h
ERR equ 01h

entry:
    cli
    xor ax, ax
    mov ss, ax
    mov sp, 7C00h
    push cs
    pop ds
    cld
    sti
%ifdef ATAPI
    mov dx, BANK_SELECT
    mov al, 1
    out dx, al
    mov dx, DEVICE_HEAD
    mov al, 0A0h
    out dx, al
.ready:                     ; past the newly inserted disc's report
    mov si, test_unit_ready
    call packet
    call wait_done
    test al, ERR
    jnz .ready
%endif
frame:
    mov cx, 1
    call wait_retraces
    inc word [count]
    call fill
    call step
    mov [status], al
    call show
    jmp frame

; The buffer's first 4 KB: byte i = count x 3 + i + i / 256.
fill:
    push BUFFER
    pop es
    xor di, di
    mov ax, [count]
    imul ax, ax, 3
    mov cx, 4096
.byte:
    stosb
    inc al
    test di, 0FFh
    jnz .same
    inc al
.same:
    loop .byte
    ret

; AX = count / 5, DX = count mod 5; ZF set on the command frame (DX = 1).
count_by_five:
    mov ax, [count]
    xor dx, dx
    mov bx, 5
    div bx
    cmp dx, 1
    ret

%ifdef HDD_BIOS
; Two sectors at cylinder count mod p_tracks, sector count mod p_sectors.
step:
    mov ax, [count]
    xor dx, dx
    movzx bx, byte [p_tracks]
    div bx
    mov cx, dx
    mov ax, [count]
    xor dx, dx
    movzx bx, byte [p_sectors]
    div bx                  ; DL: the sector, DH: head 0
    mov bx, [p_size]
    shl bx, 1
    xor bp, bp
    mov ah, 05h
    mov al, [p_daua]
    int 1Bh
    mov al, ah
    ret
%elifdef IDE
; Frame 1 mod 5 sends WRITE SECTORS of four sectors at LBA (count / 5) x 4;
; the next four frames one sector each.
step:
    mov dx, BANK_SELECT
    xor al, al
    out dx, al
    call count_by_five
    jne .data
    shl ax, 2
    mov bx, ax
    mov dx, DEVICE_HEAD
    mov al, 0E0h            ; LBA, master
    out dx, al
    mov dx, COUNT
    mov al, 4
    out dx, al
    mov dx, SECTOR
    mov al, bl
    out dx, al
    mov dx, CYLINDER_LOW
    mov al, bh
    out dx, al
    mov dx, CYLINDER_HIGH
    xor al, al
    out dx, al
    mov dx, COMMAND
    mov al, 30h
    out dx, al
    mov al, 0FFh
    ret
.data:
    mov dx, ALT_STATUS
    in al, dx
    test al, DRQ
    jz .done
    push ds
    push BUFFER
    pop ds
    xor si, si
    mov dx, DATA
    mov cx, 256
    rep outsw
    pop ds
    mov dx, ALT_STATUS
.busy:
    in al, dx
    test al, BSY
    jnz .busy
.done:
    ret
%elifdef ATAPI
; Frame 1 mod 5 sends READ(10) of four sectors from LBA 16 + (count / 5) mod 8;
; the next four frames take one sector each.
step:
    call count_by_five
    jne .data
    and al, 7
    add al, 16
    mov [read10 + 5], al
    mov si, read10
    call packet
    mov al, 0FFh
    ret
.data:
    mov dx, ALT_STATUS
.busy:
    in al, dx
    test al, BSY
    jnz .busy
    test al, DRQ
    jz .done
    mov dx, CYLINDER_LOW    ; the byte count of this block
    in al, dx
    mov cl, al
    mov dx, CYLINDER_HIGH
    in al, dx
    mov ch, al
    shr cx, 1
    mov dx, DATA
    xor bx, bx
.word:
    in ax, dx
    add bx, ax
    loop .word
    mov di, [count]
    and di, 0FFh
    shl di, 1
    push ds
    push 0
    pop ds
    mov [SUMS + di], bx
    pop ds
    mov dx, ALT_STATUS
    in al, dx
.done:
    ret

; Sends the twelve command bytes at DS:SI.
packet:
    mov dx, COMMAND
    mov al, 0A0h
    out dx, al
    mov dx, ALT_STATUS
.wait_drq:
    in al, dx
    test al, BSY
    jnz .wait_drq
    test al, DRQ
    jz .wait_drq
    mov dx, DATA
    mov cx, 6
    rep outsw
    ret

wait_done:
    mov dx, ALT_STATUS
.busy:
    in al, dx
    test al, BSY
    jnz .busy
    ret

test_unit_ready:
    db 00h, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
read10:
    db 28h, 0, 0, 0, 0, 16, 0, 0, 4, 0, 0, 0
%else
; Track t = ((count + 1) / 2) mod p_tracks: with p_format, an odd count
; formats it (fill byte: the count's low byte) and the next count writes
; it; two sectors from sector 1 + count mod (p_sectors - 1).
step:
    mov ax, [count]
    inc ax
    shr ax, 1
    xor dx, dx
    movzx bx, byte [p_tracks]
    div bx
    mov cl, dl
    shr cl, 1               ; cylinder
    mov dh, dl
    and dh, 1               ; head
    mov ch, [p_n]
    test byte [p_format], 1
    jz .write
    test byte [count], 1
    jz .write
    ; The ID table C, H, R, N for every sector.
    mov di, IDS
    movzx bx, byte [p_sectors]
    mov al, 1
.id:
    mov [es:di], cl
    mov [es:di + 1], dh
    mov [es:di + 2], al
    mov [es:di + 3], ch
    add di, 4
    inc al
    dec bx
    jnz .id
    movzx bx, byte [p_sectors]
    shl bx, 2
    mov bp, IDS
    mov dl, [count]
    mov ah, 5Dh             ; seek, MFM, format a track
    mov al, [p_daua]
    int 1Bh
    mov al, ah
    ret
.write:
    push dx
    mov ax, [count]
    xor dx, dx
    movzx bx, byte [p_sectors]
    dec bx
    div bx
    inc dl                  ; the first sector
    mov al, dl
    pop dx
    mov dl, al
    mov bx, 256
    push cx
    mov cl, ch
    shl bx, cl              ; two sectors: 256 << N
    pop cx
    xor bp, bp
    mov ah, 55h             ; seek, MFM, write
    mov al, [p_daua]
    int 1Bh
    mov al, ah
    ret
%endif

; The count and the status as hex on text row 0.
show:
    push 0A000h
    pop es
    xor di, di
    mov bx, [count]
    call show_word
    add di, 2
    mov bh, [status]
    mov cx, 2
    jmp show_digits

show_word_routine

%include "retrace.inc"

count: dw 0
status: db 0
