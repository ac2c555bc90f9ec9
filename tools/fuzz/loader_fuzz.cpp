// Fuzz target: an image file through the loader, then what it loads for a moment on the
// machine. Every input must end in an image or a LoadError, and a loaded image must run
// briefly without crashing the emulator.
#include <cstdint>
#include <cstdlib>

#include "chip/machine.h"
#include "image/loader.h"

namespace {

// The one call into the machine: a millisecond of virtual time, no outputs.
void run_briefly(const halcyra::emu::Image& image) {
    halcyra::emu::Machine machine(image);
    machine.run(halcyra::emu::Femtos{1'000'000'000'000}); // 1 ms
    machine.finish();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace halcyra::emu;
    Image image;
    try {
        image = load_image_bytes({data, size}, "input");
    } catch (const LoadError&) {
        return 0;
    }
    // What every loaded image is: the vector table at least, the flash at most.
    if (image.flash.size() < vector_table_bytes || image.flash.size() > flash_size) {
        std::abort();
    }
    // The boot ROM's check is tested on its own; here the image gets past it, so that what
    // the fuzzer makes is run.
    const Image bootable = with_boot_checksum(image);
    if (!valid_user_code(bootable)) {
        std::abort();
    }
    try {
        run_briefly(bootable);
    } catch (const LoadError&) {
        // refused by the machine
    }
    return 0;
}
