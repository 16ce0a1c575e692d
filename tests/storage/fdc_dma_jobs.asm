; A run of floppy controller jobs the way a driver issues them: each job may
; arm the DMA channel (mask, mode, address, count, bank, unmask), send a
; command through the data port, and await the interrupt and read the result
; bytes. A job whose interrupt does not come within a bounded wait records
; that and the next job goes on (the controller may still wait for DMA).
; After each awaited job the DMA status register and the channel's address
; and count registers are read back.
; Loaded at 0000:8000h, run from CS = 0800h; parameters in the block at
; 0000:0600h, jobs of 32 bytes at 0000:0700h, outcomes of 16 bytes at
; 0000:0900h.
bits 16
org 0

%include "fdc_guest.inc"
%include "fdc_guest_block.inc"

JOB_COUNT equ 0608h      ; byte: jobs to run
JOBS equ 0700h
OUTCOMES equ 0900h

; A job.
J_FLAGS equ 0            ; 1 arm the channel, 2 send the command, 4 await the result
J_MODE equ 1             ; DMA mode byte without the channel bits
J_ADDRESS equ 2          ; word
J_COUNT equ 4            ; word: bytes - 1
J_BANK equ 6
J_LENGTH equ 7           ; command bytes
J_COMMAND equ 8          ; up to nine
; Its outcome.
O_TOOK equ 0             ; 1 the interrupt came, 0 the wait ran out
O_DMA_STATUS equ 1       ; port 11h
O_ADDRESS equ 2          ; word: the channel's current address
O_COUNT equ 4            ; word: the channel's current count
O_RESULTS equ 6          ; result bytes read
O_RESULT equ 7           ; up to seven

start:
    fdc_guest_start
    sti

    mov si, JOBS
    mov di, OUTCOMES
    xor cx, cx
    mov cl, [JOB_COUNT]
.job:
    push cx
    mov byte [INTERRUPTS], 0
    test byte [si + J_FLAGS], 1
    jz .no_arm
    call arm
.no_arm:
    test byte [si + J_FLAGS], 2
    jz .no_command
    call command
.no_command:
    test byte [si + J_FLAGS], 4
    jz .next
    call await
.next:
    add si, 32
    add di, 16
    pop cx
    loop .job
    mov byte [DONE], 1
.done:
    hlt
    jmp .done

arm:
    mov al, [CHANNEL]
    or al, 04h
    out 15h, al              ; masked while it is set up
    mov al, [si + J_MODE]
    or al, [CHANNEL]
    out 17h, al
    out 19h, al              ; flip-flop to the low byte
    xor dx, dx
    mov dl, [ADDRESS_PORT]
    mov ax, [si + J_ADDRESS]
    out dx, al
    mov al, ah
    out dx, al
    mov dl, [COUNT_PORT]
    mov ax, [si + J_COUNT]
    out dx, al
    mov al, ah
    out dx, al
    mov dl, [BANK_PORT]
    mov al, [si + J_BANK]
    out dx, al
    mov al, [CHANNEL]
    out 15h, al              ; unmask
    ret

command:
    mov dx, [STATUS_PORT]
    xor cx, cx
    mov cl, [si + J_LENGTH]
    xor bx, bx
.byte:
    in al, dx
    and al, 0C0h
    cmp al, 80h
    jne .byte
    add dx, 2
    mov al, [si + bx + J_COMMAND]
    out dx, al
    sub dx, 2
    inc bx
    loop .byte
    ret

await:
    mov cx, 0FFFFh
.wait:
    cmp byte [INTERRUPTS], 0
    jne .took
    loop .wait
    mov byte [di + O_TOOK], 0
    jmp .registers
.took:
    mov byte [di + O_TOOK], 1
    mov dx, [STATUS_PORT]
    xor bx, bx
.result:
    cmp bx, 7
    je .registers
    in al, dx
    and al, 0C0h
    cmp al, 0C0h
    jne .registers
    add dx, 2
    in al, dx
    mov [di + bx + O_RESULT], al
    sub dx, 2
    inc bx
    mov [di + O_RESULTS], bl
    jmp .result
.registers:
    in al, 11h
    mov [di + O_DMA_STATUS], al
    out 19h, al
    xor dx, dx
    mov dl, [ADDRESS_PORT]
    in al, dx
    mov [di + O_ADDRESS], al
    in al, dx
    mov [di + O_ADDRESS + 1], al
    mov dl, [COUNT_PORT]
    in al, dx
    mov [di + O_COUNT], al
    in al, dx
    mov [di + O_COUNT + 1], al
    ret

    fdc_guest_irq_handler
