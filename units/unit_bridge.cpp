#include "units/unit_bridge.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>

namespace {

// float and int, subclasses included: bool is an int and NumPy's float64 a float.
bool is_plain_number(const py::handle& obj) { return PyFloat_Check(obj.ptr()) || PyLong_Check(obj.ptr()); }

// numpy.asarray(obj, numpy.float64).
py::array_t<double> float64_array(const py::handle& obj) {
    py::module_ numpy = py::module_::import("numpy");
    return py::reinterpret_borrow<py::array_t<double>>(numpy.attr("asarray")(obj, numpy.attr("float64")));
}

std::vector<double> one_dimensional_doubles(const py::array_t<double>& array, const char* message) {
    if (array.ndim() != 1) {
        throw py::value_error(message);
    }
    // unchecked<> follows the strides, so non-contiguous input is copied in index order.
    const auto view = array.unchecked<1>();
    std::vector<double> values(static_cast<std::size_t>(view.shape(0)));
    for (py::ssize_t k = 0; k < view.shape(0); ++k) {
        values[static_cast<std::size_t>(k)] = view(k);
    }
    return values;
}

// A float taken as it is, anything else through Python's float() protocol.
double float_protocol(const py::handle& value) {
    if (PyFloat_Check(value.ptr())) {
        return PyFloat_AS_DOUBLE(value.ptr());
    }
    return py::float_(py::reinterpret_borrow<py::object>(value)).cast<double>();
}

py::object magnitude_in_registry_meters(const py::handle& obj) {
    py::object registry = get_unit_registry();
    py::object meter = registry.attr("meter");
    return obj.attr("to")(meter).attr("magnitude");
}

constexpr const char* catch_registry_name = "korvane_complex_warning_catch";

// Every entry of `list` that is `item` itself, removed.
void remove_identical(PyObject* list, PyObject* item) noexcept {
    for (Py_ssize_t k = PyList_GET_SIZE(list); k-- > 0;) {
        if (PyList_GET_ITEM(list, k) == item && PySequence_DelItem(list, k) != 0) {
            PyErr_Clear();
        }
    }
}

// Floats, ints, complex numbers and NumPy's own scalars: their conversion runs
// no Python code. NumPy's scalar types are static types; a subclass made in
// Python is not.
bool is_native_number(PyObject* value, PyObject* numpy_generic) {
    return PyFloat_CheckExact(value) || PyLong_CheckExact(value) || PyBool_Check(value) ||
           PyComplex_CheckExact(value) ||
           ((Py_TYPE(value)->tp_flags & Py_TPFLAGS_HEAPTYPE) == 0 &&
            PyObject_TypeCheck(value, reinterpret_cast<PyTypeObject*>(numpy_generic)));
}

// Such a number, a NumPy array of them (not of objects), or a list or tuple of
// such numbers.
bool runs_no_python_code(PyObject* value, PyObject* numpy_generic, PyObject* numpy_array) {
    if (is_native_number(value, numpy_generic)) {
        return true;
    }
    if (Py_TYPE(value) == reinterpret_cast<PyTypeObject*>(numpy_array)) {
        return py::reinterpret_borrow<py::array>(value).dtype().kind() != 'O';
    }
    if (PyList_CheckExact(value) || PyTuple_CheckExact(value)) {
        const Py_ssize_t size = PySequence_Fast_GET_SIZE(value);
        PyObject** const items = PySequence_Fast_ITEMS(value);
        return std::all_of(items, items + size, [&](PyObject* item) { return is_native_number(item, numpy_generic); });
    }
    return false;
}

// The filters list that the warnings module consults on this thread: its global
// one, or the context's under context-aware warnings. Only attribute look-ups.
py::object current_filters() {
    const py::module_ warnings = py::module_::import("warnings");
    if (py::module_::import("sys").attr("flags").attr("context_aware_warnings").cast<bool>()) {
        const py::object context = warnings.attr("_warnings_context").attr("get")(py::none());
        if (!context.is_none()) {
            return context.attr("_filters");
        }
    }
    return warnings.attr("filters");
}

bool is_complex_warning_key(PyObject* key, PyObject* complex_warning) {
    if (!PyTuple_Check(key) || PyTuple_GET_SIZE(key) != 3 || !PyType_Check(PyTuple_GET_ITEM(key, 1))) {
        return false;
    }
    return PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(key, 1)),
                            reinterpret_cast<PyTypeObject*>(complex_warning)) != 0;
}

}  // namespace

