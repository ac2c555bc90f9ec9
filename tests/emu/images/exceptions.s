@ Exceptions taken into the image's own handlers, one CASE per build. Every handler records
@ what it was entered with at RECORD (see the offsets below) and then, by case, returns, halts,
@ or faults again. The thread code sets r0 to r3, r12 and the flags to known values before it
@ faults, and after a return records what it sees again, at AFTER, then halts.
@
@ RECORD: +0 entries, +4 IPSR, +8 LR (EXC_RETURN), +12 MSP, +16 PSP, +20 CFSR, +24 HFSR,
@ +28 BFAR, +32 MMFAR, +36 DFSR, +40 SHCSR, +44 the frame's address, +48 the frame's eight
@ words (to +80), each as the innermost handler last saw it.
@ AFTER: +0 r0, +4 r1, +8 r2, +12 r3, +16 r12, +20 APSR, +24 SP, +28 PSP, +32 CONTROL,
@ +36 the marker 0x600DF00D, +40 CFSR after the handler cleared it.
@
@ The cases:
@   1  UDF, UsageFault disabled: HardFault (FORCED); the handler skips the UDF and returns
@   2  UDF, UsageFault enabled: UsageFault; returns
@   3  a read of reserved memory, BusFault enabled: BusFault, PRECISERR, BFAR; returns
@   4  a store to reserved memory, BusFault enabled: an imprecise BusFault after the store's
@      block; returns
@   5  SVC: SVCall; returns past it
@   6  UDF with SP 4 mod 8 and STKALIGN set: the frame 8-aligned, xPSR bit 9; returns
@   7  the same with STKALIGN clear: no padding
@   8  UDF on PSP (CONTROL.SPSEL set): the frame on PSP, EXC_RETURN 0xFFFFFFFD; returns
@   9  UDF in the UsageFault handler: HardFault nested in it (FORCED); both return in turn
@  10  UDF in the HardFault handler: lockup
@  11  SP run below SRAM, BusFault enabled: the push goes nowhere (an imprecise BusFault),
@      and so does the stacking (STKERR); the handler sets SP back first, then halts
@  12  the same with BusFault disabled (HardFault), and a handler that uses the stack before
@      it sets SP back: its push goes nowhere too (a BusFault HardFault's priority keeps
@      pending), and its pop, a read of reserved memory, is a precise BusFault at that
@      priority: lockup
@  13  BKPT: HardFault, DEBUGEVT, DFSR.BKPT; returns past it
@  14  UDF with FAULTMASK set: lockup
@  15  UDF with PRIMASK set, UsageFault enabled: escalated to HardFault; returns
@  16  a branch without the Thumb bit: INVSTATE, the stacked xPSR's T clear; halts
@  17  an exception return with a value the architecture does not define: not modelled
@  18  a jump into peripheral space (execute-never), MemManage enabled: IACCVIOL; halts
@  19  a jump to reserved memory: BusFault IBUSERR, escalated; halts
@  20  an unaligned LDRD in an IT block: the stacked xPSR keeps the IT state; halts
@  21  the handler clears CFSR (write-1-to-clear) before it returns
@  22  a handler whose vector has no Thumb bit (UsageFault enabled): its first instruction
@      takes INVSTATE, escalated to HardFault; halts
    .syntax unified
    .cpu cortex-m3
    .thumb
    .text
    .equ RECORD, 0x10004000
    .equ AFTER, 0x10004100
    .equ SCB, 0xE000ED00
    .equ RESERVED, 0x30000000           @ nothing on the LPC1768
    .ifndef STACK
    .equ STACK, 0x10008000
    .endif
    .word STACK
    .word reset
    .word 0                             @ NMI
    .word hard_fault
    .word mem_manage
    .word bus_fault
    .if CASE == 22
    .word usage_fault_address           @ the Thumb bit clear
    .else
    .word usage_fault
    .endif
    .word 0                             @ the boot checksum, filled in by the tests
    .word 0, 0, 0
    .word sv_call

