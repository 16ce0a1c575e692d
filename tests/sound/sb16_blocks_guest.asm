; A boot sector that plays a 1 kHz sine through the Sound Blaster 16's DSP
; by DMA channel 3 at 44,100 Hz, in the transfer the test patches into its
; parameter block: a DSP command (14h, or 1Ch after 48h, or B0h-CFh with its
; mode byte) over the whole buffer, the channel in the given mode, and, when
; param_rearm is 1, the channel and the same command again from every
; interrupt (IRQ 5), as single-cycle players do; when it is 2, the command
; alone, over one copy of the tone, the channel going round the copies in
; auto-initialise mode (the double-buffered players). The interrupt handler
; acknowledges both DSP interrupts. Loaded by the bootstrap at 1FC0:0000 or
; 1FE0:0000.
bits 16
cpu 386
org 0

PIC_MASTER_EOI equ 00h
PIC_MASTER_IMR equ 02h
EOI equ 20h
IRQ5_VECTOR equ 0Dh
IRQ5_BIT equ 20h

%include "guest_sound.inc"
%include "guest_sine.inc"
%include "sb16_dsp.inc"

main:
    call make_sine
    ; DSP length: samples (frames x channels) - 1 for B0h-CFh, bytes - 1 else;
    ; of the whole buffer, or of one copy when only the DSP is re-armed.
    mov ax, [buffer_bytes]
    cmp byte [param_rearm], 2
    jne .whole
    xor dx, dx
    movzx cx, byte [param_repeat]
    div cx
.whole:
    cmp byte [param_command], 0B0h
    jb .length
    cmp byte [param_wide], 0
    je .length
    shr ax, 1
.length:
    dec ax
    mov [length], ax
    xor ax, ax
    mov es, ax
    mov word [es:IRQ5_VECTOR * 4], irq_handler
    mov [es:IRQ5_VECTOR * 4 + 2], cs
    call reset_dsp
    mov al, 0D1h            ; speaker on
    call dsp_out
    mov al, 41h             ; 44,100 Hz
    call dsp_out
    mov al, 0ACh
    call dsp_out
    mov al, 44h
    call dsp_out
    in al, PIC_MASTER_IMR
    and al, ~IRQ5_BIT
    out PIC_MASTER_IMR, al
    call program_dma3
    call start_dsp
    sti
idle:
    jmp idle

irq_handler:
    push ax
    push dx
    mov dx, DSP_STATUS
    in al, dx
    mov dx, DSP_ACK16
    in al, dx
    cmp byte [cs:param_rearm], 0
    je .done
    cmp byte [cs:param_rearm], 2
    je .dsp
    call program_dma3
.dsp:
    call start_dsp
.done:
    mov al, EOI
    out PIC_MASTER_EOI, al
    pop dx
    pop ax
    iret

; The transfer of the parameter block over the whole buffer.
start_dsp:
    mov al, [cs:param_command]
    cmp al, 0B0h
    jae .new
    cmp al, 14h
    je .old
    mov al, 48h             ; block size, then the auto-initialise command
    call dsp_length
    mov al, [cs:param_command]
    jmp dsp_out
.old:
    jmp dsp_length
.new:
    call dsp_out
    mov al, [cs:param_mode]
    call dsp_out
    jmp dsp_length_only

; AL, then the length low and high.
dsp_length:
    call dsp_out
dsp_length_only:
    mov al, [cs:length]
    call dsp_out
    mov al, [cs:length + 1]
    ; fall through

; Writes AL to the DSP when it takes it.
dsp_out:
    push dx
    push ax
    mov dx, DSP_WRITE
.busy:
    in al, dx
    test al, 80h
    jnz .busy
    pop ax
    out dx, al
    pop dx
    ret

length:
    dw 0

    SINE_PARAMS
    db 4Bh
param_command:
    db 14h
param_mode:
    db 0
param_rearm:
    db 1
