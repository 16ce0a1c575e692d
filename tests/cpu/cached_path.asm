; The program of the cached-path test: register arithmetic, reads, writes and
; read-modify-writes that straddle page boundaries, pushes and pops, code that
; patches the instruction it runs next in its own page and instructions on the
; next code page, an immediate split across the two code pages, a REP MOVSB
; across pages, and a last byte write that faults where that page is
; read-only. In 16-bit code the loop also calls a routine through another
; CS that reaches the same bytes at other offsets. EBP = C0DEh marks the end;
; the HLT is at offset 300h.
;
; Default: 16-bit code at offset 0 (real and virtual-8086 mode), data at DS:0.
; -DCODE32: 32-bit flat code at 400000h, data at 402000h.
%ifdef CODE32
        bits 32
        org 400000h
%define DATA 402000h
%define IX esi
%define CODE                    ; code bytes are written through DS
%else
        bits 16
        org 0
%define DATA 0
%define IX si
%define CODE cs:
%endif

start:  mov ecx, 300
        xor esi, esi
        mov eax, 12345678h
        mov ebx, 09ABCDEFh
top:    add eax, ebx
        xor edx, eax
        rol edx, 3
        mov [IX+DATA+0FFEh], edx
        add [IX+DATA+0FF0h], dx
        mov ebx, [IX+DATA+0FFDh]
        push ebx
        pop edi
        sub ebx, esi
        inc esi
        inc byte [CODE patch+1]         ; the next instruction, in this page
patch:  mov al, 0
        add [IX+DATA+1800h], al
        inc byte [CODE far_patch+1]     ; an instruction on the next page
        add byte [CODE $$+1000h], 3     ; the immediate's byte on the next page
        call straddle
%ifndef CODE32
        call 0FFFh:alias+10h            ; the same linear bytes, CS 16 bytes lower
%endif
        loop top
        mov esi, DATA+0F00h
        mov edi, DATA+2F80h
        mov ecx, 180h
        cld
        rep movsb
        mov ebp, 0C0DEh
        mov byte [DATA+5000h], 1
        jmp finish

%ifndef CODE32
alias:  add word [IX+DATA+1E00h], 5
        retf
%endif

        times 300h-($-$$) db 0CCh
finish: hlt

; mov ebx, imm32 with the immediate at FFFh-1002h: its fetch crosses into
; the next code page, whose bytes the loop changes.
%ifdef CODE32
        times 0FFEh-($-$$) db 0CCh
%else
        times 0FFDh-($-$$) db 0CCh
%endif
straddle:
        mov ebx, 0ABCDEF01h
far_patch:
        mov ah, 0
        add [IX+DATA+1A00h], ah
        inc byte [CODE here_patch+1]    ; the next instruction, on this page
here_patch:
        mov ah, 0
        add [IX+DATA+1B00h], ah
        add [IX+DATA+1C00h], ebx
        ret
