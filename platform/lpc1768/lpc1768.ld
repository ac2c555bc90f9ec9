/* Memory map of the LPC1768: 512 KiB flash at 0, 32 KiB local SRAM at 0x10000000.
 * The two 16 KiB AHB SRAM banks are not used. Every input section the link meets is placed
 * here by name: the build links with --orphan-handling=error, so that nothing lands where
 * the linker would put it by default (outside the RAM the start-up initialises, say). */
MEMORY
{
    FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 512K
    SRAM  (rwx) : ORIGIN = 0x10000000, LENGTH = 32K
}

/* The stack comes first in SRAM and grows down towards its start: an overflow leaves SRAM
 * for the unmapped space below 0x10000000 and faults there, instead of overwriting .data,
 * .bss or the heap; the default exception handler then sets SP back to the top of the stack
 * before it reports. The heap takes what is left above .bss, to the end of SRAM. */
__stack_size = DEFINED(__stack_size) ? __stack_size : 2K;
__sram_start = ORIGIN(SRAM);
__sram_length = LENGTH(SRAM);

/* The boot ROM's code read protection word, which it reads at reset. */
__crp_address = 0x2FC;

ENTRY(Reset_Handler)

SECTIONS
{
    /* The first 0x300 bytes of flash: the vector table, then the start-up code and the
     * fatal-error path (which run once, or when all else has failed, and change seldom),
     * then the boot ROM's code read protection word at 0x2FC. Four values of that word lock
     * the part (see the top-level README, "Flashing a board"): it is reserved here, so that
     * no code or data can land on it by chance, and left erased (0xFFFFFFFF, no level)
     * unless an image gives a .crp section of one word to put there on purpose. What of the
     * room below it the code does not take stays erased too (the section's fill, which the
     * start-up code, always there, makes part of the image). The table is an output section
     * of its own, so that a debugger sees it as data. */
    .vectors ORIGIN(FLASH) :
    {
        KEEP(*(.vectors))
    } > FLASH

    .startup :
    {
        *startup/*(.text .text.*)
        *fatal.cpp.*(.text .text.*)
        *halt.cpp.*(.text .text.*)
        *console.cpp.*(.text .text.*)
        /* `.` counts from the section's start, which is the table's end (0xCC, aligned). */
        ASSERT(. <= __crp_address - SIZEOF(.vectors), "the code placed before the code read protection word at 0x2FC no longer fits there: place less of it there (lpc1768.ld)");
        . = __crp_address - SIZEOF(.vectors);
        KEEP(*(.crp)) /* more than one word: the next line moves the location counter back, an error */
        . = __crp_address + 4 - SIZEOF(.vectors);
    } > FLASH = 0xFFFFFFFF

    .text :
    {
        *(.text .text.*)
        *(.rodata .rodata.*)
        /* Thumb interworking and long-call veneers the linker may make; none here. */
        *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
        . = ALIGN(4);
    } > FLASH

    .ARM.exidx :
    {
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    } > FLASH

    /* Functions to run before the constructors (.preinit_array), then the constructors in
     * priority order: back to back, so that the start-up runs them in one walk. */
    .preinit_array :
    {
        . = ALIGN(4);
        __preinit_array_start = .;
        KEEP(*(.preinit_array))
        __preinit_array_end = .;
    } > FLASH

    .init_array :
    {
        . = ALIGN(4);
        __init_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
    } > FLASH

    /* Indirect functions (GNU ifunc) and dynamic relocations: an image has none (the ASSERTs
     * below), but the linker makes the sections, empty. */
    .iplt : { *(.iplt) } > FLASH
    .rel.dyn : { *(.rel.iplt .rel.dyn) } > FLASH

    .stack (NOLOAD) :
    {
        . = ALIGN(8);   /* the AAPCS wants an 8-byte aligned stack at every public call */
        . += __stack_size;
        . = ALIGN(8);
        __stack_top = .;
    } > SRAM

    .data :
    {
        . = ALIGN(4);
        __data_start = .;
        *(.data .data.*)
        *(.igot.plt .got .got.plt)
        . = ALIGN(4);
        __data_end = .;
    } > SRAM AT > FLASH
    __data_load = LOADADDR(.data);

    .bss (NOLOAD) :
    {
        . = ALIGN(4);
        __bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
        __bss_end = .;
    } > SRAM

    __heap_start = ALIGN(8);
    __heap_end = ORIGIN(SRAM) + LENGTH(SRAM);

    /* What stays in the .elf and takes no memory on the part: debug information, the
     * compiler's note and the ARM build attributes. */
    .comment 0 : { *(.comment) }
    .ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }
    .debug_info 0 : { *(.debug_info .gnu.linkonce.wi.*) }
    .debug_abbrev 0 : { *(.debug_abbrev) }
    .debug_line 0 : { *(.debug_line .debug_line.* .debug_line_end) }
    .debug_line_str 0 : { *(.debug_line_str) }
    .debug_str 0 : { *(.debug_str) }
    .debug_frame 0 : { *(.debug_frame) }
    .debug_aranges 0 : { *(.debug_aranges) }
    .debug_loclists 0 : { *(.debug_loclists) }
    .debug_rnglists 0 : { *(.debug_rnglists) }
    .debug_loc 0 : { *(.debug_loc) }
    .debug_ranges 0 : { *(.debug_ranges) }
    .debug_macro 0 : { *(.debug_macro) }
    .debug_addr 0 : { *(.debug_addr) }
    .debug_str_offsets 0 : { *(.debug_str_offsets) }

    /DISCARD/ : { *(.ARM.attributes.discard) }
}

ASSERT(__preinit_array_end == __init_array_start, "the start-up runs .preinit_array and .init_array as one: they must lie back to back")
ASSERT(SIZEOF(.iplt) == 0 && SIZEOF(.rel.dyn) == 0, "the image has indirect functions or dynamic relocations, which the start-up does not handle")

/* The boot ROM's valid-user-code word: minus the sum of vector words 0 to 6 (the reset and
 * fault vectors are Thumb addresses, bit 0 set), so that words 0 to 7 add up to zero. */
__boot_checksum = 0 - (__stack_top + (Reset_Handler | 1) + (NMI_Handler | 1)
                       + (HardFault_Handler | 1) + (MemManage_Handler | 1)
                       + (BusFault_Handler | 1) + (UsageFault_Handler | 1));

ASSERT(__stack_top % 8 == 0, "the initial stack pointer must be 8-byte aligned")
