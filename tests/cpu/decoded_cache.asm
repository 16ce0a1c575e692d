; The programs of the decoded-instruction cache test, one per case, each at
; its own 100h-byte slot of one blob loaded at physical 10000h. Real-mode
; cases run at 1000:slot, protected-mode cases at linear 10000h + slot in
; the flat 32-bit segment (identity-mapped when paging is on). Every case
; ends in HLT.
        org 0
%define BASE 10000h
%define SLOT(n) (n) * 100h

; ---- 0: a store into the next instruction (16-bit) ------------------------------
; Each pass raises the immediate of the MOV that follows the store.
        bits 16
patch_next:
        mov cx, 16
        xor bx, bx
.top:   inc byte [cs:.imm + 1]
.imm:   mov al, 0
        add bl, al
        dec cx
        jnz .top
        hlt

; ---- 1: a store into another stretch of code on the same page -----------------
        times SLOT(1) - ($ - $$) db 0
patch_other:
        mov cx, 16
        xor bx, bx
.top:   inc byte [cs:.routine + 1]
        call .routine
        add bl, al
        dec cx
        jnz .top
        hlt
        times 40h - ($ - patch_other) db 0
.routine:
        mov al, 0
        ret

; ---- 2: the decoded forms against the interpreter (16-bit addressing) ----------
; 8-, 16- and 32-bit operands, every 16-bit address form, segment prefixes,
; groups 1 and 2 with every count source, Jcc taken and not.
        times SLOT(2) - ($ - $$) db 0
forms16:
        mov cx, 40
        mov ax, 1234h
        mov bx, 0800h
        mov si, 0010h
        mov di, 0020h
        mov bp, 0030h
        mov edx, 89ABCDEFh
.top:   add [bx+si], ax
        adc [bx+di+2], dx
        sub ax, [bp+si]
        sbb dx, [bp+di-4]
        or [si+300h], al
        and dh, [di]
        xor [bp+10h], edx
        cmp [bx], ax
        test [es:bx+si+8], dl
        mov [ss:bp+di+40h], ah
        mov dl, [0900h]
        mov eax, [bx+si+12h]
        add eax, edx
        rol edx, 5
        shr dword [bx+20h], 1
        sar word [bx+di], cl
        shl byte [si+0Ah], 3
        rcr ax, cl
        rcl dx, 1
        adc ax, 7FFFh
        sbb dl, 80h
        cmp ax, byte -3
        xor eax, 0F0F0F0Fh
        mov ch, 0
        mov bl, 0
        inc bx
        dec si
        inc di
        add al, 5
        or ax, 1234h
        adc al, 0F0h
        sbb ax, 7
        and al, 7Fh
        sub ax, 100h
        xor al, 55h
        cmp ax, 1000h
        test al, 1
        test ax, 8000h
        mov byte [bx+30h], 5Ah
        mov word [bp+di+50h], 0A5A5h
        db 0C7h, 0C2h, 34h, 12h         ; mov dx, 1234h (C7 /0, register form)
        lea dx, [bx+di+7]
        movzx dx, byte [bx+si+3]
        movsx edx, word [bx]
        or al, 80h
        movsx dx, al
        movzx edx, al
        push ax
        push sp
        pop dx
        pop ax
        push ebx
        pop ebx
        jz near .nz
.nz:    jnc near .nc
.nc:    jo .o
        jno .o
.o:     jc .c
.c:     jbe .be
.be:    js .s
.s:     jp .p
.p:     jl .l
.l:     jle .le
.le:    jg .g
.g:     add si, 3
        and si, 7Fh
        dec cx
        jnz .top
        hlt

; ---- 3: the decoded forms (32-bit addressing, flat) ------------------------------
        times SLOT(3) - ($ - $$) db 0
        bits 32
forms32:
        mov ecx, 40
        mov eax, 12345678h
        mov ebx, 20800h
        mov esi, 10h
        mov edi, 20h
        mov ebp, 20030h
        mov edx, 89ABCDEFh
.top:   add [ebx+esi*4], eax
        adc [ebx+edi*2+8], edx
        sub eax, [ebp+esi]
        sbb edx, [esp+4]
        or [esi*8+20900h], al
        and dh, [20a00h]
        xor [ebp-10h], edx
        cmp [ebx], ax
        test [ebx+esi+8], dl
        mov [ebp+edi+40h], ah
        mov dl, [ebx+1]
        mov ax, [ebx+esi*2+12h]
        add eax, edx
        rol edx, 5
        shr dword [ebx+20h], 1
        sar word [ebx+edi], cl
        shl byte [esi+20a0ah], 3
        rcr eax, cl
        rcl dx, 1
        adc eax, 7FFFh
        cmp eax, byte -3
        mov ch, 0
        inc ebx
        dec esi
        inc edi
        add eax, 12345h
        sub al, 3
        xor eax, 0F00Fh
        cmp al, 7
        test eax, 100h
        mov dword [ebx+esi+40h], 87654321h
        mov byte [ebp+8], 0C3h
        lea edx, [ebx+esi*4+8]
        lea dx, [ebp+edi]
        movzx edx, byte [ebx+1]
        movsx edx, byte [ebx+3]
        movzx dx, byte [ebx+5]
        or dx, 8000h
        movsx edx, dx
        push eax
        push esp
        pop edx
        pop eax
        push bx
        pop bx
        jz near .nz
.nz:    jnc near .nc
.nc:    and esi, 3Fh
        and edi, 3Fh
        jz .z
.z:     ja .a
.a:     jge .ge
.ge:    jnp .np
.np:    dec ecx
        jnz .top
        hlt

; ---- 4: one routine's bytes run with 32- and 16-bit code segments --------------
; B8 78 56 34 12 is MOV EAX,12345678h in a 32-bit segment and MOV AX,5678h /
; XOR AL,12h in a 16-bit one. Selector 70h is a 16-bit code segment at 10000h
; (the test puts it there), so blob offsets are its offsets.
        times SLOT(4) - ($ - $$) db 0
mode_switch:
        call .routine
        mov ebx, eax
        jmp 70h:.narrow
        bits 16
.narrow:
        call .routine
        hlt
        times 80h - ($ - mode_switch) db 0
        bits 32
.routine:
        db 0B8h, 78h, 56h, 34h, 12h
        ret

; ---- 5: a page remapped under the code that runs from it ---------------------
; The routine at 401000h is MOV EAX,imm / RET; the test maps that page to
; two copies that differ in the immediate, and the loop flips the entry and
; invalidates the page between calls.
        times SLOT(5) - ($ - $$) db 0
remap:
        mov ecx, 8
        xor ebx, ebx
.top:   call 401000h - BASE          ; the blob runs at BASE
        add ebx, eax
        xor dword [22004h], 8000h       ; page table entry of 401000h
        invlpg [401000h]
        dec ecx
        jnz .top
        hlt

; ---- 6: a fault in the middle of the loop, the instruction restarted ----------
; 402000h is not present; the page-fault handler makes it present and returns.
        times SLOT(6) - ($ - $$) db 0
fault:
        mov ecx, 5
        xor ebx, ebx
        xor edx, edx
.top:   inc ebx
        mov [402000h], ebx
        inc ebx
        dec ecx
        jnz .top
        hlt

; ---- 7: breakpoints and single-stepping inside the loop -----------------------
        times SLOT(7) - ($ - $$) db 0
step:
        mov ecx, 4
        xor edx, edx
        xor esi, esi
.top:   int3
        pushfd
        or dword [esp], 300h            ; TF and IF
        popfd
        inc eax
        inc eax
        pushfd
        and dword [esp], ~300h
        popfd
        dec ecx
        jnz .top
        hlt

; ---- 8: interrupts between the instructions of the loop ------------------------
        times SLOT(8) - ($ - $$) db 0
interrupted:
        mov ecx, 300
        xor eax, eax
        xor ebx, ebx
        xor edx, edx
        sti
.top:   inc ebx
        add eax, ebx
        rol eax, 1
        dec ecx
        jnz .top
        cli
        hlt

