; A boot sector that plays a 1 kHz tone through the PC-9801-118's CS4231 by
; DMA: ten periods of a sine, 441 unsigned 8-bit mono samples at 44,100 Hz
; (second crystal, divisor 6), copied to 3000:0000 and looped by DMA
; channel 3 in auto-initialise mode for PLAY_FRAMES vertical retraces; then
; playback stops. Loaded by the bootstrap at 1FC0:0000 or 1FE0:0000.
bits 16
cpu 8086
org 0

ADDRESS_PORT equ 0F44h ; codec index (B+4)
DATA_PORT equ 0F45h    ; codec indexed data (B+5)
PLAY_FRAMES equ 56

%include "guest_sound.inc"
%include "guest_dma.inc"

main:
    call dma3_loop_samples
    mov si, codec_play
    call write_table
    mov al, DMA3_UNMASK     ; unmask channel 3: the codec starts fetching
    out DMA_SINGLE_MASK, al
    mov cx, PLAY_FRAMES
    call wait_retraces
    mov si, codec_stop
    call write_table
idle:
    jmp idle

codec_play:
    db 48h, 0Bh             ; mode change, I8: 8-bit unsigned mono, 44,100 Hz
    db 06h, 08h, 07h, 08h   ; I6, I7: both outputs at -12 dB
    db 09h, 01h             ; I9: playback by DMA
    db 0FFh

codec_stop:
    db 09h, 00h
    db 0FFh
