@ Busy-wait loops of many shapes: three waits of TICKS ticks on a timer, each ended by an
@ access to another peripheral, then a halt. The core runs on the 4 MHz internal RC.
@   SHAPE   the loop (below)
@   TIMER   0 or 3, the timer waited on; TWO = 1 alternates TIMER0 and TIMER3
@   FAST    1: the timers' PCLK is CCLK (4 MHz), else CCLK/4 (1 MHz)
@   PR      the prescaler (TIMER3's is 4 PR + 3 when TWO = 1); START the counter's first value
@ Shapes 24 and 25 run their loop from SRAM, written there anew as the image goes: 24 writes
@ one of two versions before each wait (3 TICKS, then TICKS, then 3 TICKS), 25 both in turn
@ within each wait, with no other access between them.
    .include "vectors.inc"
    .include "ram.inc"
    .equ CODE, 0x10001000
    .equ SC, 0x400FC000
    .equ T0, 0x40004000
    .equ T3, 0x40094000
    .thumb_func
    .global reset
reset:
    ldr r0, =SC
    ldr r1, [r0, #0x0C4]
    ldr r2, =(1 << 23)
    orrs r1, r1, r2
    str r1, [r0, #0x0C4]            @ PCONP: TIMER3 on (TIMER0 is on after reset)
    .if FAST
    movs r1, #(1 << 2)
    str r1, [r0, #0x1A8]            @ PCLKSEL0: TIMER0 at CCLK
    ldr r1, =(1 << 14)
    str r1, [r0, #0x1AC]            @ PCLKSEL1: TIMER3 at CCLK
    .endif
        ldr r0, =T0
    ldr r1, =PR
    bl start_timer
    ldr r0, =T3
    .if TWO
    ldr r1, =(4 * PR + 3)
    .else
    ldr r1, =PR
    .endif
    bl start_timer
    ldr r7, =TICKS
    movs r4, #3                     @ waits to go
next:
    .if TWO
    lsls r1, r4, #31                @ odd waits on TIMER3, even ones on TIMER0
    ldr r0, =T0
    beq 1f
    ldr r0, =T3
1:
    .elseif TIMER == 0
    ldr r0, =T0
    .else
    ldr r0, =T3
    .endif
    .if SHAPE >= 24
    ldr r1, =poll_r3                @ odd waits: 3 TICKS, from r3
    .if SHAPE == 24
    lsls r2, r4, #31
    bne 1f
    ldr r1, =poll_r7                @ even waits: TICKS, from r7
1:
    .endif
    bl install
    ldr r3, =(3 * TICKS)
    bl call
    .if SHAPE == 25
    ldr r1, =poll_r7                @ then the other, over it
    bl install
    bl call
    .endif
    .else
    ldr r5, [r0, #8]                @ start
    adds r2, r5, r7                 @ the deadline
    .endif
    .if SHAPE == 1                  @ now - start < n, unsigned: wrap-safe
2:  ldr r6, [r0, #8]
    subs r6, r6, r5
    cmp r6, r7
    blo 2b
    .elseif SHAPE == 2              @ now < deadline, unsigned
2:  ldr r6, [r0, #8]
    cmp r6, r2
    blo 2b
    .elseif SHAPE == 3              @ now != deadline
2:  ldr r6, [r0, #8]
    cmp r6, r2
    bne 2b
    .elseif SHAPE == 4              @ now - deadline < 0, signed by the sign bit
2:  ldr r6, [r0, #8]
    subs r6, r6, r2
    bmi 2b
    .elseif SHAPE == 5              @ now < deadline, signed
2:  ldr r6, [r0, #8]
    cmp r6, r2
    blt 2b
    .elseif SHAPE == 6              @ now - start <= n, unsigned
2:  ldr r6, [r0, #8]
    subs r6, r6, r5
    cmp r6, r7
    bls 2b
    .elseif SHAPE == 7              @ now <= deadline, signed
2:  ldr r6, [r0, #8]
    cmp r6, r2
    ble 2b
    .elseif SHAPE == 8              @ the counter into another register, with an offset
2:  ldr r1, [r0, #8]
    adds r1, #3
    subs r1, r1, r5
    cmp r1, r7
    bcc 2b
    .elseif SHAPE == 9              @ deadline - now > 0, the counter on the right
2:  ldr r6, [r0, #8]
    subs r6, r2, r6
    bhi 2b
    .elseif SHAPE == 10             @ -now + deadline != 0, the counter negated
2:  ldr r6, [r0, #8]
    negs r6, r6
    adds r6, r6, r2
    bne 2b
    .elseif SHAPE == 11             @ never leaves: only the run's bound ends it
2:  ldr r6, [r0, #8]
    b 2b
        .elseif SHAPE == 20             @ not pure: it stores
    ldr r1, =0x10000000
2:  ldr r6, [r0, #8]
    str r6, [r1]
    subs r6, r6, r5
    cmp r6, r7
    blo 2b
    .elseif SHAPE == 21             @ not pure: its base register changes
2:  ldr r6, [r0, #8]
    adds r0, #0
    subs r6, r6, r5
    cmp r6, r7
    blo 2b
    .elseif SHAPE == 22             @ not pure: it keeps a count from pass to pass
2:  ldr r6, [r0, #8]
    adds r1, #1
    subs r6, r6, r5
    cmp r6, r7
    blo 2b
    .elseif SHAPE == 23             @ pure, but its exit is not worked out: a shift's flags
2:  ldr r6, [r0, #8]
    subs r6, r6, r5
    lsrs r6, r6, #10
    beq 2b
    .endif
    ldr r3, =0x4001800C             @ PWM1 PR, the other peripheral: the wait ends
    str r4, [r3]
    subs r4, r4, #1
    bne next
    cpsid i
3:  wfi
    b 3b

    .thumb_func
start_timer:                        @ r0 the timer, r1 its prescaler
    str r1, [r0, #0x0C]
    ldr r1, =START
    str r1, [r0, #0x08]
    movs r1, #1
    str r1, [r0, #0x04]             @ TCR: enable
    bx lr

    ram_code_functions
    poll_template poll_r3, r3
    poll_template poll_r7, r7
    .ltorg
