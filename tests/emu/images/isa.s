@ One instruction per build (CASE, numbered as the list in CMakeLists.txt), always at 0x100:
@ of the Thumb-2 instructions this Unicorn's Cortex-M3 model translates, those the Cortex-M3
@ lacks (the ARMv7E-M DSP extension, ARMv8-M's load-acquire and store-release, VFP) and, beside
@ them, those it has that share their encodings' groups, with their result in r3; the loads
@ and stores that need an aligned address, on one that is not (a UsageFault) and on one that
@ is, beside those that need none; and writes to SP, which the part keeps word-aligned. The
@ instruction at 0x100 ends a block that starts at 0xFC with two instructions of its own,
@ unless FIRST, where it starts the block. In local SRAM (filled with 0xA5 at reset): r6 is
@ halfword- but not word-aligned, r7 odd, r8 word-aligned.
    .include "vectors.inc"
    .thumb_func
    .global reset
reset:
    ldr r1, =0xFFFFFFF9         @ -7
    ldr r6, =0x10001002
    ldr r7, =0x10001001
    ldr r8, =0x10001000
    movs r2, #2
    .if FIRST
    b at_0x100
    .else
    b block
    .endif
    .ltorg
    .org 0xFC
block:
    .if CASE == 47              @ an IT block, the instruction at 0x100 in it
    cmp r0, r0
    it eq
    .else
    movs r4, #1
    movs r5, #2
    .endif
at_0x100:
    .if CASE <= 11
    .cpu cortex-m4              @ the DSP extension
    .endif
    .if CASE == 1
    smlad r3, r1, r2, r5
    .elseif CASE == 2
    smuad r3, r1, r2
    .elseif CASE == 3
    smlsd r3, r1, r2, r5
    .elseif CASE == 4
    smlald r3, r4, r1, r2
    .elseif CASE == 5
    smlawb r3, r1, r2, r5
    .elseif CASE == 6
    ssat16 r3, #4, r1
    .elseif CASE == 7
    usat16 r3, #4, r1
    .elseif CASE == 8
    usad8 r3, r1, r2
    .elseif CASE == 9
    sxtab r3, r2, r1
    .elseif CASE == 10
    uxtah r3, r2, r1
    .elseif CASE == 11
    smusd r3, r1, r2
    .elseif CASE == 12
    .cpu cortex-m4
    qadd r3, r1, r2
    .elseif CASE == 13
    .cpu cortex-m4
    pkhbt r3, r1, r2
    .elseif CASE == 14
    .arch armv8-m.main          @ load-acquire and store-release
    lda r3, [sp]
    .elseif CASE == 15
    .arch armv8-m.main
    stl r1, [sp]
    .elseif CASE == 16
    .cpu cortex-m4
    .fpu fpv4-sp-d16
    vadd.f32 s0, s1, s2
    .elseif CASE == 17          @ what the Cortex-M3 has: -7 / 2 = -3, rounded to zero
    sdiv r3, r1, r2
    .elseif CASE == 18          @ 0xFFFFFFF9 / 2
    udiv r3, r1, r2
    .elseif CASE == 19          @ -7 saturated to 3 bits, signed: -4
    ssat r3, #3, r1
    .elseif CASE == 20          @ -7 >> 1 = -4, saturated to 8 bits: SSAT with a shift, not SSAT16
    ssat r3, #8, r1, asr #1
    .elseif CASE == 21          @ -7 saturated to 3 bits, unsigned: 0
    usat r3, #3, r1
    .elseif CASE == 22          @ the halfword 0xFFF9 sign-extended
    sxth.w r3, r1
    .elseif CASE == 23          @ the byte 0xF9 zero-extended
    uxtb.w r3, r1
    .elseif CASE == 24          @ 2 - (-7 * 2) = 16
    mls r3, r1, r2, r2
    .elseif CASE == 25          @ the low word of -7 * 2
    smull r3, r4, r1, r2
    .elseif CASE == 26          @ leading zeros of 2
    clz r3, r2
    .elseif CASE == 27          @ a UsageFault (UNALIGNED) each, up to CASE 35
    ldrd r3, r4, [r6]
    .elseif CASE == 28
    strd r1, r2, [r6]
    .elseif CASE == 29
    ldmia r6!, {r3, r4}
    .elseif CASE == 30
    stmia r6!, {r1, r2}
    .elseif CASE == 31
    ldmdb r6, {r3, r4}
    .elseif CASE == 32
    ldrex r3, [r6]
    .elseif CASE == 33
    strex r3, r1, [r6]
    .elseif CASE == 34
    ldrexh r3, [r7]
    .elseif CASE == 35
    strexh r3, r1, [r7]
    .elseif CASE == 36          @ aligned as they need, or needing no alignment: they run
    ldrd r3, r4, [r8]
    .elseif CASE == 37
    ldrexh r3, [r6]
    .elseif CASE == 38
    ldrexb r3, [r7]
    .elseif CASE == 39
    ldr r3, [r7]
    .elseif CASE == 40          @ the DSP extension's extends without an add
    .cpu cortex-m4
    uxtb16 r3, r1
    .elseif CASE == 41
    .cpu cortex-m4
    sxtb16 r3, r1
    .elseif CASE == 42          @ writes to SP that would set its bits 1:0, refused
    mov sp, r7
    .elseif CASE == 43
    add.w sp, sp, #2
    .elseif CASE == 44
    msr msp, r6
    .elseif CASE == 45
    ldr.w sp, [r8]              @ 0xA5A5A5A5
    .elseif CASE == 46          @ and one that keeps it word-aligned
    mov sp, r8
    mov r3, sp
    .elseif CASE == 47
    ldrdeq r3, r4, [r6]
    .endif
    .cpu cortex-m3
    cpsid i
    wfi
