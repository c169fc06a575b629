import pytest

import Korvane._native.estimator as estimator
from Korvane._native.estimator import EstimatorStatistics, PackingEstimate, PackingEstimator


def section(heading, entries):
    return heading + "\n" + "-" * len(heading) + "\n" + "".join(f"{line}\n    {text}\n" for line, text in entries)


STATISTICS_DOC = "\nAggregate diagnostics from the most recent ``PackingEstimator.estimate`` call.\n\n" + section(
    "Attributes",
    [
        ("requested_samples, completed_samples : int", "Requested and successfully completed RSA realisations."),
        ("attempted_insertions, accepted_insertions, rejected_insertions : int", "Totals over all completed realisations."),
        ("acceptance_rate : float", "Accepted insertions divided by attempted insertions."),
        ("mean_sphere_count, mean_packing_fraction : float", "Per-realisation means."),
        ("total_runtime_seconds, mean_runtime_seconds : float", "Wall-clock simulation times."),
    ],
)
ESTIMATE_DOC = "\nEnsemble estimate of partial pair-correlation functions.\n\n" + section(
    "Attributes",
    [
        ("centers : pint.Quantity, shape (n_bins,)", "Radial bin centers in meters."),
        (
            "mean_g, std_g : numpy.ndarray, shape (n_species, n_species, n_bins)",
            "Mean and sample standard deviation of partial pair correlations.",
        ),
    ],
)
ESTIMATOR_DOC = (
    "\nEstimate pair-correlation statistics over repeated RSA simulations.\n\n"
    + section(
        "Parameters",
        [
            ("domain : PackingDomain", "Simulation domain."),
            ("radius_sampler : RadiusSampler", "Particle-radius distribution."),
            ("options : RSAOptions", "RSA simulation configuration."),
            ("number_of_bins : int", "Number of radial bins used for each estimate."),
        ],
    )
    + "\n"
)
ESTIMATE_METHOD_DOC = (
    "\nEstimate partial pair correlations from independent RSA realizations.\n\n"
    + section(
        "Parameters",
        [
            ("number_of_samples : int", "Number of independent packing realizations."),
            ("maximum_pairs : int, default=0", "Pair-sampling limit per realization; zero selects the native default."),
            ("progress : bool, default=False", "Print completed-sample progress and per-sample insertion diagnostics."),
            ("progress_interval : int, default=1", "Print every this many completed samples when ``progress=True``."),
        ],
    )
    + "\n"
    + section("Returns", [("PackingEstimate", "Mean and standard deviation of the partial pair-correlation functions.")])
)


def test_classes_in_order_and_no_module_docstring():
    assert estimator.__doc__ is None
    assert [name for name in vars(estimator) if not name.startswith("__")] == [
        "EstimatorStatistics",
        "PackingEstimate",
        "PackingEstimator",
    ]


@pytest.mark.parametrize(
    "cls, doc", [(EstimatorStatistics, STATISTICS_DOC), (PackingEstimate, ESTIMATE_DOC), (PackingEstimator, ESTIMATOR_DOC)]
)
def test_class_docstrings(cls, doc):
    assert cls.__doc__ == doc


STATISTICS_FIELDS = [
    "requested_samples",
    "completed_samples",
    "attempted_insertions",
    "accepted_insertions",
    "rejected_insertions",
    "total_spheres",
    "total_runtime_seconds",
    "mean_packing_fraction",
]


@pytest.mark.parametrize(
    "cls, members",
    [
        (
            EstimatorStatistics,
            STATISTICS_FIELDS
            + ["acceptance_rate", "mean_sphere_count", "mean_runtime_seconds", "print", "__repr__"],
        ),
        (PackingEstimate, ["centers", "mean_g", "std_g", "number_of_species", "number_of_bins", "__repr__"]),
        (PackingEstimator, ["__init__", "estimate", "statistics", "print_statistics", "__repr__"]),
    ],
)
def test_members_in_registration_order(cls, members):
    names = [name for name in vars(cls) if name not in ("__doc__", "__module__", "_pybind11_conduit_v1_")]
    assert [name for name in names if name in members] == members
    assert set(members) <= set(names)


@pytest.mark.parametrize(
    "member, text",
    [
        (EstimatorStatistics.print, "Print a tabular summary of the aggregate diagnostics.\n"),
        (PackingEstimator.__init__, "Create an ensemble packing estimator.\n"),
        (PackingEstimator.estimate, ESTIMATE_METHOD_DOC + "\n"),
        (PackingEstimator.print_statistics, "Print aggregate diagnostics from the most recent estimate.\n"),
    ],
)
def test_method_docstrings_follow_the_signature(member, text):
    signature, rest = member.__doc__.split("\n", 1)
    assert signature.startswith(member.__name__ + "(self: ")
    assert rest == "\n" + text


def test_property_docstrings():
    assert PackingEstimator.statistics.__doc__ == "Aggregate diagnostics from the most recent estimate."
    for cls, names in [
        (EstimatorStatistics, STATISTICS_FIELDS + ["acceptance_rate", "mean_sphere_count", "mean_runtime_seconds"]),
        (PackingEstimate, ["centers", "mean_g", "std_g", "number_of_species", "number_of_bins"]),
    ]:
        assert {name: getattr(cls, name).__doc__ for name in names} == dict.fromkeys(names, "")
