@ Images that run for ever, for the emulator's memory over long runs. The core runs at 96 MHz
@ from PLL0 (288 MHz / 3); PWM1 drives P2.2 to P2.4 with a period of 100 ticks.
@   KIND 1  short steps: a new duty for PWM1.5 latched, then a wait of STEP_US microseconds on
@           TIMER0 (1 MHz: PCLK 24 MHz, PR 23), over and over
@   KIND 2  clock changes: CCLKCFG between / 3 and / 4 (96 and 72 MHz), one about every
@           half microsecond, with PWM1 started before them
    .include "vectors.inc"
    .include "setup.inc"
    .thumb_func
    .global reset
reset:
    pll 12, 3, 4
    .if KIND == 1
    pwm 99, 50
    ldr r0, =T0
    movs r1, #23
    str r1, [r0, #0x0C]         @ PR
    movs r1, #1
    str r1, [r0, #0x04]         @ TCR: enable
    ldr r3, =PWM1
    movs r4, #0
    movs r7, #STEP_US
step:
    adds r4, r4, #7
    and r4, r4, #63
    str r4, [r3, #0x44]         @ MR5: the next duty
    movs r1, #(1 << 5)
    str r1, [r3, #0x50]         @ LER: latch MR5 at the next period
    ldr r5, [r0, #0x08]         @ start
1:  ldr r6, [r0, #0x08]
    subs r6, r6, r5
    cmp r6, r7
    blo 1b
    b step
    .else
    pwm 99, 50
    ldr r0, =SC
    movs r1, #2
    movs r2, #3
clocks:
    str r2, [r0, #0x104]        @ CCLKCFG: / 4
    movs r3, #8
1:  subs r3, r3, #1
    bne 1b
    str r1, [r0, #0x104]        @ CCLKCFG: / 3
    movs r3, #8
2:  subs r3, r3, #1
    bne 2b
    b clocks
    .endif

    feed_function
    .ltorg
