@ "hi" and a newline on UART0 at PCLK 1 MHz / (16 * 26), polling THRE; then a halt.
@ ROUTE = 0 leaves P0.2 on GPIO, so TXD0 reaches no pin. LINES = 1 sends three lines with
@ the three kinds of line end instead: "ready" CR LF, "set" CR, "go" LF. TEXT = 1 sends bytes
@ a C string cannot hold instead: NUL inside a line and as a line, a CR of its own, a CR LF,
@ and text after the last line end.
@ ENDLESS = 1 sends the text again and again, never halting, at PCLK 1 MHz / (16 * DIVISOR):
@ a serial port that never falls silent, for the readers of a pseudo-terminal. NOLF = 1 makes
@ the text "ab", without a line end: with ENDLESS, a line that never ends.
    .ifndef ENDLESS
    .set ENDLESS, 0
    .endif
    .ifndef DIVISOR
    .set DIVISOR, 26
    .endif
    .ifndef TEXT
    .equ TEXT, 0
    .endif
    .include "vectors.inc"
    .thumb_func
    .global reset
reset:
    .if ROUTE
    ldr r0, =0x4002C000
    ldr r1, [r0]
    orr r1, r1, #(1 << 4)
    str r1, [r0]                @ PINSEL0: P0.2 = TXD0
    .endif
    ldr r0, =0x4000C000
    movs r1, #0x83
    strb r1, [r0, #0x0C]        @ LCR: 8N1, DLAB
    movs r1, #DIVISOR
    strb r1, [r0, #0x00]        @ DLL
    movs r1, #0
    strb r1, [r0, #0x04]        @ DLM
    movs r1, #0x03
    strb r1, [r0, #0x0C]        @ LCR: DLAB off
    movs r1, #0x07
    strb r1, [r0, #0x08]        @ FCR: FIFOs on and reset
0:  adr r2, text
    adr r4, text_end
1:  cmp r2, r4
    .if ENDLESS
    beq 0b
    .else
    beq 3f
    .endif
    ldrb r1, [r2], #1
2:  ldr r3, [r0, #0x14]
    tst r3, #0x20
    beq 2b                      @ THRE
    strb r1, [r0, #0x00]
    b 1b
3:  ldr r3, [r0, #0x14]
    tst r3, #0x40
    beq 3b                      @ TEMT
    cpsid i
4:  wfi
    b 4b
    .align 2
text:
    .if TEXT
    .ascii "A\000B\n\000\nC\rD\r\nend"
    .else
    .ifdef LINES
    .ascii "ready\r\nset\rgo\n"
    .else
    .ifdef NOLF
    .ascii "ab"
    .else
    .ascii "hi\n"
    .endif
    .endif
    .endif
text_end:
    .ltorg
