#pragma once

#include <utility>

#include <pybind11/pybind11.h>

// Properties whose accessors are built as methods of the class, so that their
// signatures name `self` as a method's do; def_property and def_property_readonly
// on plain callables render the signature before they mark it a method, and name
// the object `arg0`. Every property with a callable accessor is made here, so that
// all properties of a class show one signature style.

// A read-write property.
template <typename Class, typename... Options, typename Getter, typename Setter, typename... Extra>
void def_method_property(pybind11::class_<Class, Options...>& cls, const char* name, Getter&& getter,
                         Setter&& setter, const Extra&... extra) {
    const pybind11::cpp_function fget(std::forward<Getter>(getter), pybind11::is_method(cls));
    const pybind11::cpp_function fset(std::forward<Setter>(setter), pybind11::is_method(cls));
    cls.def_property(name, fget, fset, extra...);
}

// A read-only property. It keeps the reference_internal policy that
// def_property_readonly gives a plain callable, ahead of the caller's extras, so
// that a getter returning a reference still returns a view the object keeps alive.
template <typename Class, typename... Options, typename Getter, typename... Extra>
void def_method_property_readonly(pybind11::class_<Class, Options...>& cls, const char* name, Getter&& getter,
                                  const Extra&... extra) {
    const pybind11::cpp_function fget(pybind11::method_adaptor<Class>(std::forward<Getter>(getter)),
                                      pybind11::is_method(cls));
    cls.def_property_readonly(name, fget, pybind11::return_value_policy::reference_internal, extra...);
}
