; Trap stub block, laid at FD800h (segment FD80h). Every NOP (90h) here is a
; trap point: the CPU hands its linear address to the host-side BIOS, which
; runs the service and lets the next instruction (RET, RETF or IRET) return.
; Offsets are fixed: the vector table, the work area pointers and the host
; trap table all name them.
        bits 16
        cpu 286
        org 0
%include "layout.inc"

WORK_SP         equ 0404h           ; SS:SP kept over a CPU reset
WORK_SS         equ 0406h
WORK_BIOS_FLAG  equ 0480h
WORK_CPU_ID     equ 0486h
WORK_ROM_CALL   equ 04ACh           ; far pointer used to call expansion ROMs
WORK_ROM_FLAGS  equ 04D0h           ; one byte per expansion ROM segment
WORK_KEY_RETRY  equ 0529h
WORK_FDC_DONE   equ 055Eh
WORK_FDC_RESULT equ 0564h
WORK_TIMER      equ 058Ah

        org_at 0000h
        jmp short reset_entry
        org_at 0002h
        jmp short cold_start

        org_at 0008h
cold_start:
        cli
        xor ax, ax
        mov ds, ax
        mov al, 30h                 ; AH is still 0
        mov ss, ax
        mov sp, 00FEh
        jmp near boot_sti

        org_at 0017h
reset_entry:
        cli
        xor ax, ax
        mov ds, ax
        in al, 35h
        test al, 80h
        jnz .hard
        mov ss, [WORK_SS]           ; CPU reset by port F0h: resume the caller
        mov sp, [WORK_SP]
        retf
.hard:  test al, 20h
        jz cold_start
        call reset_trap             ; never returns here, comes back at 0032h

        org_at 0032h
after_reset:
        jc cold_start
        jmp 0000h:04F8h             ; the reset trap left code there

        org_at 0040h
vector_table:
        dw int_iret, int_iret, nmi, int_iret            ; 00h-03h
        dw int_iret, int_iret, int_iret, int_iret       ; 04h-07h
        dw int08, int09, int_eoi, int_eoi               ; 08h-0Bh
        dw trap_rs232c, int_eoi, int_eoi, int_eoi       ; 0Ch-0Fh
        dw int_eoi, int_eoi, trap_fdc_2dd, int13        ; 10h-13h
        dw int_eoi, int_eoi, int_eoi, int_eoi           ; 14h-17h
        dw int18, trap_int19, int1a, trap_int1b         ; 18h-1Bh
        dw trap_int1c, int_iret, 0000h, trap_int1f      ; 1Ch-1Fh

        org_at 0080h
reset_trap:
        nop
        jmp short after_reset
        org_at 0084h
boot_trap:
        nop
        jmp short post
        org_at 0088h
trap_keyboard:
        nop
        ret
        org_at 008Ch
trap_rs232c:
        nop
        iret
        org_at 0090h
trap_fdc_2dd:
        nop
        iret
        org_at 0094h
trap_fdc_2hd:
        nop
        iret
        org_at 0096h
int18:
        sti
        clc
        nop                         ; 0098h: INT 18h
        out dx, al                  ; 0099h: placeholder, the replay's IN/OUT goes here
        nop                         ; 009Ah: replay step
        iret
        org_at 009Ch
trap_int19:
        nop
        iret
        org_at 00A0h
trap_printer_status:
        nop
        ret
        org_at 00A4h
trap_printer_call:
        nop
        ret
        org_at 00A8h
trap_int1b:
        nop
        out dx, al                  ; replay placeholder
        nop                         ; replay step
        iret
        org_at 00ACh
trap_int1c:
        nop
        out dx, al                  ; replay placeholder
        nop                         ; replay step
        iret
        org_at 00B0h
trap_int1f:
        nop
        iret
        org_at 00B4h
trap_fdd_wait:
        nop
        iret
        org_at 00B6h
boot_sti:
        sti
        jmp short boot_trap

; POST continuation: runs after the boot set-up trap with DS = 0.
        org_at 00B9h
post:
        test byte [WORK_BIOS_FLAG], 02h
        jz .no_cpu_reset
        ; Round trip through a CPU reset: the processor leaves its signature
        ; in DX, the reset entry resumes at CS:00DAh from the saved SS:SP.
        cli
        mov al, 0Eh
        out 37h, al
        ; The machine status word is saved over the reset and put back
        ; after it.
        smsw ax
        push ax
        push cs
        push word .resumed
        mov [WORK_SS], ss
        mov [WORK_SP], sp
        mov al, 00h
        out 0F0h, al
        hlt
        org_at 00DAh
.resumed:
        pop ax
        lmsw ax
        mov [WORK_CPU_ID], dx
        sti
.no_cpu_reset:
        mov al, 0Fh
        out 37h, al
        mov al, 0Bh
        out 37h, al
        mov al, 09h
        out 37h, al
        mov di, 000Ch               ; expansion ROM initialise entries
        call rom_scan
        mov di, 000Fh               ; then the two later entries of the
        call rom_scan               ; ROMs that asked for them
        mov di, 0012h
        call rom_scan
        call 0FD80h:27E8h           ; bootstrap; returns when nothing boots
        in al, 31h
        test al, 01h
        jnz .no_basic
        int 1Fh
.no_basic:
        int 1Eh
.halt:  hlt
        jmp short .halt

; Calls offset DI of each expansion ROM segment D000h-DF00h. Offset 000Ch
; wants the AA55h signature and a clear flag byte; the others flag bit 6.
rom_scan:
        xor bx, bx
