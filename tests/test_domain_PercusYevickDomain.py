import math

import numpy as np
import pint
import pytest

from factories import make_percus_yevick_domain, native_stdout, ureg
from Korvane._native import domain
from Korvane._native.domain import PercusYevickDomain, RoundingMode

FOUR_THIRDS_PI = 4.1887902047863905


def domain_with_expected_total(classes, expected_total, mode):
    """Equal radii and equal fractions in a 1 m cube, sized so that T / m is about expected_total."""
    radius = 1e-2
    particle_volume = ((FOUR_THIRDS_PI * radius) * radius) * radius
    return make_percus_yevick_domain(
        size=1.0, radii=[radius] * classes, volume_fraction=expected_total * particle_volume, mode=mode
    )


def extra_to(classes, total_each, receivers):
    counts = [total_each] * classes
    for index in receivers:
        counts[index] += 1
    return counts


# --- construction ---------------------------------------------------------------

NAN = math.nan
INF = math.inf


@pytest.mark.parametrize(
    "size, radii, volume_fraction, fractions, message",
    [
        (0.0, [1e-8], 0.3, [1], "size must be positive."),
        (-1e-6, [1e-8], 0.3, [1], "size must be positive."),
        (INF, [1e-8], 0.3, [1], "size must be positive."),
        (NAN, [1e-8], 0.3, [1], "size must be positive."),
        (0.0, [], 2.0, [], "size must be positive."),
        (1e-6, [1e-8], 0.0, [1], "volume_fraction must be in (0, 1]."),
        (1e-6, [1e-8], -0.1, [1], "volume_fraction must be in (0, 1]."),
        (1e-6, [1e-8], 1.0000000000000002, [1], "volume_fraction must be in (0, 1]."),
        (1e-6, [1e-8], NAN, [1], "volume_fraction must be in (0, 1]."),
        (1e-6, [], NAN, [], "volume_fraction must be in (0, 1]."),
        (1e-6, [], 0.3, [], "radii must not be empty."),
        (1e-6, [1e-8, 0.0], 0.3, [1, 1], "radii must be strictly positive and finite."),
        (1e-6, [1e-8, -1e-8], 0.3, [1, 1], "radii must be strictly positive and finite."),
        (1e-6, [INF], 0.3, [1], "radii must be strictly positive and finite."),
        (1e-6, [NAN], 0.3, [NAN], "radii must be strictly positive and finite."),
        (1e-6, [1e-8, 2e-8, 3e-8], 0.3, [1, 1], "number_fractions must have the same length as radii."),
        (1e-6, [1e-8, 2e-8], 0.3, [NAN], "number_fractions must have the same length as radii."),
        (1e-6, [1e-8, 2e-8], 0.3, [-1, NAN], "number_fractions must be non negative."),
        (1e-6, [1e-8, 2e-8], 0.3, [NAN, -1], "number_fractions must be finite."),
        (1e-6, [1e-8, 2e-8], 0.3, [INF, 1], "number_fractions must be finite."),
        (1e-6, [1e-8, 2e-8], 0.3, [0, -0.0], "number_fractions must sum to a positive value."),
        (1e-6, [1e-8, 2e-8], 0.3, [1e308, 1e308], "number_fractions must have a finite sum."),
    ],
)
def test_constructor_checks_in_order(size, radii, volume_fraction, fractions, message):
    with pytest.raises(ValueError) as error:
        make_percus_yevick_domain(size, radii, volume_fraction, fractions)
    assert str(error.value) == message


@pytest.mark.parametrize(
    "fractions, normalised",
    [([2, 2], [0.5, 0.5]), ([0, 2], [0.0, 1.0]), ([-0.0, 3], [0.0, 1.0]), ([1, 3], [0.25, 0.75])],
)
def test_number_fractions_are_normalised(fractions, normalised):
    d = make_percus_yevick_domain(radii=[1e-8, 2e-8], fractions=fractions)
    assert d.number_fractions.dtype == np.float64
    assert d.number_fractions.tolist() == normalised


