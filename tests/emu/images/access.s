@ Every encoding that reads or writes memory, each against unmapped memory (0x50000000, in r1,
@ r0 and SP), one to a slot of 64 bytes from 0x200 on, in the order of the test's table; the
@ test runs each slot from its start. The instruction is at the slot's 0x10, inside an IT
@ block when IT is 1 (the condition passes). r2 holds 4, r3 1. Not here: the literal loads,
@ which reach flash only, and STREX and its kin, which make no access without LDREX first.
    .include "vectors.inc"
    .equ UNMAPPED, 0x50000000
    .thumb_func
    .global reset
reset:
    b .

@ case OP, WIDTH, OPERANDS: OP with the condition in an IT block, then WIDTH (.w or none)
    .macro case op, width, args:vararg
    .balign 64, 0
1:  ldr r1, =UNMAPPED
    mov r0, r1
    movs r2, #4
    movs r3, #1
    mov sp, r1
    .org 1b + 0x0C, 0
    cmp r0, r0
    .if IT
    it eq
    .else
    nop
    .endif
    .org 1b + 0x10, 0
    .if IT
    \op\()eq\width \args
    .else
    \op\width \args
    .endif
    b .
    .ltorg
    .endm

    .org 0x200
    case str, , r3, [r1, r2]
    case strh, , r3, [r1, r2]
    case strb, , r3, [r1, r2]
    case ldrsb, , r3, [r1, r2]
    case ldr, , r3, [r1, r2]
    case ldrh, , r3, [r1, r2]
    case ldrb, , r3, [r1, r2]
    case ldrsh, , r3, [r1, r2]
    case str, , r3, [r1, #4]
    case ldr, , r3, [r1, #4]
    case strb, , r3, [r1, #5]
    case ldrb, , r3, [r1, #5]
    case strh, , r3, [r1, #6]
    case ldrh, , r3, [r1, #6]
    case str, , r3, [sp, #8]
    case ldr, , r3, [sp, #8]
    case push, , {r3}
    case pop, , {r3}
    case stmia, , r1!, {r2, r3}
    case ldmia, , r1!, {r2, r3}
    case str, .w, r3, [r1, #0x123]
    case ldr, .w, r3, [r1, #0x123]
    case ldrb, .w, r3, [r1, #0x123]
    case ldrsh, .w, r3, [r1, #0x122]
    case ldr, .w, r3, [r1, #-8]
    case ldr, .w, r3, [r1, #8]!
    case ldr, .w, r3, [r1], #8
    case str, .w, r3, [r1], #-8
    case strt, , r3, [r1, #4]
    case ldrt, , r3, [r1, #4]
    case ldr, .w, r3, [r1, r2, lsl #2]
    case strh, .w, r3, [r1, r2, lsl #1]
    case ldrd, , r2, r3, [r1, #8]
    case strd, , r2, r3, [r1, #-8]!
    case ldrd, , r2, r3, [r1], #8
    case ldmia, .w, r1, {r2, r3, r4}
    case stmdb, , r1!, {r2, r3, r4}
    case push, .w, {r2, r3, r4, lr}
    case pop, .w, {r2, r3, r4, pc}
    case ldrex, , r3, [r1]
    case ldrexb, , r3, [r1]
    case ldrexh, , r3, [r1]
    case tbb, , [r1, r2]
    case tbh, , [r1, r2, lsl #1]
