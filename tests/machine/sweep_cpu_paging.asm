; The save/load sweep's CPU guest: paged protected mode with a virtual-8086
; task, the x87 and SSE registers live across every frame. Loaded at
; 0000:8000h, run from CS = 0800h with interrupts off.
;
; It enters protected mode (code and data segments based at 8000h, a flat
; data segment), pages the first 4 MB one to one and linear 800000h onto
; the page at 30000h, turns SSE on, loads three x87 registers (chop
; rounding in the control word) and three XMM registers (round toward zero
; and flush to zero in MXCSR), and drops into a virtual-8086 task. The task
; waits for the vertical retrace on even steps, bumps its count, shows it on
; text row 1 and calls INT 30h; the ring-0 handler steps the x87 and SSE
; values (a sum and a shrinking term, their square roots), stores them in
; its data and through the alias page, shows its count on text row 0, waits
; for the retrace itself on odd steps and returns to the task. Nothing
; leaves the registers between steps: a load that loses one shows in the
; stored results of every later step.
bits 16
cpu P3
org 0

BASE equ 8000h          ; where the program sits, the base of its segments
PAGE_DIRECTORY equ 20000h
PAGE_TABLE equ 21000h
ALIAS_TABLE equ 22000h
ALIAS_PAGE equ 30000h
ALIAS equ 800000h
CODE equ 08h
DATA equ 10h
FLAT equ 18h
TSS equ 28h
GDC_STATUS equ 60h
VSYNC equ 20h

; Waits for the start of a vertical retrace (in either code size).
%macro retrace 0
%%display:
    in al, GDC_STATUS
    test al, VSYNC
    jnz %%display
%%retrace:
    in al, GDC_STATUS
    test al, VSYNC
    jz %%retrace
%endmacro

start:
    cli
    push cs
    pop ds
    lgdt [gdtr]
    lidt [idtr]
    out 0F2h, al            ; A20 on
    mov eax, cr0
    or al, 1
    mov cr0, eax
    jmp dword CODE:protected

bits 32
protected:
    mov ax, DATA
    mov ds, ax
    mov ax, FLAT
    mov es, ax
    mov ss, ax
    mov esp, 7000h
    cld
    ; The page tables: 4 MB one to one, one page at 800000h.
    mov edi, PAGE_DIRECTORY
    xor eax, eax
    mov ecx, 3 * 1024
    rep stosd
    mov dword [es:PAGE_DIRECTORY], PAGE_TABLE | 7
    mov dword [es:PAGE_DIRECTORY + (ALIAS >> 22) * 4], ALIAS_TABLE | 7
    mov dword [es:ALIAS_TABLE], ALIAS_PAGE | 7
    mov edi, PAGE_TABLE
    mov eax, 7
    mov ecx, 1024
.page:
    stosd
    add eax, 1000h
    loop .page
    mov eax, PAGE_DIRECTORY
    mov cr3, eax
    mov eax, cr0
    or eax, 80000022h       ; paging, MP, NE
    and al, ~04h            ; no EM
    mov cr0, eax
    jmp .paged
.paged:
    mov eax, cr4
    or eax, 600h            ; OSFXSR, OSXMMEXCPT
    mov cr4, eax

    fninit
    fldcw [control]
    fld qword [sum]
    fld qword [term]
    fld qword [ratio]       ; st0 ratio, st1 term, st2 sum
    ldmxcsr [mxcsr]
    movups xmm0, [vsum]
    movups xmm1, [vterm]
    movups xmm2, [vratio]

    mov ax, TSS
    ltr ax
    ; Into the task: GS, FS, DS, ES, SS, ESP, EFLAGS (VM, IOPL 3), CS, EIP.
    push dword 0
    push dword 0
    push dword BASE >> 4
    push dword 0A000h
    push dword 0
    push dword 6000h
    push dword 23002h
    push dword BASE >> 4
    push dword task
    iretd

; INT 30h from the task.
step:
    mov ax, DATA
    mov ds, ax
    mov ax, FLAT
    mov es, ax
    inc dword [steps]
    fld st1
    faddp st3, st0          ; sum += term
    fmul st1, st0           ; term *= ratio
    fld st2
    fst qword [x87_sum]
    fsqrt
    fstp qword [x87_root]
    addps xmm0, xmm1
    mulps xmm1, xmm2
    sqrtps xmm3, xmm0
    movups [sse_sum], xmm0
    movups [sse_root], xmm3
    stmxcsr [mxcsr_seen]
    fnstcw [control_seen]
    ; The results again through the alias page.
    mov esi, results
    mov edi, ALIAS
    mov ecx, results_end - results
    rep movsb
    ; The count on text row 0.
    mov edi, 0A0000h
    mov eax, [steps]
    mov ecx, 8
.digit:
    rol eax, 4
    mov ebx, eax
    and ebx, 0Fh
    movzx ebx, byte [hex + ebx]
    mov [es:edi], bx
    add edi, 2
    loop .digit
    test byte [steps], 1
    jz .back
    call wait_retrace
.back:
    iretd

wait_retrace:
    retrace
    ret

bits 16
task:
    test byte [steps], 1
    jnz .go
    retrace
.go:
    inc word [task_count]
    mov bx, [task_count]
    and bx, 0Fh
    mov al, [hex + bx]
    mov ah, 0
    mov bx, [task_count]
    shr bx, 4
    and bx, 3Fh
    shl bx, 1
    mov [es:160 + bx], ax
    int 30h
    jmp task

hex: db "0123456789ABCDEF"

align 8
gdt:
    dq 0
    dw 0FFFFh, BASE, 9A00h, 00CFh   ; CODE: 32-bit, base 8000h
    dw 0FFFFh, BASE, 9200h, 00CFh   ; DATA: base 8000h
    dw 0FFFFh, 0, 9200h, 00CFh      ; FLAT
    dq 0
    dw tss_end - tss - 1, BASE + tss, 8900h, 0 ; TSS (below 10000h)
gdt_end:
gdtr:
    dw gdt_end - gdt - 1
    dd BASE + gdt
idtr:
    dw 31h * 8 - 1
    dd BASE + idt

align 8
idt:
    times 30h dq 0
    dw step, CODE, 0EE00h, 0        ; INT 30h: interrupt gate open to ring 3

align 4
tss:
    dd 0
    dd 7000h, FLAT          ; ESP0, SS0
    times 22 dd 0
    dw 0, io_map - tss      ; the I/O map after the record
io_map:
    times 16 db 0           ; ports 0-127 open to the task
    db 0FFh
tss_end:

align 8
sum: dq 1.0
term: dq 0.5
ratio: dq 0.999
vsum: dd 1.0, 2.0, 3.0, 4.0
vterm: dd 0.5, 0.25, 0.125, 0.0625
vratio: dd 0.99, 0.9, 0.5, 0.75
control: dw 0F7Fh           ; chop, 64-bit precision, all masked
mxcsr: dd 0FF80h            ; flush to zero, round toward zero, all masked
steps: dd 0
task_count: dw 0
align 8
results:
x87_sum: dq 0
x87_root: dq 0
sse_sum: dd 0, 0, 0, 0
sse_root: dd 0, 0, 0, 0
mxcsr_seen: dd 0
control_seen: dw 0
results_end:
