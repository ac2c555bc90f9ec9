/* Memory map of the LPC1768: 512 KiB flash at 0, 32 KiB local SRAM at 0x10000000.
 * The two 16 KiB AHB SRAM banks are not used. */
MEMORY
{
    FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 512K
    SRAM  (rwx) : ORIGIN = 0x10000000, LENGTH = 32K
}

/* The stack comes first in SRAM and grows down towards its start: an overflow leaves SRAM
 * for the unmapped space below 0x10000000 and faults there, instead of overwriting .data,
 * .bss or the heap. The heap takes what is left above .bss. */
__stack_size = DEFINED(__stack_size) ? __stack_size : 2K;

ENTRY(Reset_Handler)

SECTIONS
{
    .vectors ORIGIN(FLASH) :
    {
        KEEP(*(.vectors))
    } > FLASH

    .text :
    {
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN(4);
    } > FLASH

    .ARM.exidx :
    {
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    } > FLASH

    .init_array :
    {
        . = ALIGN(4);
        __init_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
    } > FLASH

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

    /DISCARD/ : { *(.ARM.attributes.discard) }
}

/* The boot ROM's valid-user-code word: minus the sum of vector words 0 to 6 (the reset and
 * fault vectors are Thumb addresses, bit 0 set), so that words 0 to 7 add up to zero. */
__boot_checksum = 0 - (__stack_top + (Reset_Handler | 1) + (NMI_Handler | 1)
                       + (HardFault_Handler | 1) + (MemManage_Handler | 1)
                       + (BusFault_Handler | 1) + (UsageFault_Handler | 1));

ASSERT(__stack_top % 8 == 0, "the initial stack pointer must be 8-byte aligned")
