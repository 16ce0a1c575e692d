; A boot sector that plays a 1 kHz sine through the default PC-9801-86's
; PCM86 (ports A466h-A46Ch, interrupt on IRQ 12): it builds ten periods of
; the sine at 44,100 Hz (441 stereo frames, 16-bit big-endian) at
; 3000:0000, fills the FIFO, starts play with the FIFO interrupt at 8 KB,
; and from then on refills the FIFO to full from its interrupt handler
; (assembled with -DPOLLING: from a loop that polls the FIFO's full flag;
; with -DFIXED_BLOCK: BLOCK_FRAMES frames per interrupt, never reading the
; status, as players of fixed-size buffers do; it takes every interrupt of
; the line, which the board shares with its OPN timers, for the FIFO's, so
; that a timer's interrupt raised while the empty FIFO's request stood
; brings its first block early: the FIFO then runs at its top from the
; start; with -DSILENT_LINE: as -DPOLLING but with the FIFO interrupt left
; disabled, the board's OPN timers running without their interrupts, and
; IRQ 12 unmasked to a handler that stops play: the line has nothing to
; raise, so the tone lasts). FIRST, the sine's amplitude, may be given
; (-DFIRST=76230293 is full scale), and so may THRESHOLD, the FIFO
; interrupt's threshold byte (-DTHRESHOLD=01h: 256 bytes). The bytes
; after the first jump hold what a test may patch (see PARAMETERS): the
; rate index, the format (8-bit, mono: the sine is built in it), the
; threshold, the bytes of a frame, the frames of a fixed block and the
; sine's amplitude; the tone is 1 kHz x rate / 44,100 Hz.
; Loaded by the bootstrap at 1FC0:0000 or 1FE0:0000.
bits 16
cpu 386
org 0

PCM_STATUS equ 0A466h       ; write: volume; read: bit 7 full
PCM_CONTROL equ 0A468h
PCM_FORMAT equ 0A46Ah       ; format, or the threshold while IRQ_ENABLE is set
PCM_DATA equ 0A46Ch
FIFO_RESET equ 08h
IRQ_FLAG equ 10h            ; 0 clears the request
IRQ_ENABLE equ 20h
PLAY equ 80h                ; rate index 0: 44,100 Hz
STEREO16 equ 30h
STEREO equ 30h              ; left and right
BITS8 equ 40h
FULL_VOLUME equ 0A0h
%ifndef THRESHOLD
THRESHOLD equ 3Fh           ; (3Fh + 1) x 128 = 8 KB
%endif
FULL equ 80h
%ifdef SILENT_LINE
%define POLLING
PCM_IRQ equ 0               ; the FIFO interrupt stays disabled
%else
PCM_IRQ equ IRQ_ENABLE
%endif

OPN_ADDRESS equ 188h
OPN_DATA equ 18Ah
TIMER_CONTROL equ 27h
RUN_TIMERS equ 33h          ; run A and B, reset their flags, no interrupts

PIC_MASTER_EOI equ 00h
PIC_MASTER_IMR equ 02h
PIC_SLAVE_EOI equ 08h
PIC_SLAVE_IMR equ 0Ah
EOI equ 20h
IRQ12_VECTOR equ 14h        ; slave input 4
IRQ12_SLAVE_BIT equ 10h
CASCADE_BIT equ 80h

BUFFER_SEG equ 3000h
FRAMES equ 441
BLOCK_FRAMES equ 4410       ; 17,640 bytes: above the threshold they stay below full
; The sine by the recurrence y(n+1) = 2 cos(w) y(n) - y(n-1), w = 2 pi 1000 / 44100,
; in Q14 of the sample: 2 cos(w) x 2^29 and 16000 sin(w) x 2^14.
TWO_COS equ 1062862106
%ifndef FIRST
FIRST equ 37222958
%endif

start:
    jmp short setup
; PARAMETERS: at offset 2, in this order.
rate_index: db 0
format: db STEREO16
threshold: db THRESHOLD
frame_bytes: db 4
block_frames: dw BLOCK_FRAMES
first: dd FIRST

setup:
    cli
    xor ax, ax
    mov ss, ax
    mov sp, 7C00h
    push cs
    pop ds
    cld
    call make_sine
    xor ax, ax
    mov es, ax
    mov word [es:IRQ12_VECTOR * 4], irq_handler
    mov [es:IRQ12_VECTOR * 4 + 2], cs
%ifdef SILENT_LINE
    mov word [es:IRQ12_VECTOR * 4], stop_handler
    mov dx, OPN_ADDRESS
    mov al, TIMER_CONTROL
    out dx, al
    mov dx, OPN_DATA
    mov al, RUN_TIMERS
    out dx, al
