#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// Long native loops ask here, every few milliseconds of work, whether they must
// stop. The binding layer installs the check (a pending Ctrl-C, a failed write
// to Python's stdout); it throws to end the loop, so the core stays free of
// Python. Each extension module holds its own copy of the installed check and
// of the functions that read it, kept out of the dynamic symbol table whatever
// the build's flags, so every module that polls must install it at import.
#pragma GCC visibility push(hidden)

using InterruptCheck = void (*)();

inline InterruptCheck installed_interrupt_check = nullptr;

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

// The one loop for work over many elements (building, filling or copying
// vectors and arrays) with an interrupt check between slices of it: the first
// touch of fresh pages costs about a quarter of a second per gigabyte, so a
// hundred million elements are not done in one stretch.
//
// step(first, last) runs for consecutive ranges that cover 0 .. count in order,
// each `slice` long but the last (polled_slice elements, unless a caller whose
// elements are larger gives fewer), and poll_interrupt() after each. Its contract:
// - the count is taken once, as the loop starts; the steps index up to it
//   whatever happens at a poll, so every range the loop reads or writes must
//   stay at least that long;
// - a poll may throw, which ends the loop with the earlier slices done, and the
//   check the bindings install runs Python code (signal handlers, other
//   threads meanwhile) that may call back into the library;
// - so what the steps touch is either the call's own, or is marked by the
//   binding as used by a running call (RunningCallScope) for as long as the
//   loop runs, which refuses the calls that would change it.
// Nothing of the polling is in a step's own loop, which stays a plain loop
// over its range.
inline constexpr std::size_t polled_slice = std::size_t{1} << 18;

template <typename Step>
void for_each_polled_slice(std::size_t count, Step&& step, std::size_t slice = polled_slice) {
    for (std::size_t first = 0; first < count; first += slice) {
        const std::size_t last = std::min(count, first + slice);
        step(first, last);
        poll_interrupt();
    }
}

// `count` copies of `value`.
template <typename T>
std::vector<T> polled_vector(std::size_t count, const T& value = T{}) {
    std::vector<T> filled;
    filled.reserve(count);
    for_each_polled_slice(count, [&](std::size_t, std::size_t last) { filled.resize(last, value); });
    return filled;
}

// make(0), make(1), .., make(count - 1). Each element is written once, by the
// step that makes it, so no pass fills the vector before.
template <typename Make>
auto polled_generate(std::size_t count, Make&& make) {
    std::vector<decltype(make(std::size_t{0}))> made;
    made.reserve(count);
    for_each_polled_slice(count, [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) {
            made.push_back(make(i));
        }
    });
    return made;
}

// `vector` set to `count` copies of `value`; in place when its buffer is large
// enough, since pages written before are overwritten at memory speed.
template <typename T>
void polled_assign(std::vector<T>& vector, std::size_t count, const T& value) {
    if (vector.capacity() >= count) {
        vector.assign(count, value);
    } else {
        vector = polled_vector(count, value);
    }
}

// A copy of `source`, with the capacity of its length.
template <typename T>
std::vector<T> polled_copy(const std::vector<T>& source) {
    std::vector<T> copy;
    copy.reserve(source.size());
    for_each_polled_slice(source.size(), [&](std::size_t first, std::size_t last) {
        copy.insert(copy.end(), source.begin() + static_cast<std::ptrdiff_t>(first),
                    source.begin() + static_cast<std::ptrdiff_t>(last));
    });
    return copy;
}

#pragma GCC visibility pop