def test_radii_keep_input_order_and_duplicates_and_volume_fraction_one_passes():
    d = make_percus_yevick_domain(radii=[3e-8, 1e-8, 3e-8], volume_fraction=1.0)
    assert d.radii.magnitude.tolist() == [3e-8, 1e-8, 3e-8]
    assert d.volume_fraction == 1.0


def test_lengths_are_converted_to_meters():
    d = PercusYevickDomain(2 * ureg.micrometer, [10, 20] * ureg.nanometer, 0.3, [1, 1])
    assert d.size.units == ureg.meter
    assert d.size.magnitude == pytest.approx(2e-6, rel=1e-15)
    assert d.radii.magnitude == pytest.approx([1e-8, 2e-8], rel=1e-15)


@pytest.mark.parametrize(
    "arguments, error, message",
    [
        ((1e-6, [1e-8] * ureg.meter, 0.3, [1]), AttributeError, None),
        ((1e-6 * ureg.meter, [1e-8], 0.3, [1]), AttributeError, None),
        ((1e-6 * ureg.second, [1e-8] * ureg.meter, 0.3, [1]), pint.DimensionalityError, None),
        ((1e-6 * ureg.meter, [[1e-8]] * ureg.meter, 0.3, [1]), ValueError,
         "radii must be a one dimensional quantity array."),
        ((1e-6 * ureg.meter, 1e-8 * ureg.meter, 0.3, [1]), ValueError,
         "radii must be a one dimensional quantity array."),
        ((1e-6 * ureg.meter, [1e-8] * ureg.meter, 0.3, [[1]]), ValueError,
         "number_fractions must be a one dimensional array."),
        ((1e-6 * ureg.meter, [1e-8] * ureg.meter, 0.3 * ureg.meter, [1]), pint.DimensionalityError, None),
        ((1e-6 * ureg.meter, [1e-8] * ureg.meter, "half", [1]), ValueError, "could not convert"),
        # conversions run in argument order: radii before number_fractions, volume_fraction before them too
        ((1e-6 * ureg.meter, [[1e-8]] * ureg.meter, 0.3, [[1]]), ValueError,
         "radii must be a one dimensional quantity array."),
        ((1e-6 * ureg.meter, [1e-8] * ureg.meter, "half", [[1]]), ValueError, "could not convert"),
        ((1e-6 * ureg.meter, [1e-8] * ureg.meter, 0.3, [1], 0), TypeError, "incompatible"),
        ((1e-6 * ureg.meter, [1e-8] * ureg.meter, 0.3, [1], "floor"), TypeError, "incompatible"),
    ],
)
def test_constructor_conversion_failures(arguments, error, message):
    with pytest.raises(error) as raised:
        PercusYevickDomain(*arguments)
    if message is not None:
        assert message in str(raised.value)


@pytest.mark.parametrize("volume_fraction", ["0.5", 1, np.float32(0.5), 0.5 * ureg.dimensionless])
def test_volume_fraction_goes_through_float(volume_fraction):
    d = PercusYevickDomain(1e-6 * ureg.meter, [1e-8] * ureg.meter, volume_fraction, [1])
    assert type(d.volume_fraction) is float
    assert d.volume_fraction == float(volume_fraction)


# --- volumes, counts, densities -----------------------------------------------------


def test_volumes_follow_the_written_operation_order():
    size, radii, fractions = 1.3e-6, [1.1e-8, 2.7e-8, 3.3e-8], [0.2, 0.5, 0.3]
    d = make_percus_yevick_domain(size, radii, 0.37, fractions)
    f = d.number_fractions
    particle_volumes = [((FOUR_THIRDS_PI * r) * r) * r for r in radii]
    mean = 0.0
    for volume, fraction in zip(particle_volumes, f):
        mean += volume * fraction
    volume = (size * size) * size

    assert d.volume.magnitude == volume
    assert d.particle_volumes.magnitude.tolist() == particle_volumes
    assert d.total_particle_volume.magnitude == volume * 0.37
    assert d.mean_particle_volume_number_weighted.magnitude == mean
    assert d.number_of_particles_total == math.floor(volume * 0.37 / mean)


