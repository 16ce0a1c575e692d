; A guest that plays one note through the MPU-PC98II in UART mode: it waits
; SILENT_FRAMES vertical retraces, switches the interface to UART mode
; (command 3Fh, its acknowledge read away), selects the ocarina and holds A4
; for NOTE_FRAMES retraces, then releases it and idles. Every byte waits for
; the interface to be ready (status bit 6 clear). Loaded at 0000:8000h, run
; from CS = 0800h with interrupts off.
;
; Built with -DSOSTENUTO it presses the sostenuto pedal (controller 66)
; just after the note on and keeps it down, so that the note sounds on after
; its release.
;
; Built with -DSB16 it plays through the Sound Blaster 16's MIDI ports
; (base D2h), which are in UART mode already: the program change goes out
; through DSP command 38h, the rest through the MIDI data port.
bits 16
org 0

SILENT_FRAMES equ 10
%ifdef SOSTENUTO
NOTE_FRAMES equ 20
%else
NOTE_FRAMES equ 60
%endif
NOT_READY equ 40h
%ifdef SB16
MPU_DATA equ 80D2h
MPU_COMMAND equ 81D2h
DSP_WRITE equ 2CD2h
DSP_BUSY equ 80h
%else
MPU_DATA equ 0E0D0h
MPU_COMMAND equ 0E0D2h
%endif

start:
    cli
    xor ax, ax
    mov ss, ax
    mov sp, 7000h
    push cs
    pop ds
    cld
    mov cx, SILENT_FRAMES
    call wait_retraces
%ifdef SB16
    mov si, program
    mov cx, program_end - program
    call send_dsp
%else
    call wait_ready
    mov al, 3Fh
    out dx, al
    mov dx, MPU_DATA
    in al, dx
    mov si, program
    mov cx, program_end - program
    call send
%endif
    mov si, note_on
    mov cx, note_on_end - note_on
    call send
    mov cx, NOTE_FRAMES
    call wait_retraces
    mov si, note_off
    mov cx, note_off_end - note_off
    call send
idle:
    jmp idle

; Sends CX bytes from DS:SI to the data port.
send:
    call wait_ready
    mov dx, MPU_DATA
    lodsb
    out dx, al
    loop send
    ret

%ifdef SB16
; Sends CX bytes from DS:SI as MIDI bytes of DSP command 38h.
send_dsp:
    mov dx, DSP_WRITE
.busy:
    in al, dx
    test al, DSP_BUSY
    jnz .busy
    mov al, 38h
    out dx, al
    lodsb
    out dx, al
    loop send_dsp
    ret
%endif

; Returns with DX = the command port once the interface takes bytes.
wait_ready:
    mov dx, MPU_COMMAND
.busy:
    in al, dx
    test al, NOT_READY
    jnz .busy
    ret

%include "../sound/retrace.inc"

program:
    db 0C0h, 79        ; program change: ocarina
program_end:
note_on:
    db 90h, 69, 100    ; A4 on
%ifdef SOSTENUTO
    db 0B0h, 66, 127   ; sostenuto pedal down: it catches A4
%endif
note_on_end:
note_off:
    db 80h, 69, 0
note_off_end:
