; The guest shapes of the CPU shapes benchmark: each program loops forever,
; closing every pass with `dec ebp / jnz .top` (EBP starts high), in 16-bit
; real mode at 1000:SLOT(n) with DS = ES = CS and the stack in another
; segment. The harness knows each pass's instruction count.
        org 0
        bits 16
%define SLOT(n) (n) * 400h

; ---- 0: a variable right after a RET, written every call (5 a pass) -------------
data_after_ret:
.top:   call .f
        dec ebp
        jnz .top
.f:     inc word [.var]
        ret
.var:   dw 0

; ---- 1: a store into the next instruction every pass (5 a pass) ------------------
        times SLOT(1) - ($ - $$) db 0
store_next:
.top:   inc byte [.imm + 1]
.imm:   mov al, 0
        add bl, al
        dec ebp
        jnz .top

; ---- 2: patch a routine, then call it (7 a pass) ---------------------------------
        times SLOT(2) - ($ - $$) db 0
patch_call:
.top:   inc byte [.r + 1]
        call .r
        add bx, ax
        dec ebp
        jnz .top
.r:     mov al, 0
        ret

; ---- 3: globals through MOV with a direct offset (A0h-A3h) (7 a pass) ------------
        times SLOT(3) - ($ - $$) db 0
globals:
.top:   mov ax, [8000h]
        add ax, bx
        mov [8002h], ax
        mov al, [8004h]
        mov [8005h], al
        dec ebp
        jnz .top

; ---- 4: a mixed program (51 a pass, each REP element counted) ------------------
; Calls with frames, a string move of eight words, MUL/DIV, a far call, INT,
; a jump table, LOOP, PUSHA/POPA.
        times SLOT(4) - ($ - $$) db 0
mixed:
        cld
.top:   push ax
        push bx
        call .frame
        add sp, 4
        mov si, 8100h
        mov di, 8200h
        mov cx, 8
        rep movsw
        mov ax, dx
        mul word [.k]
        xor dx, dx
        mov cx, 7
        div cx
        call 1000h:.far
        int 60h
        mov bx, ax
        and bx, 3
        shl bx, 1
        jmp [.table + bx]
.c0:    inc dx
        jmp .join
.c1:    add dx, 2
        jmp .join
.c2:    sub dx, 3
        jmp .join
.c3:    xor dx, 5
        jmp .join
.join:  mov cx, 4
.l:     add ax, cx
        loop .l
        pusha
        popa
        dec ebp
        jnz .top
.frame: push bp
        mov bp, sp
        mov ax, [bp + 4]
        add ax, [bp + 6]
        pop bp
        ret
.far:   inc si
        retf
.table: dw .c0, .c1, .c2, .c3
.k:     dw 13
        times SLOT(4) + 380h - ($ - $$) db 0
.int:   inc di                          ; the handler of INT 60h (1000:1380h)
        iret

; ---- 5: REPNE SCASB over 64 bytes without a match (69 a pass, each element counted) -
        times SLOT(5) - ($ - $$) db 0
scan:
.top:   mov di, 8400h
        mov cx, 64
        mov al, 0FFh
        repne scasb
        dec ebp
        jnz .top

; ---- 6: straight ALU code, the loop of bench_cpu_loop (9 a pass) -----------------
        times SLOT(6) - ($ - $$) db 0
straight:
        mov di, 8800h
.top:   add ax, bx
        xor dx, ax
        rol dx, 3
        mov [di], dx
        mov bx, [di + 4]
        sub bx, si
        inc si
        dec ebp
        jnz .top

; ---- 7: the same with 32-bit operands (66h prefixes), bench_cpu_loop's RealMode32 (9 a pass)
        times SLOT(7) - ($ - $$) db 0
straight32:
        mov di, 8800h
.top:   add eax, ebx
        xor edx, eax
        rol edx, 3
        mov [di], edx
        mov ebx, [di + 4]
        sub ebx, esi
        inc esi
        dec ebp
        jnz .top

