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
SAMPLES equ 441
BUFFER_SEGMENT equ 3000h

; DMA controller, channel 3
DMA3_ADDRESS equ 0Dh
DMA3_COUNT equ 0Fh
DMA_SINGLE_MASK equ 15h
DMA_MODE equ 17h
DMA_FLIP_FLOP equ 19h
DMA3_BANK equ 25h

%include "guest_sound.inc"

main:
    mov ax, BUFFER_SEGMENT
    mov es, ax
    mov si, samples
    xor di, di
    mov cx, SAMPLES
    rep movsb

    mov al, 07h             ; mask channel 3
    out DMA_SINGLE_MASK, al
    mov al, 5Bh             ; single transfers, auto-initialise, memory to device, channel 3
    out DMA_MODE, al
    out DMA_FLIP_FLOP, al
    xor al, al              ; address 3000:0000 = 30000h
    out DMA3_ADDRESS, al
    out DMA3_ADDRESS, al
    mov al, 03h
    out DMA3_BANK, al
    mov ax, SAMPLES - 1
    out DMA3_COUNT, al
    mov al, ah
    out DMA3_COUNT, al

    mov si, codec_play
    call write_table
    mov al, 03h             ; unmask channel 3: the codec starts fetching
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

; round(128 + 100 sin(2 pi n / 44.1)), n = 0-440
samples:
    db 128, 142, 156, 169, 182, 193, 203, 212, 219, 224, 227, 228, 227, 224, 219, 212, 204, 194, 183, 170, 157
    db 143, 129, 115, 101, 87, 75, 63, 53, 44, 37, 32, 29, 28, 29, 32, 37, 43, 52, 62, 73, 85
    db 99, 112, 127, 141, 155, 168, 181, 192, 203, 211, 218, 223, 227, 228, 227, 224, 220, 213, 205, 195, 184
    db 171, 158, 144, 130, 116, 102, 89, 76, 64, 54, 45, 38, 33, 29, 28, 29, 31, 36, 42, 51, 61
    db 72, 84, 97, 111, 125, 139, 153, 167, 180, 191, 202, 210, 218, 223, 226, 228, 227, 225, 220, 214, 206
    db 196, 185, 173, 160, 146, 132, 117, 103, 90, 77, 65, 55, 46, 39, 33, 30, 28, 29, 31, 35, 42
    db 50, 59, 70, 83, 96, 110, 124, 138, 152, 166, 178, 190, 201, 210, 217, 223, 226, 228, 228, 225, 221
    db 215, 207, 197, 186, 174, 161, 147, 133, 119, 105, 91, 78, 66, 56, 47, 39, 34, 30, 28, 28, 31
    db 35, 41, 49, 58, 69, 81, 94, 108, 122, 137, 151, 164, 177, 189, 200, 209, 216, 222, 226, 228, 228
    db 225, 221, 215, 207, 198, 187, 175, 162, 149, 134, 120, 106, 92, 80, 68, 57, 48, 40, 34, 30, 28
    db 28, 30, 34, 40, 48, 57, 68, 80, 93, 107, 121, 135, 149, 163, 176, 188, 199, 208, 216, 222, 226
    db 228, 228, 226, 222, 216, 208, 199, 188, 176, 164, 150, 136, 122, 107, 94, 81, 69, 58, 49, 41, 35
    db 31, 28, 28, 30, 34, 40, 47, 56, 67, 79, 92, 105, 119, 134, 148, 162, 175, 187, 198, 207, 215
    db 221, 225, 228, 228, 226, 222, 217, 209, 200, 190, 178, 165, 151, 137, 123, 109, 95, 82, 70, 59, 49
    db 41, 35, 31, 28, 28, 30, 33, 39, 46, 55, 66, 78, 90, 104, 118, 132, 146, 160, 173, 186, 197
    db 206, 214, 221, 225, 227, 228, 226, 223, 217, 210, 201, 191, 179, 166, 153, 139, 124, 110, 96, 83, 71
    db 60, 50, 42, 36, 31, 29, 28, 30, 33, 38, 46, 54, 65, 76, 89, 103, 117, 131, 145, 159, 172
    db 184, 195, 205, 214, 220, 225, 227, 228, 227, 223, 218, 211, 202, 192, 180, 167, 154, 140, 126, 112, 98
    db 85, 72, 61, 51, 43, 36, 32, 29, 28, 29, 33, 38, 45, 53, 64, 75, 88, 101, 115, 129, 144
    db 157, 171, 183, 194, 204, 213, 219, 224, 227, 228, 227, 224, 219, 212, 203, 193, 181, 169, 155, 141, 127
    db 113, 99, 86, 73, 62, 52, 44, 37, 32, 29, 28, 29, 32, 37, 44, 53, 63, 74, 87, 100, 114
