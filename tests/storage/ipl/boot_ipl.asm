; The initial program loader of the boot tests. Written over the boot sector
; of a FAT disk (keeping the BIOS parameter block the formatter put at bytes
; 3-3Dh), it is loaded by the bootstrap at 1FC0:0000 or 1FE0:0000 and then:
;   - reads the disk's FAT parameters from its own copy of the boot sector
;     (the CD form: from the boot sector of the image it finds),
;   - loads the first sector of the first data cluster (cluster 2, where the
;     first file copied onto a fresh disk lies) with INT 1Bh,
;   - writes that file's text (up to the first control byte, at most 64
;     characters), a space and the boot device byte (0000:0584h) in hex on
;     text row 0, and turns the text display on.
; A failed read writes "IPL ERROR" and the INT 1Bh status instead (E0h: the
; CD holds no BOOT.IMG).
;
; The medium decides where the volume is (`find_volume`: the segment that
; holds its boot sector, and its first logical sector) and how a logical
; sector is read (`read_lba`). One source, three forms:
;   - floppy (the default): the volume is the whole disk and this very
;     sector is its boot sector; sectors are read by cylinder, head, sector;
;   - nasm -DHDD: a hard disk (boot device 80h-83h or A0h-A3h) that is one
;     FAT volume from sector 0, read with AL = the boot device (cylinder,
;     head, sector addressing) in the geometry sense reports; the volume's
;     logical sectors may span several physical ones (512-byte FAT sectors
;     on a disk of 256-byte sectors);
;   - nasm -DCD: an ISO 9660 disc whose system area holds this loader (1024
;     bytes, ending with 55h AAh) and whose root folder holds BOOT.IMG, a
;     FAT disk image; the disc's 2048-byte sectors are read by number (AL =
;     the boot device without bit 7).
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
DEVICE_SIZE     equ STACK_TOP + 6   ; hard disk: bytes a physical sector
HEADS           equ STACK_TOP + 8   ; hard disk: heads
TRACK           equ STACK_TOP + 9   ; hard disk: sectors a track
RATIO           equ STACK_TOP + 6   ; CD: volume sectors a disc sector
SCRATCH_SEGMENT equ 3000h           ; CD: one disc sector
VOLUME_SEGMENT  equ 2000h           ; CD: the volume's boot sector
CD_SECTOR       equ 2048
ISO_DESCRIPTOR  equ 16              ; the primary volume descriptor
ISO_ROOT_EXTENT equ 156 + 2         ; its root folder record's extent
ISO_RECORD_EXTENT equ 2             ; folder record: extent (dword)
ISO_RECORD_NAME_LENGTH equ 32
ISO_RECORD_NAME equ 33
NOT_FOUND       equ 0E0h            ; the status shown when BOOT.IMG is missing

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

; DX:AX / BX (a 32-bit dividend, so that no quotient overflows): quotient
; in DX:AX, remainder in CX.
divide:
        push ax
        mov ax, dx
        xor dx, dx
        div bx
        mov cx, ax
        pop ax
        div bx
        xchg cx, dx
        ret

%ifdef HDD
; The hard disk's volume: the whole disk from sector 0, this sector its boot
; sector. Initialises the unit (which also fills a SCSI unit's table entry
; that sense reads) and keeps its geometry. DS:0 = the volume's boot sector
; and [ss:BASE] = its first sector on return; carry and AH = status on
; failure.
find_volume:
        mov al, [ss:DEVICE]
        mov ah, 03h                 ; initialise
        int 1Bh
        jc .done
        mov al, [ss:DEVICE]
        mov ah, 84h                 ; sense with the geometry
        int 1Bh
        jc .done
        mov [ss:DEVICE_SIZE], bx
        mov [ss:HEADS], dh
        mov [ss:TRACK], dl
        xor ax, ax                  ; clears carry
        mov [ss:BASE], ax
        mov [ss:BASE + 2], ax
.done:  ret

; Logical sector DX:AX of the volume into BUFFER_SEGMENT:0000, with DS:0 the
; volume's boot sector: its physical sectors (the volume's sector size is a
; power-of-two multiple of the disk's) by cylinder, head and sector. Carry
; and AH = status on failure.
read_lba:
        mov bx, [BPB_SECTOR_SIZE]
.scale: cmp bx, [ss:DEVICE_SIZE]
        jbe .place
        shl ax, 1
        rcl dx, 1
        shr bx, 1
        jmp short .scale
