@ Bit-band aliases, one CASE each: the architecture's words alias each bit of the lowest 1 MB of
@ the SRAM region (the AHB SRAM banks) and of the peripheral region (APB0 and APB1) as a word,
@ at 0x22000000 and 0x42000000 + byte offset x 32 + bit x 4.
@   CASE 1  PWM1 PCR's ENA5 (bit 13: output PWM1.5 on p22) set, read back, and after 10 ms
@           cleared, then a bit of AHB SRAM set and cleared, each read back; ALIAS 0 does the
@           same with plain read-modify-writes, instruction for instruction
@   CASE 2  a PLL0 feed with an alias access between its two writes, which breaks it, then
@           one without
@   CASE 3  a halfword alias write to a word-wide register (PWM1 PCR)
@   CASE 4  a read of the alias of a bit where nothing is mapped (0x2009C000)
@   CASE 5  counter reads of TIMER0 with an alias read between them (ALIAS 1) or none
@ Results: r4 to r9, then a halt.
    .include "vectors.inc"
    .include "setup.inc"
    .equ PCR_ENA5, 0x42000000 + (0x4001804C - 0x40000000) * 32 + 13 * 4
    .equ AHB_BIT5, 0x22000000 + (0x2007C000 - 0x20000000) * 32 + 5 * 4
    .equ PCONP_BIT1, 0x42000000 + (0x400FC0C4 - 0x40000000) * 32 + 1 * 4
    .equ GPIO_BIT0, 0x22000000 + (0x2009C000 - 0x20000000) * 32
    .thumb_func
    .global reset
reset:
    .if CASE == 1
    pwm 99, 50                  @ PCR: outputs 3 to 5 on
    ldr r1, =0x1800
    str r1, [r0, #0x4C]         @ PCR: outputs 3 and 4; 5 off
    ldr r2, =PCR_ENA5
    .if ALIAS
    movs r1, #1
    nop
    str r1, [r2]                @ ENA5 set
    ldr r4, [r2]                @ 1
    .else
    ldr r1, [r0, #0x4C]
    orr r1, r1, #0x2000
    str r1, [r0, #0x4C]
    ldr r4, [r0, #0x4C]
    .endif
    ldr r5, [r0, #0x4C]         @ PCR: 0x3800
    ldr r3, =13333              @ 10 ms at 4 MHz, three instructions a pass
1:  subs r3, r3, #1
    nop
    bne 1b
    .if ALIAS
    movs r1, #0
    nop
    str r1, [r2]                @ ENA5 cleared
    ldr r6, [r2]                @ 0
    .else
    ldr r1, [r0, #0x4C]
    bic r1, r1, #0x2000
    str r1, [r0, #0x4C]
    ldr r6, [r0, #0x4C]
    .endif
    ldr r2, =AHB_BIT5
    ldr r3, =0x2007C000
    movs r1, #1
    str r1, [r2]                @ bit 5 of the bank's first byte set
    ldr r7, [r3]                @ 0x00000020
    ldr r8, [r2]                @ 1
    movs r1, #0
    str r1, [r2]
    ldr r9, [r3]                @ 0
    .elseif CASE == 2
    ldr r0, =SC
    movs r1, #1
    str r1, [r0, #0x080]        @ PLL0CON: enable
    ldr r2, =PCONP_BIT1
    movs r1, #0xAA
    str r1, [r0, #0x08C]
    movs r3, #1
    str r3, [r2]                @ PCONP bit 1 (TIMER0's power) set again, between the two
    movs r1, #0x55
    str r1, [r0, #0x08C]
    ldr r4, [r0, #0x088]        @ PLL0STAT: not enabled
    movs r1, #0xAA
    str r1, [r0, #0x08C]
    movs r1, #0x55
    str r1, [r0, #0x08C]
    ldr r5, [r0, #0x088]        @ enabled
    .elseif CASE == 3
    ldr r2, =PCR_ENA5
    movs r1, #1
    strh r1, [r2]
    .elseif CASE == 4
    ldr r2, =GPIO_BIT0
    ldr r4, [r2]
    .elseif CASE == 5
    ldr r0, =T0
    movs r1, #1
    str r1, [r0, #0x04]         @ TIMER0 counting
    ldr r2, =PCR_ENA5
    ldr r4, [r0, #0x08]
    ldr r4, [r0, #0x08]
    .if ALIAS
    ldr r5, [r2]                @ another access: the wait ends
    .else
    nop
    .endif
    ldr r4, [r0, #0x08]
    ldr r4, [r0, #0x08]
    ldr r1, [r0, #0x04]         @ and this one ends the last
    .endif
    cpsid i
2:  wfi
    b 2b
    .ltorg
