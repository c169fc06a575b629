#pragma once

#include <chrono>
#include <mutex>

#include <pybind11/pybind11.h>

#include "bindings/python_interrupt.hpp"

// std::cout is one stream for the whole process, while every extension module
// has its own copy of this header. Each section that writes to std::cout or
// replaces its buffer holds this lock, so a thread whose write into Python lets
// another thread run cannot have the other thread's output, formatting or
// buffer swap land in the middle of its own. The mutex lives in pybind11's
// per-interpreter shared data, so every module takes the same one.
//
// The holder may need the GIL to deliver its text, so a waiter never blocks
// while holding it; it wakes now and then to let Ctrl-C through. Recursive,
// because a write into Python may itself print natively on the same thread.
class NativeStdoutLock {
public:
    NativeStdoutLock() : mutex_(pybind11::get_or_create_shared_data<std::recursive_timed_mutex>(shared_name)) {
        if (mutex_.try_lock()) {
            return;
        }
        for (;;) {
            bool locked = false;
            {
                pybind11::gil_scoped_release release;
                locked = mutex_.try_lock_for(std::chrono::milliseconds(20));
            }
            if (locked) {
                return;
            }
            check_python_signals();
        }
    }

    ~NativeStdoutLock() { mutex_.unlock(); }

    NativeStdoutLock(const NativeStdoutLock&) = delete;
    NativeStdoutLock& operator=(const NativeStdoutLock&) = delete;

private:
    static constexpr const char* shared_name = "korvane_native_stdout_lock";
    std::recursive_timed_mutex& mutex_;
};