def test_densities_and_realised_fractions_from_the_counts():
    d = make_percus_yevick_domain(1.3e-6, [1.1e-8, 2.7e-8, 3.3e-8], 0.37, [0.2, 0.5, 0.3])
    counts = d.number_of_particles_per_radius
    volume = d.volume.magnitude
    assert counts.dtype == np.int64
    assert counts.sum() == d.number_of_particles_total
    assert d.particle_densities_per_radius.magnitude.tolist() == [float(c) / volume for c in counts]
    assert d.particle_density_total.magnitude == float(d.number_of_particles_total) / volume
    assert d.volume_fraction_per_radius.dtype == np.float64
    assert d.volume_fraction_per_radius.tolist() == [
        (float(c) * v) / volume for c, v in zip(counts, d.particle_volumes.magnitude)
    ]


@pytest.mark.parametrize(
    "classes, expected_total, mode, counts",
    [
        (3, 10.5, RoundingMode.floor, [4, 3, 3]),
        (3, 10.2, RoundingMode.round, [4, 3, 3]),
        (2, 3.2, RoundingMode.round, [1, 2]),
        (16, 21.5, RoundingMode.floor, extra_to(16, 1, [0, 1, 2, 3, 4])),
        (17, 22.5, RoundingMode.floor, extra_to(17, 1, [8, 16, 15, 14, 13])),
        (3, 0.5, RoundingMode.floor, [0, 0, 0]),
        (2, 3.2, RoundingMode(5), [1, 2]),
    ],
)
def test_counts_are_reconciled_by_largest_remainder(classes, expected_total, mode, counts):
    d = domain_with_expected_total(classes, expected_total, mode)
    assert d.number_of_particles_per_radius.tolist() == counts
    if sum(counts) == 0:
        assert d.number_of_particles_total == 0
        assert d.particle_densities_per_radius.magnitude.tolist() == [0.0] * classes
        assert d.particle_density_total.magnitude == 0.0
        assert d.volume_fraction_per_radius.tolist() == [0.0] * classes


def test_round_and_floor_differ_on_the_total_and_floor_is_the_default():
    assert domain_with_expected_total(1, 7.6, RoundingMode.floor).number_of_particles_total == 7
    assert domain_with_expected_total(1, 7.6, RoundingMode.round).number_of_particles_total == 8
    radius = 1e-2
    volume_fraction = 7.6 * (((FOUR_THIRDS_PI * radius) * radius) * radius)
    default = PercusYevickDomain(1.0 * ureg.meter, [radius] * ureg.meter, volume_fraction, [1])
    assert default.number_of_particles_total == 7


# Every member built on the total particle count.
COUNT_MEMBERS = [
    lambda d: d.number_of_particles_total,
    lambda d: d.number_of_particles_per_radius,
    lambda d: d.particle_densities_per_radius,
    lambda d: d.particle_density_total,
    lambda d: d.volume_fraction_per_radius,
    lambda d: d.print_bins(),
    lambda d: d.bins_table(),
]
COUNT_MEMBER_NAMES = ["total", "per_radius", "densities", "density_total", "fractions", "print_bins", "bins_table"]


@pytest.mark.parametrize("member", COUNT_MEMBERS, ids=COUNT_MEMBER_NAMES)
@pytest.mark.parametrize(
    "size, radii, fractions, message",
    [
        # the mean volume underflows to zero
        (1e-6, [1e-110], [1], "mean particle volume must be positive."),
        # an overflowing volume meets a zero fraction: NaN
        (1e-6, [1e-8, 1e200], [1, 0], "mean particle volume must be positive."),
        # nanometre spheres in a one metre box: far more than 2^63 of them
        (1.0, [1e-9], [1], "total particle count must be finite and less than 2^63."),
        # the box volume overflows: T / m is infinite
        (1e200, [1e-8], [1], "total particle count must be finite and less than 2^63."),
        # box and sphere volumes both overflow: T / m is NaN
        (1e200, [1e200], [1], "total particle count must be finite and less than 2^63."),
    ],
    ids=["mean_underflow", "mean_nan", "above_2_63", "infinite", "nan"],
)
@pytest.mark.parametrize("mode", [RoundingMode.floor, RoundingMode.round])
def test_members_on_the_total_refuse_counts_that_do_not_exist(member, size, radii, fractions, message, mode, capfd):
    d = make_percus_yevick_domain(size, radii, 0.5, fractions, mode)
    with pytest.raises(ValueError) as error:
        member(d)
    assert str(error.value) == message
    assert native_stdout(capfd) == ""


