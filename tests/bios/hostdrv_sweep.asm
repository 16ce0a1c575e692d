; A boot sector that works the host drive as a DOS redirector would, one
; request every two frames: files opened for reading and writing, several
; searches at once (the root and subfolders, with and without the directory
; bit), reads and writes, a rename and a delete of open files, the searches
; walked on. Each request's carry, AX, CX and 10 bytes of what it found (the
; directory entry, or the data read) go to a log in memory, and the step
; number to the top-left cell of the text screen; after the last step the
; program waits. The files it changes are in a folder no search lists (nor
; the folder holding it), so that every time a search reports is one the
; row's files were given, not the real time of the run.
;
; The DOS structures live in segment DSEG (DOS 5 layout): SDA at 0, CDS at
; 400h, DTA at 500h, the attach block at 600h, the search blocks held
; between find-first and find-next at 700h, the SFTs at 800h, the log at
; 1000h. The request block is at 0000:6000h (SS:BP).
bits 16
cpu 186
org 0

DSEG equ 2000h
SDA_FN1 equ 9Eh
SDA_FN2 equ 11Eh
SDA_SDB equ 19Eh
SDA_ATTR equ 24Dh
SDA_CDS equ 282h
CDS equ 400h
DTA equ 500h
ATTACH equ 600h
SEARCHES equ 700h
SFTS equ 800h
LOG equ 1000h
BLOCK equ 6000h

ADDRESS_PORT equ 0 ; no register tables here
DATA_PORT equ 0
%include "guest_sound.inc"

main:
    mov ah, 0Ch             ; text on
    int 18h
    push DSEG
    pop es
    xor di, di              ; SDA, CDS, DTA, blocks, SFTs: zero
    xor ax, ax
    mov cx, 1000h
    rep stosw
    mov word [es:0Ch], DTA  ; the DTA's far pointer
    mov word [es:0Eh], DSEG
    mov word [es:SDA_CDS], CDS
    mov word [es:SDA_CDS + 2], DSEG
    mov si, device          ; CDS: "\\HOSTDRV\", root length 9
    mov di, CDS
    mov cx, 11
    rep movsb
    mov word [es:CDS + 4Fh], 9
    mov byte [es:ATTACH], 7 ; drive H:, DOS 5, SDA at DSEG:0
    mov word [es:ATTACH + 1], 5
    mov word [es:ATTACH + 5], DSEG
    xor ax, ax
    mov es, ax
    mov word [es:600h], ATTACH
    mov word [es:602h], DSEG
    mov si, open_text
    call send
    mov si, steps
    mov bp, LOG

step:
    push si
    mov cx, 2
    call wait_retraces
    pop si
    lodsb                   ; AL: the subfunction, FFh the end
    cmp al, 0FFh
    je done
    mov bl, al
    lodsb                   ; the search or handle number
    mov bh, al
    lodsb                   ; attribute, open mode or byte count
    mov dl, al
    lodsw                   ; the path(s)
    push si
    push bp
    mov si, ax
    push DSEG
    pop es
    mov di, SDA_FN1
    call name
    mov di, SDA_FN2
    call name
    mov [es:SDA_ATTR], dl
    ; ES:DI of the request: the SFT of handle BH
    mov al, bh
    xor ah, ah
    shl ax, 6
    add ax, SFTS
    mov di, ax
    cmp bl, 16h             ; an open or a create starts a fresh SFT
    je .sft
    cmp bl, 17h
    jne .search
.sft:
    push di
    xor ax, ax
    mov cx, 43
    rep stosb
    pop di
    mov byte [es:di], 1
    mov [es:di + 2], dl
.search:
    cmp bl, 9               ; a write's data in the DTA: its count, repeated
    jne .block
    mov al, dl
    push di
    mov di, DTA
    mov cx, 16
    rep stosb
    pop di
.block:
    mov al, bh              ; SI the search block of search BH
    mov ah, 32
    mul ah
    add ax, SEARCHES
    mov si, ax
    cmp bl, 1Ch             ; find-next: the block back where DOS puts it,
    jne .request            ; the DTA and the SDA's search block
    push ds
    push es
    pop ds
    push di
    mov di, DTA
    mov cx, 21
    rep movsb
    sub si, 21
    mov di, SDA_SDB
    mov cx, 21
    rep movsb
    sub si, 21
    pop di
    pop ds
.request:
    push si
    ; the request block at 0000:6000h: ES DS DI SI BP SP BX DX CX AX IP CS FLAGS
    xor ax, ax
    mov es, ax
    mov word [es:BLOCK], DSEG
    mov [es:BLOCK + 4], di
    xor dh, dh
    mov [es:BLOCK + 16], dx
    mov al, bl
    mov ah, 11h
    mov [es:BLOCK + 18], ax
    mov word [es:BLOCK + 24], 1
    mov bp, BLOCK
    stc
    mov si, intr_text
    call send
    pop si
    pop bp
    ; the log: carry, AX, CX, 12 bytes found
    push DSEG
    pop es
    xor ax, ax
    mov ds, ax
    mov ax, [BLOCK + 24]
    and ax, 1
    mov di, bp
    stosw
    mov ax, [BLOCK + 18]
    stosw
    mov ax, [BLOCK + 16]
    stosw
    push es
    pop ds
    mov cx, 10
    push si
    mov si, SDA_SDB + 21
    cmp bl, 8
    jne .copy
    mov si, DTA