@ Records what the handler was entered with, the frame too unless \frame is 0 (where it lies
@ below SRAM, where a read faults). Clobbers r0 to r3.
    .macro record frame=1
    ldr r0, =RECORD
    ldr r1, [r0]
    adds r1, #1
    str r1, [r0]
    mrs r1, ipsr
    str r1, [r0, #4]
    str lr, [r0, #8]
    mrs r1, msp
    str r1, [r0, #12]
    mrs r1, psp
    str r1, [r0, #16]
    ldr r2, =SCB
    ldr r1, [r2, #0x28]
    str r1, [r0, #20]
    ldr r1, [r2, #0x2C]
    str r1, [r0, #24]
    ldr r1, [r2, #0x38]
    str r1, [r0, #28]
    ldr r1, [r2, #0x34]
    str r1, [r0, #32]
    ldr r1, [r2, #0x30]
    str r1, [r0, #36]
    ldr r1, [r2, #0x24]
    str r1, [r0, #40]
    tst lr, #4
    ite eq
    mrseq r1, msp
    mrsne r1, psp
    str r1, [r0, #44]
    .if \frame
    .irp at, 0, 4, 8, 12, 16, 20, 24, 28
    ldr r2, [r1, #\at]
    str r2, [r0, #(48 + \at)]
    .endr
    .endif
    .endm

@ Adds \by to the stacked return address (past the instruction that faulted), then returns.
    .macro skip_and_return by
    tst lr, #4
    ite eq
    mrseq r1, msp
    mrsne r1, psp
    ldr r2, [r1, #24]
    adds r2, #\by
    str r2, [r1, #24]
    bx lr
    .endm

    .macro halt
    cpsid i
1:  wfi
    b 1b
    .endm

    .thumb_func
    .global reset
reset:
    ldr r0, =SCB
    .if CASE == 7
    ldr r1, [r0, #0x14]
    bic r1, r1, #(1 << 9)
    str r1, [r0, #0x14]
    .else
    ldr r1, [r0, #0x14]
    orr r1, r1, #(1 << 9)               @ CCR.STKALIGN
    str r1, [r0, #0x14]
    .endif
    .if CASE == 2 || CASE == 3 || CASE == 4 || CASE == 9 || CASE == 11 || CASE == 15 || CASE == 18 || CASE == 20 || CASE == 21 || CASE == 22
    ldr r1, =(7 << 16)                  @ SHCSR: MemManage, BusFault, UsageFault enabled
    str r1, [r0, #0x24]
    .endif
    .if CASE == 8
    ldr r1, =0x10006000
    msr psp, r1
    movs r1, #2
    msr control, r1                     @ SPSEL: Thread mode on PSP
    isb
    .endif
    .if CASE == 6 || CASE == 7
    sub sp, sp, #4                      @ SP 4 mod 8
    .endif
    .if CASE == 11 || CASE == 12
    ldr r1, =0x10000008                 @ two words above the bottom of SRAM
    mov sp, r1
    .endif
    .if CASE == 20
    ldr r6, =0x10001002                 @ halfword- but not word-aligned
    .endif
    .if CASE == 14
    cpsid f
    .endif
    .if CASE == 15
    cpsid i
    .endif
    ldr r0, =0x11111111
    ldr r1, =0x22222222
    ldr r2, =0x33333333
    ldr r3, =0x44444444
    ldr r12, =0x55555555
    cmp r0, r1                          @ N set, C clear: flags 0x80000000
    b fault
    .ltorg

    .org 0x200
fault:
    .if CASE == 1 || CASE == 2 || CASE == 6 || CASE == 7 || CASE == 8 || CASE == 9 || CASE == 10 || CASE == 14 || CASE == 15 || CASE == 21 || CASE == 22
    udf #1                              @ 0x200
    .elseif CASE == 3
    ldr r7, =RESERVED
    ldr r6, [r7]                        @ 0x202
    .elseif CASE == 4
    ldr r7, =RESERVED
    str r0, [r7]                        @ 0x202
    movs r6, #6
    b after_store                       @ the block ends here
    .elseif CASE == 5
    svc #5                              @ 0x200
    .elseif CASE == 11 || CASE == 12
    push {r0-r3}                        @ below SRAM
    .elseif CASE == 13
    bkpt #9                             @ 0x200
    .elseif CASE == 16
    ldr r7, =(0x10001000)
    bx r7                               @ without the Thumb bit
    .elseif CASE == 17
    svc #17
    .elseif CASE == 18
    ldr r7, =0x40000001
    bx r7
    .elseif CASE == 19
    ldr r7, =(RESERVED + 1)
    bx r7
    .elseif CASE == 20
    it ne                               @ 0x200: NE holds (N set, Z clear)
    ldrdne r2, r3, [r6]                 @ 0x202
    .endif
    b back
    .ltorg

    .org 0x280
after_store:
    movs r5, #5                         @ 0x280: the return address of case 4
back:
    ldr r7, =AFTER
    str r0, [r7]
    str r1, [r7, #4]
    str r2, [r7, #8]
    str r3, [r7, #12]
    str r12, [r7, #16]
    mrs r6, apsr
    str r6, [r7, #20]
    mov r6, sp
    str r6, [r7, #24]
    mrs r6, psp
    str r6, [r7, #28]
    mrs r6, control
    str r6, [r7, #32]
    ldr r6, =0x600DF00D
    str r6, [r7, #36]
    ldr r5, =SCB
    ldr r6, [r5, #0x28]
    str r6, [r7, #40]
    halt
    .ltorg

    .org 0x400
    .thumb_func
hard_fault:
    .if CASE == 11 || CASE == 12
    .if CASE == 12
    push {r4}                           @ SP is still below SRAM: nowhere
    pop {r4}                            @ a read of reserved memory, in HardFault
    .endif
    mov r3, sp                          @ the SP it was entered with
    ldr r0, =STACK
    mov sp, r0
    record 0
    str r3, [r0, #12]
    halt
    .else
    record
    .if CASE == 1 || CASE == 6 || CASE == 7 || CASE == 8 || CASE == 15
    skip_and_return 2
    .elseif CASE == 9
    skip_and_return 2                   @ back into the UsageFault handler (0xFFFFFFF1)
    .elseif CASE == 10
    udf #3                              @ a fault in HardFault
    .elseif CASE == 13
    skip_and_return 2
    .else
    halt
    .endif
    .endif
    .ltorg

    .org 0x600
usage_fault_address:                    @ a label of no function: no Thumb bit
    .thumb_func
usage_fault:
    record
    .if CASE == 9
    udf #4                              @ 0x6xx: a fault in the UsageFault handler
    .endif
    .if CASE == 20
    halt
    .elseif CASE == 21
    ldr r2, =SCB
    ldr r1, [r2, #0x28]
    str r1, [r2, #0x28]                 @ write-1-to-clear what it read
    skip_and_return 2
    .elseif CASE == 16
    halt
    .else
    skip_and_return 2
    .endif
    .ltorg

    .org 0x800
    .thumb_func
bus_fault:
    .if CASE == 11 || CASE == 12
    mov r3, sp                          @ the SP it was entered with
    ldr r0, =STACK
    mov sp, r0
    record 0
    str r3, [r0, #12]
    halt
    .else
    record
    .if CASE == 3
    skip_and_return 2
    .elseif CASE == 4
    bx lr                               @ the return address is past the store already
    .else
    halt
    .endif
    .endif
    .ltorg

    .org 0xA00
    .thumb_func
mem_manage:
    record
    halt
    .ltorg

    .org 0xC00
    .thumb_func
sv_call:
    record
    .if CASE == 17
    ldr r0, =0xFFFFFFF5                 @ no EXC_RETURN value
    bx r0
    .else
    bx lr                               @ the return address is past the SVC already
    .endif
    .ltorg
