// What the capture checker's tests share: the emulator's runs of an image (its VCD, read as
// Waves, and its trace), made once per program, and halcyra-check run on a file as a person
// runs it, its wrapped lines joined again.
#pragma once

#include "capture_tools.h"
#include "halcyra/trace.h"
#include "run.h"

#include <string>
#include <vector>

namespace halcyra::test {

struct Emulated {
    std::string vcd;
    Waves waves;
    std::vector<trace::Event> events;
};

// The image `elf` for `cycles` cycles in the emulator, with its VCD and trace; made once for
// each image and count, for the whole test program.
const Emulated& emulated(const std::string& elf, int cycles);
// The shipped image, and an edited one (cmake/edited.cmake), in the firmware build.
std::string shipped_image();
std::string edited_image(const std::string& name);

// halcyra-check on a capture (--capture PATH ARGS...), its report and messages with the lines
// it folded to fit the terminal joined again, so that a verdict is one line wherever it broke.
Run check_capture(const std::string& path, const std::vector<std::string>& args = {});
// The last line of a text.
std::string last_line(const std::string& text);
// Whether a "FAILED: ..." verdict is one of the checker's own headlines (capture::headlines()):
// the list docs/bring-up.md's table is held to is the list the checker says.
bool names_a_headline(const std::string& verdict);

} // namespace halcyra::test