; ---- 8: REP MOVSW of 4 KB out of the EMS frame at C0000h into RAM (2,053 a pass,
; each element counted). The harness maps 50000h at C0000h.
        times SLOT(8) - ($ - $$) db 0
rep_ems:
        mov ax, 0C000h
        mov ds, ax
        cld
.top:   xor si, si
        mov di, 9000h
        mov cx, 2048
        rep movsw
        dec ebp
        jnz .top

; ---- 9: the graphics planes (886 a pass, each element counted): a 4-word by
; 16-line sprite drawn with MOVSW with the GRCG off, a GRCG tile fill of 640
; words with REP STOSW, the sprite again through the GRCG's read-modify-write.
        times SLOT(9) - ($ - $$) db 0
vram:
        cld
        mov ax, 0A800h
        mov es, ax
.top:   mov al, 0
        out 7Ch, al
        mov si, .sprite
        xor di, di
        mov dx, 16
.line:  movsw
        movsw
        movsw
        movsw
        add di, 72
        dec dx
        jnz .line
        mov al, 80h
        out 7Ch, al
        mov al, 0FFh
        out 7Eh, al
        out 7Eh, al
        mov al, 0
        out 7Eh, al
        out 7Eh, al
        mov di, 1280
        mov cx, 640
        rep stosw
        mov al, 0C0h
        out 7Ch, al
        mov si, .sprite
        mov di, 2560
        mov dx, 16
.rline: movsw
        movsw
        movsw
        movsw
        add di, 72
        dec dx
        jnz .rline
        dec ebp
        jnz .top
.sprite:
%assign i 0
%rep 64
        dw (i * 2719 + 0x1357) & 0FFFFh
%assign i i + 1
%endrep

; ---- 10: a bytecode interpreter (9 a pass): LODSB, a jump through a table of
; 256 handlers, each adding its number and jumping back. The 256 bytes of
; bytecode lie at offset 0 of their own segment, so SI wraps with one AND.
        times SLOT(10) - ($ - $$) db 0
interp:
        mov ax, cs
        add ax, (interp_code - $$) >> 4
        mov ds, ax
        xor si, si
        xor dx, dx
.top:   lodsb
        and si, 0FFh
        movzx bx, al
        shl bx, 1
        jmp [cs:interp_table + bx]
interp_next:
        dec ebp
        jnz interp.top
%assign i 0
%rep 256
interp_h %+ i:
        add dx, i
        jmp interp_next
%assign i i + 1
%endrep
interp_table:
%assign i 0
%rep 256
        dw interp_h %+ i
%assign i i + 1
%endrep
        align 16
interp_code:
%assign i 0
%rep 256
        db (i * 73 + 11) & 0FFh
%assign i i + 1
%endrep

; ---- 16: C-style code (21 a pass): a call with two arguments, a frame with
; BP-relative arguments and locals, IMUL and IDIV, LEAVE.
        times SLOT(16) - ($ - $$) db 0
cstyle:
.top:   push word 7
        push word 3
        call .f
        add sp, 4
        add bx, ax
        dec ebp
        jnz .top
.f:     push bp
        mov bp, sp
        sub sp, 4
        mov ax, [bp + 4]
        imul ax, [bp + 6]
        mov [bp - 2], ax
        mov ax, [bp - 2]
        cwd
        mov cx, [bp + 4]
        idiv cx
        mov [bp - 4], dx
        add ax, [bp - 4]
        leave
        ret

; ---- 17: globals loaded, changed and stored back (8 a pass) ---------------------
        times SLOT(17) - ($ - $$) db 0
load_op_store16:
.top:   mov ax, [8000h]
        add ax, cx
        mov [8000h], ax
        mov dx, [bx + 8002h]
        xor dx, ax
        mov [bx + 8002h], dx
        dec ebp
        jnz .top

; ---- 18, 19: the ALU group on globals with an immediate, and the same with a
; register source (9 a pass each): 83h, 81h and 80h forms, CMP among them.
        times SLOT(18) - ($ - $$) db 0
