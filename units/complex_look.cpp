#include "units/complex_look.hpp"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include <pybind11/numpy.h>

namespace py = pybind11;

namespace {

// NumPy's largest number of dimensions: a sequence nested deeper is no array,
// and NumPy's conversion says so.
constexpr std::size_t deepest_nesting = 64;

// Python's own scalars, whose conversion calls no Python code.
bool is_plain_scalar(PyObject* value) {
    return PyFloat_CheckExact(value) || PyLong_CheckExact(value) || PyBool_Check(value) || value == Py_None ||
           PyUnicode_CheckExact(value) || PyBytes_CheckExact(value) || PyComplex_CheckExact(value);
}

// Python's scalar types and their subclasses, which NumPy's conversion takes as
// scalars by their type, looking for no array protocol on them.
bool is_python_scalar(PyObject* value) {
    return PyFloat_Check(value) || PyLong_Check(value) || PyComplex_Check(value) || PyUnicode_Check(value) ||
           PyBytes_Check(value) || value == Py_None;
}

// A class written in Python may define its own conversions.
bool is_heap_type(PyObject* value) { return PyType_HasFeature(Py_TYPE(value), Py_TPFLAGS_HEAPTYPE) != 0; }

// The array's fields as pybind11 reads them, without calling Python code.
py::array fields(const py::handle& array) { return py::reinterpret_borrow<py::array>(array); }

bool is_object_dtype(const py::array& array) { return array.dtype().kind() == 'O'; }

// getattr(value, name), or no object when it has no such attribute.
py::object optional_attribute(const py::handle& value, const char* name) {
    PyObject* attribute = nullptr;
    if (PyObject_GetOptionalAttrString(value.ptr(), name, &attribute) < 0) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(attribute);
}

}  // namespace

// The containers being looked into, so that one holding itself is looked into
// once and the look ends, whatever the value holds.
class ComplexLook::Descent {
public:
    Descent(std::vector<PyObject*>& path, PyObject* container) : path_(path) {
        entered_ = path.size() < deepest_nesting && std::ranges::find(path, container) == path.end();
        if (entered_) {
            path.push_back(container);
        }
    }
    ~Descent() {
        if (entered_) {
            path_.pop_back();
        }
    }
    Descent(const Descent&) = delete;
    Descent& operator=(const Descent&) = delete;

    bool entered() const { return entered_; }

private:
    std::vector<PyObject*>& path_;
    bool entered_ = false;
};

void ComplexLook::look_up_numpy() {
    if (numpy_) {
        return;
    }
    // Set only once every type is found, so that no later call finds it half done.
    const py::module_ numpy = py::module_::import("numpy");
    const auto type = [&](const char* name) {
        py::object found = numpy.attr(name);
        if (!PyType_Check(found.ptr())) {
            throw std::runtime_error(std::string("numpy.") + name + " is not a type.");
        }
        types_.push_back(found);
        return reinterpret_cast<PyTypeObject*>(found.ptr());
    };
    ndarray_ = type("ndarray");
    generic_ = type("generic");
    complexfloating_ = type("complexfloating");
    numpy_ = numpy;
}

// By the value's own type, so that nothing the value does can answer for it.
bool ComplexLook::is_numpy_complex(PyObject* value) const { return PyObject_TypeCheck(value, complexfloating_); }

bool ComplexLook::is_array(PyObject* value) const { return PyObject_TypeCheck(value, ndarray_); }

// An attribute of one of NumPy's own types, looked up on the type itself, so that
// a subclass's override is never what is called.
py::object ComplexLook::base_attribute(PyTypeObject* type, const char* name) const {
    return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(type)).attr(name);
}

// The `real` of NumPy's generic scalar or of the plain ndarray, applied to a
// value of that base type or of a subclass.
py::object ComplexLook::real_part(const py::handle& value) {
    found_ = true;
    PyTypeObject* const base = is_array(value.ptr()) ? ndarray_ : generic_;
    const py::object real = base_attribute(base, "real");
    const descrgetfunc get = Py_TYPE(real.ptr())->tp_descr_get;
    if (get == nullptr) {
        throw std::runtime_error("numpy's real is not a descriptor.");
    }
    auto part = py::reinterpret_steal<py::object>(get(real.ptr(), value.ptr(), reinterpret_cast<PyObject*>(base)));
    if (!part) {
        throw py::error_already_set();
    }
    return part;
}

