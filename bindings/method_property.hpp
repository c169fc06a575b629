#pragma once

#include <utility>

#include <pybind11/pybind11.h>

// A read-write property whose getter and setter are built as methods of the class,
// so that their signatures name `self` as a method's do; def_property on plain
// callables names the object `arg0`. Every read-write property is made here, so
// that all properties of a class show one signature style.
template <typename Class, typename... Options, typename Getter, typename Setter, typename... Extra>
void def_method_property(pybind11::class_<Class, Options...>& cls, const char* name, Getter&& getter,
                         Setter&& setter, const Extra&... extra) {
    const pybind11::cpp_function fget(std::forward<Getter>(getter), pybind11::is_method(cls));
    const pybind11::cpp_function fset(std::forward<Setter>(setter), pybind11::is_method(cls));
    cls.def_property(name, fget, fset, extra...);
}