bool has_attribute(const py::handle& obj, const char* name) {
    const int found = PyObject_HasAttrStringWithError(obj.ptr(), name);
    if (found < 0) {
        throw py::error_already_set();
    }
    return found == 1;
}

// The catches open at this moment, per thread, shared by every module's copy of
// the bridge through pybind11's shared data and touched only with the GIL held.
// While one is open, `filter` stands first in the warnings filters: it ignores a
// ComplexWarning raised on a thread with an open catch, counting it for that
// thread, and matches nothing else, so every other warning goes on to the filters
// after it. Its category decides, since a filter's category is the one part of it
// that the warnings module tests against the warning's own category, through
// issubclass(): the category is a ComplexWarning subclass whose metaclass answers
// that test.
struct ComplexWarningCatch::Registry {
    struct Thread {
        std::size_t open = 0;
        std::uint64_t caught = 0;
    };
    std::unordered_map<std::thread::id, Thread> threads;
    std::size_t open = 0;
    py::object complex_warning;
    py::object numpy_generic;
    py::object numpy_array;
    py::object filter;
    // The filter lists `filter` was put into: a caller's catch_warnings may swap
    // the list while a catch is open.
    std::vector<py::object> lists;

    static Registry& get();
};

ComplexWarningCatch::Registry& ComplexWarningCatch::Registry::get() {
    if (void* existing = py::get_shared_data(catch_registry_name)) {
        return *static_cast<Registry*>(existing);
    }
    auto made = std::make_unique<Registry>();
    Registry* const registry = made.get();
    const py::module_ numpy = py::module_::import("numpy");
    const py::object complex_warning = numpy.attr("exceptions").attr("ComplexWarning");
    const py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
    py::dict methods;
    methods["__subclasscheck__"] = py::cpp_function([registry, complex_warning](const py::handle& category) {
        const auto thread = registry->threads.find(std::this_thread::get_id());
        if (thread == registry->threads.end()) {
            return false;
        }
        const int complex = PyObject_IsSubclass(category.ptr(), complex_warning.ptr());
        if (complex != 1) {
            PyErr_Clear();
            return false;
        }
        ++thread->second.caught;
        return true;
    });
    const py::object catching_type = type("ComplexWarningCatchType", py::make_tuple(type), methods);
    const py::object category = catching_type("ComplexWarningOnCatchingThread", py::make_tuple(complex_warning),
                                              py::dict());
    registry->complex_warning = complex_warning;
    registry->numpy_generic = numpy.attr("generic");
    registry->numpy_array = numpy.attr("ndarray");
    registry->filter = py::make_tuple("ignore", py::none(), category, py::none(), 0);
    // Making it ran Python code, so another thread may have made one meanwhile;
    // from here to the store none runs.
    if (void* existing = py::get_shared_data(catch_registry_name)) {
        return *static_cast<Registry*>(existing);
    }
    py::set_shared_data(catch_registry_name, made.release());
    return *registry;
}

ComplexWarningCatch::ComplexWarningCatch(const py::handle& value) : registry_(&Registry::get()) {
    forget_shown_warnings(value);
    const py::object filters = current_filters();
    if (!PyList_Check(filters.ptr())) {
        restore_shown_complex_warnings();
        throw py::type_error("warnings filters must be a list");
    }
    PyObject* const list = filters.ptr();
    PyObject* const filter = registry_->filter.ptr();
    // First again, should the caller have put a filter before it meanwhile.
    if (PyList_GET_SIZE(list) == 0 || PyList_GET_ITEM(list, 0) != filter) {
        remove_identical(list, filter);
        if (PyList_Insert(list, 0, filter) != 0) {
            restore_shown_complex_warnings();
            throw py::error_already_set();
        }
        const auto known =
            std::ranges::find_if(registry_->lists, [&](const py::object& seen) { return seen.ptr() == list; });
        if (known == registry_->lists.end()) {
            registry_->lists.push_back(filters);
        }
    }
    Registry::Thread& mine = registry_->threads[std::this_thread::get_id()];
    ++mine.open;
    caught_before_ = mine.caught;
    ++registry_->open;
    open_ = true;
}

