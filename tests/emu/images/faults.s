@ One fault per build (CASE), always by the instruction at 0x100.
    .include "vectors.inc"
    .thumb_func
    .global reset
reset:
    ldr r0, =ADDR
    ldr r1, =0x12345678
    b at_0x100
    .ltorg
    .org 0x100
at_0x100:
    .if CASE == 1
    udf #0
    .elseif CASE == 2
    svc #3
    .elseif CASE == 3
    bkpt #7
    .elseif CASE == 4
    ldr r2, [r0]        @ read
    .elseif CASE == 5
    str r1, [r0]        @ word write
    .elseif CASE == 6
    wfi                 @ with interrupts enabled
    .elseif CASE == 7
    strh r1, [r0]       @ halfword write
    .elseif CASE == 8
    bx r0               @ jump
    .elseif CASE == 9
    ldrh r2, [r0]       @ halfword read
    .endif
    b .