@pytest.mark.parametrize("mode", [RoundingMode.floor, RoundingMode.round])
@pytest.mark.parametrize("expected_total", [2.0**63 - 1024.0, 2.0**63], ids=["largest_below", "2_63"])
def test_totals_either_side_of_2_63(mode, expected_total):
    # One class in a 1 m cube: T / m is volume_fraction / particle volume, as in plain Python.
    radius = 2.8e-7
    particle_volume = ((FOUR_THIRDS_PI * radius) * radius) * radius
    volume_fraction = expected_total * particle_volume
    assert volume_fraction / particle_volume == expected_total
    d = make_percus_yevick_domain(1.0, [radius], volume_fraction, [1], mode)
    if expected_total < 2.0**63:
        assert d.number_of_particles_total == int(expected_total)
        assert d.number_of_particles_per_radius.tolist() == [int(expected_total)]
    else:
        with pytest.raises(ValueError) as error:
            d.number_of_particles_total
        assert str(error.value) == "total particle count must be finite and less than 2^63."


# --- the Python class -----------------------------------------------------------------


def test_quantities_carry_their_units():
    d = make_percus_yevick_domain()
    for name in ["size", "volume", "total_particle_volume", "mean_particle_volume_number_weighted",
                 "particle_density_total"]:
        assert type(getattr(d, name).magnitude) is float, name
    assert d.size.units == ureg.meter
    assert d.radii.units == ureg.meter
    assert d.volume.units == ureg.meter**3
    assert d.particle_volumes.units == ureg.meter**3
    assert d.total_particle_volume.units == ureg.meter**3
    assert d.mean_particle_volume_number_weighted.units == ureg.meter**3
    assert d.particle_densities_per_radius.units == 1 / ureg.meter**3
    assert d.particle_density_total.units == 1 / ureg.meter**3
    assert type(d.number_of_particles_total) is int
    assert type(d.volume_fraction) is float
    for name in ["radii", "particle_volumes", "particle_densities_per_radius"]:
        assert getattr(d, name).magnitude.dtype == np.float64, name


@pytest.mark.parametrize(
    "read",
    [
        lambda d: d.radii.magnitude,
        lambda d: d.number_fractions,
        lambda d: d.particle_volumes.magnitude,
        lambda d: d.number_of_particles_per_radius,
        lambda d: d.particle_densities_per_radius.magnitude,
        lambda d: d.volume_fraction_per_radius,
    ],
    ids=["radii", "number_fractions", "particle_volumes", "counts", "densities", "fractions"],
)
def test_arrays_are_fresh_copies(read):
    d = make_percus_yevick_domain()
    first, second = read(d), read(d)
    assert first is not second
    original = second.copy()
    first[:] = 0
    assert read(d).tolist() == original.tolist()


def test_new_attributes_can_be_set_but_members_cannot():
    d = make_percus_yevick_domain()
    d.note = "kept"
    assert d.note == "kept"
    with pytest.raises(AttributeError):
        d.size = 1.0 * ureg.meter
    with pytest.raises(AttributeError):
        d.number_of_particles_total = 3


@pytest.mark.parametrize(
    "size, classes, text",
    [
        (1e-6, 3, "<PercusYevickDomain size=1e-06 m, species=3>"),
        (0.25, 1, "<PercusYevickDomain size=0.25 m, species=1>"),
        (100.0, 2, "<PercusYevickDomain size=100 m, species=2>"),
    ],
)
def test_repr(size, classes, text):
    d = make_percus_yevick_domain(size, [1e-8] * classes)
    assert repr(d) == text


def test_rounding_mode_enumeration():
    assert RoundingMode.floor.value == 0
    assert RoundingMode.round.value == 1
    assert list(RoundingMode.__members__) == ["floor", "round"]
    assert not hasattr(domain, "floor")
    assert not hasattr(domain, "round")
    assert RoundingMode(5).value == 5