py::object ComplexLook::number(const py::handle& value) { return held_part(value, false); }

// float() follows 0-d object arrays to what they hold; NumPy, setting an element
// into a float64 array, follows any 0-d array to its scalar.
py::object ComplexLook::held_part(const py::handle& value, bool as_element) {
    // The elements of a sequence are mostly of one type, and a subclass test
    // walks the type's bases.
    PyTypeObject* const type = Py_TYPE(value.ptr());
    if (type == &PyFloat_Type || type == plain_type_ || PyLong_Check(value.ptr()) || type == &PyComplex_Type) {
        return py::reinterpret_borrow<py::object>(value);
    }
    look_up_numpy();
    if (!is_numpy_complex(value.ptr()) && !is_array(value.ptr())) {
        plain_type_holder_ = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(type));
        plain_type_ = type;
        return py::reinterpret_borrow<py::object>(value);
    }
    // Only types and slots are read while the 0-d arrays are followed, so no
    // Python code runs that could change them before the conversion follows them.
    std::unordered_set<PyObject*> seen;
    for (PyObject* inner = value.ptr(); inner != nullptr;) {
        if (is_numpy_complex(inner)) {
            return real_part(inner);
        }
        if (!is_array(inner)) {
            break;
        }
        const py::array array = fields(inner);
        const char kind = array.dtype().kind();
        if (array.ndim() != 0) {
            break;
        }
        if (as_element && kind == 'c') {
            return real_part(plain_array(py::reinterpret_borrow<py::object>(inner)));
        }
        if (kind != 'O') {
            break;
        }
        if (!seen.insert(inner).second) {
            // One that holds itself: float() ends in a RecursionError, while NumPy,
            // setting it as an element, would follow it to the end of the stack.
            if (as_element && !py::reinterpret_steal<py::object>(PyNumber_Float(inner))) {
                throw py::error_already_set();
            }
            break;
        }
        inner = *static_cast<PyObject* const*>(array.data());
    }
    return py::reinterpret_borrow<py::object>(value);
}

py::object ComplexLook::array(const py::handle& value) {
    if (is_plain_scalar(value.ptr())) {
        return py::reinterpret_borrow<py::object>(value);
    }
    look_up_numpy();
    if (py::object doubles = plain_doubles(value)) {
        return doubles;
    }
    if (converts_alone(value.ptr())) {
        return py::reinterpret_borrow<py::object>(value);
    }
    return item_part(value);
}

// A list, tuple or C-contiguous object array of Python floats and ints, the
// common input, converted as NumPy converts it in the same pass that looks at
// it; no object when the value is anything else.
py::object ComplexLook::plain_doubles(const py::handle& value) const {
    PyObject* const source = value.ptr();
    const bool sequence = PyList_CheckExact(source) || PyTuple_CheckExact(source);
    const py::array array = fields(value);
    const auto is_plain_object_array = [&] {
        return Py_IS_TYPE(source, ndarray_) && is_object_dtype(array) && (array.flags() & py::array::c_style) != 0;
    };
    if (!sequence && !is_plain_object_array()) {
        return {};
    }
    auto doubles = sequence ? py::array_t<double>(PySequence_Fast_GET_SIZE(source))
                            : py::array_t<double>(std::vector<py::ssize_t>(array.shape(), array.shape() + array.ndim()));
    // Making the result may have run a garbage collection: the value is read
    // anew from here on, where no Python code runs.
    const py::ssize_t size = sequence ? PySequence_Fast_GET_SIZE(source) : array.size();
    if (size != doubles.size() || (!sequence && !is_plain_object_array())) {
        return {};
    }
    PyObject* const* const items =
        sequence ? PySequence_Fast_ITEMS(source) : static_cast<PyObject* const*>(array.data());
    double* const out = doubles.mutable_data();
    for (py::ssize_t k = 0; k < size; ++k) {
        PyObject* const item = items[k];
        if (item != nullptr && Py_IS_TYPE(item, &PyFloat_Type)) {
            out[k] = PyFloat_AS_DOUBLE(item);
        } else if (item != nullptr && Py_IS_TYPE(item, &PyLong_Type)) {
            out[k] = PyLong_AsDouble(item);
            // Too large for a double: NumPy's own conversion says so.
            if (out[k] == -1.0 && PyErr_Occurred() != nullptr) {
                PyErr_Clear();
                return {};
            }
        } else {
            return {};
        }
    }
    return std::move(doubles);
}

