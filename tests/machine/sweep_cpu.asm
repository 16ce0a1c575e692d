; A boot sector that keeps the processor's protected-mode state busy: it
; moves itself to 0000:8000h, enters 32-bit protected mode with paging (the
; first 4 MB mapped to themselves through tables at 30000h), turns on the
; x87 and SSE, and from then on, once a frame, carries a value on the x87
; stack (x = 2 sin(pi x), never stored between frames) and four in XMM0
; (x = x m + b), counts the frames in paged memory, and shows all three in
; hex on text row 0. Needs a processor with SSE.
; Assembled with -DVM86 it then leaves for virtual-8086 mode (IOPL 3, no
; interrupts) and does the same once a frame from there, on text row 1.
bits 16
org 0

BASE equ 8000h
SCRATCH equ 9000h
TEXT equ 0A0000h

    cli
    xor ax, ax
    mov ss, ax
    mov sp, 7C00h
    push cs
    pop ds
    xor si, si
    mov es, ax
    mov di, BASE
    mov cx, 512
    cld
    rep movsw
    jmp 0:BASE + real_continue
real_continue:
    xor ax, ax
    mov ds, ax
    mov ah, 0Ch                 ; text on
    int 18h
    cli
    lgdt [BASE + gdt_descriptor]
    mov eax, cr0
    or al, 1
    mov cr0, eax
    jmp dword 08h:BASE + protected

bits 32
protected:
    mov ax, 10h
    mov ds, ax
    mov es, ax
    mov ss, ax
    mov esp, 7C00h
    mov edi, 30000h             ; page directory: one table
    xor eax, eax
    mov ecx, 1024
    rep stosd
    mov dword [30000h], 31007h  ; present, writable, user (virtual-8086 code runs at CPL 3)
    mov edi, 31000h             ; the table: 4 MB mapped to themselves
    mov eax, 7
    mov ecx, 1024
.map:
    stosd
    add eax, 4096
    loop .map
    mov eax, 30000h
    mov cr3, eax
    mov eax, cr4
    or eax, 600h                ; OSFXSR, OSXMMEXCPT
    mov cr4, eax
    mov eax, cr0
    and eax, ~0Ch               ; EM, TS off
    or eax, 80000002h           ; PG, MP
    mov cr0, eax
    jmp .paged
.paged:
    fninit
    fld1                        ; x
    fldpi                       ; st0 = pi, st1 = x
    movups xmm0, [BASE + start_values]
    movups xmm1, [BASE + multipliers]
    movups xmm2, [BASE + addends]
    mov dword [SCRATCH + 32], 0
%ifdef VM86
    mov dword [BASE + tss + 4], 7000h       ; ESP0
    mov dword [BASE + tss + 8], 10h         ; SS0
    mov ax, 18h
    ltr ax
    push dword 0                ; GS
    push dword 0                ; FS
    push dword 0800h            ; DS
    push dword 0A000h           ; ES
    push dword 0                ; SS
    push dword 7C00h            ; ESP
    push dword 23002h           ; EFLAGS: VM, IOPL 3, interrupts off
    push dword 0800h            ; CS
    push dword virtual          ; IP
    iret
%endif
; One frame's step, in either code size: waits for the retrace, moves the
; values on, and leaves x, XMM0 and the count at %1 (36 bytes).
%macro frame_step 1
%%display:
    in al, 60h
    test al, 20h
    jnz %%display
%%retrace:
    in al, 60h
    test al, 20h
    jz %%retrace
    fld st1                     ; x, pi, x
    fmul st0, st1               ; pi x
    fsin
    fadd st0, st0               ; 2 sin(pi x)
    fstp st2                    ; pi, new x
    mulps xmm0, xmm1
    addps xmm0, xmm2
    inc dword [%1 + 32]
    fld st1
    fstp qword [%1]
    movups [%1 + 16], xmm0
%endmacro

frame:
    frame_step SCRATCH
    mov esi, SCRATCH
    mov edi, TEXT
    mov ecx, 36
.byte:
    mov al, [esi]
    inc esi
    mov ah, al
    shr al, 4
    call digit32
    mov al, ah
    and al, 0Fh
    call digit32
    loop .byte
    jmp frame

; AL (0-15) as a hex digit at EDI, a text cell further.
digit32:
    add al, '0'
    cmp al, '9'
    jbe .put
    add al, 7
.put:
    mov [edi], al
    mov byte [edi + 1], 0
    add edi, 2
    ret

%ifdef VM86
bits 16
; Virtual-8086 mode: CS = DS = 0800h (this image), ES = A000h (text).
virtual:
    frame_step scratch
    mov si, scratch
    mov di, 160                 ; text row 1
    mov cx, 36
    call dump
    jmp virtual

%include "sweep_hex.inc"

scratch: times 36 db 0
tss: times 104 db 0
%endif

align 8
gdt:
    dq 0
    dq 00CF9A000000FFFFh        ; 08h: flat 32-bit code
    dq 00CF92000000FFFFh        ; 10h: flat data
%ifdef VM86
    dw 103                      ; 18h: the task state segment
    dw BASE + tss
    db 0, 89h, 0, 0
%endif
gdt_descriptor:
    dw gdt_descriptor - gdt - 1
    dd BASE + gdt
start_values: dd 0.25, -1.5, 3.0, 100.0
multipliers: dd 0.999, 0.75, -0.5, 1.001
addends: dd 0.37, 1.0, 0.125, -0.1
