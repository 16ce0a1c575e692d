; A boot sector that plays a 1 kHz tone through the Sound Blaster 16's DSP
; by DMA: ten periods of a sine, 441 unsigned 8-bit mono samples at 44,100
; Hz (DSP command 41h), looped by DMA channel 3 in auto-initialise mode and
; played in auto-initialise blocks of the whole buffer (48h, 1Ch) for
; PLAY_FRAMES vertical retraces; then DAh lets the running block end the
; transfer. The mixer's master volume is turned down to keep the tone below
; full scale. Loaded by the bootstrap at 1FC0:0000 or 1FE0:0000.
bits 16
cpu 8086
org 0

%ifndef PLAY_FRAMES
PLAY_FRAMES equ 56
%endif

%include "guest_sound.inc"
%include "guest_dma.inc"
%include "sb16_dsp.inc"

main:
    call dma3_loop_samples
    mov al, DMA3_UNMASK      ; the DSP's start below makes the channel run
    out DMA_SINGLE_MASK, al
    call reset_dsp
    mov si, mixer_levels
    call write_table
    mov si, dsp_play
    call write_dsp
    mov cx, PLAY_FRAMES
    call wait_retraces
    mov si, dsp_stop
    call write_dsp
idle:
    jmp idle

; Writes the DSP bytes at DS:SI, the first byte their count.
write_dsp:
    lodsb
    mov cl, al
    xor ch, ch
    mov dx, DSP_WRITE
.next:
    in al, dx
    test al, 80h
    jnz .next
    lodsb
    out dx, al
    loop .next
    ret

mixer_levels:
    db 30h, 80h, 31h, 80h   ; master left and right at level 16 of 32
    db 0FFh

dsp_play:
    db 8
    db 0D1h                 ; speaker on
    db 41h, 0ACh, 44h       ; 44,100 Hz
    db 48h, (SAMPLES - 1) & 0FFh, (SAMPLES - 1) >> 8 ; block: the whole buffer
    db 1Ch                  ; 8-bit auto-initialise output

dsp_stop:
    db 1
    db 0DAh                 ; end auto-initialise after this block