// A warning shown once is remembered by the module it came from, under its
// text, category and line, and the same warning from there skips the filters
// while the filters stay as they are. A conversion that runs no Python code warns
// from the caller's frame, so only the caller's module must forget its
// ComplexWarnings, and only for the catch. One that may run Python code (a
// __float__ or __array__ of another library) may warn from any module: then the
// filters are marked as changed, which makes every module forget what it showed,
// so a warning shown once per place may be shown once more.
void ComplexWarningCatch::forget_shown_warnings(const py::handle& value) {
    if (runs_no_python_code(value.ptr(), registry_->numpy_generic.ptr(), registry_->numpy_array.ptr())) {
        hide_shown_complex_warnings();
        return;
    }
    // The warnings module's own C functions, so that no Python code runs.
    const py::module_ warnings = py::module_::import("_warnings");
    warnings.attr("_acquire_lock")();
    try {
        warnings.attr("_filters_mutated_lock_held")();
    } catch (...) {
        warnings.attr("_release_lock")();
        throw;
    }
    warnings.attr("_release_lock")();
}

void ComplexWarningCatch::hide_shown_complex_warnings() {
    const py::object globals = py::reinterpret_steal<py::object>(PyEval_GetFrameGlobals());
    if (!globals || !PyDict_Check(globals.ptr())) {
        return;
    }
    PyObject* registry = nullptr;
    if (PyDict_GetItemStringRef(globals.ptr(), "__warningregistry__", &registry) < 0) {
        throw py::error_already_set();
    }
    const py::object owned = py::reinterpret_steal<py::object>(registry);
    if (!owned || !PyDict_Check(registry)) {
        return;
    }
    PyObject* const complex_warning = registry_->complex_warning.ptr();
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    for (Py_ssize_t position = 0; PyDict_Next(registry, &position, &key, &value);) {
        if (is_complex_warning_key(key, complex_warning)) {
            shown_.emplace_back(py::reinterpret_borrow<py::object>(key), py::reinterpret_borrow<py::object>(value));
        }
    }
    if (shown_.empty()) {
        return;
    }
    for (const auto& [shown_key, shown_value] : shown_) {
        if (PyDict_DelItem(registry, shown_key.ptr()) != 0) {
            PyErr_Clear();
        }
    }
    shown_registry_ = owned;
    PyObject* version = nullptr;
    if (PyDict_GetItemStringRef(registry, "version", &version) < 0) {
        PyErr_Clear();
    }
    shown_version_ = py::reinterpret_steal<py::object>(version);
}

// Put back only into the registry as it was: a change of the filters meanwhile
// has made the module forget what it had shown.
void ComplexWarningCatch::restore_shown_complex_warnings() noexcept {
    if (!shown_registry_) {
        return;
    }
    PyObject* version = nullptr;
    if (PyDict_GetItemStringRef(shown_registry_.ptr(), "version", &version) < 0) {
        PyErr_Clear();
    }
    const py::object now = py::reinterpret_steal<py::object>(version);
    if (now.ptr() == shown_version_.ptr() ||
        (now && shown_version_ && PyObject_RichCompareBool(now.ptr(), shown_version_.ptr(), Py_EQ) == 1)) {
        for (const auto& [key, value] : shown_) {
            if (PyDict_SetDefaultRef(shown_registry_.ptr(), key.ptr(), value.ptr(), nullptr) < 0) {
                PyErr_Clear();
            }
        }
    }
    PyErr_Clear();
    shown_.clear();
    shown_registry_ = py::object();
    shown_version_ = py::object();
}

ComplexWarningCatch::~ComplexWarningCatch() { close(); }

bool ComplexWarningCatch::finish() { return close(); }

bool ComplexWarningCatch::close() noexcept {
    if (!open_) {
        return false;
    }
    open_ = false;
    const auto thread = registry_->threads.find(std::this_thread::get_id());
    const bool caught = thread->second.caught != caught_before_;
    if (--thread->second.open == 0) {
        registry_->threads.erase(thread);
    }
    if (--registry_->open == 0) {
        for (const py::object& list : registry_->lists) {
            remove_identical(list.ptr(), registry_->filter.ptr());
        }
        registry_->lists.clear();
        // A list copied from one of those meanwhile, by a catch_warnings that is
        // still open, holds it too.
        try {
            const py::object filters = current_filters();
            if (PyList_Check(filters.ptr())) {
                remove_identical(filters.ptr(), registry_->filter.ptr());
            }
        } catch (...) {
            PyErr_Clear();
        }
    }
    restore_shown_complex_warnings();
    return caught;
}

void ComplexRefusal::note(const std::string& message) {
    if (message_.empty()) {
        message_ = message;
    }
}

void ComplexRefusal::raise_if_noted() const {
    if (!message_.empty()) {
        throw py::type_error(message_);
    }
}

std::string real_length_refusal(const std::string& name) { return name + " must be a real length, not a complex one."; }

std::string real_lengths_refusal(const std::string& name) { return name + " must be real lengths, not complex ones."; }