%endif

    mov dx, PCM_STATUS
    mov al, FULL_VOLUME
    out dx, al
    mov dx, PCM_CONTROL
    mov al, FIFO_RESET
    out dx, al
    xor al, al
    out dx, al
    mov dx, PCM_FORMAT
    mov al, [format]
    out dx, al
%ifndef SILENT_LINE
    mov dx, PCM_CONTROL
    mov al, IRQ_ENABLE
    out dx, al
    mov dx, PCM_FORMAT
    mov al, [threshold]
    out dx, al
%endif
    call refill

    in al, PIC_SLAVE_IMR
    and al, ~IRQ12_SLAVE_BIT
    out PIC_SLAVE_IMR, al
    in al, PIC_MASTER_IMR
    and al, ~CASCADE_BIT
    out PIC_MASTER_IMR, al
    mov dx, PCM_CONTROL
    mov al, PLAY | PCM_IRQ | IRQ_FLAG
    or al, [rate_index]
    out dx, al
%ifdef POLLING
%ifdef SILENT_LINE
    sti
%endif
idle:                       ; keep the FIFO topped up without the interrupt
    call refill
    jmp idle
%else
    sti
idle:
%ifdef HALT_IDLE
    hlt                     ; until the FIFO's interrupt (a machine cheap to run)
%endif
    jmp idle
%endif

; The FIFO interrupt: refill, clear the request, end the interrupt.
irq_handler:
    push ax
    push bx
    push cx
    push dx
    push si
    call refill
    mov dx, PCM_CONTROL
    mov al, PLAY | IRQ_ENABLE
    or al, [cs:rate_index]
    out dx, al
    or al, IRQ_FLAG
    out dx, al
    mov al, EOI
    out PIC_SLAVE_EOI, al
    out PIC_MASTER_EOI, al
    pop si
    pop dx
    pop cx
    pop bx
    pop ax
    iret

%ifdef SILENT_LINE
; Any interrupt on the line: play stops (silence from then on).
stop_handler:
    push ax
    push dx
    mov dx, PCM_CONTROL
    mov al, [cs:rate_index]
    out dx, al
    mov al, EOI
    out PIC_SLAVE_EOI, al
    out PIC_MASTER_EOI, al
    pop dx
    pop ax
    iret
%endif

%ifdef FIXED_BLOCK
; Writes BLOCK_FRAMES frames of the buffer, going round it.
refill:
    push ds
    mov ax, BUFFER_SEG
    mov ds, ax
    mov si, [cs:cursor]
    mov bx, [cs:block_frames]
.next:
    mov dx, PCM_DATA
    movzx cx, byte [cs:frame_bytes]
    rep outsb
    cmp si, [cs:buffer_end]
    jb .counted
    xor si, si
.counted:
    dec bx
    jnz .next
    mov [cs:cursor], si
    pop ds
    ret
%else
; Writes frames of the buffer, going round it, until the FIFO reads full.
refill:
    push ds
    mov ax, BUFFER_SEG
    mov ds, ax
    mov si, [cs:cursor]
.next:
    mov dx, PCM_STATUS
    in al, dx
    test al, FULL
    jnz .done
    mov dx, PCM_DATA
    movzx cx, byte [cs:frame_bytes]
    rep outsb
    cmp si, [cs:buffer_end]
    jb .next
    xor si, si
    jmp .next
.done:
    mov [cs:cursor], si
    pop ds
    ret
%endif

; Ten periods of the sine, amplitude 16000, in the format (16-bit: high
; byte first; 8-bit: the high byte; stereo: both channels alike).
make_sine:
    push es
    mov ax, BUFFER_SEG
    mov es, ax
    xor di, di
    mov ebx, TWO_COS
    mov esi, [first]
    neg esi                 ; y(-1)
    xor ecx, ecx            ; y(0)
    mov bp, FRAMES
.frame:
    mov eax, ecx
    add eax, 2000h
    sar eax, 14
    mov dl, [format]
    test dl, BITS8
    jz .sixteen
    mov al, ah
    stosb
    and dl, STEREO
    cmp dl, STEREO
    jne .stored
    stosb
    jmp .stored
.sixteen:
    xchg ah, al
    stosw
    and dl, STEREO
    cmp dl, STEREO
    jne .stored
    stosw
.stored:
    mov eax, ecx
    imul ebx
    shrd eax, edx, 29
    sub eax, esi
    mov esi, ecx
    mov ecx, eax
    dec bp
    jnz .frame
    mov [buffer_end], di
    pop es
    ret

cursor:
    dw 0
buffer_end:
    dw 0
