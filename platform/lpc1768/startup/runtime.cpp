// The run-time start-up layer: from a bare stack to main(). It initialises RAM from the
// image, runs what .preinit_array holds and then the static constructors in order; the exit-time
// destructors they register are never kept, as the program never exits.
#include "lpc1768/peripherals.h"

#include <cstdint>

extern "C" {
// From the linker script.
extern std::uint32_t __data_start[];
extern std::uint32_t __data_end[];
extern const std::uint32_t __data_load[];
extern std::uint32_t __bss_start[];
extern std::uint32_t __bss_end[];
extern void (*const __preinit_array_start[])();
extern void (*const __init_array_end[])();

int main();
[[noreturn]] void halcyra_runtime_start();

// Destructor registration, by the C++ ABI's name and by the ARM EABI's.
int __cxa_atexit(void (*destructor)(void*), void* object, void* dso);
int __aeabi_atexit(void* object, void (*destructor)(void*), void* dso);
void* __dso_handle = &__dso_handle;
}

// The compiler registers each static object's destructor right after its constructor. The
// program never exits, so no destructor ever runs: the registration succeeds and keeps nothing.
int __cxa_atexit(void (* /*destructor*/)(void*), void* /*object*/, void* /*dso*/) {
    return 0;
}

int __aeabi_atexit(void* /*object*/, void (* /*destructor*/)(void*), void* /*dso*/) {
    return 0;
}

void halcyra_runtime_start() {
    // The bounds are the linker's symbols for one region each, so comparing them is sound.
    const std::uint32_t* from = __data_load;
    // cppcheck-suppress comparePointers
    for (std::uint32_t* to = __data_start; to < __data_end;) {
        *to++ = *from++;
    }
    // cppcheck-suppress comparePointers
    for (std::uint32_t* word = __bss_start; word < __bss_end;) {
        *word++ = 0;
    }
    // What must run before the constructors (.preinit_array), then the constructors
    // (.init_array), in their order: the linker script puts the two back to back, so that one
    // walk runs both.
    // cppcheck-suppress comparePointers
    for (auto* call = __preinit_array_start; call < __init_array_end; ++call) {
        (*call)();
    }
    main();
    lpc1768::fatal_error("main returned");
}
