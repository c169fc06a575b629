#pragma once

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>

#include <poll.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pybind11/pybind11.h>

#include "domain/bins_table.hpp"
#include "runtime/interrupt_check.hpp"

// call() with the interpreter lock let go; its errno survives taking the lock back.
template <typename Call>
auto without_interpreter_lock(Call&& call) {
    PyThreadState* const thread = PyEval_SaveThread();
    const auto result = call();
    const int error = errno;
    PyEval_RestoreThread(thread);
    errno = error;
    return result;
}

// Writes a table to C stdout's descriptor itself. A signal that interrupts a
// write of the C library's stdio makes it fail and drop what its buffer held,
// so a handler that returns would cut the text short; here an interrupted write
// is tried again once the interrupt check has run Python's handlers, as Python
// does for its own writes, and a handler that raises ends it. On a descriptor
// where a write can wait (a pipe, a terminal, a socket), the text goes in pieces
// that a pipe takes at once, each once poll() says the descriptor takes it: the
// wait runs the interrupt check every 50 ms, so Ctrl-C ends it even when another
// thread took the signal. A terminal may still keep such a piece waiting; a
// signal ends that wait, and the write returns what it wrote. A regular file
// never makes a write wait. A stdout without a descriptor is written through
// stdio.
//
// The interpreter lock is let go while poll() waits and while write() sends
// the print's own slice, which no Python code can reach: the reader of the pipe
// may be a thread of this process (a notebook kernel reads descriptor 1 on one),
// and it needs the lock to read. Everything else, stdio's buffer and the
// interrupt check among it, runs with the lock held. A failed write raises
// OSError with its errno.
class StdoutWriter final : public TableOutput {
public:
    StdoutWriter() : descriptor_(fileno(stdout)) {
        struct stat status{};
        may_wait_ = descriptor_ >= 0 && !(fstat(descriptor_, &status) == 0 && S_ISREG(status.st_mode));
    }

    // Writes out what stdout's buffer holds: text written through it before the
    // table comes first, and text written meanwhile is not left waiting.
    void flush() override {
        // fflush drops its buffer when a signal interrupts its write, so it waits
        // first: a pipe then takes PIPE_BUF bytes at once, all that stdout's
        // buffer into a pipe holds (into a terminal, only a line not yet ended).
        if (may_wait_ && __fpending(stdout) > 0) {
            wait_until_writable();
        }
        errno = 0;
        if (std::fflush(stdout) != 0) {
            fail(errno != 0 ? errno : EIO);
        }
    }

    void write(const char* data, std::size_t size) override {
        if (descriptor_ < 0) {
            errno = 0;
            if (std::fwrite(data, 1, size, stdout) != size) {
                fail(errno != 0 ? errno : EIO);
            }
            return;
        }
        const std::size_t piece = may_wait_ ? PIPE_BUF : size;
        while (size > 0) {
            if (may_wait_) {
                wait_until_writable();
            }
            const std::size_t length = std::min(piece, size);
            const ssize_t written = without_interpreter_lock([&] { return ::write(descriptor_, data, length); });
            if (written < 0) {
                const int error = errno;
                if (error != EINTR && error != EAGAIN && error != EWOULDBLOCK) {
                    fail(error);
                }
                poll_interrupt();
                continue;
            }
            // Trying again would ask the same of a descriptor that took nothing
            // and named no error, for ever.
            if (written == 0) {
                fail(EIO);
            }
            data += written;
            size -= static_cast<std::size_t>(written);
            // A write that a signal ended after it began returns what it wrote:
            // the handlers run before the rest.
            if (static_cast<std::size_t>(written) < length) {
                poll_interrupt();
            }
        }
    }

private:
    int descriptor_;
    bool may_wait_ = false;

    [[noreturn]] static void fail(int error) {
        // A Ctrl-C that cut the write short is answered as one.
        poll_interrupt();
        errno = error;
        PyErr_SetFromErrno(PyExc_OSError);
        throw pybind11::error_already_set();
    }

    // Returns once the descriptor takes a write, or reports an error or a closed
    // reader, which the write then raises.
    void wait_until_writable() const {
        pollfd descriptor{descriptor_, POLLOUT, 0};
        for (;;) {
            // In waits of 50 ms: a signal that another thread took interrupts nothing here.
            const int ready = without_interpreter_lock([&] { return ::poll(&descriptor, 1, 50); });
            if (ready > 0 || (ready < 0 && errno != EINTR && errno != EAGAIN)) {
                return;
            }
            poll_interrupt();
        }
    }
};
