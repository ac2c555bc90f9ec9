@ One image per CASE, each showing how the machine meets one thing an image can do that the
@ chip takes in its own way, or that the model does not take.
    .include "vectors.inc"
    .include "setup.inc"
    .thumb_func
    .global reset
reset:
    .if CASE == 1               @ MR0 latched as MR0, then a counter read after the boundary
    ldr r3, =T0
    movs r1, #1
    str r1, [r3, #4]            @ TIMER0 counting
    pwm 999, 250
    ldr r1, =MR0
    str r1, [r0, #0x18]         @ MR0 into the shadow
    movs r1, #1
    str r1, [r0, #0x50]         @ LER0
    ldr r2, =5000
1:  subs r2, #1
    bne 1b
    ldr r4, [r3, #8]            @ a counter read: time runs to the next tick
    b .
    .elseif CASE == 2           @ the core on the RTC oscillator, a read that jumps ~12 days
    ldr r0, =SC
    movs r1, #2
    str r1, [r0, #0x10C]        @ CLKSRCSEL: RTC oscillator, 32.768 kHz
    movs r1, #0x0C
    str r1, [r0, #0x1A8]        @ PCLKSEL0: TIMER0 at CCLK / 8
    pwm MR0, 50
    ldr r3, =T0
    ldr r1, =0xFFFFFFFF
    str r1, [r3, #0x0C]         @ TIMER0 PR: a tick every 2^35 core cycles
    movs r1, #1
    str r1, [r3, #4]
    ldr r1, [r3, #8]            @ time runs on to the next tick
    movs r1, #10
    str r1, [r0, #0x24]         @ a PWM1 write after the jump
    b .
    .elseif CASE == 3           @ PWM1 with PR and MR0 at 0xFFFFFFFF: a period of 2^64 edges
    ldr r0, =SC
    ldr r1, =0x1004
    str r1, [r0, #0x1A8]        @ PCLKSEL0: TIMER0 and PWM1 at CCLK
    ldr r0, =PWM1
    ldr r1, =0xFFFFFFFF
    str r1, [r0, #0x0C]         @ PWM1 PR
    pwm 0xFFFFFFFF, 1
    ldr r3, =T0
    ldr r1, =0xFFFFFFFF
    str r1, [r3, #0x0C]
    movs r1, #1
    str r1, [r3, #4]
    ldr r1, [r3, #8]
    ldr r1, [r3, #8]
    ldr r1, [r0, #0x08]         @ PWM1 TC, over the boundary
    b .
    .elseif CASE == 4           @ WFE with no event pending
    nop
    wfe
    b .
    .elseif CASE == 5           @ YIELD does nothing; SEV then WFE goes on; NOP
    yield
    sev
    wfe
    nop
    movs r0, #5
    cpsid i
    wfi
        .elseif CASE == 6           @ a branch to an even address (the Thumb bit clear), in SRAM
    ldr r0, =0x10000100
    bx r0
    .elseif CASE == 7           @ a jump into peripheral space
    ldr r0, =0x40000001
    bx r0
    .elseif CASE == 8           @ a jump to an exception-return value in Thread mode
    ldr r0, =0xFFFFFFF9
    bx r0
    .elseif CASE == 9           @ a reserved FLASHTIM at 96 MHz
    pll 12, 3, 9
    b .
    .elseif CASE == 10          @ UART0 with a fractional divider of MULVAL 0
    ldr r0, =0x4000C000
    movs r1, #0x01
    strb r1, [r0, #0x28]        @ FDR: MULVAL 0, DIVADDVAL 1
    cpsid i
    wfi
    .elseif CASE == 11          @ a core clock of 120 MHz, above the part's 100 MHz
    pll 15, 3, 5
1:  nop
    b 1b
    .elseif CASE == 12          @ a peripheral clock divider changed with PLL0 connected
    pll 12, 3, 4
    ldr r0, =SC
    movs r1, #0
    str r1, [r0, #0x1AC]        @ PCLKSEL1 = 0 (already 0: no change)
    ldr r1, =(1 << 14)
    str r1, [r0, #0x1AC]        @ TIMER3 at CCLK: a change
1:  nop
    b 1b
    .elseif CASE == 13          @ the core spinning on a branch to itself at 96 MHz
    pll 12, 3, 4
    b .
        .elseif CASE == 15          @ the same to an even address where nothing is mapped
    ldr r0, =0x20000000
    bx r0
    .elseif CASE == 14          @ pushes from an initial SP with bits 1:0 set (see vectors)
    push {r0, r1}
    pop {r0, r1}
    mov r0, sp
    ldr r1, =0x10000000
    str r0, [r1]
        cpsid i
    wfi
    .elseif CASE == 16          @ data at the bottom of SRAM (see .bss below), the stack at its top
    ldr r0, =table
    movs r1, #0
    str r1, [r0]                @ the program's data: its first and last words
    str r1, [r0, #60]
    push {r0-r3}                @ 16 bytes of stack
    cpsid i
    wfi
    .endif
    feed_function
    .ltorg
    .if CASE == 16
    .bss
table:
    .space 64
    .endif
