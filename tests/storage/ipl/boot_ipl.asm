; The initial program loader of the boot tests. Written over the boot sector
; of a FAT disk (keeping the BIOS parameter block the formatter put at bytes
; 3-3Dh), it is loaded by the bootstrap at 1FC0:0000 or 1FE0:0000 and then:
;   - reads the disk's FAT parameters from its own copy of the boot sector,
;   - loads the first sector of the first data cluster (cluster 2, where the
;     first file copied onto a fresh disk lies) with INT 1Bh,
;   - writes that file's text (up to the first control byte, at most 64
;     characters), a space and the boot device byte (0000:0584h) in hex on
;     text row 0, and turns the text display on.
; A failed read writes "IPL ERROR" and the INT 1Bh status instead.
;
; The medium decides where the volume is (`find_volume`: the segment that
; holds its boot sector, and its first logical sector) and how a logical
; sector is read (`read_lba`); this source carries the floppy form (the
; default), where the volume is the whole disk and this very sector is its
; boot sector. Other media build from this source with a -D switch (nasm
; -DHDD or -DCD) once their two routines are written below; until then
; those switches stop the build.
        bits 16
        cpu 8086
        org 0

BOOT_DEVICE     equ 0584h           ; 0000:0584h, the DA/UA that booted
BPB_SECTOR_SIZE equ 0Bh
BPB_CLUSTER     equ 0Dh
BPB_RESERVED    equ 0Eh
BPB_FATS        equ 10h
BPB_ROOT        equ 11h
BPB_FAT_SIZE    equ 16h
BPB_TRACK       equ 18h
BPB_HEADS       equ 1Ah
BUFFER_SEGMENT  equ 1000h           ; the sector read goes to 1000:0000
TEXT_SEGMENT    equ 0A000h
TEXT_MAX        equ 64
STACK_TOP       equ 7C00h           ; SS = 0
DEVICE          equ STACK_TOP       ; [ss:] the boot device, kept out of the
SECTOR          equ STACK_TOP + 1   ; IPL's own bytes so that they stay as loaded
BASE            equ STACK_TOP + 2   ; dword: the volume's first logical sector

%ifdef HDD
%error "the hard-disk find_volume and read_lba are not written yet"
%endif
%ifdef CD
%error "the CD find_volume and read_lba are not written yet"
%endif

start:  jmp short entry
        nop
        times 3Eh - ($ - $$) db 0   ; the BIOS parameter block of the disk

entry:  cli
        xor ax, ax
        mov ss, ax
        mov sp, STACK_TOP
        mov es, ax
        mov al, [es:BOOT_DEVICE]
        mov [ss:DEVICE], al
        push cs
        pop ds
        sti
        cld
        call find_volume
        jc error

        ; First data sector: reserved + FATs x FAT size + root directory sectors.
        mov ax, [BPB_ROOT]
        mov cl, 5
        shl ax, cl                  ; root entries x 32 bytes
        add ax, [BPB_SECTOR_SIZE]
        dec ax
        xor dx, dx
        div word [BPB_SECTOR_SIZE]
        mov bx, ax
        mov al, [BPB_FATS]
        cbw
        mul word [BPB_FAT_SIZE]
        add ax, bx
        add ax, [BPB_RESERVED]
        xor dx, dx
        add ax, [ss:BASE]
        adc dx, [ss:BASE + 2]
        call read_lba
        jc error

        ; The text of the file, then the boot device.
        mov ax, TEXT_SEGMENT
        mov es, ax
        xor di, di
        push ds
        mov ax, BUFFER_SEGMENT
        mov ds, ax
        xor si, si
        mov cx, TEXT_MAX
.char:  lodsb
        cmp al, 20h
        jb .end
        call put_char
        loop .char
.end:   pop ds
        mov al, ' '
        call put_char
        mov al, [ss:DEVICE]
        call put_hex
        jmp short show

error:  push ax
        push cs
        pop ds
        mov ax, TEXT_SEGMENT
        mov es, ax
        xor di, di
        mov si, error_text
.char:  lodsb
        or al, al
        jz .status
        call put_char
        jmp short .char
.status:
        pop ax
        mov al, ah
        call put_hex

show:   mov ah, 0Ch                 ; INT 18h: text display on
        int 18h
.halt:  hlt
        jmp short .halt

; One character cell (ANK code, no second byte) at ES:DI.
put_char:
        xor ah, ah
        stosw
        ret

; AL as two hex digits.
put_hex:
        push ax
        mov cl, 4
        shr al, cl
        call .digit
        pop ax
.digit: and al, 0Fh
        add al, '0'
        cmp al, '9'
        jbe .put
        add al, 'A' - '0' - 10
.put:   jmp short put_char

; The floppy's volume: the whole disk, with this sector as its boot sector.
; DS:0 = the volume's boot sector and [ss:BASE] = its first sector on
; return; carry and AH = status on failure.
find_volume:
        xor ax, ax
        mov [ss:BASE], ax
        mov [ss:BASE + 2], ax
        ret

; Logical sector DX:AX of the disk into BUFFER_SEGMENT:0000, with DS:0 the
; volume's boot sector; carry and AH = status on failure.
read_lba:
        div word [BPB_TRACK]
        inc dl
        mov [ss:SECTOR], dl
        xor dx, dx
        div word [BPB_HEADS]        ; AX = cylinder, DX = head
        mov cl, al
        mov dh, dl
        mov dl, [ss:SECTOR]
        mov bx, [BPB_SECTOR_SIZE]
        mov ax, bx
        xor ch, ch                  ; N: 128 << N bytes a sector
.size:  cmp ax, 128
        jbe .read
        shr ax, 1
        inc ch
        jmp short .size
.read:  mov ax, BUFFER_SEGMENT
        mov es, ax
        xor bp, bp
        mov al, [ss:DEVICE]
        mov ah, 56h                 ; read, MFM, seek to CL first
        int 1Bh
        ret

error_text:
        db "IPL ERROR ", 0

        times 510 - ($ - $$) db 0
        dw 0AA55h