; ---- 9: handlers (page fault, debug, breakpoint, external, #GP, #DE, #SS) -----
        times SLOT(9) - ($ - $$) db 0
pf_handler:
        or dword [22008h], 1            ; present
        add esp, 4                      ; the error code
        inc edx
        iretd
        times 10h - ($ - pf_handler) db 0
db_handler:
        inc edx
        iretd
        times 20h - ($ - pf_handler) db 0
bp_handler:
        inc esi
        iretd
        times 30h - ($ - pf_handler) db 0
irq_handler:
        inc edx
        iretd
        times 40h - ($ - pf_handler) db 0
gp_handler:                             ; resumes the protected-mode far-transfer program,
        add esp, 4                      ; or skips an O32 RET beyond the 16-bit segment's
        cmp word [esp + 4], 70h         ; limit, adding the ESP of the fault
        je .narrow
        inc edi
        mov dword [esp], BASE + pm_far.after
        mov dword [esp + 4], 08h
        iretd
.narrow:
        lea eax, [esp + 12]
        add edi, eax
        add dword [esp], 2
        iretd
        times 70h - ($ - pf_handler) db 0
de_handler:                             ; skips the two-byte DIV/IDIV that faulted
        add dword [esp], 2
        inc edi
        iretd
        times 80h - ($ - pf_handler) db 0
ss_handler:                             ; adds the ESP of the fault, skips the RET (and its 66h)
        add esp, 4                      ; the error code
        push ebx
        mov ebx, [esp + 4]
        cmp byte [ebx], 66h
        jne .one
        inc dword [esp + 4]
.one:   inc dword [esp + 4]
        lea eax, [esp + 16]
        add edi, eax
        pop ebx
        iretd

; ---- 10: decoded stores into the block that is running (16-bit) ----------------
; The MOV patches the very next instruction, the ADD one further on; the loop
; branches back to its own start.
        times SLOT(10) - ($ - $$) db 0
        bits 16
patch_block:
        mov cx, 16
        xor bx, bx
        xor dx, dx
.top:   inc dx
        mov [cs:.imm + 1], dl
.imm:   mov al, 0
        add bl, al
        add [cs:.imm2 + 1], dl
.imm2:  mov ah, 0
        add bh, ah
        dec cx
        jnz .top
        hlt

; ---- 11: a store into the running block through another linear address -------
; Linear 403000h maps the blob's own page (the test sets that up).
        times SLOT(11) - ($ - $$) db 0
        bits 32
patch_alias:
        mov ecx, 16
        xor ebx, ebx
        xor edx, edx
.top:   inc edx
        mov [403000h + .imm + 1], dl
.imm:   mov al, 0
        add bl, al
        dec ecx
        jnz .top
        hlt

; ---- 12: a data page remapped under a decoded load -----------------------------
; 404000h maps one of the two copies of the case-5 routine; each pass reads
; its first dword twice through the same record (a TLB miss, then a hit),
; then flips the entry and invalidates the page.
        times SLOT(12) - ($ - $$) db 0
        bits 32
data_remap:
        mov ecx, 4
        xor ebx, ebx
.top:   mov esi, 2
.read:  mov edx, [404000h]              ; 8B /r, not the A1 short form
        add ebx, edx
        dec esi
        jnz .read
        xor dword [22010h], 8000h       ; page table entry of 404000h
        invlpg [404000h]
        dec ecx
        jnz .top
        hlt

; ---- 13: instructions the interpreter runs, after straight-line records ---------
; WAIT and a LOCK-prefixed instruction end their blocks from records that hand
; the whole instruction to the interpreter.
        times SLOT(13) - ($ - $$) db 0
        bits 16
interpreted:
        mov cx, 8
        xor ax, ax
        xor bx, bx
.top:   inc bx
        inc ax
        wait
        inc bx
        lock add [0100h], ax
        dec cx
        jnz .top
        hlt

; ---- 14: single-stepping whatever IF is -----------------------------------------
; TF alone steps the first loop (IF clear throughout); in the second a CLI
; inside the stepped stretch leaves the trap armed. Traps are counted in EDX
; (the first loop's count ends in ESI). The instruction after MOV SS is
; stepped together with it; the POPFD that sets TF and the one that clears
; it are not trapped.
        times SLOT(14) - ($ - $$) db 0
        bits 32
step_without_if:
        cli
        mov ecx, 4
        xor edx, edx
.top:   pushfd
        or dword [esp], 100h            ; TF alone
        popfd
        inc eax
        inc eax
        mov bx, ss
        mov ss, bx
        inc eax
        pushfd
        and dword [esp], ~100h
        popfd
        dec ecx
        jnz .top
        mov esi, edx
        xor edx, edx
        mov ecx, 4
.two:   pushfd
        or dword [esp], 300h            ; TF and IF
        popfd
        inc eax
        cli
        inc eax
        inc eax
        pushfd
        and dword [esp], ~100h
        popfd
        dec ecx
        jnz .two
        hlt

; ---- 15-16: calls, loops, direct offsets and the forms run inline (16-bit) ------
        times SLOT(15) - ($ - $$) db 0
        bits 16
more16:
        mov cx, 30
        mov ax, 1234h
        mov bx, 0800h
        mov si, 0010h
        mov di, 0020h
        mov dx, 3
.top:   call .sub
        push ax
        call .subimm
        push bx
        push 1234h
        push byte -5
        pop bx
        pop bx
        pop bx
        push es
        pop es
        push ds
        pop ds
        pusha
        popa
        mov [0400h], ax
        mov al, [0402h]
        mov [es:0404h], al
        mov ax, [0400h]
        mov eax, [0406h]
        mov [0410h], eax
        cbw
        cwd
        cwde
        cdq
        xchg ax, dx
        xchg [bx+si], al
        xchg dx, [bx+2]
        imul ax, bx, 7
        imul dx, [bx], 300h
        imul ax, dx
        mul word [bx]
        imul byte [si+4]
        push cx
        mov cx, 7
        xor dx, dx
        div cx
        pop cx
        mov bp, 5
        cwd
        idiv bp
        test byte [bx+si], 5
        test word [bx], 1234h
        test dx, 8000h
        not word [bx+4]
        neg byte [si+6]
        not ax
        neg dx
        inc byte [bx+8]
        dec word [bx+si+10]
        inc dword [bx+12]
        inc bl
        db 0FFh, 0C0h                   ; inc ax (FF /0, register form)
        db 0FFh, 0CAh                   ; dec dx (FF /1, register form)
        setc [bx+14]
        setz dl
        cmovnz ax, [bx]
        cmovc dx, ax
        bt ax, 3
        bts word [bx], 5
        btr [bx+2], dx
        bsf ax, dx
        bswap eax
        shld ax, dx, 3
        shrd [bx+16], dx, cl
        enter 4, 0
        leave
        push es
        les di, [bx+20h]
        pop es
        mov di, 20h
        sahf
        lahf
        clc
        stc
        cmc
        std
        cld
        mov al, 3
        xlat
        daa
        das
        aaa
        aas
        aam
        aad
        jcxz .never
        push cx
        mov cx, 3
.l1:    inc si
        loop .l1
        mov cx, 5
.l2:    dec dx
        cmp dx, 1
        loopnz .l2
        mov cx, 4
.l3:    cmp ax, ax
        loope .l3
        xor cx, cx
        jcxz .z
.z:     mov ecx, 2
.l4:    a32 loop .l4
        pop cx
        and si, 7Fh
        mov bx, 0800h
        dec cx
        jnz near .top
.never: hlt
.sub:   add ax, 3
        ret
.subimm:
        add ax, 5
        ret 2

; ---- 17: calls, loops, direct offsets and the forms run inline (32-bit, flat) ---
        times SLOT(17) - ($ - $$) db 0
        bits 32
more32:
        mov ecx, 30
        mov eax, 12345678h
        mov ebx, 60000h
        mov esi, 4
        mov edx, 3
.top:   call .sub
        push eax
        call .subimm
        push 12345678h
        pop edi
        push ds
        pop ds
        pushad
        popad
        mov [60400h], eax
        mov al, [60402h]
        mov [60404h], al
        mov ax, [60400h]
        mov eax, [60406h]
        imul eax, [ebx+esi*4+8], 12345678h
        test dword [ebx+esi*2+100h], 1
        test byte [ebx+esi], 7
        inc dword [ebx+esi*4+20h]
        neg word [ebx+24h]
        not byte [ebx+esi+28h]
        dec eax
        db 0FFh, 0C8h                   ; dec eax (FF /1, register form)
        xchg eax, edx
        xchg [ebx+30h], edx
        mul dword [ebx]
        push ecx
        mov ecx, 9
        xor edx, edx
        div ecx
        pop ecx
        setnz [ebx+esi+40h]
        cmovz edx, [ebx+4]
        enter 8, 0
        leave
        a16 jcxz .never
        jecxz .never
        push ecx
        mov ecx, 3
.l1:    add esi, 2
        loop .l1
        mov cx, 2
.l2:    a16 loop .l2
        pop ecx
        and esi, 3Fh
        dec ecx
        jnz .top
.never: hlt
.sub:   add eax, 3
        ret
.subimm:
        add eax, 5
        ret 4

; ---- 18: data next to code and stores into the running block (16-bit) ----------
; A variable right after a RET written every call; a byte right after a
; block written before the block runs; a store into an earlier instruction
; of the running block; a store that changes an instruction's length.
        times SLOT(18) - ($ - $$) db 0
        bits 16
near_code:
        mov cx, 20
        xor bx, bx
        xor dx, dx
.top:   call .f
        add bx, ax
        mov [cs:.tail], cl
        jmp short .x
.tail:  db 0
.x:     add dl, [cs:.tail]
.blk:   mov al, 0
        add bh, al
        mov [cs:.blk + 1], cl
        xor byte [cs:.op], 0F0h
.op:    inc ax                          ; 40h, or B0h: mov al, 90h
        nop
        add dh, al
        dec cx
        jnz .top
        hlt
.f:     inc word [cs:.var]
        mov ax, [cs:.var]
        ret
.var:   dw 0

; ---- 19-20: far transfers within the code segment and to another (16-bit) ------
; CALL, JMP, RETF, IRET and INT to 1000h (this segment) and to 1010h, whose
; offsets lie 100h further on in the blob, where other routines sit at the
; same offsets; and a far call into another page of this segment. In
; virtual-8086 mode (IOPL 3) the INTs are left out. Each step adds its own
; value to SI, BX or DX, so a step that ran the wrong code shows.
        times SLOT(19) - ($ - $$) db 0
        bits 16
far_transfers:
        mov cx, 12
        xor si, si
        xor bx, bx
        xor dx, dx
        pushf
        pop bp
        and bp, 3000h                   ; IOPL: 3 in virtual-8086 mode
.top:   call 1000h:.same                ; SI + 1
        call 1010h:.same                ; SI + 100h
        call 1000h:.far_page            ; SI + 10h
        jmp 1000h:.j1
.j1:    jmp 1010h:.j2                   ; SI + 1000h
.j2back:
        push cs
        push word .r1
        retf
.r1:    inc bx                          ; BX + 1
        push word 1010h
        push word .r2
        retf                            ; BX + 10h
.r2back:
        pushf
        push cs
        push word .i1
        iret
.i1:    add bx, 100h                    ; BX + 100h
        pushf
        push word 1010h
        push word .i2
        iret                            ; BX + 1000h
.i2back:
        test bp, bp
        jnz .no_int
        int 61h                         ; DX + 1
        int 62h                         ; DX + 100h
.no_int:
        dec cx
        jnz .top
        hlt
        times 0B0h - ($ - far_transfers) db 0
.int61: inc dx
        iret
        times 0C0h - ($ - far_transfers) db 0
.same:  inc si
        retf
        times 0D0h - ($ - far_transfers) db 0
.j2:    hlt                             ; reached only through 1000h
        times 0E0h - ($ - far_transfers) db 0
.r2:    hlt
        times 0F0h - ($ - far_transfers) db 0
.i2:    hlt
        ; the same offsets seen from 1010h
        times 1B0h - ($ - far_transfers) db 0
        add dx, 100h
        iret
        times 1C0h - ($ - far_transfers) db 0
        add si, 100h
        retf
        times 1D0h - ($ - far_transfers) db 0
        add si, 1000h
        jmp 1000h:.j2back
        times 1E0h - ($ - far_transfers) db 0
        add bx, 10h
        jmp 1000h:.r2back
        times 1F0h - ($ - far_transfers) db 0
        add bx, 1000h
        jmp 1000h:.i2back

; ---- 21: far transfers that stay in the code segment and its page (16-bit) ------
; In virtual-8086 mode (IOPL 3) the INT is left out.
        times SLOT(21) - ($ - $$) db 0
        bits 16
same_segment:
        mov cx, 50
        xor si, si
        xor dx, dx
        pushf
        pop bp
        and bp, 3000h
.top:   call 1000h:.f                   ; SI + 1
        jmp 1000h:.j
.j:     push cs
        push word .r
        retf
.r:     pushf
        push cs
        push word .i
        iret
.i:     test bp, bp
        jnz .no_int
        int 61h                         ; DX + 1 (the handler of slot 19)
.no_int:
        dec cx
        jnz .top
        hlt
.f:     inc si
        retf

; ---- 22: PUSHA/POPA and PUSHAD/POPAD at stack pointers near the ends (16-bit) ---
; For each SP of the table: fresh register values, PUSHA, the registers
; scrambled, the last slot popped and pushed again, POPA; then the same with
; the 32-bit forms; the sums of what came back are kept at 2000h. SP 0 and 4 wrap at the
; segment's end, 10h ends exactly at 0, FFF8h and 1008h straddle a page.
        times SLOT(22) - ($ - $$) db 0
        bits 16
push_all16:
        xor bx, bx
.top:   mov sp, [cs:.sps + bx]
        mov ax, 1A1Ah
        add ax, bx
        mov cx, 2C2Ch
        mov dx, 3D3Dh
        mov bp, 5B5Bh
        mov si, 6E6Eh
        mov di, 7F7Fh
        pusha
        not ax
        neg cx
        xor dx, 1234h
        add bp, sp
        mov si, ax
        pop di                          ; the last slot (DI)
        add [2000h], di
        push di
        popa
        add [2002h], ax
        add [2004h], bx
        add [2006h], cx
        add [2008h], dx
        add [200Ah], bp
        add [200Ch], si
        add [200Eh], di
        mov [2010h], sp
        mov eax, 11223344h
        mov ecx, 55667788h
        mov ebp, 99AABBCCh
        o32 pusha
        not eax
        mov ecx, eax
        mov ebp, esp
        o32 popa
        add [2020h], eax
        add [2024h], ecx
        add [2028h], ebp
        add bx, 2
        cmp bx, .end - .sps
        jb .top
        hlt
.sps:   dw 1000h, 0004h, 0010h, 0000h, 0007h, 1008h, 0FFF8h, 0FFF0h, 0021h
.end:

; ---- 23: PUSHAD/POPAD across a page that is not present yet, and on a 16-bit
; stack segment (flat, paged) --------------------------------------------------
; ESP 403018h: six slots land in 403000h, the seventh faults on 402000h until
; the page-fault handler makes it present; the frame of the fault fits above.
        times SLOT(23) - ($ - $$) db 0
        bits 32
push_all_paged:
        mov ebp, esp
        mov ecx, 3
        xor edx, edx
.top:   mov eax, 0A0A0A0A0h
        mov ebx, 0B0B0B0B0h
        mov esi, ecx
        mov edi, 0D0D0D0D0h
        mov esp, 403018h
        pushad
        not eax
        mov esi, eax
        popad
        add [402100h], eax
        add [402104h], esi
        mov esp, ebp
        mov ax, 58h                     ; 16-bit data, base 50000h
        mov ss, ax
        mov esp, 0FFFF0008h             ; SP 8: the slots wrap to FFFCh
        pushad
        pushad
        not ebx
        popad
        popad
        add [402108h], ebx
        add [40210Ch], esp
        mov ax, 10h
        mov ss, ax
        mov esp, ebp
        dec ecx
        jnz .top
        hlt

; ---- 24: PUSHA over the head of the loop that runs it (16-bit) ------------------
; SS = CS; the slots end at .top + 4, so CX and AX (INC DX twice each) replace
; the four INC SI the first pass ran, and the other six land before the loop.
        times SLOT(24) - ($ - $$) db 0
        bits 16
push_all_over_code:
        push cs
        pop ss
        xor dx, dx
        mov bp, 6
        jmp .top
        times 20 db 90h
.top:   inc si
        inc si
        inc si
        inc si
        mov cx, 4242h
        mov ax, 4242h
        mov sp, .top + 4
        pusha
        dec bp
        jnz .top
        mov ax, 3000h
        mov ss, ax
        mov sp, 1000h
        hlt

; ---- 25: far transfers in protected mode out of the segment (32-bit, flat) -----
; INT through a gate to the flat code segment 08h it runs in; a call into the
; 16-bit segment 70h (based at the blob); a jump to 78h, which has the same
; base as 08h but ends at .edge, so the fetch after it raises #GP (the handler
; resumes at .after).
        times SLOT(25) - ($ - $$) db 0
        bits 32
pm_far:
        mov ecx, 10
        xor ebx, ebx
        xor edx, edx
        xor edi, edi
.top:   int 20h                         ; EDX + 1
        call 70h:.narrow                ; BX + 100h
        jmp 78h:BASE + .edge            ; BX + 1, then #GP: EDI + 1
.after: dec ecx
        jnz .top
        hlt
        bits 16
.narrow:
        add bx, 100h
        o32 retf
        bits 32
        times 0F0h - ($ - pm_far) db 0
.edge:  inc ebx                         ; the last byte inside 78h
        inc ebx                         ; past the limit: never runs

; ---- 26: far transfers that stay in the flat code segment and its page ----------
; CALL, JMP, RETF and IRETD to 08h, the segment it runs in.
        times SLOT(26) - ($ - $$) db 0
        bits 32
pm_same:
        mov ecx, 50
        xor esi, esi
.top:   call 08h:BASE + .f              ; ESI + 1
        jmp 08h:BASE + .j
.j:     push dword 08h
        push dword BASE + .r
        retf
.r:     pushfd
        push dword 08h
        push dword BASE + .i
        iretd
.i:     dec ecx
        jnz .top
        hlt
.f:     inc esi
        retf

; ---- 27-28: far transfers on stacks at the edges (16-bit, real mode) -------------
; For each SS:SP of the table: far CALL (word and doubleword), RETF 2, IRET,
; IRETD and INT, each frame then read back below SP; the stack wraps at 0,
; straddles the end of conventional memory, or lies in text VRAM. A frame
; that is not what was pushed ends the run with DI = BADh.
        times SLOT(27) - ($ - $$) db 0
        bits 16
stack_edges:
        xor bx, bx
        xor si, si
        xor dx, dx
        xor di, di
.top:   mov ss, [cs:.ss + bx]
        mov sp, [cs:.sp + bx]
        call 1000h:.f                   ; SI + 1
.ret_f: mov bp, sp
        cmp word [bp - 4], .ret_f
        jne .bad
        cmp word [bp - 2], 1000h
        jne .bad
        push word 55AAh
        call 1000h:.g                   ; SI + 10h, RETF 2
.ret_g: mov bp, sp
        cmp word [bp - 6], .ret_g
        jne .bad
        cmp word [bp - 4], 1000h
        jne .bad
        call dword 1000h:.h             ; SI + 100h, o32 RETF
.ret_h: mov bp, sp
        cmp dword [bp - 8], .ret_h
        jne .bad
        cmp dword [bp - 4], 1000h
        jne .bad
        pushf
        pop cx
        pushf
        push cs
        push word .i
        iret
.i:     pushf
        pop ax
        cmp ax, cx
        jne .bad
        pushfd
        push dword 1000h
        push dword .j
        o32 iret
.j:     pushf
        pop ax
        cmp ax, cx
        jne .bad
        int 61h                         ; DX + 1
.ret_int:
        mov bp, sp
        cmp [bp - 2], cx
        jne .bad
        cmp word [bp - 4], 1000h
        jne .bad
        cmp word [bp - 6], .ret_int
        jne .bad
        add bx, 2
        cmp bx, .sp - .ss
        jb .top
        mov ax, 3000h
        mov ss, ax
        mov sp, 1000h
        hlt
.bad:   mov di, 0BADh
        hlt
.f:     inc si
        retf
.g:     add si, 10h
        retf 2
.h:     add si, 100h
        o32 retf
.ss:    dw 3000h, 3000h, 3000h, 3000h, 3000h, 9FFFh, 9FFFh, 2FFFh, 0A000h
.sp:    dw 1000h, 0000h, 0002h, 0004h, 0FFFFh, 0014h, 0100h, 0FFF0h, 0FF0h

; Points vector %2 of the table at %1 (an address with its segment) to CS:%3.
%macro set_vector 3
        mov word [%1 + (%2) * 4], %3
        mov [%1 + (%2) * 4 + 2], cs
%endmacro

; ---- 29-30: INT and IRET with the flags they save and load, single-stepping and
; interrupts around them, a moved vector table, far CALL and JMP through memory,
; and far targets beyond FFFFh (16-bit, real mode) -----------------------------
; The program sets its own vectors: 1 counts single-steps in [0F00h], 20h
; external interrupts in [0F02h], 0Dh #GPs in [0F04h] (resuming at DI), 63h its
; INTs in [0F06h]; 63h of the moved table counts in [0F08h]. SI counts the
; far calls and jumps through memory. A check that fails leaves 0BADh in
; [0F0Eh] and halts; SP is checked after every fault.
        times SLOT(29) - ($ - $$) db 0
        bits 16
int_iret:
        xor ax, ax
        mov es, ax
        set_vector es:0, 01h, .step
        set_vector es:0, 0Dh, .gp
        set_vector es:0, 20h, .ext
        set_vector es:0, 63h, .int63
        push ds
        pop es
        set_vector 0400h, 0Dh, .gp      ; the moved table (DS:0400h): #GP and 63h
        set_vector 0400h, 63h, .moved63
        mov word [0F10h], .sub          ; far pointers: here, and 1010h (the same code 100h lower)
        mov [0F12h], cs
        mov word [0F14h], .sub - 100h
        mov word [0F16h], 1010h
        mov dword [0F18h], .sub32 - 100h
        mov word [0F1Ch], 1010h
        mov word [0F20h], .jt - 100h
        mov word [0F22h], 1010h
        mov dword [0F24h], .jt2
        mov [0F28h], cs
        mov dword [0F2Ch], 12345h       ; beyond FFFFh
        mov [0F30h], cs
        mov bp, 8                       ; passes
        xor si, si
        xor bx, bx
.top:   sti                             ; INT with IF and DF set: the handler sees IF
        std                             ; and TF clear, and its IRET brings them back
        int 63h
        pushf
        pop ax
        and ax, 0700h                   ; TF IF DF
        cmp ax, 0600h
        jne .bad
        cld
        cli
        int 63h                         ; and with both clear
        pushf
        pop ax
        test ax, 0700h
        jnz .bad
        pushf                           ; an IRET that sets IF ends the slice: the
        pop ax                          ; case's interrupts come in after it
        or ax, 0200h
        push ax
        push cs
        push word .if_on
        iret
.if_on: inc bx
        inc bx
        cli
        pushf                           ; an IRET that sets TF: what follows is
        pop ax                          ; single-stepped, but the handler of an INT
        or ax, 0100h
        push ax
        push cs
        push word .tf_on
        iret
.tf_on: inc bx
        int 63h
        inc bx
        pushf
        pop ax
        and ax, ~0100h
        push ax
        popf
        lidt [cs:.moved]                ; a vector table moved by LIDT, up to 63h
        int 63h
        mov di, .past                   ; beyond its limit: #GP through the moved
        int 64h                         ; table, resumed at DI
.past:  lidt [cs:.normal]
        call far [0F10h]                ; SI + 1 each
        call far [0F14h]
        o32 call far [0F18h]
        jmp far [0F20h]
.jback: o32 jmp far [0F24h]
.jret:  push ax
        push ax
        call 1010h:.sub4 - 100h         ; RETF 4
        mov dx, sp                      ; far targets beyond FFFFh fault before
        mov di, .f1                     ; anything moves
        jmp dword 1000h:12345h
.f1:    mov di, .f2
        call dword 1000h:12345h
.f2:    mov di, .f3
        o32 jmp far [0F2Ch]
.f3:    mov di, .f4
        o32 call far [0F2Ch]
.f4:    cmp sp, dx
        jne .bad
        push dword 1000h
        push dword 12345h
        mov di, .f5
        o32 retf                        ; nothing popped
.f5:    add sp, 8
        cmp sp, dx
        jne .bad
        pushfd
        push dword 1000h
        push dword 12345h
        mov di, .f6
        o32 iret                        ; ESP put back
.f6:    add sp, 12
        cmp sp, dx
        jne .bad
        dec bp
        jnz .top
        hlt
.bad:   mov word [0F0Eh], 0BADh
        hlt
.sub:   inc si
        retf
.sub32: inc si
        o32 retf
.sub4:  inc si
        retf 4
.jt:    inc si
        jmp 1000h:.jback
.jt2:   inc si
        jmp 1000h:.jret
.step:  inc word [0F00h]
        iret
.ext:   inc word [0F02h]
        iret
.gp:    push bp
        mov bp, sp
        mov [bp + 2], di
        pop bp
        inc word [0F04h]
        iret
.int63: pushf
        pop ax
        test ax, 0300h
        jnz .bad
        inc word [0F06h]
        std
        iret
.moved63:
        inc word [0F08h]
        iret
.moved: dw 63h * 4 + 3
        dd 20400h
.normal:
        dw 3FFh
        dd 0
        times 1E0h - ($ - int_iret) db 0
        add dx, 1000h                   ; patched_far.far as seen from 0FF0h
        jmp 1000h:patched_far.back

; ---- 31: far transfers whose operands the code patches (16-bit, real mode) ------
; A far JMP's offset, another's selector alone (to 0FF0h, where other code
; sits at the same offset), a RETF's imm16 and an INT's vector, each stored
; anew every pass by CX's bits; and a far pointer whose selector wraps to
; offset 0.
        times SLOT(31) - ($ - $$) db 0
        bits 16
patched_far:
        xor ax, ax
        mov es, ax
        set_vector es:0, 65h, .int65
        set_vector es:0, 66h, .int66
        push ds
        pop es
        mov cx, 12
        xor si, si
        xor dx, dx
        xor di, di
        mov bp, sp
.top:   mov ax, .ja                     ; JMP ptr16:16: the offset
        test cl, 1
        jz .p1
        mov ax, .jb
.p1:    mov [cs:.jmp + 1], ax
.jmp:   jmp 1000h:.ja
.ja:    add si, 1
        jmp .j
.jb:    add si, 10h
.j:     mov ax, 1000h                   ; the selector alone
        test cl, 2
        jz .p2
        mov ax, 0FF0h
.p2:    mov [cs:.sel + 3], ax
.sel:   jmp 1000h:.far
.back:  mov ax, 2                       ; RETF imm16: 2 or 4 bytes released
        test cl, 4
        jz .p3
        mov ax, 4
.p3:    mov [cs:.rfi + 1], ax
        push ax
        push ax
        call 1000h:.rf
        mov ax, sp
        add ax, 4
        sub ax, [cs:.rfi + 1]
        cmp ax, bp
        jne .bad
        mov sp, bp
        mov al, 65h                     ; INT imm8: the vector
        test cl, 8
        jz .p4
        mov al, 66h
.p4:    mov [cs:.int + 1], al
.int:   int 65h
        mov word [0FFFEh], .wrap        ; CALL m16:16 at FFFEh: the selector from 0000h
        mov [0000h], cs
        call far [0FFFEh]
        dec cx
        jnz .top
        hlt
.bad:   mov di, 0BADh
        hlt
.rf:    add si, 100h
.rfi:   retf 2
.int65: add dx, 1
        iret
.int66: add dx, 10h
        iret
.wrap:  add si, 1000h
        retf
        times 0E0h - ($ - patched_far) db 0
.far:   add dx, 100h
        jmp 1000h:.back

; ---- 32: the routine in another page of that code segment ----------------------
        times SLOT(32) - ($ - $$) db 0
        bits 16
far_transfers.far_page:
        add si, 10h
        retf

; ---- 33: code that patches its own constants, offsets and addresses (16-bit) ---
; Stores into an immediate (whole, and its high byte alone), a sign-extended
; byte, a direct address after a prefix, a byte displacement, a short jump's
; offset, a MOV's address and immediate one after the other and then one
; word over both; a word store over an opcode and its immediate; and a near
; jump's offset in a routine patched before it is called.
        times SLOT(33) - ($ - $$) db 0
        bits 16
patched16:
        mov cx, 24
        xor dx, dx
        xor bp, bp
.top:   mov [cs:.w + 1], cx             ; MOV BX,imm16: the whole immediate
        mov al, cl
        neg al
        mov [cs:.sx + 2], al            ; ADD DX,imm8: -24 .. -1, sign-extended
        mov [cs:.hi + 2], cl            ; CMP AX,imm16: the high byte alone
.w:     mov bx, 1234h
        add dx, bx
.sx:    add dx, byte 0
        mov ax, 0C00h
.hi:    cmp ax, strict word 0
        adc bp, 0
        mov bx, cx
        and bx, 7
        shl bx, 1
        add bx, .table
        mov [cs:.mo + 2], bx            ; CS: MOV AX,[moffs]: the address after the prefix
.mo:    mov ax, [cs:0]
        add bp, ax
        mov bx, .table + 6
        mov al, cl
        and al, 2
        dec al                          ; -1 or +1
        shl al, 1                       ; -2 or +2
        mov [cs:.d8 + 3], al            ; CS: ADD BP,[BX+d8]
.d8:    add bp, [byte cs:bx + 0]
        mov al, cl
        and al, 1
        shl al, 2                       ; 0 or 4
        mov [cs:.j + 1], al             ; JMP SHORT: to .j0 or .j1
.j:     jmp short .j0
.j0:    add dx, byte 3
        inc bp
.j1:    add dx, byte 5
        mov ax, .da
        test cl, 4
        jz .a
        mov ax, .db
.a:     inc ah
        mov [cs:.mv + 3], ax            ; CS: MOV WORD [disp16],imm16: an address 256 on,
        mov [cs:.mv + 5], cx            ; the immediate,
        dec ah
        mov bl, ah
        mov bh, cl
        add bh, 40h
        mov [cs:.mv + 4], bx            ; then one word over the address's high byte
.mv:    mov word [cs:0], 0              ; and the immediate's low one: CX + 40h
        add bp, [cs:.da]
        add bp, [cs:.db]
        mov ax, 05B3h                   ; MOV BL,5
        test cl, 1
        jz .b
        mov ax, 09B7h                   ; MOV BH,9
.b:     xor bx, bx
        mov [cs:.op], ax
.op:    mov bl, 5
        add dl, bl
        add dh, bh
        mov ax, cx
        and ax, 2
        shl ax, 1                       ; 0 or 4
        mov [cs:.n + 1], ax
        call .n
        dec cx
        jz .done
        jmp .top
.done:  hlt
.n:     jmp near .n0
.n0:    add dx, byte 7
        inc bp
.n1:    ret
.table: dw 3, 5, 7, 11, 13, 17, 19, 23
.da:    dw 0
.db:    dw 0

; ---- 34: the same for 32-bit immediates and displacements (flat) ---------------
        times SLOT(34) - ($ - $$) db 0
        bits 32
patched32:
        mov ecx, 20
        xor edx, edx
        xor ebp, ebp
.top:   mov eax, ecx
        imul eax, eax, 01010101h
        mov [.w + 1 + 10000h], eax      ; MOV EBX,imm32: the whole immediate
        mov [.w + 3 + 10000h], cl       ; then one byte inside it
        mov al, cl
        neg al
        mov [.sx + 2 + 10000h], al      ; ADD EDX,imm8: sign-extended to 32 bits
.w:     mov ebx, 0
        add edx, ebx
.sx:    add edx, byte 0
        mov eax, ecx
        and eax, 7
        lea eax, [.table + 10000h + eax * 4]
        mov [.mo + 1 + 10000h], eax     ; MOV EAX,[moffs32]
.mo:    mov eax, [0]
        add ebp, eax
        mov eax, ecx
        and eax, 3
        lea eax, [.table + 10000h + eax * 4]
        mov [.d32 + 2 + 10000h], eax    ; ADD EBP,[disp32]
.d32:   add ebp, [dword 0]
        mov eax, ecx
        and eax, 1
        shl eax, 3                      ; 0 or 8
        mov [.j + 2 + 10000h], eax      ; JNZ rel32 (taken: EAX was 7 or less, not zero)
        or eax, 1
.j:     jnz near .j0
.j0:    add edx, 11111111h              ; 6 bytes
        inc ebp
        inc ebp                         ; 8 bytes to .j1
.j1:    dec ecx
        jnz .top
        hlt
        align 4
.table: dd 3, 5, 7, 11, 13, 17, 19, 23

; ---- 35: indirect near jumps and calls, through registers and memory (16-bit) ---
; A jump table indexed by the pass, a call through a register and one through
; a table in the code segment, whose entries the program swaps every pass.
        times SLOT(35) - ($ - $$) db 0
        bits 16
indirect16:
        mov cx, 16
        xor dx, dx
        xor bp, bp
.top:   mov bx, cx
        and bx, 3
        shl bx, 1
        jmp [cs:.jumps + bx]
.j0:    inc dx
        jmp .join
.j1:    add dx, 3
        jmp .join
.j2:    mov ax, .join
        jmp ax
.j3:    add dx, 5
.join:  mov ax, .f
        test cl, 1
        jz .c
        mov ax, .g
.c:     call ax
        mov si, 2
        call [cs:.calls + si]
        mov ax, [cs:.calls]             ; swap the two entries
        xchg ax, [cs:.calls + 2]
        mov [cs:.calls], ax
        dec cx
        jnz .top
        hlt
.f:     add bp, 7
        ret
.g:     add bp, 11
        ret
.jumps: dw .j0, .j1, .j2, .j3
.calls: dw .f, .g

; ---- 36: the same with 32-bit operands and addresses (flat) ---------------------
        times SLOT(36) - ($ - $$) db 0
        bits 32
indirect32:
        mov ecx, 16
        xor edx, edx
        xor ebp, ebp
.top:   mov eax, ecx
        and eax, 3
        jmp [.jumps + 10000h + eax * 4]
.j0:    inc edx
        jmp .join
.j1:    add edx, 3
        jmp .join
.j2:    mov eax, .join + 10000h
        jmp eax
.j3:    add edx, 5
.join:  mov eax, .f + 10000h
        test cl, 1
        jz .c
        mov eax, .g + 10000h
.c:     call eax
        mov ebx, .calls + 10000h
        call [ebx + 4]
        mov eax, [ebx]                  ; swap the two entries
        xchg eax, [ebx + 4]
        mov [ebx], eax
        dec ecx
        jnz .top
        hlt
.f:     add ebp, 7
        ret
.g:     add ebp, 11
        ret
        align 4
.jumps: dd .j0 + 10000h, .j1 + 10000h, .j2 + 10000h, .j3 + 10000h
.calls: dd .f + 10000h, .g + 10000h

; ---- 37: MUL, IMUL, DIV, IDIV at every width, register and memory (flat) --------
; Products, quotients and remainders of signed and unsigned operands summed
; into EBP with the flags each multiply leaves; a zero divisor and quotients
; that do not fit raise #DE, whose handler counts in EDI and skips the
; (two-byte) instruction.
        times SLOT(37) - ($ - $$) db 0
        bits 32
muldiv32:
        mov ecx, 12
        xor ebp, ebp
        xor edi, edi
        mov ebx, .ops + 10000h
.top:   mov eax, ecx
        imul eax, eax, 9E3779B1h        ; a spread of values
        mov [ebx], eax
        mov esi, eax
        mul byte [ebx + 1]
        pushfd
        add ebp, eax
        mov eax, esi
        imul word [ebx + 2]
        pushfd
        add ebp, edx
        add ebp, eax
        mov eax, esi
        mov edx, ecx
        neg edx
        imul edx
        pushfd
        add ebp, edx
        add ebp, eax
        mov eax, esi
        mul ecx
        add ebp, edx
        mov eax, esi
        xor edx, edx
        div ecx
        add ebp, edx
        add ebp, eax
        mov eax, esi
        cdq
        idiv dword [ebx]
        add ebp, eax
        mov ax, si
        cwd
        idiv cx
        add ebp, edx
        add ebp, eax
        mov ax, si
        and ax, 7FFFh
        mov dl, cl
        div dl                          ; #DE when the quotient does not fit a byte
        add ebp, eax
        mov ax, si
        mov dl, [ebx + 3]
        or dl, 1
        idiv dl                         ; #DE when it does not fit a signed byte
        add ebp, eax
        pop eax
        add ebp, eax
        pop eax
        add ebp, eax
        pop eax
        add ebp, eax
        test cl, 3
        jnz .next
        push ecx
        xor ecx, ecx
        mov eax, esi
        div ecx                         ; a zero divisor every fourth pass
        pop ecx
.next:  dec ecx
        jnz .top
        hlt
        align 4
.ops:   dd 0

; ---- 38: RETs whose pop crosses the stack segment's limit (flat code) ----------
; Selector 80h is a stack of 4 KB: a RET at 0FFEh (dword) or 0FFFh (word)
; faults, and the #SS handler sees the ESP of before the RET.
        times SLOT(38) - ($ - $$) db 0
        bits 32
ret_faults:
        mov ebp, esp
        mov si, ss
        mov ecx, 4
        xor edi, edi
.top:   mov ax, 80h
        mov ss, ax
        mov esp, 0FFEh
        ret                             ; a dword from 0FFEh: #SS
        mov esp, 0FFFh
        o16 ret                         ; a word from 0FFFh: #SS
        mov esp, 0FF0h
        call .f                         ; fits: pushes at 0FECh, returns
        mov ss, si
        mov esp, ebp
        dec ecx
        jnz .top
        hlt
.f:     add edi, 3
        ret

; ---- 39: a RET beyond the limit of a 16-bit code segment -----------------------
; Selector 70h is a 16-bit code segment at 10000h (limit FFFFh): an O32 RET to
; 12345h raises #GP, whose handler sees the ESP of before the RET.
        times SLOT(39) - ($ - $$) db 0
        bits 32
ret_gp:
        mov ecx, 3
        xor edi, edi
.top:   jmp 70h:.narrow
.back:  dec ecx
        jnz .top
        hlt
        bits 16
.narrow:
        push dword 12345h
        o32 ret                         ; #GP: the handler skips it
        add esp, 4
        call .near                      ; a RET that stays inside
        jmp dword 8:.back + 10000h
.near:  add edi, 5
        ret

; ---- 40: string instructions without REP inside blocks (16-bit) ----------------
; LODS, STOS, MOVS, SCAS and CMPS with and without a segment prefix, both
; directions, and a STOSB into the immediate of a MOV of the running block
; (DH sums the patched values).
        times SLOT(40) - ($ - $$) db 0
        bits 16
strings:
        mov cx, 20
        xor dx, dx
        xor bp, bp
        mov si, 100h
        mov di, 200h
.top:   cs lodsb
        add dl, al
        stosb
        lodsw
        add bp, ax
        movsw
        movsb
        scasb
        cmpsw
        adc bp, 0
        std
        movsb
        lodsb
        cld
        add bp, ax
        push es
        push cs
        pop es
        mov bx, di
        mov di, .imm + 1
        mov al, cl
        stosb
.imm:   mov al, 0
        add dh, al
        mov di, bx
        pop es
        dec cx
        jnz .top
        hlt

; ---- 41: calls across pages, through an alias, under remaps (paged) -----------
; Each pass calls 401000h twice (a page flipped between two copies, with
; INVLPG, after the second) and a routine of this page through the alias at
; 405000h, patches that routine's immediate through this page, and reloads
; CR3 every other pass.
        times SLOT(41) - ($ - $$) db 0
        bits 32
paged_calls:
        mov ecx, 12
        xor ebx, ebx
        xor edx, edx
.top:   call 401000h - BASE
        add ebx, eax
        call 401000h - BASE
        add ebx, eax
        call 405000h - BASE + ((.r - $$ + BASE) & 0FFFh)
        add edx, eax
        inc byte [.r + 1 + BASE]
        xor dword [22004h], 8000h       ; page table entry of 401000h
        invlpg [401000h]
        test cl, 1
        jz .next
        mov eax, cr3
        mov cr3, eax
.next:  dec ecx
        jnz .top
        hlt
.r:     mov eax, 0
        ret

; ---- 42: PUSH imm, CBW/CWDE, CWD/CDQ, IMUL r,r/m(,imm), LEAVE, group 1 (flat) -
; Each pass builds a C-style frame with 32- and 16-bit operands: pushed
; immediates of every size read back, sign extensions of positive and
; negative values, two- and three-operand IMULs at both widths, register and
; memory, whose flags (overflow or not) are kept with PUSHFD, then LEAVE, and
; the ALU group with an immediate on registers (its carries summed). The
; last part points EBP at the top of the 4 KB stack of selector 80h: a LEAVE
; (dword from 0FFEh) and an O16 LEAVE (word from 0FFFh) raise #SS, and the
; handler sees the ESP of before them (EBP and ESP unchanged).
        times SLOT(42) - ($ - $$) db 0
        bits 32
c_frames:
        mov ecx, 14
        xor esi, esi
        xor edi, edi
        xor ebp, ebp
.top:   push ebp
        mov ebp, esp
        push dword 87654321h
        push byte -3
        push byte 7Fh
        o16 push word 0ABCDh
        o16 push byte -2
        sub esp, 8                      ; locals at EBP - 24
        mov eax, ecx
        imul eax, eax, 0DEADBEEh        ; operands that overflow on some passes
        mov [ebp - 24], eax
        add esi, [ebp - 4]
        add esi, [ebp - 8]
        add esi, [ebp - 12]
        movzx edx, word [ebp - 14]
        add esi, edx
        movzx edx, word [ebp - 16]
        add esi, edx
        cwd                             ; DX from AX's sign
        add esi, edx
        cdq
        add esi, edx
        cbw
        add esi, eax
        mov eax, [ebp - 24]
        cwde
        add esi, eax
        mov ebx, ecx
        shl ebx, 11
        imul ebx, [ebp - 24]            ; 32-bit, memory
        pushfd
        add esi, ebx
        mov edx, ecx
        imul edx, ebx                   ; 32-bit, register
        pushfd
        add esi, edx
        imul edx, [ebp - 24], 12345h    ; imm32, memory
        pushfd
        add esi, edx
        imul edx, eax, -100             ; imm8, register
        pushfd
        add esi, edx
        mov ax, cx
        imul ax, [ebp - 24]             ; 16-bit, memory
        pushfd
        add si, ax
        imul dx, ax, byte -77           ; imm8
        pushfd
        add si, dx
        imul dx, [ebp - 22], 7FFFh      ; imm16, memory
        pushfd
        add si, dx
        imul bx, cx                     ; 16-bit, register, fits
        pushfd
        add si, bx
        mov edx, 8
.flags: pop eax                         ; the flags, oldest last
        rol esi, 5
        add esi, eax
        dec edx
        jnz .flags
        leave
        o16 push word 1234h             ; a 16-bit frame, O16 LEAVE
        push bp
        mov bp, sp
        push byte 5
        o16 leave
        o16 pop ax
        add esi, eax
        mov ebx, esi                    ; group 1 on registers: every column, each width
        add bl, 0C7h
        adc bx, 1234h
        sbb ebx, 89ABCDEFh
        or bh, 81h
        and bx, byte -16
        sub ebx, byte 77
        xor bl, 0A5h
        cmp ebx, 40000000h
        adc esi, ebx
        cmp bl, 80h
        sbb esi, byte 0
        sub bx, 8000h
        adc esi, ebx
        dec ecx
        jnz .top
        mov ebp, esp                    ; the LEAVEs that fault
        mov bx, ss
        mov ecx, 3
.fault: mov ax, 80h
        mov ss, ax
        mov esp, 0F00h
        push ebp
        mov ebp, 0FFEh
        leave                           ; a dword from 0FFEh: #SS
        mov ebp, 0FFFh
        o16 leave                       ; a word from 0FFFh: #SS
        add edi, ebp                    ; unchanged: 0FFFh
        pop ebp
        mov ss, bx
        mov esp, ebp
        dec ecx
        jnz .fault
        hlt

; ---- 44-45: routines patched before each call (32-bit, flat and paged) -------
; Routines of eight bytes at most, each called right after a store into its
; immediate or displacement: a byte, a word after O16, a dword, a byte
; sign-extended (and cut to 16 bits after O16), a byte displacement, a word
; displacement after A16, a dword displacement; a routine of exactly eight
; bytes with a variable right after its RET, written every pass; one whose
; opcode is flipped every fourth pass; one whose two fields are patched
; together now and then; one whose immediate is patched alone or, every
; third pass, with the opcode after it; a block of eight bytes whose last
; byte, a short jump's offset, is patched; and a longer routine whose
; immediate is patched, with the instruction after it every fourth pass.
; With paging the stores go through the alias at 405000h. EBP and EDX sum
; the results, EDI the A16 loads.
        times SLOT(44) - ($ - $$) db 0
        bits 32
patched_calls:
        mov ebx, BASE                   ; where the stores go: this page,
        mov eax, cr0
        test eax, eax
        jns .go
        mov ebx, 405000h - 2000h        ; or its alias
.go:    mov ecx, 20
        xor edx, edx
        xor ebp, ebp
        xor edi, edi
        mov esi, .tab + BASE
.top:   mov [ebx + .r1 + 1], cl
        inc byte [ebx + .v1]            ; the byte right after the RET
        call .r1
        movzx eax, al
        add ebp, eax                    ; + c
        mov [ebx + .r2 + 2], cx
        xor eax, eax
        call .r2
        add ebp, eax                    ; + c
        mov eax, ecx
        imul eax, eax, 01010101h
        mov [ebx + .r3 + 1], eax
        call .r3
        add edx, eax                    ; + c * 01010101h
        mov al, cl
        neg al
        mov [ebx + .r4 + 2], al         ; -c
        test cl, 3
        jnz .keep
        xor byte [ebx + .r4 + 1], 0C0h ^ 0E8h ; ADD EAX / SUB EAX
.keep:  mov eax, 1000
        call .r4
        add ebp, eax                    ; 1000 - c, or 1000 + c while SUB
        mov al, cl
        neg al
        mov [ebx + .r5 + 3], al         ; -c, cut to 16 bits
        mov eax, 12340005h
        call .r5
        add edx, eax                    ; 12340005h with AX = 5 - c
        mov eax, ecx
        and eax, 7
        shl eax, 2
        mov [ebx + .r6 + 2], al         ; the table's entry c & 7
        xor eax, eax
        call .r6
        add ebp, eax
        mov eax, ecx
        and eax, 3
        lea eax, [.tab + BASE + eax * 4]
        mov [ebx + .r7 + 2], eax        ; the table's entry c & 3
        xor eax, eax
        call .r7
        add ebp, eax
        lea eax, [ecx * 2 + 100h]
        mov [ebx + .r8 + 3], ax         ; a word below 64 KB
        xor eax, eax
        call .r8
        add edi, eax
        mov [ebx + .r9 + 1], ecx
        inc dword [ebx + .v9]           ; the dword right after the RET
        call .r9
        add ebp, eax                    ; + 2c
        mov [ebx + .r10 + 3], ecx       ; the stored value,
        mov eax, ecx
        and eax, 3
        jnz .one
        mov al, cl
        and al, 4                       ; and where, every fourth pass
        add al, 32
        mov [ebx + .r10 + 2], al
.one:   call .r10
        add edx, [esi + 32]
        add edx, [esi + 36]
        mov [ebx + .r11 + 1], cl        ; the immediate alone,
        mov eax, 49248h                 ; (the multiples of 3)
        bt eax, ecx
        jnc .byte
        mov al, cl
        mov ah, 90h                     ; NOP
        test cl, 1
        jz .nop
        mov ah, 40h                     ; INC EAX
.nop:   mov [ebx + .r11 + 1], ax        ; or, every third pass, with the opcode after it
.byte:  xor eax, eax
        call .r11
        add ebp, eax                    ; + c, + 1 after an INC was stored
        mov al, cl
        and al, 1
        mov [ebx + .r12 + 7], al        ; the last byte of eight: to .t0 or .t1
        xor eax, eax
        call .r12
        add ebp, eax                    ; + 3c, + 1 on odd passes
        lea eax, [ecx * 3]
        mov [ebx + .r13 + 3], eax       ; a longer routine's immediate,
        mov eax, ecx
        and al, 3
        cmp al, 2
        jne .add
        mov eax, 0C829h                 ; SUB EAX,ECX
        test cl, 4
        jz .sub
        mov al, 01h                     ; ADD EAX,ECX
.sub:   mov [ebx + .r13 + 7], ax        ; and, every fourth pass, the instruction after it
.add:   xor eax, eax
        call .r13
        add edx, eax                    ; + 4c or + 2c
        dec ecx
        jnz .top
        add ebp, [ebx + .v9]            ; + 20
        movzx eax, byte [ebx + .v1]
        add ebp, eax                    ; + 20
        hlt
.r1:    mov al, 0
        ret
.v1:    db 0
.r2:    add ax, strict word 0
        ret
.r3:    mov eax, strict dword 0
        ret
.r4:    add eax, byte 0
        ret
.r5:    add ax, byte 0
        ret
.r6:    add eax, [byte esi + 0]
        ret
.r7:    add eax, [dword 0]
        ret
.r8:    a16 add eax, [word 0]
        ret
.r9:    mov eax, strict dword 0         ; eight bytes to the variable
        add eax, ecx
        ret
.v9:    dd 0
.r10:   mov dword [byte esi + 32], strict dword 0
        ret
.r11:   mov al, 0
        nop
        ret
.r12:   add eax, ecx
        add eax, ecx
        add eax, ecx
        jmp short .t0                   ; eight bytes, the last the jump's offset
.t0:    ret
.t1:    inc eax
        ret
.r13:   add eax, ecx
        add eax, strict dword 0
        add eax, ecx                    ; ten bytes
        ret
        align 4
.tab:   dd 3, 5, 7, 11, 13, 17, 19, 23, 0, 0

; ---- 50: memory operands and the stack at the end of conventional memory ------
; Every decoded memory form on the words from 9FFFCh on, the last ones
; straddling into text VRAM or lying in it, and pushes, CALL, LEAVE and RET
; with the stack over the same bytes, at even and odd stack pointers.
        times SLOT(50) - ($ - $$) db 0
        bits 16
mem_edges16:
        mov cx, 3
        xor si, si
        xor di, di
.pass:  mov ax, 9FFFh
        mov ds, ax
        mov bx, 000Ch
.op:    mov [bx], cx
        add word [bx], 1111h
        mov ax, [bx]
        add si, ax
        add si, [bx]
        cmp [bx], si
        adc di, 0
        imul ax, [bx]
        add di, ax
        imul ax, [bx], 3
        add si, ax
        movzx ax, byte [bx + 1]
        add di, ax
        movsx eax, word [bx]
        add esi, eax
        inc word [bx]
        neg byte [bx + 1]
        mov ax, si
        mul word [bx]
        add si, dx
        add di, ax
        mov al, [bx]
        mov [bx + 2], al
        inc bx
        cmp bx, 0014h
        jb .op
        mov ax, 9FFFh
        mov ss, ax
        mov bp, 0016h
.stack: mov sp, bp
        push cx
        push word 1234h
        call .f
        pop ax
        add si, ax
        pop ax
        add di, ax
        dec bp
        cmp bp, 000Ch
        jae .stack
        mov ax, 3000h
        mov ss, ax
        mov sp, 1000h
        dec cx
        jnz .pass
        hlt
.f:     push bp
        mov bp, sp
        sub sp, 4
        mov ax, [bp + 4]
        imul ax, [bp + 6]
        mov [bp - 2], ax
        add ax, [bp - 2]
        add si, ax
        leave
        ret

; ---- 51: the same in the flat 32-bit segment, and at a page edge above 1 MB ----
; The dwords from 9FFFCh and from 10FFFCh on (the host pages of extended
; memory end at 110000h), the stack over both; each pass ends in a far JMP,
; which drops the host pages the records remembered.
        times SLOT(51) - ($ - $$) db 0
        bits 32
mem_edges32:
        mov ecx, 3
        xor esi, esi
        xor edi, edi
.pass:  mov ebx, 9FFFCh
        call .ops
        mov ebx, 10FFFCh
        call .ops
        mov ebp, 0A0006h
        call .stack
        mov ebp, 110006h
        call .stack
        jmp 08h:BASE + .next
.next:  dec ecx
        jnz .pass
        hlt
.ops:   lea edx, [ebx + 8]
.op:    mov [ebx], ecx
        add dword [ebx], 11111111h
        mov eax, [ebx]
        add esi, eax
        add esi, [ebx]
        cmp [ebx], esi
        adc edi, 0
        imul eax, [ebx]
        add edi, eax
        imul eax, [ebx], 3
        add esi, eax
        movzx eax, word [ebx + 1]
        add edi, eax
        movsx eax, byte [ebx]
        add esi, eax
        inc dword [ebx]
        neg word [ebx + 1]
        push edx
        mov eax, esi
        mul dword [ebx]
        add esi, edx
        add edi, eax
        pop edx
        mov ax, [ebx]
        mov [ebx + 3], ax
        inc ebx
        cmp ebx, edx
        jb .op
        ret
.stack: mov ebx, esp
        lea edx, [ebp - 8]
.st:    mov esp, ebp
        push ecx
        push dword 12345678h
        call .f
        pop eax
        add esi, eax
        pop eax
        add edi, eax
        dec ebp
        cmp ebp, edx
        jae .st
        mov esp, ebx
        ret
.f:     push ebp
        mov ebp, esp
        sub esp, 8
        mov eax, [ebp + 8]
        imul eax, [ebp + 12]
        mov [ebp - 4], eax
        add eax, [ebp - 4]
        add esi, eax
        leave
        ret

; ---- 52: a data TLB entry replaced after its page table entry changed (paged) --
; 406000h maps 180000h; each pass flips its page table entry to the other of
; 180000h / 181000h without INVLPG, so the TLB keeps the old page, then
; touches four pages whose entries take the same TLB slot (1 MB apart), more
; than its ways hold: the next load and store through 406000h walk again and
; reach the new page. EBX sums the loads (1 from 180004h, 100h from
; 181004h); the stores mark the pages.
        times SLOT(52) - ($ - $$) db 0
        bits 32
tlb_evict:
        mov ecx, 6
        xor ebx, ebx
.top:   mov edx, [406004h]
        add ebx, edx
        mov [406008h], ecx
        add [40600Ch], ecx
        xor dword [22018h], 1000h       ; page table entry of 406000h, no INVLPG
        mov edx, [406004h]              ; still the old page: the TLB holds it
        add ebx, edx
        mov eax, [006000h]              ; the same TLB slot as 406000h
        mov eax, [106000h]
        mov eax, [206000h]
        mov eax, [306000h]
        dec ecx
        jnz .top
        hlt

; ---- 53, 54: accesses walking up to the 64 KB limit in virtual-8086 mode --------
; Loads, stores and read-modify-writes (with a register and with an
; immediate) of words through DS, one byte further each pass from FFF0h;
; then pushes and pops one byte lower each pass from SP = 0Ah, decoded on
; the first pass: the first word that would end past FFFFh (the push at
; SP = 1 wraps to FFFFh) raises #GP(0), or #SS(0) through SS, whose handler
; halts.
        times SLOT(53) - ($ - $$) db 0
        bits 16
vm86_limit:
        mov bx, 0FFF0h
        xor si, si
.top:   mov ax, [bx]
        add [bx + 2], ax
        mov [bx + 4], ax
        add word [bx + 6], 3
        inc word [bx + 8]
        add si, ax
        inc bx
        jmp .top
        times SLOT(54) - ($ - $$) db 0
vm86_stack_limit:
        mov bp, 0Ah
        xor si, si
.top:   mov sp, bp                      ; pushes and pops one byte lower each pass
        push word [bp + 4]
        push bp
        pop ax
        pop cx
        add si, cx
        dec bp
        jmp .top

; ---- 55, 56: the same in 32-bit code through 16-bit data segments --------------
; DS = 58h (base 50000h, limit FFFFh): dwords and words walking up to the
; limit; ES = 88h (expand-down above 0FFFh): dwords walking down to it. The
; first access outside raises #GP(0), whose handler (.fault) halts.
        times SLOT(55) - ($ - $$) db 0
        bits 32
seg16_limit:
        mov ax, 58h
        mov ds, ax
        mov ebx, 0FFF0h
        xor esi, esi
.top:   add dword [ebx + 4], 12345678h
        imul eax, [ebx + 1], 3
        mov [ebx + 2], ax
        add esi, eax
        inc ebx
        jmp .top
        times SLOT(55) + 0F0h - ($ - $$) db 0
.fault: hlt
        times SLOT(56) - ($ - $$) db 0
expand_down_limit:
        mov ax, 88h
        mov es, ax
        mov edi, 1010h
        xor esi, esi
.top:   cmp dword [es:edi], 100
        adc esi, 0
        movzx eax, word [es:edi + 2]
        xor [es:edi + 1], ax
        dec edi
        jmp .top

; ---- 57: read-modify-writes under paging (flat code) ----------------------------
; 407000h maps 186000h or 187000h, flipped (with INVLPG) every pass and
; made clean again, read before it is written (the first write then sets
; its dirty bit, through another walk); the word at 408FFFh (188000h) crosses into
; 409000h (189000h).
        times SLOT(57) - ($ - $$) db 0
paged_rmw:
        mov ecx, 6
.top:   mov eax, [407008h]              ; the TLB entry first for a read
        add [407000h], ecx
        inc dword [407004h]
        add word [408FFFh], cx
        neg byte [409001h]
        xor dword [2201Ch], 1040h       ; page table entry of 407000h: frame, dirty
        invlpg [407000h]
        dec ecx
        jnz .top
        hlt

; ---- 58-61, 62-65: group 1 (80h-83h) on memory, every column ---------------------
; Each of ADD OR ADC SBB AND SUB XOR CMP with an immediate on a memory
; operand, byte (80h and its alias 82h), word and dword (81h, and 83h with a
; sign-extended byte), with and without an index register, the flags of
; each summed into DX; then an XOR with an immediate into the running
; block's own code (the MOV's immediate that BP sums). 16-bit (real and
; virtual-8086 mode) and 32-bit (flat and paged, a dword across a page).
%macro GROUP1_EACH 8
%rep 8
        %1 G1_OPERAND, G1_IMM
        pushf
        pop ax
        add dx, ax
