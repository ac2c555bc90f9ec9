@ An IT block in a loop of five passes, then a halt: Unicorn runs the IT instruction and the
@ three it makes conditional as one, so a debugger can neither step into the block nor stop
@ inside it.
    .include "vectors.inc"
    .thumb_func
    .global reset
reset:
    movs r0, #0
    movs r1, #5
    b loop
    .org 0x100
loop:
    adds r0, #1             @ 0x100
    cmp r0, r1              @ 0x102
    itte ne                 @ 0x104
    addne r2, r2, #1        @ 0x106
    addne r3, r3, #2        @ 0x108: inside the block
    addeq r4, r4, #3        @ 0x10A
    bne loop                @ 0x10C: the first instruction after it
    cpsid i
1:  wfi
    b 1b
