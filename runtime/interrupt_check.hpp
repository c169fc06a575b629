#pragma once

#include <cstdint>

// Long native loops ask here, every few milliseconds of work, whether they must
// stop. The binding layer installs the check (a pending Ctrl-C, a failed write
// to Python's stdout); it throws to end the loop, so the core stays free of
// Python. Each extension module holds its own copy of the installed check, kept
// out of the dynamic symbol table whatever the build's flags, so every module
// that polls must install it at import.
using InterruptCheck = void (*)();

__attribute__((visibility("hidden"))) inline InterruptCheck installed_interrupt_check = nullptr;

inline void set_interrupt_check(InterruptCheck check) noexcept { installed_interrupt_check = check; }

inline void poll_interrupt() {
    if (installed_interrupt_check != nullptr) {
        installed_interrupt_check();
    }
}

// Calls poll_interrupt() once every `interval` ticks, so a loop of cheap steps
// pays one decrement per step.
class InterruptPoller {
public:
    explicit InterruptPoller(std::uint32_t interval = 4096) noexcept : interval_(interval), countdown_(interval) {}

    void tick() {
        if (--countdown_ == 0) {
            countdown_ = interval_;
            poll_interrupt();
        }
    }

private:
    std::uint32_t interval_;
    std::uint32_t countdown_;
};