// Whether NumPy's float64 conversion of the value calls no Python code, so that
// nothing can change the value while it converts: Python's and NumPy's own real
// scalars, plain arrays of real dtype or of such scalars, lists and tuples of
// these. Only types and slots are read.
bool ComplexLook::converts_alone(PyObject* value) {
    if (is_plain_scalar(value)) {
        return true;
    }
    if (is_numpy_complex(value)) {
        return false;
    }
    if (PyObject_TypeCheck(value, generic_)) {
        return !is_heap_type(value);
    }
    if (Py_IS_TYPE(value, ndarray_)) {
        const py::array array = fields(value);
        const char kind = array.dtype().kind();
        if (kind != 'O') {
            return kind != 'c';
        }
        if ((array.flags() & py::array::c_style) == 0) {
            return false;
        }
        PyObject* const* const elements = static_cast<PyObject* const*>(array.data());
        return std::all_of(elements, elements + array.size(), [this](PyObject* element) {
            // Floats and ints first: the common elements, in a test of their own.
            const PyTypeObject* const type = element == nullptr ? nullptr : Py_TYPE(element);
            return type == &PyFloat_Type || type == &PyLong_Type || element_converts_alone(element);
        });
    }
    if (PyList_CheckExact(value) || PyTuple_CheckExact(value)) {
        const Descent descent(path_, value);
        if (!descent.entered()) {
            return false;
        }
        for (Py_ssize_t k = 0; k < PySequence_Fast_GET_SIZE(value); ++k) {
            if (!converts_alone(PySequence_Fast_GET_ITEM(value, k))) {
                return false;
            }
        }
        return true;
    }
    return false;
}

// An object array's elements convert one by one, as NumPy sets each into a
// float64 array: those of Python's and NumPy's own scalar types run no Python code.
bool ComplexLook::element_converts_alone(PyObject* element) const {
    return element == nullptr || is_plain_scalar(element) ||
           (PyObject_TypeCheck(element, generic_) && !is_heap_type(element) && !is_numpy_complex(element));
}

// What the float64 conversion is to convert in place of the value: the value
// itself where it cannot change, else a private copy of what was looked at, in
// which NumPy's conversion meets only the leaves' own float() and no array or
// sequence protocol of the caller's objects.
py::object ComplexLook::item_part(const py::handle& value) {
    PyObject* const item = value.ptr();
    if (is_numpy_complex(item)) {
        return real_part(value);
    }
    if (is_python_scalar(item) || PyObject_TypeCheck(item, generic_)) {
        return py::reinterpret_borrow<py::object>(value);
    }
    if (is_array(item)) {
        return array_part(py::reinterpret_borrow<py::object>(value));
    }
    // A sequence nested deeper than an array can be (each sequence around the
    // value is on the path) is left to NumPy's conversion, which refuses it
    // before it converts anything.
    const bool too_deep = path_.size() >= deepest_nesting;
    if (PyList_CheckExact(item) || PyTuple_CheckExact(item)) {
        if (too_deep) {
            return py::reinterpret_borrow<py::object>(value);
        }
        auto items = py::reinterpret_steal<py::list>(PySequence_List(item));
        if (!items) {
            throw py::error_already_set();
        }
        return sequence_part(std::move(items), value);
    }
    if (py::object array = array_like(value)) {
        return array_part(array);
    }
    // NumPy's own test for a sequence: one whose len() fails is a scalar, unless
    // it failed for want of memory or stack.
    if (PySequence_Check(item) != 0) {
        if (too_deep) {
            return py::reinterpret_borrow<py::object>(value);
        }
        if (PySequence_Size(item) < 0) {
            if (!PyErr_ExceptionMatches(PyExc_Exception) || PyErr_ExceptionMatches(PyExc_RecursionError) ||
                PyErr_ExceptionMatches(PyExc_MemoryError)) {
                throw py::error_already_set();
            }
            PyErr_Clear();
        } else if (PyObject* const items = PySequence_Fast(item, "Could not convert object to sequence")) {
            // Not a list or tuple itself, so what its iteration gave is a new list.
            return sequence_part(py::reinterpret_steal<py::list>(items), value);
        } else if (PyErr_ExceptionMatches(PyExc_KeyError)) {
            PyErr_Clear();
        } else {
            throw py::error_already_set();
        }
    }
    // Any other object is converted by its float(), which a 0-d object array
    // applies as NumPy applies it to an element, with no other look at it.
    auto holder = py::reinterpret_borrow<py::array>(numpy_.attr("empty")(py::tuple(), "O"));
    PyObject** const slot = static_cast<PyObject**>(holder.mutable_data());
    Py_XSETREF(*slot, Py_NewRef(item));
    return holder;
}

