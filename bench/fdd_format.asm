; Formats a whole 2HD disk in drive 1 through the disk BIOS: 77 cylinders x
; 2 heads, each track 8 sectors of 1024 bytes (FORMAT TRACK with seek, MFM).
; The word at 0000:0600h counts the tracks done, the word at 0000:0604h the
; calls that failed; with the byte at 0000:0602h non-zero each FORMAT waits
; for the next vertical retrace first (one track per frame). Loaded at
; 0000:8000h, run from CS = 0800h once the BIOS has started.
bits 16
org 0

TRACKS equ 0600h
PACED equ 0602h
FAILED equ 0604h
IDS equ 0700h

start:
    xor ax, ax
    mov ds, ax
    mov es, ax
    mov ss, ax
    mov sp, 7000h
    sti
    xor si, si                   ; track: cylinder * 2 + head
track:
    cmp byte [PACED], 0
    je .ids
.display:
    in al, 60h
    test al, 20h
    jnz .display
.retrace:
    in al, 60h
    test al, 20h
    jz .retrace
.ids:
    mov di, IDS
    mov dx, si
    shr dx, 1                    ; cylinder
    mov bx, si
    and bx, 1                    ; head
    mov cl, 1
.id:
    mov [di], dl
    mov [di + 1], bl
    mov [di + 2], cl
    mov byte [di + 3], 3
    add di, 4
    inc cl
    cmp cl, 9
    jb .id
    mov ax, 5D91h                ; FORMAT TRACK, MFM, seek: drive 1 of the 1 MB drives
    mov cx, si
    shr cx, 1
    mov ch, 3                    ; N = 3, CL = cylinder
    mov dh, bl                   ; head
    mov dl, 0E5h                 ; fill byte
    mov bx, 32                   ; 8 IDs
    mov bp, IDS
    int 1Bh
    jnc .done
    inc word [FAILED]
.done:
    inc si
    mov [TRACKS], si
    cmp si, 154
    jb track
idle:
    jmp idle
