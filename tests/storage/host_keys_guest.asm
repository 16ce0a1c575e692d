; A boot sector that echoes the keys it reads (INT 18h AH=00h, which waits
; for one) along text row 0: a key that gives a printable character shows
; it, any other key its scan code in hex between angle brackets.
bits 16
cpu 8086
org 0

    cli
    xor ax, ax
    mov ss, ax
    mov sp, 7C00h
    mov ax, 0A000h
    mov es, ax
    xor di, di
    cld
    sti
next:
    mov ah, 00h
    int 18h
    cmp al, 20h
    jb .code
    cmp al, 7Fh
    jae .code
    call put
    jmp next
.code:
    mov bl, ah
    mov al, '<'
    call put
    mov al, bl
    mov cl, 4
    shr al, cl
    call hex
    mov al, bl
    and al, 0Fh
    call hex
    mov al, '>'
    call put
    jmp next

; AL (0-15) as a hex digit.
hex:
    add al, '0'
    cmp al, '9'
    jbe put
    add al, 'A' - '9' - 1
; AL in white at ES:DI, then on to the next cell.
put:
    xor ah, ah
    mov [es:di], ax
    mov byte [es:di + 2000h], 0E1h
    add di, 2
    ret
