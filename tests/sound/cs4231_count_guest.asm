; A boot sector that plays a 1 kHz sine through the PC-9801-118's CS4231 by
; DMA channel 3 at 44,100 Hz with the sample-count interrupt, in the set-up
; the test patches into its parameter block: the configuration byte (its
; interrupt line), the format (I8), the period (I15/I14 = frames - 1), the
; channel's mode and the vector and mask bits of the line the handler waits
; on. The handler acknowledges each interrupt and, after param_stop of them
; (0: never), ends playback. Both outputs at 0 dB. Loaded by the bootstrap
; at 1FC0:0000 or 1FE0:0000.
bits 16
cpu 386
org 0

CONFIG_PORT equ 0F40h
ADDRESS_PORT equ 0F44h ; codec index (B+4)
DATA_PORT equ 0F45h    ; codec indexed data (B+5)
STATUS_PORT equ 0F46h  ; write: acknowledges the interrupt
MODE_CHANGE equ 40h
PIC_MASTER_EOI equ 00h
PIC_MASTER_IMR equ 02h
PIC_SLAVE_EOI equ 08h
PIC_SLAVE_IMR equ 0Ah
EOI equ 20h

%include "guest_sound.inc"
%include "guest_sine.inc"

main:
    call make_sine
    xor ax, ax
    mov es, ax
    movzx bx, byte [param_vector]
    shl bx, 2
    mov word [es:bx], irq_handler
    mov [es:bx + 2], cs
    mov dx, CONFIG_PORT
    mov al, [param_config]
    out dx, al
    mov ax, [param_period]
    dec ax
    mov [codec_setup + 1], al   ; I15
    mov [codec_setup + 3], ah   ; I14
    mov al, [param_format]
    mov [codec_setup + 5], al   ; I8
    mov si, codec_setup
    call write_table
    in al, PIC_SLAVE_IMR
    mov ah, [param_slave_bit]
    not ah
    and al, ah
    out PIC_SLAVE_IMR, al
    in al, PIC_MASTER_IMR
    mov ah, [param_master_bit]
    not ah
    and al, ah
    out PIC_MASTER_IMR, al
    mov al, DMA3_MASK
    out DMA_SINGLE_MASK, al
    call program_dma3
    mov si, codec_play
    call write_table
    sti
idle:
    jmp idle

irq_handler:
    push ax
    push dx
    mov dx, STATUS_PORT
    out dx, al
    cmp word [cs:param_stop], 0
    je .eoi
    dec word [cs:param_stop]
    jnz .eoi
    mov dx, ADDRESS_PORT        ; I9: playback off
    mov al, 09h
    out dx, al
    mov dx, DATA_PORT
    xor al, al
    out dx, al
.eoi:
    mov al, EOI
    cmp byte [cs:param_slave_bit], 0
    je .master
    out PIC_SLAVE_EOI, al
.master:
    out PIC_MASTER_EOI, al
    pop dx
    pop ax
    iret

codec_setup:
    db 0Fh, 0               ; I15, I14: the period
    db 0Eh, 0
    db MODE_CHANGE | 08h, 0 ; I8: the format
    db 06h, 00h, 07h, 00h   ; I6, I7: 0 dB
    db 0Ah, 02h             ; I10: interrupt enable
    db 0FFh

codec_play:
    db 09h, 01h             ; mode change off, I9: playback by DMA
    db 0FFh

    SINE_PARAMS
    db 5Bh
param_config:
    db 23h                  ; IRQ 12, DMA 3
param_format:
    db 0Bh                  ; 8-bit unsigned mono, 44,100 Hz
param_period:
    dw 441
param_stop:
    dw 0
param_vector:
    db 14h                  ; IRQ 12: slave input 4
param_master_bit:
    db 80h
param_slave_bit:
    db 10h
