// Which descriptor has a colour frame on screen, so that restore_terminal() can show its
// cursor again: the live view registers it (live_view.cpp), the interrupt path reads it
// (interrupt.cpp). Private to the library.
#pragma once

namespace halcyra::view {

// A colour frame is on screen on descriptor `fd`.
void drawing_on(int fd) noexcept;
// The frame on `fd` has been finished; another descriptor's registration stays.
void drawing_off(int fd) noexcept;

} // namespace halcyra::view
