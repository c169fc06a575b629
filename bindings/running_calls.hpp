#pragma once

#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include <pybind11/pybind11.h>

// The native objects that running calls (runs, estimates, pair statistics) use
// at this moment, with the number of calls using each. Python code runs in the
// middle of such calls: signal handlers at the interrupt polls, writes into
// sys.stdout, and other threads while that code runs. A call from there that
// changed one of these objects would pull state from under the running loop,
// so the bindings refuse it; reads stay allowed, and so do calls that only read
// an object another call uses.
//
// A mutator converts its arguments first, since that may run Python code, and
// checks right before it changes anything.
//
// One registry per interpreter, kept in pybind11's shared data so that every
// extension module sees the same one. It is only touched with the GIL held.
class RunningCalls {
public:
    using Counts = std::unordered_map<const void*, std::size_t>;

    static Counts& counts() { return pybind11::get_or_create_shared_data<Counts>(shared_name); }

    static bool in_use(const void* object) { return counts().contains(object); }

private:
    static constexpr const char* shared_name = "korvane_running_calls";
};

// Marks the objects one call uses, for the length of the scope; empty pointers
// are skipped. Unmarks them on every way out, exceptions included.
class RunningCallScope {
public:
    explicit RunningCallScope(std::initializer_list<const void*> objects) : counts_(RunningCalls::counts()) {
        marked_.reserve(objects.size());
        try {
            for (const void* object : objects) {
                if (object != nullptr) {
                    ++counts_[object];
                    marked_.push_back(object);
                }
            }
        } catch (...) {
            unmark();
            throw;
        }
    }

    ~RunningCallScope() { unmark(); }

    RunningCallScope(const RunningCallScope&) = delete;
    RunningCallScope& operator=(const RunningCallScope&) = delete;

private:
    void unmark() noexcept {
        for (const void* object : marked_) {
            const auto entry = counts_.find(object);
            if (--entry->second == 0) {
                counts_.erase(entry);
            }
        }
        marked_.clear();
    }

    RunningCalls::Counts& counts_;
    std::vector<const void*> marked_;
};

// The refusals, one wording for all classes. `call` and `setting` name what the
// caller asked for, as "MetropolisSimulator.reset()" or "RSAOptions.random_seed".

// A call of an object that is running: "... cannot be called while it is running."
inline void refuse_while_running(const void* object, const std::string& call) {
    if (RunningCalls::in_use(object)) {
        throw std::runtime_error(call + " cannot be called while it is running.");
    }
}

// A change to an object that a running call uses.
inline void refuse_change_while_in_use(const void* object, const std::string& setting) {
    if (RunningCalls::in_use(object)) {
        throw std::runtime_error(setting + " cannot be changed while a call that uses it is running.");
    }
}

// A call that changes an object that a running call uses.
inline void refuse_call_while_in_use(const void* object, const std::string& call) {
    if (RunningCalls::in_use(object)) {
        throw std::runtime_error(call + " cannot be called while a call that uses it is running.");
    }
}

// A run that would move or add spheres of a configuration that a running call reads.
inline void refuse_while_configuration_in_use(const void* configuration, const std::string& call) {
    if (RunningCalls::in_use(configuration)) {
        throw std::runtime_error(call + " cannot be called while a call that uses its configuration is running.");
    }
}

// A read-write property of a plain field of `Class`, whose change is refused
// while a running call uses the object.
template <typename Class, typename... Extra, typename Value>
void def_guarded_field(pybind11::class_<Class, Extra...>& cls, const char* name, Value Class::*field) {
    const std::string setting = pybind11::str(cls.attr("__name__")).cast<std::string>() + "." + name;
    // Built as methods of the class, so that their signatures name `self` as a
    // plain read-write field's do.
    const pybind11::cpp_function getter([field](const Class& object) { return object.*field; },
                                        pybind11::is_method(cls));
    const pybind11::cpp_function setter(
        [field, setting](Class& object, Value value) {
            refuse_change_while_in_use(&object, setting);
            object.*field = value;
        },
        pybind11::is_method(cls));
    cls.def_property(name, getter, setter);
}