.next:  mov [WORK_ROM_CALL], di
        mov byte [WORK_ROM_CALL + 2], 0
        mov al, bl
        or al, 0D0h
        mov [WORK_ROM_CALL + 3], al
        mov ah, [WORK_ROM_FLAGS + bx]
        cmp di, 000Ch
        jne .later
        mov es, [WORK_ROM_CALL + 2]
        cmp word [es:0009h], 0AA55h
        jne .skip
        or ah, ah
        jnz .skip
        jmp short .call
.later: test ah, 40h
        jz .skip
.call:  push ax
        push bx
        push cx
        push di
        push ds
        call far [WORK_ROM_CALL]
        pop ds
        pop di
        pop cx
        pop bx
        pop ax
.skip:  inc bx
        cmp bx, 16
        jb .next
        ret

        org_at 0161h
int_eoi:
        push ax
        call eoi
        pop ax
        org_at 0166h
int_iret:
        iret
        org_at 0167h
eoi:
        jmp near eoi_body

        org_at 018Ah
text_base:
        db "PARITY ERROR - BASE MEMORY", 0
        org_at 01A5h
text_extended:
        db "PARITY ERROR - EXTENDED MEMORY", 0

; NMI: a parity error shows its line in the top row and stops the machine.
        org_at 01C4h
nmi:
        push ax
        in al, 42h
        test al, 06h
        jnz .parity
        pop ax
        iret
.parity:
        mov si, text_base
        test al, 04h
        jnz .text
        mov si, text_extended
.text:  mov ax, 0A000h
        mov es, ax
        xor di, di
        cld
        in al, 31h                  ; bit 2: 40-column cells, step 4
        and al, 04h
        shr al, 1
        cbw
        mov bx, ax
.char:  cs lodsb
        or al, al
        jz .stop
        mov byte [es:di + 2000h], 43h
        stosw
        add di, bx
        jmp short .char
.stop:  jmp near nmi_halt

; INT 08h: the interval timer of INT 1Ch counts down its ticks here.
        org_at 01FCh
int08:
        sti
        push ds
        push ax
        xor ax, ax
        mov ds, ax
        dec word [WORK_TIMER]
        jz .expired
        mov al, 20h
        out 00h, al
        sti
        mov ah, 03h
        int 1Ch
        jmp short .done
.expired:
        in al, 02h
        or al, 01h
        out 02h, al
        mov al, 20h
        out 00h, al
        sti
        int 07h
.done:  pop ax
        pop ds
        iret

; INT 09h: 8251 keyboard receive.
        org_at 022Bh
int09:
        sti
        push ds
        push ax
        xor ax, ax
        mov ds, ax
        in al, 43h
        test al, 38h
        jz .good
        cmp byte [WORK_KEY_RETRY], 3
        jae .good
        inc byte [WORK_KEY_RETRY]
        mov al, 14h                 ; error reset, keep receiving
        out 43h, al
        in al, 41h
        call eoi
        jmp short .done
.good:  mov al, 16h
        out 43h, al
        mov byte [WORK_KEY_RETRY], 0
        in al, 41h
        mov ah, al
        call trap_keyboard
        call eoi
        cmp ah, 60h                 ; STOP
        jne .copy
        int 06h
        jmp short .done
.copy:  cmp ah, 61h                 ; COPY
        jne .done
        int 05h
.done:  pop ax
        pop ds
        iret

; INT 13h: 1 MB FDC interrupt; collects the result bytes per drive.
        org_at 0275h
int13:
        push ax
        push bx
        push cx
        push si
        push ds
        call eoi
        sti
        xor ax, ax
        mov ds, ax
.sense: in al, 90h
        test al, 10h
        jnz .result
        xor cx, cx
.w_cmd: in al, 90h
        and al, 0D0h
        cmp al, 80h
        je .cmd
        loop .w_cmd
        jmp short .done
.cmd:   mov al, 08h                 ; SENSE INTERRUPT STATUS
        out 92h, al
.result:
        xor cx, cx
.w_res: in al, 90h
        and al, 0D0h
        cmp al, 0D0h
        je .first
        loop .w_res
        jmp short .done
.first: in al, 92h
        cmp al, 80h                 ; invalid command: nothing left to sense
        je .done
        mov bl, al
        and bx, 3
        mov cl, bl
        mov ah, 1
        shl ah, cl
        or [WORK_FDC_DONE], ah
        mov si, bx
        shl si, 3
        mov [WORK_FDC_RESULT + si], al
.more:  inc si
        mov cx, 32
.w_more:
        in al, 90h
        and al, 0C0h
        cmp al, 0C0h
        je .byte
        loop .w_more
        jmp short .sense
.byte:  in al, 92h
        mov [WORK_FDC_RESULT + si], al
        jmp short .more
.done:  pop ds
        pop si
        pop cx
        pop bx
        pop ax
        iret

; INT 1Ah: printer BIOS, and the PCI BIOS on AH = B1h/B4h.
        org_at 02FDh
int1a:
        sti
        push ds
        push dx
        test ah, 10h
        jnz .call
        call trap_printer_status
        jmp short .done
.call:  call trap_printer_call
.done:  pop dx
        pop ds
        iret

; Tails that do not fit between the fixed entry points.
eoi_body:
        mov al, 0Bh                 ; OCW3: read the in-service register
        out 00h, al
        out 5Fh, al
        in al, 00h
        test al, 80h                ; IR7 is the slave
        jz .master
        mov al, 20h
        out 08h, al
        out 5Fh, al
        mov al, 0Bh
        out 08h, al
        out 5Fh, al
        in al, 08h
        or al, al
        jnz .done                   ; the slave still serves a request
.master:
        mov al, 20h
        out 00h, al
        out 5Fh, al
.done:  ret

nmi_halt:
        cli
.stop:  hlt
        jmp short .stop

        org_at 03B4h