.copy:
    rep movsb
    pop si
    mov bp, di
    ; a search that went on: its block kept for the next find-next
    test byte [es:bp - 16], 1
    jnz .shown
    cmp bl, 1Bh
    je .keep
    cmp bl, 1Ch
    jne .shown
.keep:
    mov di, si
    mov si, SDA_SDB
    mov cx, 21
    rep movsb
.shown:
    mov al, bh              ; the SFT's time and date cleared: a created or
    xor ah, ah              ; written file's are the host's real time, a fact
    shl ax, 6               ; of the run and not of the state
    add ax, SFTS + 0Dh
    mov di, ax
    xor ax, ax
    stosw
    stosw
    push cs
    pop ds
    push 0A000h
    pop es
    mov ax, bp
    sub ax, LOG
    shr ax, 4
    add al, 'A'
    mov [es:0], al
    pop si
    jmp step

done:
    mov cx, 1
    call wait_retraces
    jmp done

; Types the zero-terminated text at DS:SI into the system port.
send:
    mov dx, 07EFh
.next:
    lodsb
    test al, al
    jz .end
    stc                     ; a request is the redirector's only with carry set
    out dx, al
    jmp .next
.end:
    ret

; "\\HOSTDRV" and the zero-terminated path at DS:SI into the 128 bytes at
; ES:DI; SI moves past the path.
name:
    push si
    mov si, device
    mov cx, 9
    rep movsb
    pop si
    mov cx, 119
.copy:
    lodsb
    stosb
    dec cx
    test al, al
    jnz .copy
    xor al, al
    rep stosb
    ret

device: db "\\HOSTDRV\", 0
open_text: db "open_hostdrv", 0
intr_text: db "intr_hostdrv", 0

; Steps: subfunction, search or handle, attribute / mode / count, paths
; (FN1 then FN2, each zero-terminated).
%macro STEP 4
    db %1, %2, %3
    dw %4
%endmacro
steps:
    STEP 16h, 0, 0, p_a          ; A.TXT for reading
    STEP 16h, 1, 2, p_b          ; B.TXT for reading and writing
    STEP 17h, 2, 2, p_new        ; NEW.TXT created
    STEP 1Bh, 0, 16h, p_all      ; the root, folders too
    STEP 1Bh, 1, 10h, p_sub      ; a subfolder with its dots
    STEP 1Bh, 2, 0, p_deep       ; two folders down, files only
    STEP 08h, 0, 3, p_none
    STEP 09h, 1, 4, p_none
    STEP 1Ch, 0, 0, p_none
    STEP 1Ch, 1, 0, p_none
    STEP 1Bh, 3, 16h, p_subtxt   ; a fourth search, in the subfolder
    STEP 09h, 2, 5, p_none
    STEP 11h, 0, 0, p_rename     ; B.TXT, open, renamed
    STEP 1Ch, 2, 0, p_none
    STEP 09h, 1, 2, p_none       ; written under its new name
    STEP 1Ch, 3, 0, p_none
    STEP 1Ch, 0, 0, p_none
    STEP 1Ch, 1, 0, p_none
    STEP 17h, 3, 2, p_b          ; a new B.TXT: not the renamed one
    STEP 09h, 3, 6, p_none
    STEP 1Ch, 0, 0, p_none
    STEP 1Ch, 2, 0, p_none
    STEP 1Ch, 1, 0, p_none
    STEP 09h, 1, 3, p_none
    STEP 1Ch, 0, 0, p_none
    STEP 1Ch, 3, 0, p_none
    STEP 06h, 2, 0, p_none
    STEP 1Ch, 0, 0, p_none
    STEP 1Ch, 1, 0, p_none
    STEP 06h, 1, 0, p_none
    STEP 1Ch, 0, 0, p_none
    STEP 1Ch, 0, 0, p_none
    STEP 1Ch, 0, 0, p_none
    STEP 06h, 3, 0, p_none
    ; Last, A.TXT deleted while open: the handle reads on until it is
    ; closed, which a load cannot give it back (the host file is gone).
    STEP 13h, 0, 0, p_a
    STEP 08h, 0, 2, p_none
    STEP 06h, 0, 0, p_none
    db 0FFh

p_a: db "\X\W\A.TXT", 0, 0
p_b: db "\X\W\B.TXT", 0, 0
p_new: db "\X\W\NEW.TXT", 0, 0
p_all: db "\*.*", 0, 0
p_sub: db "\SUB\*.*", 0, 0
p_deep: db "\SUB\DEEP\*.*", 0, 0
p_subtxt: db "\SUB\*.TXT", 0, 0
p_rename: db "\X\W\B.TXT", 0, "\X\W\B2.TXT", 0
p_none: db 0, 0
