; A boot sector that sounds the beeper at the pitch of a timer count for as
; long as the machine runs: timer channel 1 in mode 3, then the speaker on.
; The count is the immediate of the first instruction (bytes 1-2), so that
; a test can patch any count into one program.
bits 16
cpu 8086
org 0

    mov bx, 2458       ; the count: patched at offset 1
    cli
    mov dx, 3FDFh
    mov al, 76h        ; channel 1, low then high byte, mode 3
    out dx, al
    mov dx, 3FDBh
    mov al, bl
    out dx, al
    mov al, bh
    out dx, al
    mov al, 06h        ; port C bit 3 := 0: speaker on
    out 37h, al
idle:
    jmp idle