.place: mov bl, [ss:TRACK]
        xor bh, bh
        call divide
        mov [ss:SECTOR], cl         ; 0-based
        mov bl, [ss:HEADS]
        call divide                 ; AX = cylinder, CX = head
        mov dh, cl
        mov cx, ax
        mov dl, [ss:SECTOR]
        mov bx, [BPB_SECTOR_SIZE]
        mov ax, BUFFER_SEGMENT
        mov es, ax
        xor bp, bp
        mov al, [ss:DEVICE]
        mov ah, 06h                 ; read
        int 1Bh
        ret

%elifdef CD
; The CD's volume: BOOT.IMG in the root folder of the ISO 9660 file system.
; Its boot sector goes to VOLUME_SEGMENT, DS = VOLUME_SEGMENT and
; [ss:BASE] = its first sector in the volume's own sector size on return;
; carry and AH = status on failure.
find_volume:
        xor dx, dx
        mov ax, ISO_DESCRIPTOR
        call read_disc
        jc .done
        mov ax, [es:ISO_ROOT_EXTENT]
        mov dx, [es:ISO_ROOT_EXTENT + 2]
        call read_disc              ; the root folder's first sector
        jc .done
        xor bx, bx
.entry: cmp byte [es:bx], 0         ; the folder's records end
        je .missing
        cmp byte [es:bx + ISO_RECORD_NAME_LENGTH], image_name_length
        jb .next
        lea di, [bx + ISO_RECORD_NAME]
        mov si, image_name
        mov cx, image_name_length
        repe cmpsb
        je .found
.next:  mov al, [es:bx]
        xor ah, ah
        add bx, ax
        cmp bx, CD_SECTOR
        jb .entry
.missing:
        mov ah, NOT_FOUND
        stc
.done:  ret
.found: mov ax, [es:bx + ISO_RECORD_EXTENT]
        mov dx, [es:bx + ISO_RECORD_EXTENT + 2]
        mov [ss:BASE], ax
        mov [ss:BASE + 2], dx
        call read_disc              ; the image's boot sector starts the disc sector
        jc .done
        mov ax, SCRATCH_SEGMENT
        mov ds, ax
        mov ax, VOLUME_SEGMENT
        mov es, ax
        xor si, si
        xor di, di
        mov cx, 256
        rep movsw
        mov ds, ax
        mov ax, CD_SECTOR           ; volume sectors a disc sector
        xor dx, dx
        div word [BPB_SECTOR_SIZE]
        mov [ss:RATIO], ax
        mov ax, [ss:BASE + 2]
        mul word [ss:RATIO]
        mov cx, ax
        mov ax, [ss:BASE]
        mul word [ss:RATIO]
        add dx, cx
        mov [ss:BASE], ax
        mov [ss:BASE + 2], dx
        clc
        ret

; Disc sector DX:AX into SCRATCH_SEGMENT:0000 (ES on return); carry and AH
; = status on failure.
read_disc:
        mov cx, ax                  ; sector number: CX low, DL high
        mov bx, CD_SECTOR
        mov ax, SCRATCH_SEGMENT
        mov es, ax
        xor bp, bp
        mov al, [ss:DEVICE]
        and al, 7Fh                 ; by sector number
        mov ah, 06h                 ; read
        int 1Bh
        mov bx, SCRATCH_SEGMENT
        mov es, bx
        ret

; Logical sector DX:AX of the volume into BUFFER_SEGMENT:0000, with DS:0 the
; volume's boot sector: the part of the disc sector that holds it. Carry
; and AH = status on failure.
read_lba:
        mov bx, [ss:RATIO]
        call divide
        push cx
        call read_disc
        pop si
        jc .done
        mov ax, si
        mul word [BPB_SECTOR_SIZE]
        mov si, ax
        mov cx, [BPB_SECTOR_SIZE]
        shr cx, 1
        mov ax, BUFFER_SEGMENT
        mov es, ax
        xor di, di
        push ds
        mov ax, SCRATCH_SEGMENT
        mov ds, ax
        rep movsw
        pop ds
        clc
.done:  ret

image_name:
        db "BOOT.IMG"
image_name_length equ $ - image_name

%else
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

%endif

error_text:
        db "IPL ERROR ", 0

%ifdef CD
        times 1022 - ($ - $$) db 0  ; the mark the bootstrap looks for on a disc
%else
        times 510 - ($ - $$) db 0
%endif
        dw 0AA55h
