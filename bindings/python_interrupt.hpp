#pragma once

#include <pybind11/pybind11.h>

#include "runtime/interrupt_check.hpp"

// The native loops run with the GIL held, so the check may run Python's signal
// handlers directly; a raised KeyboardInterrupt travels up as error_already_set.
inline void check_python_signals() {
    if (PyErr_CheckSignals() != 0) {
        throw pybind11::error_already_set();
    }
}

inline void install_python_interrupt_check() { set_interrupt_check(&check_python_signals); }