%rotate 1
%endrep
%endmacro
%macro GROUP1_ALL 3
%define G1_OPERAND %1 %2
%define G1_IMM %3
        GROUP1_EACH add, or, adc, sbb, and, sub, xor, cmp
%endmacro
        times SLOT(58) - ($ - $$) db 0
        bits 16
group1_mem16:
        mov cx, 10
        xor dx, dx
        xor bp, bp
        mov bx, 0100h
        xor si, si
.top:   GROUP1_ALL byte, [bx + si], 5Ah
        GROUP1_ALL word, [bx + si + 2], 1234h
        GROUP1_ALL word, [bx + 6], -3
        GROUP1_ALL dword, [bx + si + 8], 89ABCDEFh
        GROUP1_ALL dword, [bx + 12], 7Fh
        db 82h, 47h, 10h, 0A5h          ; add byte [bx + 10h], 0A5h (82h)
        adc dx, 0
        xor byte [cs:.patch + 1], 3
.patch: mov al, 0
        xor ah, ah
        add bp, ax
        inc si
        and si, 3
        dec cx
        jnz .top
        hlt
        times SLOT(62) - ($ - $$) db 0
        bits 32
group1_mem32:
        mov ecx, 10
        xor edx, edx
        xor ebp, ebp
        mov ebx, 30F00h
        xor esi, esi
