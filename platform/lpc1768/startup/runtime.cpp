// The run-time start-up layer: from a bare stack to main(). It initialises RAM from the
// image, runs the static constructors in order, and keeps the exit-time destructor list.
#include "lpc1768/peripherals.h"

#include <cstddef>
#include <cstdint>

extern "C" {
// From the linker script.
extern std::uint32_t __data_start[];
extern std::uint32_t __data_end[];
extern const std::uint32_t __data_load[];
extern std::uint32_t __bss_start[];
extern std::uint32_t __bss_end[];
extern void (*const __init_array_start[])();
extern void (*const __init_array_end[])();

int main();
[[noreturn]] void __halcyra_runtime_start();

// The compiler registers each static object's destructor right after its constructor.
int __cxa_atexit(void (*destructor)(void*), void* object, void* dso);
int __aeabi_atexit(void* object, void (*destructor)(void*), void* dso);
void* __dso_handle = &__dso_handle;
}

namespace {

// Exit-time destructors, in registration order. The program never exits, so they never
// run; the list is kept so the registration does what the ABI says.
struct ExitEntry {
    void (*destructor)(void*); // cppcheck-suppress unusedStructMember ; read by a debugger
    void* object;              // cppcheck-suppress unusedStructMember
};
constexpr std::size_t exit_slots = 8;
[[gnu::used]] ExitEntry exit_list[exit_slots]; // kept for a debugger, though nothing reads it
std::size_t exit_count;

} // namespace

int __cxa_atexit(void (*destructor)(void*), void* object, void* /*dso*/) {
    if (exit_count == exit_slots) {
        return -1; // the ABI's failure
    }
    exit_list[exit_count++] = {destructor, object};
    return 0;
}

int __aeabi_atexit(void* object, void (*destructor)(void*), void* dso) {
    return __cxa_atexit(destructor, object, dso);
}

void __halcyra_runtime_start() {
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
    // cppcheck-suppress comparePointers
    for (auto* constructor = __init_array_start; constructor < __init_array_end; ++constructor) {
        (*constructor)();
    }
    main();
    lpc1768::fatal_error("main returned");
}
