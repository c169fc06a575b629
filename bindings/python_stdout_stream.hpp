#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <ostream>
#include <streambuf>
#include <type_traits>
#include <utility>

#include <pybind11/pybind11.h>

#include "bindings/python_interrupt.hpp"
#include "runtime/interrupt_check.hpp"
#include "runtime/text_stream.hpp"

// A stream buffer that delivers its text to the write and flush of one Python
// stream, looked up when it is made; a stream without flush is only written to,
// as print writes to it. Given None (sys.stdout under pythonw, in daemons), it
// drops the text, as print does. It never throws into the stream that uses it:
// the first Python error of a delivery is kept, later text is dropped, and the
// error is raised by whoever asks for it (the interrupt check at the next poll
// of a native loop, or the call's with_python_stdout when it ends). So a broken
// pipe, a closed file or a KeyboardInterrupt raised inside write ends the call
// once, with that error, and never leaves a destructor.
class PythonStreamBuffer : public std::streambuf {
public:
    explicit PythonStreamBuffer(const pybind11::handle& stream) {
        if (!stream.is_none()) {
            write_ = pybind11::getattr(stream, "write");
            // Null when the stream has none; an error other than its absence is raised.
            PyObject* flush = nullptr;
            if (PyObject_GetOptionalAttrString(stream.ptr(), "flush", &flush) < 0) {
                throw pybind11::error_already_set();
            }
            flush_ = pybind11::reinterpret_steal<pybind11::object>(flush);
        }
        // One byte stays free for the character handed to overflow().
        setp(buffer_, buffer_ + capacity - 1);
    }

    PythonStreamBuffer(const PythonStreamBuffer&) = delete;
    PythonStreamBuffer& operator=(const PythonStreamBuffer&) = delete;

    // Delivers everything still buffered, an incomplete UTF-8 sequence included.
    void deliver_all() noexcept { deliver(true); }

    // The kept error, handed out once.
    std::exception_ptr take_error() noexcept { return std::exchange(error_, nullptr); }

    void rethrow_error() {
        if (error_) {
            std::rethrow_exception(take_error());
        }
    }

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        deliver(false);
        return traits_type::not_eof(c);
    }

    int sync() override {
        deliver(false);
        return 0;
    }

private:
    static constexpr std::size_t capacity = 1024;

    // Bytes at the end of the buffer that start a UTF-8 sequence the buffer does
    // not yet hold whole; they wait for the next delivery.
    std::size_t incomplete_utf8_tail() const noexcept {
        const auto* end = reinterpret_cast<const unsigned char*>(pptr());
        const auto size = static_cast<std::size_t>(pptr() - pbase());
        for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
            const unsigned char byte = end[-static_cast<std::ptrdiff_t>(back)];
            if ((byte & 0xC0) == 0x80) {
                continue;  // a continuation byte: look further back for the lead
            }
            const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
            return length > back ? back : 0;
        }
        return 0;
    }

    void deliver(bool everything) noexcept {
        // A finalising interpreter must not be called into, and a None stream
        // takes nothing: the text is dropped.
        if (!write_ || Py_IsFinalizing()) {
            setp(buffer_, buffer_ + capacity - 1);
            return;
        }
        const std::size_t size = static_cast<std::size_t>(pptr() - pbase());
        const std::size_t held = everything ? 0 : incomplete_utf8_tail();
        if (size > held && !failed_) {
            try {
                // Undecodable bytes are replaced: a stray byte must not end the call.
                PyObject* text = PyUnicode_DecodeUTF8(pbase(), static_cast<Py_ssize_t>(size - held), "replace");
                if (text == nullptr) {
                    throw pybind11::error_already_set();
                }
                write_(pybind11::reinterpret_steal<pybind11::str>(text));
                if (flush_) {
                    flush_();
                }
            } catch (...) {
                failed_ = true;
                error_ = std::current_exception();
            }
        }
        if (failed_) {
            setp(buffer_, buffer_ + capacity - 1);  // nothing more reaches the stream
            return;
        }
        std::char_traits<char>::move(buffer_, pptr() - held, held);
        setp(buffer_, buffer_ + capacity - 1);
        pbump(static_cast<int>(held));
    }

    pybind11::object write_;
    pybind11::object flush_;
    char buffer_[capacity];
    bool failed_ = false;
    std::exception_ptr error_;
};

// The output stream of one call: an std::ostream over a buffer that delivers to
// the sys.stdout current when the call began. std::cout is never touched, so
// calls on several threads each write to their own stream and need no lock,
// and nothing Python-backed outlives the call. The buffer of the calling
// thread's innermost such stream is what the interrupt check consults.
class PythonStdoutStream {
public:
    PythonStdoutStream()
        : buffer_(pybind11::module_::import("sys").attr("stdout")), stream_(&buffer_), previous_active_(active_buffer) {
        use_text_locale(stream_);
        active_buffer = &buffer_;
    }

    ~PythonStdoutStream() { finish(); }

    PythonStdoutStream(const PythonStdoutStream&) = delete;
    PythonStdoutStream& operator=(const PythonStdoutStream&) = delete;

    std::ostream& stream() noexcept { return stream_; }

    // Stops being the thread's active stream, then delivers what is left.
    void finish() noexcept {
        if (finished_) {
            return;
        }
        finished_ = true;
        active_buffer = previous_active_;
        buffer_.deliver_all();
    }

    std::exception_ptr take_error() noexcept { return buffer_.take_error(); }

    // Raises the error of a failed delivery into the calling thread's active
    // stream, if any; installed as part of the interrupt check.
    static void rethrow_pending_error() {
        if (active_buffer != nullptr) {
            active_buffer->rethrow_error();
        }
    }

private:
    inline static thread_local PythonStreamBuffer* active_buffer = nullptr;

    PythonStreamBuffer buffer_;
    std::ostream stream_;
    PythonStreamBuffer* previous_active_;
    bool finished_ = false;
};

// Runs work(out) with `out` a stream into sys.stdout. An exception of the work
// wins over a failed delivery: a failed write that a poll raised has become the
// work's exception already, and a delivery that fails after the work failed is
// not its cause. A failed delivery is raised only when the work returned.
template <typename Work>
auto with_python_stdout(Work&& work) -> std::invoke_result_t<Work&, std::ostream&> {
    using Value = std::invoke_result_t<Work&, std::ostream&>;
    PythonStdoutStream out;
    std::exception_ptr failure;
    std::conditional_t<std::is_void_v<Value>, bool, std::optional<Value>> value{};
    try {
        if constexpr (std::is_void_v<Value>) {
            work(out.stream());
        } else {
            value.emplace(work(out.stream()));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    out.finish();
    std::exception_ptr write_error = out.take_error();
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (write_error) {
        std::rethrow_exception(write_error);
    }
    if constexpr (!std::is_void_v<Value>) {
        return std::move(*value);
    }
}

// The estimator module's interrupt check: a failed write to the call's stdout
// first, then pending signals.
inline void check_stdout_and_python_signals() {
    PythonStdoutStream::rethrow_pending_error();
    check_python_signals();
}

inline void install_python_interrupt_and_stdout_check() { set_interrupt_check(&check_stdout_and_python_signals); }
