; The save/load sweep's drawing guests, started by the loader at 0000:8000h
; (CS = 0800h). Every frame they draw through the graphics charger with a
; transfer split across the vertical retrace, so that a stop finds it half
; done, and show the frame count on text row 0.
;   (default) EGC, 16 analog colours: a shifted VRAM-to-VRAM copy of a
;             256-bit line (source bit 3 to destination bit 5), 8 words
;             before the retrace and 9 after; then a line in the foreground
;             colour, the colour the count.
;   -DPEGC    256 colours: a line of pixels through the A8000h bank window
;             (packed mode), then a plane-mode copy of a 640-pixel line
;             through the read latch, 20 words before the retrace and 20
;             after.
bits 16
cpu 386
org 0

%include "sweep_guest.inc"

start:
    sweep_start
    sti
    mov ah, 0Ch             ; text on
    int 18h
    mov ah, 42h             ; 640 x 400 graphics
    mov ch, 0C0h
    int 18h
    mov ah, 40h             ; graphics on
    int 18h
    mov al, 07h             ; mode changes allowed
    out 6Ah, al
%ifdef PEGC
    mov al, 21h             ; 256 colours
    out 6Ah, al
    mov al, 06h
    out 6Ah, al
    ; Palette entry i = (green i, red NOT i, blue i x 4).
    xor cx, cx
.palette:
    mov al, cl
    out 0A8h, al
    out 0AAh, al
    not al
    out 0ACh, al
    mov al, cl
    shl al, 2
    out 0AEh, al
    inc cl
    jnz .palette
    mov ax, 0E000h
    mov fs, ax
%else
    mov al, 01h             ; 16 analog colours
    out 6Ah, al
    mov al, 05h             ; EGC
    out 6Ah, al
    mov al, 06h
    out 6Ah, al
    mov al, 80h             ; the charger on
    out 7Ch, al
%endif
    push 0A800h
    pop es

frame:
    inc word [count]
    call show
%ifdef PEGC
    ; Packed: row count mod 50 (bank 0), pixel x = count + x.
    mov byte [fs:0100h], 0
    mov byte [fs:0004h], 0
    mov ax, [count]
    xor dx, dx
    mov bx, 50
    div bx
    imul di, dx, 640
    mov al, [count]
    mov cx, 640
.pixel:
    stosb
    inc al
    loop .pixel
    ; Plane mode: row 10 + count mod 40 copied to row 100 + count mod 40
    ; by the latch, all pixels, no raster operation.
    mov byte [fs:0100h], 1
    mov dword [fs:010Ch], 0FFFFFFFFh
    mov byte [fs:0109h], 0
    mov word [fs:0110h], 639
    mov ax, [count]
    xor dx, dx
    mov bx, 40
    div bx
    imul si, dx, 80
    add si, 10 * 80
    lea di, [si + 90 * 80]
    mov cx, 20
    call copy_words
    mov cx, 1
    call wait_retraces
    mov cx, 20
    call copy_words
    mov byte [fs:0100h], 0
%else
    ; The shifted copy: row 200 + count mod 200 to row count mod 200, 10 bytes in.
    mov dx, 4A2h
    xor ax, ax
    out dx, ax
    mov dx, 4A4h
    mov ax, 08F0h           ; raster operation S, the shifter fed by VRAM reads
    out dx, ax
    mov dx, 4ACh
    mov ax, 0053h
    out dx, ax
    mov dx, 4AEh
    mov ax, 255
    out dx, ax
    mov ax, [count]
    xor dx, dx
    mov bx, 200
    div bx
    imul di, dx, 80
    lea si, [di + 200 * 80]
    add di, 10
    mov cx, 8
    call copy_words
    mov cx, 1
    call wait_retraces
    mov cx, 9
    call copy_words
    ; A line in the foreground colour on row 200 + (count + 1) mod 200.
    mov dx, 4A2h
    mov ax, 4000h
    out dx, ax
    mov dx, 4A6h
    mov ax, [count]
    and ax, 0Fh
    out dx, ax
    mov dx, 4A4h
    mov ax, 1000h
    out dx, ax
    mov ax, [count]
    inc ax
    xor dx, dx
    mov bx, 200
    div bx
    imul di, dx, 80
    add di, 200 * 80
    mov ax, 0F3Ch
    mov cx, 40
    rep stosw
%endif
    jmp frame

; CX words from ES:SI to ES:DI, a read then a write each.
copy_words:
    mov ax, [es:si]
    mov [es:di], ax
    add si, 2
    add di, 2
    loop copy_words
    ret

; The count as hex on text row 0.
show:
    push es
    push 0A000h
    pop es
    xor di, di
    mov bx, [count]
    call show_word
    pop es
    ret

show_word_routine
%include "retrace.inc"

count: dw 0
