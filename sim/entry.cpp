// The simulated board's program entry: main() belongs to the application and takes no
// arguments, so the front end reads the command line before the application's constructors.
#include "front/front.h"

#include <iostream>

namespace {

// glibc calls the functions of .init_array with the program's arguments; priority 101 runs
// this one before the application's static constructors open their channels.
__attribute__((constructor(101))) void configure_board(int argc, char** argv, char** /*envp*/) {
    // The standard streams (which the option parser prints to) may not be constructed yet.
    // cppcheck-suppress unusedVariable ; constructing it is the point
    const std::ios_base::Init streams;
    halcyra::sim::Front& front = halcyra::sim::Front::instance();
    front.configure(halcyra::sim::parse_options(argc, argv));
    halcyra::sim::Board::instance().listen(&front);
}

} // namespace
