#pragma once

#include <csignal>

#include <pthread.h>

// Asynchronous signals held back from the calling thread for the length of the
// scope. A signal that interrupts a write of the C library's stdio makes it fail
// and drop what its buffer held, so a handler that does nothing would cut the
// output short; a held signal arrives when the scope ends instead, and its
// handler runs at the next interrupt check. Faults are never held: they must
// reach their handlers at once.
class HeldSignals {
public:
    HeldSignals() noexcept {
        sigset_t held;
        sigfillset(&held);
        for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) {
            sigdelset(&held, fault);
        }
        pthread_sigmask(SIG_BLOCK, &held, &previous_);
    }

    ~HeldSignals() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

private:
    sigset_t previous_;
};