def test_docstrings_keep_their_layout():
    assert domain.__doc__.startswith(
        "\n            Polydisperse cubic domain (analytical) with unit handling performed in the pybind11 wrapper.\n"
    )
    assert domain.__doc__.endswith("\n            particle counts using the configured rounding mode.\n        ")
    assert PercusYevickDomain.__doc__.startswith(
        "\n            Cubic simulation domain containing a polydisperse population of spherical particles.\n"
    )
    assert PercusYevickDomain.__doc__.endswith("1/meter**3).\n            ")
    assert PercusYevickDomain.size.__doc__ == (
        "\n                PYDomain side length.\n\n                Returns\n                -------\n"
        "                pint.Quantity\n                    The cubic side length as a Pint quantity in meters.\n"
        "            "
    )
    assert "computed as (4/3)π r^3." in PercusYevickDomain.particle_volumes.__doc__
    assert RoundingMode.__doc__.startswith(
        "\n                Rounding mode used when converting expected (non integer) particle counts to integers.\n"
    )


def written_docstring(doc):
    """The docstring as written beside its definition, without pybind11's signature or member list."""
    if not doc.startswith("\n"):
        doc = doc.split("\n\n", 1)[1].removesuffix("\n")
    return doc.split("\n\nMembers:\n", 1)[0]


DOCSTRING_FIRST_LINES = [
    (domain, 12, 8, "Polydisperse cubic domain (analytical) with unit handling performed in the pybind11 wrapper."),
    (RoundingMode, 16, 12, "Rounding mode used when converting expected (non integer) particle counts to integers."),
    (PercusYevickDomain, 12, 12, "Cubic simulation domain containing a polydisperse population of spherical particles."),
    (PercusYevickDomain.__init__, 16, 12, "Create a polydisperse cubic domain."),
    (PercusYevickDomain.size, 16, 12, "PYDomain side length."),
    (PercusYevickDomain.radii, 16, 12, "Particle radii bins."),
    (PercusYevickDomain.volume_fraction, 16, 12, "Total occupied volume fraction."),
    (PercusYevickDomain.number_fractions, 16, 12, "Per bin number fractions."),
    (PercusYevickDomain.volume, 16, 12, "PYDomain volume."),
    (PercusYevickDomain.particle_volumes, 16, 12, "Per bin particle volumes."),
    (PercusYevickDomain.total_particle_volume, 16, 12, "Total occupied particle volume."),
    (PercusYevickDomain.mean_particle_volume_number_weighted, 16, 12, "Number weighted mean particle volume."),
    (PercusYevickDomain.number_of_particles_total, 16, 12, "Total inferred particle count."),
    (PercusYevickDomain.number_of_particles_per_radius, 16, 12, "Per bin integer particle counts."),
    (PercusYevickDomain.particle_densities_per_radius, 16, 12, "Per bin number densities."),
    (PercusYevickDomain.particle_density_total, 16, 12, "Total number density over all bins."),
    (PercusYevickDomain.volume_fraction_per_radius, 16, 12, "Per bin occupied volume fractions."),
    (PercusYevickDomain.sample_radii, 16, 12, "Sample particle radii according to number_fractions."),
    (PercusYevickDomain.print_bins, 16, 12, "Print a per bin table describing the polydisperse population."),
    (PercusYevickDomain.bins_table, 16, 12, "Return the per bin table as a string."),
]


@pytest.mark.parametrize("owner, indent, last_blanks, first_line", DOCSTRING_FIRST_LINES)
def test_every_docstring_follows_the_layout(owner, indent, last_blanks, first_line):
    doc = written_docstring(owner.__doc__)
    assert doc.startswith("\n" + " " * indent + first_line + "\n")
    *lines, last = doc.split("\n")[1:]
    assert last == " " * last_blanks
    for number, line in enumerate(lines):
        if line == "":
            assert lines[number - 1] != "", "one empty line between paragraphs"
            continue
        text = line.lstrip(" ")
        assert len(line) - len(text) in (indent, indent + 4), line
        assert text == text.rstrip(), line
        if text in ("Parameters", "Returns", "Notes", "Key conventions"):
            assert lines[number + 1] == " " * indent + "-" * len(text)