alu_imm16:
        mov cx, 3
        mov dx, 100
        mov si, 1234h
        mov di, 7
.top:   add word [8000h], 3
        cmp word [8002h], 100
        adc ax, 0
        xor word [bx + 8004h], 1234h
        sub byte [bx + 8006h], 7
        and word [8008h], 0FFF7h
        or word [800Ah], 3
        dec ebp
        jnz .top
        times SLOT(19) - ($ - $$) db 0
alu_reg16:
        mov cx, 3
        mov dx, 100
        mov si, 1234h
        mov di, 7
.top:   add word [8000h], cx
        cmp word [8002h], dx
        adc ax, 0
        xor word [bx + 8004h], si
        sub byte [bx + 8006h], cl
        and word [8008h], di
        or word [800Ah], cx
        dec ebp
        jnz .top

; ---- 20, 21: 32-bit code (protected mode, at linear 10000h + slot): globals
; loaded, changed and stored back (8 a pass), and the same work as
; read-modify-write forms (4 a pass).
        times SLOT(20) - ($ - $$) db 0
        bits 32
load_op_store32:
.top:   mov eax, [0C000h]
        add eax, ecx
        mov [0C000h], eax
        mov edx, [ebx + 0C004h]
        inc edx
        mov [ebx + 0C004h], edx
        dec ebp
        jnz .top
        times SLOT(21) - ($ - $$) db 0
rmw32:
.top:   add [0C000h], ecx
        inc dword [ebx + 0C004h]
        dec ebp
        jnz .top

; The programs below close with a HLT after their loop, so that a test can run
; them for a few passes (EBP small) and compare where they stop.

; ---- 22: read-modify-writes of 16-bit globals (7 a pass); the harness points DS
; at RAM, the EMS frame or other memory.
        times SLOT(22) - ($ - $$) db 0
        bits 16
rmw16:
.top:   add word [8000h], 3
        add [8002h], cx
        inc word [8004h]
        xor byte [bx + 8006h], 7
        or [8008h], dx
        dec ebp
        jnz .top
        hlt

; ---- 23: the same with 32-bit operands at ESI (protected mode, 7 a pass).
        times SLOT(23) - ($ - $$) db 0
        bits 32
rmw32_at_esi:
.top:   add dword [esi], 3
        add [esi + 4], ecx
        inc dword [esi + 8]
        xor byte [esi + 12], 7
        or [esi + 16], edx
        dec ebp
        jnz .top
        hlt

; ---- 24: four pages in turn through DS, ES, FS and GS (6 a pass): the harness
; sets the segments, the same one twice for fewer pages.
        times SLOT(24) - ($ - $$) db 0
        bits 16
pages16:
.top:   mov ax, [si]
        add [es:si + 2], ax
        mov dx, [fs:si + 4]
        add [gs:si + 6], dx
        dec ebp
        jnz .top
        hlt

; ---- 25: the same in 32-bit code, the pages at ESI, EDI, EBX and ECX (6 a pass).
        times SLOT(25) - ($ - $$) db 0
        bits 32
pages32:
.top:   mov eax, [esi]
        add [edi + 4], eax
        mov edx, [ebx + 8]
        add [ecx + 12], edx
        dec ebp
        jnz .top
        hlt

; ---- 26: REP MOVSW of a 4 KB page from DS:0 to ES:0 (2,053 a pass, each element
; counted), as a game copies a buffer into VRAM.
        times SLOT(26) - ($ - $$) db 0
        bits 16
copy16:
        cld
.top:   xor si, si
        xor di, di
        mov cx, 2048
        rep movsw
        dec ebp
        jnz .top
        hlt

; ---- 27: a CR3 load every pass, then a load and an add into memory on two
; other pages, each of which walks (5 a pass).
        times SLOT(27) - ($ - $$) db 0
        bits 32
cr3_reload:
        mov eax, cr3
.top:   mov cr3, eax
        mov edx, [esi]
        add [ecx + 12], edx
        dec ebp
        jnz .top
        hlt
