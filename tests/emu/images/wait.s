@ Three busy-waits of 1000 us on TIMER3 (PR 23: 1 MHz at a 24 MHz PCLK), each ended by an
@ access to another peripheral, then a halt. PLL: the 96 MHz set-up of the manual, or
@ (PLL = 0) none, so that the core stays on the 4 MHz internal RC. WRAP starts TC just
@ below its 32-bit wrap. STORE puts a store into the poll loop.
    .include "vectors.inc"
    .equ SC, 0x400FC000
    .equ T3, 0x40094000
    .thumb_func
    .global reset
reset:
    ldr r0, =0xE000ED14
    ldr r1, =0x200
    str r1, [r0]                @ SCB CCR STKALIGN
    ldr r0, =SC
    .if PLL
    ldr r1, =0x403A
    str r1, [r0, #0x000]        @ FLASHCFG: 5 clocks per flash access
    movs r1, #0x20
    str r1, [r0, #0x1A0]        @ SCS OSCEN
1:  ldr r1, [r0, #0x1A0]
    tst r1, #0x40
    beq 1b                      @ OSCSTAT
    movs r1, #1
    str r1, [r0, #0x10C]        @ CLKSRCSEL: main oscillator
    movs r1, #11
    str r1, [r0, #0x084]        @ PLL0CFG: M = 12, N = 1
    bl feed
    movs r1, #1
    str r1, [r0, #0x080]        @ enable
    bl feed
    movs r1, #2
    str r1, [r0, #0x104]        @ CCLKCFG: / 3
2:  ldr r1, [r0, #0x088]
    tst r1, #(1 << 26)
    beq 2b                      @ PLOCK
    movs r1, #3
    str r1, [r0, #0x080]        @ connect
    bl feed
3:  ldr r1, [r0, #0x088]
    tst r1, #(1 << 25)
    beq 3b
    .endif
    ldr r1, [r0, #0x0C4]
    orr r1, r1, #(1 << 23)
    str r1, [r0, #0x0C4]        @ PCONP: TIMER3
    ldr r0, =T3
    movs r1, #23
    str r1, [r0, #0x0C]         @ PR
    .if WRAP
    ldr r1, =0xFFFFFF00
    str r1, [r0, #0x08]         @ TC
    .endif
    movs r1, #1
    str r1, [r0, #0x04]         @ TCR: enable
    ldr r7, =1000
    ldr r3, =0x4001800C         @ PWM1 PR, the other peripheral
    movs r4, #3
    sub sp, #8
next:
    ldr r5, [r0, #0x08]         @ start
4:  ldr r6, [r0, #0x08]
    .if STORE
    str r6, [sp]                @ a store in the loop: not a pure poll
    .endif
    subs r6, r6, r5
    cmp r6, r7
    blo 4b
    str r4, [r3]
    subs r4, r4, #1
    bne next
    cpsid i
5:  wfi
    b 5b

    .thumb_func
feed:
    movs r1, #0xAA
    str r1, [r0, #0x08C]
    movs r1, #0x55
    str r1, [r0, #0x08C]
    bx lr
    .ltorg
