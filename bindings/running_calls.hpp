#pragma once

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <pybind11/pybind11.h>

#include <pthread.h>

#include "bindings/method_property.hpp"

// The native objects that running calls (runs, estimates, pair statistics) use
// at this moment, with the thread of each call that uses them. Python code runs
// in the middle of such calls: signal handlers at the interrupt polls, writes
// into sys.stdout, and other threads while that code runs. A call from there
// that changed one of these objects would pull state from under the running
// loop, so the bindings refuse it; reads stay allowed, and so do calls that only
// read an object another call uses.
//
// A mutator converts its arguments first, since that may run Python code, and
// checks right before it changes anything.
//
// One registry per interpreter, kept in pybind11's shared data so that every
// extension module sees the same one. It is only touched with the GIL held.
//
// Each module that marks objects sets the registry up when it is imported, so
// that it exists, with its fork handling, before any call can mark. Each module
// holds its own copy of this code, kept out of the dynamic symbol table whatever
// the build's flags, and so its own fork handler and its own pointer to the
// registry.
#pragma GCC visibility push(hidden)

class RunningCalls {
public:
    // Per object, the thread of each call that marked it, once per mark.
    using Marks = std::unordered_map<const void*, std::vector<std::thread::id>>;

    // Called once by each module at import, whichever is first.
    static void set_up() {
        Marks& registry = marks();
        // A forked child keeps only the main interpreter.
        if (PyInterpreterState_Get() == PyInterpreterState_Main()) {
            [[maybe_unused]] static const bool registered = register_fork_handler();
            forked_registry.store(&registry);
        }
    }

    // No Python code runs between the look-up and the store, so with the GIL held
    // no other thread can install a second registry in between.
    static Marks& marks() {
        if (void* existing = pybind11::get_shared_data(shared_name)) {
            return *static_cast<Marks*>(existing);
        }
        auto created = std::make_unique<Marks>();
        pybind11::set_shared_data(shared_name, created.get());
        return *created.release();
    }

    // An entry whose marks are gone is not a use.
    static bool in_use(const void* object) {
        const Marks& all = marks();
        const auto entry = all.find(object);
        return entry != all.end() && !entry->second.empty();
    }

private:
    static bool register_fork_handler() {
        if (pthread_atfork(nullptr, nullptr, &drop_other_threads) != 0) {
            throw std::bad_alloc();
        }
        return true;
    }

    // A forked child has only the forking thread: the calls of the others never
    // end there, so their marks would refuse changes for ever. Run by fork() in
    // the child, before any of Python's after-fork hooks, so that each of them sees
    // only the forking thread's marks. It must not call Python; it only erases,
    // which frees memory, and glibc's malloc is usable there since its own fork
    // handlers have already released its locks in the child. The handlers of
    // several modules reach the same registry; after the first, they find nothing
    // to erase.
    static void drop_other_threads() noexcept {
        Marks* const all = forked_registry.load();
        if (all == nullptr) {
            return;
        }
        const std::thread::id self = std::this_thread::get_id();
        for (auto entry = all->begin(); entry != all->end();) {
            std::erase_if(entry->second, [self](std::thread::id thread) { return thread != self; });
            entry = entry->second.empty() ? all->erase(entry) : std::next(entry);
        }
    }

    static constexpr const char* shared_name = "korvane_running_calls";
    static inline std::atomic<Marks*> forked_registry = nullptr;
};

#pragma GCC visibility pop

// Marks the objects one call uses, for the length of the scope, as used by the
// calling thread; empty pointers are skipped. Unmarks them on every way out,
// exceptions included.
class RunningCallScope {
public:
    explicit RunningCallScope(std::initializer_list<const void*> objects)
        : marks_(RunningCalls::marks()), thread_(std::this_thread::get_id()) {
        marked_.reserve(objects.size());
        try {
            for (const void* object : objects) {
                if (object != nullptr) {
                    mark(object);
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
    // One step each way: a failed append leaves the vector as it was, and a failed
    // insertion leaves no entry.
    void mark(const void* object) {
        if (const auto entry = marks_.find(object); entry != marks_.end()) {
            entry->second.push_back(thread_);
        } else {
            marks_.emplace(object, std::vector<std::thread::id>{thread_});
        }
    }

    void unmark() noexcept {
        for (const void* object : marked_) {
            const auto entry = marks_.find(object);
            std::vector<std::thread::id>& threads = entry->second;
            threads.erase(std::find(threads.begin(), threads.end(), thread_));
            if (threads.empty()) {
                marks_.erase(entry);
            }
        }
        marked_.clear();
    }

    RunningCalls::Marks& marks_;
    std::thread::id thread_;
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
    def_method_property(
        cls, name, [field](const Class& object) { return object.*field; },
        [field, setting](Class& object, Value value) {
            refuse_change_while_in_use(&object, setting);
            object.*field = value;
        });
}
