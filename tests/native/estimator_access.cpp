#include <cstddef>
#include <locale>
#include <stdexcept>
#include <string>
#include <ostream>
#include <tuple>
#include <utility>
#include <vector>

#include <pybind11/stl.h>

#include "bindings/python_stdout_stream.hpp"
#include "estimator/estimator_statistics.hpp"
#include "estimator/pair_correlation_moments.hpp"
#include "tests/native/access.hpp"

namespace py = pybind11;

void bind_estimator_access(py::module_& m) {
    // Feeds (centers, g) realisations in turn; returns (centers, mean, std, K, B).
    m.def("pair_correlation_moments",
          [](std::vector<std::pair<std::vector<double>, Tensor3>> realisations, std::size_t number_of_samples) {
              PairCorrelationMoments moments;
              for (auto& [centers, g] : realisations) {
                  moments.add(std::move(centers), std::move(g));
              }
              return std::make_tuple(moments.centers, moments.mean, moments.standard_deviation(number_of_samples),
                                     moments.number_of_species, moments.number_of_bins);
          });
    m.def("make_zero_tensor_like", &make_zero_tensor_like);
    m.def("print_table_row", [](const std::string& label, const std::string& value) {
        with_python_stdout([&](std::ostream& out) { print_table_row(label, value, out); });
    });
    // Work that leaves `text` in its stream's buffer and then fails on its own.
    m.def("write_then_fail", [](const std::string& text) {
        with_python_stdout([&](std::ostream& out) {
            out << text;
            throw std::runtime_error("the work failed");
        });
    });
    // As another extension might: a global C++ locale with digit groups and a decimal comma.
    m.def("set_global_locale_with_digit_groups", [] {
        struct Grouping : std::numpunct<char> {
            char do_decimal_point() const override { return ','; }
            char do_thousands_sep() const override { return '.'; }
            std::string do_grouping() const override { return "\3"; }
        };
        std::locale::global(std::locale(std::locale::classic(), new Grouping));
    });
}
