#pragma once

#include <memory>
#include <string>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "results/sphere_configuration.hpp"
#include "units/unit_bridge.hpp"

// The packing module's conversions between Python objects and its native types:
// lengths in metres with the checks of the box and the RSA settings, and the
// sphere configuration made from quantity arrays and labels.

// ValueError "<name> must be finite." unless value is.
void require_finite(double value, const std::string& name);

// The conversions note a NumPy complex magnitude in `complex` (see ComplexRefusal);
// the caller raises it once its own checks have passed.

// A scalar length in metres; TypeError for an array or a magnitude that is not a
// real number (a Python complex among them).
double scalar_length(const pybind11::handle& obj, const std::string& name, ComplexRefusal& complex);
// A scalar length that is finite and positive (ValueError otherwise).
double positive_length(const pybind11::handle& obj, const std::string& name, ComplexRefusal& complex);
// A scalar length that is finite and not below zero (ValueError otherwise).
double non_negative_length(const pybind11::handle& obj, const std::string& name, ComplexRefusal& complex);

// Magnitudes in metres of a length array, as a C-contiguous float64 array.
pybind11::array_t<double> length_array_in_meters(const pybind11::handle& obj, const std::string& name,
                                                 ComplexRefusal& complex);

// Metres as quantities of the package's registry.
pybind11::object meters(double value);
pybind11::object meters_array(pybind11::array_t<double> values);

// A PackingConfiguration from (N, 3) positions, (N,) radii and optional integer labels.
std::shared_ptr<SphereConfiguration> make_configuration(const pybind11::handle& positions,
                                                        const pybind11::handle& radii,
                                                        const pybind11::handle& class_indices);
