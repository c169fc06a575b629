#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

// Conversions between pint quantities, NumPy arrays and SI doubles. Python
// errors raised inside (pint, NumPy, the package's registry module) propagate
// unchanged as pybind11::error_already_set.
namespace py = pybind11;

// Python's hasattr(): only an AttributeError means "absent"; any other error
// raised while looking the attribute up propagates (pybind11's hasattr would
// swallow it).
bool has_attribute(const py::handle& obj, const char* name);

// NumPy turns a complex value into a double by dropping its imaginary part, with
// no more than a ComplexWarning: for a complex array or scalar, an object array or
// a 0-d array holding NumPy complex values, a list of NumPy complex scalars alike.
// That warning is the one sign of the loss, so it is what decides: a conversion run
// through ComplexRefusal::convert has the warning caught instead of shown, and the
// argument's refusal noted. The call raises the refusal once its own tests have
// passed, right before its result takes effect, so the refusal replaces only what
// would have been a silent truncation, and a call with another fault still reports
// that fault. A value that the conversion refuses anyway (a Python complex, a
// complex 0-d array for float()) keeps that conversion's own error, raised where it
// is. No dtype decides a refusal.

// From construction to finish(), a ComplexWarning that the calling thread raises is
// caught: it is not shown, and finish() tells. Other warnings, and other threads'
// ComplexWarnings, meet the caller's filters as before. Catches on several threads
// may overlap in any order; the filters are the caller's again once the last ends.
// Neither the start nor the end runs Python code, so a catch around a step that
// runs none either (a NumPy or float conversion) cannot meet another thread's
// change of the filters or a signal handler; its caller keeps other steps, such
// as pint's unit conversion, outside it.
class ComplexWarningCatch {
public:
    // `value` is what the step converts.
    explicit ComplexWarningCatch(const py::handle& value);
    ~ComplexWarningCatch();
    ComplexWarningCatch(const ComplexWarningCatch&) = delete;
    ComplexWarningCatch& operator=(const ComplexWarningCatch&) = delete;

    // Ends the catch; whether a ComplexWarning was caught.
    bool finish();

private:
    struct Registry;
    Registry* registry_;
    std::uint64_t caught_before_ = 0;
    bool open_ = false;
    // ComplexWarnings the caller's module remembers as shown, taken out of its
    // registry for the catch and put back after it.
    py::object shown_registry_;
    py::object shown_version_;
    std::vector<std::pair<py::object, py::object>> shown_;

    void forget_shown_warnings(const py::handle& value);
    void hide_shown_complex_warnings();
    void restore_shown_complex_warnings() noexcept;
    bool close() noexcept;
};

class ComplexRefusal {
public:
    // conversion() of `value`, with `refusal` noted when it dropped an imaginary
    // part. The conversion is only the numeric step (see ComplexWarningCatch).
    template <typename Convert>
    auto convert(const std::string& refusal, const py::handle& value, Convert&& conversion) {
        ComplexWarningCatch catching(value);
        auto converted = std::forward<Convert>(conversion)();
        if (catching.finish()) {
            note(refusal);
        }
        return converted;
    }
    // The first note is the one raised.
    void note(const std::string& message);
    // TypeError with the first noted message; nothing when none was noted.
    void raise_if_noted() const;

private:
    std::string message_;
};

// The refusals, one wording for all arguments.
std::string real_length_refusal(const std::string& name);   // "<name> must be a real length, not a complex one."
std::string real_lengths_refusal(const std::string& name);  // "<name> must be real lengths, not complex ones."
std::string real_number_refusal(const std::string& name);   // "<name> must be a real number, not a complex one."
std::string real_numbers_refusal(const std::string& name);  // "<name> must be real numbers, not complex ones."

py::object get_unit_registry();
double length_to_meters(const py::handle& obj, const std::string& name, ComplexRefusal& complex);
// The checks and the conversion of length_to_meters, up to the magnitude itself,
// for callers that must look at it before it becomes a double.
py::object length_magnitude_in_meters(const py::handle& obj);
// A length's magnitude in the given unit object (no type test, so a plain number fails
// with the host's AttributeError), through the binding library's double conversion,
// whose cast error (RuntimeError) propagates.
double length_in_unit(const py::handle& length, const py::handle& unit, const std::string& name,
                      ComplexRefusal& complex);
// A float taken as it is, anything else through Python's float() protocol, whose
// error propagates.
double float_protocol_to_double(const py::handle& value, const std::string& refusal, ComplexRefusal& complex);
double quantity_to_meters(const py::handle& obj, const std::string& name, ComplexRefusal& complex);
std::vector<double> quantity_array_to_meters(const py::handle& obj, const std::string& name, ComplexRefusal& complex);
std::vector<double> array_to_vector(const py::handle& obj, ComplexRefusal& complex);
std::vector<double> quantity_iterable_to_vector(const py::handle& obj, const py::handle& unit, const std::string& name,
                                                ComplexRefusal& complex);

py::object meters_to_quantity(const py::handle& registry, double value);
py::object quantity_registry(const py::handle& obj);
