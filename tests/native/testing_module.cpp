// Test-only module: reaches native internals that Python cannot reach through
// the package's own modules. Built only with KORVANE_TEST_MODULE=ON.
#include "bindings/python_interrupt.hpp"
#include "tests/native/access.hpp"

PYBIND11_MODULE(_testing, m) {
    install_python_interrupt_check();
    bind_geometry_access(m);
    bind_statistics_access(m);
    bind_result_access(m);
    bind_sampler_access(m);
    bind_rsa_access(m);
    bind_estimator_access(m);
    bind_metropolis_access(m);
    bind_domain_access(m);
}
