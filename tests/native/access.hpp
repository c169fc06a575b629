#pragma once

#include <pybind11/pybind11.h>

// Each file of the test-only module binds the native internals of one concept.
void bind_geometry_access(pybind11::module_& m);
void bind_statistics_access(pybind11::module_& m);
void bind_result_access(pybind11::module_& m);
void bind_sampler_access(pybind11::module_& m);
void bind_rsa_access(pybind11::module_& m);
void bind_estimator_access(pybind11::module_& m);
void bind_metropolis_access(pybind11::module_& m);
void bind_domain_access(pybind11::module_& m);
