; The segment-edge program: ring-3 32-bit code that runs a table of cases,
; each one access of one form at one offset of one segment, and writes one
; byte per case: 0 when the access went through, else the vector of its
; fault. The test builds the case table, the descriptors and the ring-0
; handlers' gates; #GP and #SS come to `fault` below (ring 0, on the TSS
; stack), which notes the vector and the error code and resumes at `back`.
;
; Case: dd selector (0 ends the table), dd offset, dd form.
        bits 32
%define BASE      110000h         ; where the blob lies (flat code, CPL 3)
%define CASES     200000h
%define RESULTS   300000h
%define FAULT     2FFF00h         ; vector of the last fault, 0 when none
%define ERRORS    2FFF04h         ; every error code ORed together
%define SAVED_ESP 2FFF08h
%define FLAT3     23h             ; flat ring-3 data
        org BASE

        jmp short start
done:   jmp short done            ; BASE + 2: the test stops here

start:  mov ebp, CASES
        mov edi, RESULTS
.next:  mov edx, [ebp]
        test edx, edx
        jz done
        mov esi, [ebp + 4]
        mov eax, [ebp + 8]
        mov byte [FAULT], 0
        mov [SAVED_ESP], esp
        mov ebx, 1
        jmp [forms + eax * 4]

; Every form ends here, and so does every fault.
back:   mov ax, FLAT3
        mov ds, ax
        mov ss, ax
        mov esp, [SAVED_ESP]
        fninit
        mov al, [FAULT]
        stosb
        add ebp, 12
        jmp start.next

; The forms: with DS the segment under test (faults are #GP) ...
f_rb:   mov ds, dx
        mov al, [esi]
        jmp back
f_rw:   mov ds, dx
        mov ax, [esi]
        jmp back
f_rd:   mov ds, dx
        mov eax, [esi]
        jmp back
f_wb:   mov ds, dx
        mov [esi], bl
        jmp back
f_ww:   mov ds, dx
        mov [esi], bx
        jmp back
f_wd:   mov ds, dx
        mov [esi], ebx
        jmp back
f_incb: mov ds, dx
        inc byte [esi]
        jmp back
f_addd: mov ds, dx
        add [esi], ebx
        jmp back
f_fldq: mov ds, dx
        fld qword [esi]
        jmp back
f_fldt: mov ds, dx
        fld tword [esi]
        jmp back
f_fstt: mov ds, dx
        fldz
        fstp tword [esi]
        jmp back
f_lodw: mov ds, dx
        lodsw
        jmp back
f_btsd: mov ds, dx
        bts dword [esi], 3
        jmp back
; ... and with SS (faults are #SS).
f_ssrd: mov ss, dx
        mov eax, [ss:esi]
        jmp back
f_ssww: mov ss, dx
        mov [ss:esi], bx
        jmp back
f_ssib: mov ss, dx
        inc byte [ss:esi]
        jmp back
f_pshd: lea esp, [esi + 4]
        mov ss, dx
        push ebx
        jmp back
f_pshw: lea esp, [esi + 2]
        mov ss, dx
        push bx
        jmp back
f_popd: mov esp, esi
        mov ss, dx
        pop eax
        jmp back

forms:  dd f_rb, f_rw, f_rd, f_wb, f_ww, f_wd, f_incb, f_addd, f_fldq, f_fldt, f_fstt, f_lodw, f_btsd
        dd f_ssrd, f_ssww, f_ssib, f_pshd, f_pshw, f_popd

; #GP and #SS (ring 0; DS may be the segment under test, SS is the flat
; ring-0 stack): note the vector and the error code, drop the error code,
; resume at `back` (the return to ring 3 restores the stack pointer, which
; `back` replaces anyway).
        times 200h - ($ - $$) db 0
gp:     mov byte [ss:FAULT], 13   ; BASE + 200h
        jmp short fault
        times 210h - ($ - $$) db 0
ss_:    mov byte [ss:FAULT], 12   ; BASE + 210h
fault:  pop eax
        or [ss:ERRORS], eax
        mov dword [esp], back
        iretd