std::string real_number_refusal(const std::string& name) { return name + " must be a real number, not a complex one."; }

std::string real_numbers_refusal(const std::string& name) { return name + " must be real numbers, not complex ones."; }

py::object get_unit_registry() {
    py::gil_scoped_acquire gil;
    py::module_ module = py::module_::import("Korvane._unit_registry");
    if (!has_attribute(module, "get_ureg")) {
        throw std::runtime_error("Korvane._unit_registry.get_ureg not found.");
    }
    return module.attr("get_ureg")();
}

py::object length_magnitude_in_meters(const py::handle& obj) {
    if (is_plain_number(obj)) {
        throw py::type_error("length must be a pint.Quantity (numbers without units are not accepted)");
    }
    if (!has_attribute(obj, "to")) {
        throw py::type_error("length must be a pint.Quantity (must provide a .to method)");
    }
    py::object q = obj.attr("to")("meter");
    if (!has_attribute(q, "magnitude")) {
        throw py::type_error("length.to('meter') did not return an object with a magnitude attribute");
    }
    return q.attr("magnitude");
}

// The units are converted first: pint runs Python code, which the catch around the
// numeric step must not hold.

double length_to_meters(const py::handle& obj, const std::string& name, ComplexRefusal& complex) {
    const py::object magnitude = length_magnitude_in_meters(obj);
    return complex.convert(real_length_refusal(name), magnitude, [&] { return magnitude.cast<double>(); });
}

double length_in_unit(const py::handle& length, const py::handle& unit, const std::string& name,
                      ComplexRefusal& complex) {
    const py::object magnitude = length.attr("to")(unit).attr("magnitude");
    return complex.convert(real_length_refusal(name), magnitude, [&] { return magnitude.cast<double>(); });
}

double float_protocol_to_double(const py::handle& value, const std::string& refusal, ComplexRefusal& complex) {
    return complex.convert(refusal, value, [&] { return float_protocol(value); });
}

double quantity_to_meters(const py::handle& obj, const std::string& name, ComplexRefusal& complex) {
    const py::object magnitude = magnitude_in_registry_meters(obj);
    return complex.convert(real_length_refusal(name), magnitude, [&] { return float_protocol(magnitude); });
}

std::vector<double> quantity_array_to_meters(const py::handle& obj, const std::string& name, ComplexRefusal& complex) {
    const py::object magnitude = magnitude_in_registry_meters(obj);
    return one_dimensional_doubles(
        complex.convert(real_lengths_refusal(name), magnitude, [&] { return float64_array(magnitude); }),
        "radii must be a one dimensional quantity array.");
}

std::vector<double> array_to_vector(const py::handle& obj, ComplexRefusal& complex) {
    return one_dimensional_doubles(
        complex.convert(real_numbers_refusal("number_fractions"), obj, [&] { return float64_array(obj); }),
        "number_fractions must be a one dimensional array.");
}

std::vector<double> quantity_iterable_to_vector(const py::handle& obj, const py::handle& unit, const std::string& name,
                                                ComplexRefusal& complex) {
    if (!has_attribute(obj, "__iter__")) {
        throw py::type_error("expected an iterable of pint.Quantity objects");
    }
    std::vector<double> values;
    if (has_attribute(obj, "__len__")) {
        values.reserve(py::len(obj));
    }
    const std::string refusal = real_lengths_refusal(name);
    // Iterating a pybind11 iterator raises error_already_set when the iteration fails.
    for (py::handle element : py::iter(obj)) {
        if (is_plain_number(element)) {
            throw py::type_error("expected pint.Quantity elements (numbers without units are not accepted)");
        }
        if (!has_attribute(element, "to")) {
            throw py::type_error("expected pint.Quantity elements (missing .to method)");
        }
        py::object q = element.attr("to")(unit);
        if (!has_attribute(q, "magnitude")) {
            throw py::type_error("quantity.to(unit) did not return an object with a magnitude attribute");
        }
        const py::object magnitude = q.attr("magnitude");
        values.push_back(complex.convert(refusal, magnitude, [&] { return magnitude.cast<double>(); }));
    }
    return values;
}

py::object meters_to_quantity(const py::handle& registry, double value) {
    return registry.attr("Quantity")(py::float_(value), "meter");
}

py::object quantity_registry(const py::handle& obj) {
    if (!has_attribute(obj, "_REGISTRY")) {
        throw py::type_error("length must be a pint.Quantity (missing _REGISTRY)");
    }
    return obj.attr("_REGISTRY");
}
