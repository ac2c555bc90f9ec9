@ Code the image writes into local SRAM at run time and runs there, one CASE each; CODE is
@ where it goes. Each routine is copied from flash, where it is assembled but never run.
@   CASE 1  `bx lr` written and called, then `b .` written over it and called: a halt
@   CASE 2  two versions of a counting loop, called in turn; PLACE 0 writes the second over
@           the first, PLACE 1 beside it, where nothing was translated before: the two run
@           the same instructions
@   CASE 3  a poll loop of TIMER0 (1 MHz) waiting 3000 ticks, then one in its place that
@           waits 1000 ticks, each wait ended by a PWM1 access
@   CASE 4  `bx lr` written and called, then a word stored from two bytes below it, its upper
@           half `b .` over the `bx lr`, and called: a halt there
    .include "vectors.inc"
    .include "setup.inc"
    .include "ram.inc"
    .equ CODE, 0x10001000
    .thumb_func
    .global reset
reset:
    .if CASE == 1
    ldr r1, =return
    bl install
    bl call
    ldr r1, =spin
    bl install
    bl call
1:  adds r0, r0, #1             @ not a halt: only the run's bound ends it
    b 1b
    .elseif CASE == 2
    ldr r1, =count_nops
    bl install
    bl call
    ldr r1, =count_wide
    ldr r8, =(CODE + PLACE * 0x100)
    bl copy
    bl call
    cpsid i
2:  wfi
    b 2b
    .elseif CASE == 4
    ldr r1, =return
    bl install
    bl call
    ldr r0, =(CODE - 2)
    ldr r1, =0xE7FE0000         @ its upper half, b ., lands on the code's first halfword
    str r1, [r0]
    dsb
    isb
    bl call
    cpsid i
4:  wfi                         @ where it would end, had the store not reached the code
    b 4b
    .else
    ldr r0, =T0
    movs r1, #1
    str r1, [r0, #0x04]         @ TCR: TIMER0 counting at its PCLK, the 4 MHz RC / 4
    ldr r3, =0x4001800C         @ PWM1 PR: the access that ends a wait
    ldr r7, =1000
    ldr r4, =3000
    ldr r1, =poll_r4
    bl install
    bl call
    str r4, [r3]
    ldr r1, =poll_r7
    bl install
    bl call
    str r4, [r3]
    cpsid i
3:  wfi
    b 3b
    .endif

    ram_code_functions

@ The templates, 16 bytes each.
    .balign 4
return:
    bx lr
    .balign 16, 0
spin:
    b .
    .balign 16, 0
count_nops:                     @ 100 passes of four instructions
    movs r2, #100
1:  nop
    nop
    subs r2, r2, #1
    bne 1b
    bx lr
    .balign 16, 0
count_wide:                     @ the same with one 32-bit NOP for the two: three a pass
    movs r2, #100
1:  nop.w
    subs r2, r2, #1
    bne 1b
    bx lr
    .balign 16, 0
    .balign 16, 0
    poll_template poll_r4, r4
    poll_template poll_r7, r7
    .ltorg
