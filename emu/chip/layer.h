// Which layer of the emulator the thread is in: Unicorn (translated code and its runtime),
// the machine's hooks, or the observers of its events. Kept for a sampling profiler (the
// bench's): a signal handler reads it; entering and leaving a layer costs two stores.
#pragma once

#include <csignal>

namespace halcyra::emu::layer {

enum Layer : int { unicorn = 0, hooks = 1, outputs = 2 };
inline constexpr int count = 3;

inline volatile std::sig_atomic_t current = unicorn;

class Scope {
public:
    explicit Scope(Layer l) : saved_(current) { current = l; }
    ~Scope() { current = saved_; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    std::sig_atomic_t saved_;
};

} // namespace halcyra::emu::layer
