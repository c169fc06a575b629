"""Python wrapper around a native packing result."""

from Korvane._unit_registry import get_ureg


class PackingResult:
    """A finished packing with unit-aware read access to the native result.

    Parameters
    ----------
    binding : Korvane._native.result.PackingResult
        The native result.
    source : str
        What produced the packing, for example ``"rsa"`` or ``"metropolis"``.
    run_metadata : dict
        Settings of the run that produced it.
    """

    def __init__(self, *, binding, source, run_metadata):
        self.binding = binding
        self.source = source
        self.run_metadata = run_metadata

    @property
    def radii(self):
        """Sphere radii as a quantity in metres."""
        return get_ureg().Quantity(self.binding.radii, "meter")

    @property
    def classes(self):
        """Radius class of each sphere."""
        return self.binding.classes

    @property
    def number_of_classes(self):
        return self.binding.number_of_classes

    @property
    def statistics(self):
        return self.binding.statistics

    @property
    def sphere_configuration(self):
        return self.binding.sphere_configuration

    @property
    def domain(self):
        return self.binding.domain

    @property
    def partial_volumes(self):
        """Summed sphere volume per class as a quantity in cubic metres."""
        return get_ureg().Quantity(self.binding.partial_volumes, "meter**3")

    @property
    def partial_volume_fractions(self):
        return self.binding.partial_volume_fractions

    def pair_correlation(self, n_bins, maximum_pairs=1000000, random_seed=0):
        """Partial pair correlations: bin centres as a quantity in metres and g_ij(r)."""
        centers, g_ij = self.binding.compute_partial_pair_correlation_function(n_bins, maximum_pairs, random_seed)
        return get_ureg().Quantity(centers, "meter"), g_ij

    def __repr__(self):
        return f"<PackingResult source={self.source!r} {self.binding!r}>"
