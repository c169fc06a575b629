"""User-facing classes of the native modules, imported when first asked for.

Importing this package loads no native module, so that each of them (and the
order in which they are imported) stays under the caller's control.
"""

import importlib

# Public name -> (module, attribute).
_EXPORTS = {
    "PackingResult": ("Korvane.monte_carlo.results", "PackingResult"),
    "PackingStatistics": ("Korvane._native.statistics", "PackingStatistics"),
    "PackingDomain": ("Korvane._native.packing", "PackingDomain"),
    "PackingConfiguration": ("Korvane._native.packing", "PackingConfiguration"),
    "RSAOptions": ("Korvane._native.packing", "RSAOptions"),
    "RSASimulator": ("Korvane._native.packing", "RSASimulator"),
    "RadiusSampler": ("Korvane._native.samplers", "RadiusSampler"),
    "ConstantRadiusSampler": ("Korvane._native.samplers", "ConstantRadiusSampler"),
    "UniformRadiusSampler": ("Korvane._native.samplers", "UniformRadiusSampler"),
    "NormalRadiusSampler": ("Korvane._native.samplers", "NormalRadiusSampler"),
    "LogNormalRadiusSampler": ("Korvane._native.samplers", "LogNormalRadiusSampler"),
    "DiscreteRadiusSampler": ("Korvane._native.samplers", "DiscreteRadiusSampler"),
    "PackingEstimator": ("Korvane._native.estimator", "PackingEstimator"),
    "PackingEstimate": ("Korvane._native.estimator", "PackingEstimate"),
    "EstimatorStatistics": ("Korvane._native.estimator", "EstimatorStatistics"),
    "MetropolisOptions": ("Korvane._native.metropolis", "MetropolisOptions"),
    "MetropolisStatistics": ("Korvane._native.metropolis", "MetropolisStatistics"),
    "MetropolisSimulator": ("Korvane._native.metropolis", "MetropolisSimulator"),
    "PercusYevickDomain": ("Korvane._native.domain", "PercusYevickDomain"),
    "RoundingMode": ("Korvane._native.domain", "RoundingMode"),
}

__all__ = sorted(_EXPORTS)


def __getattr__(name):
    try:
        module_name, attribute = _EXPORTS[name]
    except KeyError:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}") from None
    value = getattr(importlib.import_module(module_name), attribute)
    globals()[name] = value
    return value


def __dir__():
    return sorted(set(globals()) | set(__all__))
