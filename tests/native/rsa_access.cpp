#include "tests/native/access.hpp"

namespace py = pybind11;

void bind_rsa_access(py::module_& m) { (void)m; }
