"""Python wrapper around a native packing result."""

import numpy as np

# The wrapper hands out both modules' types; importing them here lets every
# simulator convert its native result, whatever the caller imported first.
import Korvane._native.result  # noqa: F401
import Korvane._native.statistics  # noqa: F401
from Korvane._unit_registry import get_ureg


class PackingResult:
    """A finished packing with unit-aware read access to the native result.

    Lengths come back as pint quantities in metres, counts and fractions as
    NumPy arrays. The native result stays available as ``binding``.

    The spheres are read from the configuration when asked for: a result of a
    MetropolisSimulator shares the simulator's configuration, so its positions
    and pair statistics follow later sweeps until the simulator is reset. Each
    read of ``positions`` is a copy, which keeps a state.

    Parameters
    ----------
    binding : Korvane._native.result.PackingResult
        The native result.
    source : str
        What produced the packing, for example ``"rsa"`` or ``"metropolis"``.
    run_metadata : dict
        Settings of the run that produced it (lengths in metres, in keys ending in ``_m``).
    """

    def __init__(self, *, binding, source, run_metadata):
        self.binding = binding
        self.source = source
        self.run_metadata = run_metadata

    @property
    def positions(self):
        """Sphere centres as a (N, 3) quantity in metres."""
        return self.binding.sphere_configuration.positions

    @property
    def radii(self):
        """Sphere radii as a (N,) quantity in metres."""
        return get_ureg().Quantity(self.binding.radii, "meter")

    @property
    def classes(self):
        """Radius class of each sphere, as a (N,) int32 array; empty for an unlabelled configuration."""
        return self.binding.classes

    @property
    def number_of_classes(self):
        """Number of radius classes of the pair correlations."""
        return self.binding.number_of_classes

    @property
    def statistics(self):
        """The run's PackingStatistics (counters, packing fractions, radius summary in metres)."""
        return self.binding.statistics

    @property
    def sphere_configuration(self):
        """The packing as a PackingConfiguration, for example to start a MetropolisSimulator."""
        return self.binding.sphere_configuration

    @property
    def domain(self):
        """The PackingDomain the packing fills."""
        return self.binding.domain

    @property
    def partial_volumes(self):
        """Summed sphere volume per class as a quantity in cubic metres."""
        return get_ureg().Quantity(np.asarray(self.binding.partial_volumes, dtype=float), "meter**3")

    @property
    def partial_volume_fractions(self):
        """Packing fraction contributed by each class, as a NumPy array."""
        return np.asarray(self.binding.partial_volume_fractions, dtype=float)

    def pair_distances(self, maximum_pairs, random_seed=0):
        """Sampled pair distances as a quantity in metres, and the two class labels of each pair.

        Only distances below half the shortest box edge are kept; ``maximum_pairs``
        zero examines every pair. See the native ``compute_partial_pair_distances``.
        """
        distances, class_i, class_j = self.binding.compute_partial_pair_distances(maximum_pairs, random_seed)
        return get_ureg().Quantity(distances, "meter"), class_i, class_j

    def pair_correlation(self, n_bins, maximum_pairs=1000000, random_seed=0):
        """Partial pair correlations: bin centres as a quantity in metres and g_ij(r).

        ``g_ij`` has shape (classes, classes, n_bins); the bins reach half the
        shortest box edge. See the native ``compute_partial_pair_correlation_function``.
        """
        centers, g_ij = self.binding.compute_partial_pair_correlation_function(n_bins, maximum_pairs, random_seed)
        return get_ureg().Quantity(centers, "meter"), g_ij

    def __repr__(self):
        # One flat summary; the native result's own repr would nest a second
        # <PackingResult ...> inside this one.
        spheres = len(self.binding.radii)
        return f"<PackingResult source={self.source!r} spheres={spheres} classes={self.number_of_classes}>"
