; A guest that plays a CD's audio track: on the IDE CD-ROM (bank 1, master)
; it sends TEST UNIT READY until the drive no longer reports the newly
; inserted disc, then PLAY AUDIO(10) of AUDIO_SECTORS sectors from AUDIO_LBA,
; and idles while the drive plays. Loaded at 0000:8000h, run from CS = 0800h
; with interrupts off.
bits 16
org 0

AUDIO_LBA equ 16
AUDIO_SECTORS equ 60
BANK_SELECT equ 432h
DATA equ 640h
DEVICE_HEAD equ 64Ch
COMMAND equ 64Eh
ALT_STATUS equ 74Ch
BSY equ 80h
DRQ equ 08h
ERR equ 01h
PACKET equ 0A0h

start:
    cli
    cld
    push cs
    pop ds
    xor ax, ax
    mov ss, ax
    mov sp, 7000h
    mov dx, BANK_SELECT
    mov al, 1
    out dx, al
    mov dx, DEVICE_HEAD
    mov al, 0A0h
    out dx, al
.ready:
    mov si, test_unit_ready
    call packet
    test al, ERR
    jnz .ready
    mov si, play_audio
    call packet
idle:
    jmp idle

; Sends the twelve command bytes at DS:SI; returns the final status in AL.
packet:
    mov dx, COMMAND
    mov al, PACKET
    out dx, al
    mov dx, ALT_STATUS
.wait_drq:
    in al, dx
    test al, BSY
    jnz .wait_drq
    test al, DRQ
    jz .wait_drq
    mov dx, DATA
    mov cx, 6
    rep outsw
    mov dx, ALT_STATUS
.wait_done:
    in al, dx
    test al, BSY
    jnz .wait_done
    ret

test_unit_ready:
    db 00h, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
play_audio:
    db 45h, 0, 0, 0, 0, AUDIO_LBA, 0, 0, AUDIO_SECTORS, 0, 0, 0