// The plain ndarray of the same data: a subclass's own code (its
// __array_finalize__, its methods) is not run.
py::object ComplexLook::plain_array(const py::object& array) const {
    if (Py_IS_TYPE(array.ptr(), ndarray_)) {
        return array;
    }
    return base_attribute(ndarray_, "view")(array, py::handle(reinterpret_cast<PyObject*>(ndarray_)));
}

py::object ComplexLook::array_part(const py::object& array) {
    const py::object base = plain_array(array);
    const char kind = fields(base).dtype().kind();
    if (kind == 'c') {
        return real_part(base);
    }
    return kind == 'O' ? object_array_part(base) : base;
}

// A private copy, whose elements are looked at as NumPy sets them into a
// float64 array.
py::object ComplexLook::object_array_part(const py::object& array) {
    auto copy =
        py::reinterpret_borrow<py::array>(numpy_.attr("array")(array, py::arg("copy") = true, py::arg("order") = "C"));
    PyObject** const elements = static_cast<PyObject**>(copy.mutable_data());
    for (py::ssize_t k = 0; k < copy.size(); ++k) {
        if (elements[k] == nullptr) {
            continue;
        }
        const auto element = py::reinterpret_borrow<py::object>(elements[k]);
        py::object part = held_part(element, true);
        if (part.ptr() != element.ptr()) {
            Py_SETREF(elements[k], part.release().ptr());
        }
    }
    return copy;
}

// `items` is a private list of what `value` held, whose items are replaced by
// their parts.
py::object ComplexLook::sequence_part(py::list items, const py::handle& value) {
    const Descent descent(path_, value.ptr());
    if (!descent.entered()) {
        // One that holds itself: NumPy's conversion finds it ragged.
        return py::reinterpret_borrow<py::object>(value);
    }
    for (Py_ssize_t k = 0; k < PyList_GET_SIZE(items.ptr()); ++k) {
        const auto item = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(items.ptr(), k));
        py::object part = item_part(item);
        if (part.ptr() != item.ptr()) {
            PyList_SetItem(items.ptr(), k, part.release().ptr());
        }
    }
    return std::move(items);
}

// The array that NumPy's conversion makes of an array-like: from its buffer or
// array interface, else from its __array__, asked for float64 as NumPy asks.
py::object ComplexLook::array_like(const py::handle& value) {
    if (PyObject_CheckBuffer(value.ptr()) != 0 || optional_attribute(value, "__array_struct__") ||
        optional_attribute(value, "__array_interface__")) {
        return numpy_.attr("asarray")(value);
    }
    const py::object method = optional_attribute(value, "__array__");
    if (!method) {
        return {};
    }
    // Asked for nothing, it gives its data as it is, complex or not; one that
    // needs a dtype is asked for float64, as NumPy's conversion asks.
    py::object array;
    try {
        array = method();
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_TypeError)) {
            throw;
        }
        array = method(numpy_.attr("dtype")("float64"));
    }
    if (!is_array(array.ptr())) {
        throw py::value_error("object __array__ method not producing an array");
    }
    return array;
}
