#include "tests/native/access.hpp"

namespace py = pybind11;

void bind_sampler_access(py::module_& m) { (void)m; }
