"""plot_histogram on an Agg figure and on a recording stand-in for an axes."""

import subprocess
import sys
import textwrap

import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pint  # noqa: E402
import pytest  # noqa: E402

from factories import ureg  # noqa: E402
from Korvane._native.samplers import (  # noqa: E402
    ConstantRadiusSampler,
    DiscreteRadiusSampler,
    UniformRadiusSampler,
)

nm = ureg.nanometer


@pytest.fixture
def axes():
    figure, ax = plt.subplots()
    yield ax
    plt.close(figure)


def bars(ax):
    """(centres, heights, widths) of the drawn bars."""
    patches = ax.patches
    return (
        np.array([p.get_x() + p.get_width() / 2 for p in patches]),
        np.array([p.get_height() for p in patches]),
        np.array([p.get_width() for p in patches]),
    )


def two_radii():
    return DiscreteRadiusSampler([1 * nm, 2 * nm], [1, 3])


def test_defaults_draw_on_the_current_axes(axes):
    returned = two_radii().plot_histogram()
    assert returned is plt.gca() is axes
    x, heights, _ = bars(axes)
    assert x == pytest.approx([1.0, 2.0], rel=1e-12)
    assert heights.tolist() == [0.25, 0.75]
    assert axes.get_xlabel() == "particle radius (nanometer)"
    assert axes.get_ylabel() == "number fraction"


@pytest.mark.parametrize(
    "unit, x, label",
    [
        ("micrometer", [0.001, 0.002], "particle radius (micrometer)"),
        (ureg.micrometer, [0.001, 0.002], "particle radius (micrometer)"),
        (ureg.angstrom, [10.0, 20.0], "particle radius (angstrom)"),
        ("nm", [1.0, 2.0], "particle radius (nm)"),
    ],
)
def test_unit_of_the_radius_axis(axes, unit, x, label):
    assert two_radii().plot_histogram(axes, unit) is axes
    assert bars(axes)[0] == pytest.approx(x, rel=1e-12)
    assert axes.get_xlabel() == label


def test_keyword_arguments_reach_bar(axes):
    two_radii().plot_histogram(ax=axes, width=0.5, color="red")
    _, _, widths = bars(axes)
    assert widths == pytest.approx([0.5, 0.5], rel=1e-12)
    assert [p.get_facecolor() for p in axes.patches] == [(1.0, 0.0, 0.0, 1.0)] * 2


def test_constant_sampler_draws_one_full_bar(axes):
    ConstantRadiusSampler(5 * nm, bins=3).plot_histogram(ax=axes)
    x, heights, _ = bars(axes)
    assert x == pytest.approx([5.0], rel=1e-12)
    assert heights.tolist() == [1.0]


@pytest.mark.parametrize(
    "sampler, unit, error",
    [
        (UniformRadiusSampler(1 * nm, 2 * nm), "nanometer", RuntimeError),
        (two_radii(), "furlongz", pint.UndefinedUnitError),
        (two_radii(), "second", pint.DimensionalityError),
    ],
)
def test_failures_draw_nothing(axes, sampler, unit, error):
    with pytest.raises(error) as raised:
        sampler.plot_histogram(ax=axes, unit=unit)
    if error is RuntimeError:
        assert str(raised.value) == "Uniform::to_bins requires bins > 0."
    assert len(axes.patches) == 0
    assert axes.get_xlabel() == "" and axes.get_ylabel() == ""


def test_a_given_axes_is_used_without_importing_matplotlib():
    script = textwrap.dedent("""
        import sys
        import pint
        from Korvane._native.samplers import DiscreteRadiusSampler, UniformRadiusSampler

        # Without axes, a failing to_bins or unit conversion stops before matplotlib is imported.
        nm = pint.get_application_registry().nanometer
        unbinned = UniformRadiusSampler(1 * nm, 2 * nm)
        for sampler, unit, error in [(unbinned, "nanometer", RuntimeError),
                                     (DiscreteRadiusSampler([1 * nm], [1]), "furlongz", pint.UndefinedUnitError)]:
            try:
                sampler.plot_histogram(unit=unit)
            except error:
                pass
            else:
                raise SystemExit("no error")
        assert "matplotlib" not in sys.modules

        class Recorder:
            def __init__(self):
                self.calls = []
            def __getattr__(self, name):
                return lambda *args, **kwargs: self.calls.append((name, args, kwargs))

        ureg = pint.get_application_registry()
        ax = Recorder()
        sampler = DiscreteRadiusSampler([1 * ureg.nanometer, 2 * ureg.nanometer], [1, 3])
        assert sampler.plot_histogram(ax, "nanometer", anything=1, color="k") is ax
        (bar, (x, weights), kwargs), xlabel, ylabel = ax.calls
        assert bar == "bar" and kwargs == {"anything": 1, "color": "k"}
        assert weights.tolist() == [0.25, 0.75] and abs(x[1] - 2.0) < 1e-12
        assert xlabel == ("set_xlabel", ("particle radius (nanometer)",), {})
        assert ylabel == ("set_ylabel", ("number fraction",), {})
        assert "matplotlib" not in sys.modules
        print("ok")
    """)
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "ok\n"
