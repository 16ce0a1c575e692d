; A list of LIO calls run as a guest program. It first sets the vectors of
; the LIO interrupts from the entry table at F990:0000, then runs the list
; at 0000:0700h: a count word, then 8-byte entries {thunk index, AH, BX,
; AX after the call, flags after the call}. Every call runs with DS = 1000h,
; where the LIO keeps its work record. Loaded at 0000:8000h, run from
; CS = 0800h; the done word goes to 1 at the end.
bits 16
org 0

LIST equ 0700h
DONE equ 06F0h
LIO_DS equ 1000h

start:
    cli
    xor ax, ax
    mov ds, ax
    mov ss, ax
    mov sp, 7000h
    sti
    mov ax, 0F990h
    mov es, ax
    mov cx, [es:0]
    mov si, 4
.vector:
    mov bl, [es:si]
    xor bh, bh
    shl bx, 2
    mov ax, [es:si + 2]
    mov [bx], ax
    mov word [bx + 2], 0F990h
    add si, 4
    loop .vector

    mov si, LIST + 2
    mov cx, [LIST]
.next:
    jcxz .done
    push cx
    push si
    mov al, [si]
    mov ah, 3
    mul ah
    add ax, thunks
    mov di, ax
    mov ah, [si + 1]
    mov al, 0
    mov bx, [si + 2]
    mov dx, LIO_DS
    mov ds, dx
    call di
    pushf
    xor dx, dx
    mov ds, dx
    pop dx
    pop si
    pop cx
    mov [si + 4], ax
    mov [si + 6], dx
    add si, 8
    dec cx
    jmp .next
.done:
    mov word [DONE], 1
.idle:
    jmp .idle

; Thunk k calls INT A0h + k (k = 0-15) or INT CEh (k = 16).
thunks:
%assign n 0A0h
%rep 16
    int n
    ret
%assign n n + 1
%endrep
    int 0CEh
    ret