.top:   GROUP1_ALL byte, [ebx + esi], 5Ah
        GROUP1_ALL word, [ebx + esi * 2 + 20h], 1234h
        GROUP1_ALL dword, [ebx + esi * 4 + 0FEh], 89ABCDEFh
        GROUP1_ALL dword, [30F40h], -3
        xor byte [BASE + .patch + 1], 3
.patch: mov al, 0
        movzx eax, al
        add ebp, eax
        inc esi
        and esi, 3
        dec ecx
        jnz .top
        hlt

; ---- 66-70: many short blocks (16-bit) ------------------------------------------
; 200 blocks of two instructions (ADD AX,imm16 / JMP SHORT to the next) run
; over and over; before each pass the immediate of one block (the pass
; number's) is raised, so a block elsewhere in the chain changes under the
; cache between its runs.
        times SLOT(66) - ($ - $$) db 0
        bits 16
short_blocks:
        mov cx, 30
        xor ax, ax
        mov bx, .chain + 1              ; the first block's immediate
.pass:  inc word [cs:bx]
        add bx, 5 * 6                   ; six blocks further on
        jmp .chain
%assign i 0
.chain:
%rep 200
        db 05h                          ; add ax, imm16
        dw i * 3 + 1
        jmp short $ + 2
%assign i i + 1
%endrep
        dec cx
        jnz .pass
        hlt
